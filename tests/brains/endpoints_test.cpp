/*
 * Exercises the address rules, the key store, the model list fetch and the Codex model cache
 * against real files in temporary folders and a small HTTP server on this machine. Addresses are
 * normalised before they are used as a member name in brain-keys.json, so a key stored under one
 * spelling has to be found by the store, the reader and the fetch alike. The fetch tests share a
 * fixture that gives each test its own data folder and an empty TMPDIR, where leftovers would
 * show. Wherever a lookup depends on the environment, the test sets or clears the variables for
 * its own scope.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_text.hpp"
#include "core/json.hpp"
#include "brains/endpoints.hpp"
#include "brains/codex_catalog.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace tamlix::brains {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::ScopedEnv;
using test::TempDir;
using test::write_all;

// The compact texts fix the member order and show that a false needs_key and an empty base or
// model are still written out rather than dropped.
TEST(BrainPresets, TwelveRowsInThePickersOrder) {
  auto presets = brain_presets();
  ASSERT_EQ(presets.size(), 12u);
  EXPECT_EQ(presets.front().id, "ollama");
  EXPECT_EQ(tamlix::test::compact(presets.front()),
            R"({"id":"ollama","brain":"local","name":"Ollama","base":"http://localhost:11434/v1","needs_key":false,"model":"qwen3:14b"})");
  EXPECT_EQ(tamlix::test::compact(presets.back()),
            R"({"id":"custom","brain":"remote","name":"Any OpenAI-compatible address","base":"","needs_key":false,"model":""})");
  // A preset's address has to pass the same check as a typed one, or choosing that row would give
  // a brain that can't be used. The custom row is left out because its base is empty until someone
  // fills it in.
  for (const auto& p : presets) {
    if (p.id != "custom") {
      EXPECT_TRUE(is_brain_address(p.base)) << p.id;
    }
  }
}

TEST(BrainAddresses, PlainHttpOnlyOnThisComputerOrTheHomeNetwork) {
  for (const char* ok : {"http://localhost:11434/v1", "http://192.168.1.20:8080/v1", "http://10.0.0.7/v1", "http://172.31.255.1",
                         "http://169.254.10.10", "http://127.0.0.1:1234/v1", "http://[::1]:8080/v1", "http://box.local/v1",
                         "https://anything.example/v1", "http://localhost:", "  https://api.example.com//  "})
    EXPECT_TRUE(is_brain_address(ok)) << ok;
  // The scheme is matched in lower case only, and a missing one is not filled in. A user name, a
  // blank or a quote spoils an https address too, and a port has to be digits.
  for (const char* bad : {"http://172.32.0.1", "http://0.0.0.0:11434", "http://[fe80::1]", "http://localhost:abc",
                          "HTTP://localhost:11434", "HTTPS://api.example.com", "ftp://localhost/", "localhost:11434/v1",
                          "https://", "https://user@host.example/v1", "https://a.example/v 1", "https://a.example/\"x"})
    EXPECT_FALSE(is_brain_address(bad)) << bad;
  EXPECT_FALSE(is_brain_address("https://" + std::string(293, 'a')));
  EXPECT_TRUE(is_brain_address("https://" + std::string(292, 'a')));
}

// Normalising trims blanks and trailing slashes but does not fold case, so LOCALHOST is a
// different member from localhost. A member that holds an empty string or a number counts as no
// key.
TEST(BrainKeys, LookedUpByTheNormalisedAddressOnly) {
  TempDir data;
  write_all(data / "brain-keys.json",
            R"({"http://localhost:11434/v1": "sk-1", "https://empty.example/v1": "", "https://num.example/v1": 5})");
  EXPECT_EQ(read_brain_key(data.path(), "  http://localhost:11434/v1///  "), "sk-1");
  EXPECT_EQ(read_brain_key(data.path(), "http://LOCALHOST:11434/v1"), std::nullopt);
  EXPECT_EQ(read_brain_key(data.path(), "https://empty.example/v1"), std::nullopt);
  EXPECT_EQ(read_brain_key(data.path(), "https://num.example/v1"), std::nullopt);
  // A file that can't be parsed gives the same answer as a missing key, so callers have no
  // separate error to handle here.
  write_all(data / "brain-keys.json", "{ broken");
  EXPECT_EQ(read_brain_key(data.path(), "http://localhost:11434/v1"), std::nullopt);

  // brain_key_state takes no folder and works it out from the environment, so all three variables
  // are pinned; otherwise the test could look in the real user's data folder.
  ScopedEnv home("HOME", data.path().string());
  ScopedEnv xdg("XDG_DATA_HOME", (data.path() / "share").string());
  ScopedEnv instance("TAMLIX_INSTANCE", std::nullopt);
  fs::create_directories(data / "share" / "com.tamlix.app");
  write_all(data / "share" / "com.tamlix.app" / "brain-keys.json", R"({"https://api.example.com/v1": "k"})");
  // The answer says only whether a key exists, and the trailing slash shows that this path
  // normalises the address too.
  EXPECT_EQ(brain_key_state("https://api.example.com/v1/"), true);
  EXPECT_EQ(brain_key_state("https://other.example.com/v1"), false);
}

// Comparing whole vectors makes the order part of the check, so moving a brain fails here just as
// adding or removing one does.
TEST(BrainsOffered, FiveBrainsInThePickersOrder) {
  EXPECT_EQ(brains_offered(), (std::vector<std::string>{"viviro", "codex", "gemini", "local", "remote"}));
}

// A successful store answers true when a key is now held and false when the address has none; a
// refusal is an error instead. The steps build on each other's file, so their order matters.
TEST(BrainKeys, StoredPrivatelyAndForgottenByABlankKey) {
  TempDir data;
  const fs::path dir = data / "app";
  const fs::path file = dir / "brain-keys.json";
  const std::string base = "http://localhost:11434/v1";
  // A key of exactly 400 bytes is kept; the file is made with the folder and is owner-only.
  const std::string long_key(400, 'k');
  // The folder doesn't exist yet. Length is judged after trimming: the text passed in is 403
  // bytes, two blanks and a tab around 400, and would be too long if it were measured as given.
  ASSERT_EQ(store_brain_key(dir, "  " + base + "//", "  " + long_key + "\t"), true);
  EXPECT_EQ(read_brain_key(dir, base), long_key);
  // The mask keeps only the nine read, write and execute bits, so this demands mode 0600 exactly,
  // with nothing for group or others.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The lock folder beside the file has to be gone by the time the call returns.
  EXPECT_FALSE(fs::exists(dir / "brain-keys.json.lock.d"));

  // Accented letters are allowed in a key and come back byte for byte; the limit is on blanks and
  // control characters, not on everything beyond ASCII.
  ASSERT_EQ(store_brain_key(dir, "https://api.example.com/v1", "s\u00e9cr\u00e8t"), true);
  EXPECT_EQ(read_brain_key(dir, "https://api.example.com/v1"), "s\u00e9cr\u00e8t");
  EXPECT_EQ(read_brain_key(dir, base), long_key) << "other members are kept";
  ASSERT_EQ(store_brain_key(dir, base, "   "), false);
  EXPECT_EQ(read_brain_key(dir, base), std::nullopt);
  // The exact bytes matter: two-space indent, a newline at the end, and UTF-8 written as it is
  // rather than as escapes.
  EXPECT_EQ(test::read_all(file), "{\n  \"https://api.example.com/v1\": \"s\u00e9cr\u00e8t\"\n}\n");
  // Forgetting a key that was never there still rewrites the file and answers false.
  EXPECT_EQ(store_brain_key(dir, "https://none.example", ""), false);

  // A corrupt file reads as no keys and is replaced by one with the new member only.
  write_all(file, "{ broken");
  ASSERT_EQ(store_brain_key(dir, base, "k2"), true);
  EXPECT_EQ(test::read_all(file), "{\n  \"" + base + "\": \"k2\"\n}\n");
}

// Each row breaks one rule only, so the expected message shows which check refused it. The address
// rows carry a good key, and the key rows a good address.
TEST(BrainKeys, RefusedAddressesAndKeysTouchNothing) {
  TempDir data;
  const std::string bad_address =
      "that isn't an address a brain can be reached at (https, or http on this computer or your own network)";
  const std::string bad_key = "that key has spaces or odd characters in it";
  struct Case {
    std::string base, key, error;
  };
  // 401 bytes is one over the limit. The other keys hold a blank, a tab, a delete character, a
  // no-break space and a line break; the last would end the Authorization line early and begin
  // another header.
  for (const auto& c : std::vector<Case>{{"http://8.8.8.8/v1", "k", bad_address},
                                         {"localhost:11434", "k", bad_address},
                                         {"https://api.example.com", std::string(401, 'k'), bad_key},
                                         {"https://api.example.com", "sk one", bad_key},
                                         {"https://api.example.com", "sk\ttwo", bad_key},
                                         {"https://api.example.com", "sk\x7fthree", bad_key},
                                         {"https://api.example.com", "sk\u00a0four", bad_key},
                                         {"https://api.example.com", "sk\r\nX-Other: five", bad_key}}) {
    // The assertion has to come before error() is read, since a result that succeeded holds no
    // error.
    auto stored = store_brain_key(data.path(), c.base, c.key);
    ASSERT_FALSE(stored) << c.key;
    EXPECT_EQ(stored.error(), c.error);
  }
  // Both checks come before any write, so after eight refusals the file has not even been created.
  EXPECT_FALSE(fs::exists(data / "brain-keys.json"));
}

// Readiness is judged from the values alone, with no server running. A model name made of blanks
// counts as none, and plain http to a public address fails even with a model given.
TEST(BrainEndpoints, ReadyWithAnAllowedAddressAndAModel) {
  EXPECT_TRUE(endpoint_ready({"ollama", "http://localhost:11434/v1/", "qwen3:14b"}));
  EXPECT_FALSE(endpoint_ready({"ollama", "http://localhost:11434/v1", "  "}));
  EXPECT_FALSE(endpoint_ready({"custom", "http://8.8.8.8/v1", "m"}));
}

// A model server: answers every request with one JSON body and keeps what it was asked.
struct ModelServer {
  explicit ModelServer(const std::string& body) : server(LoopbackServer::json_reply(body)) {}
  // This text doubles as the member name in brain-keys.json, so a key written under it is found by
  // a fetch from the same server.
  std::string base() const { return server.url("/v1"); }
  std::vector<std::string> requests() { return server.requests(); }

  // The server lives as long as this struct, so leaving the scope frees the port; the refused
  // connection test relies on that.
  LoopbackServer server;
};

// Keys go in data and temporary files in tmp. Keeping them apart means that a key file written by
// a test is not mistaken for something the fetch left behind.
class ModelList : public testing::Test {
 protected:
  TempDir data;
  TempDir tmp;
  // Declared after tmp because its initialiser reads tmp's path. Destruction runs in reverse, so
  // TMPDIR is restored before the folder is removed.
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};

  bool header_files_left() const { return !fs::is_empty(tmp.path()); }
};

// Sorting has to come before the cut. The server sends m1449 down to m1000 and then Zeta, 451 ids
// in all; sorted and cut at 300 they run from Zeta and m1000 to m1298. Cutting first would lose
// both Zeta and m1000.
TEST_F(ModelList, IdsComeSortedAndCapped) {
  std::string body = R"({"object":"list","data":[)";
  for (int i = 449; i >= 0; --i) body += R"({"id":"m)" + std::to_string(1000 + i) + R"("},)";
  // Entries that aren't objects with an id are skipped, and one such entry doesn't spoil the rest
  // of the list.
  body += R"({"id":"Zeta"},{"name":"no id"},"text",7]})";
  ModelServer server(body);
  // The doubled slash must not reach the request line, which is checked below as plain /v1/models.
  auto ids = fetch_model_list(data.path(), server.base() + "//");
  ASSERT_TRUE(ids) << ids.error();
  ASSERT_EQ(ids->size(), 300u);
  EXPECT_EQ(ids->front(), "Zeta");  // upper case sorts first
  EXPECT_EQ(ids->at(1), "m1000");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /v1/models HTTP/1.1\r\n")) << requests[0];
  // No key is stored for this address, so the header is left out altogether rather than sent
  // empty.
  EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
  EXPECT_FALSE(header_files_left());
}

TEST_F(ModelList, TheStoredKeyTravelsOnCurlsInputNeverInAFile) {
  ModelServer server(R"({"data":[{"id":"b"},{"id":"a"}]})");
  write_all(data / "brain-keys.json", "{\"" + server.base() + "\": \"sk-secret\"}");
  auto ids = fetch_model_list(data.path(), server.base());
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(*ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(server.requests().at(0).find("Authorization: Bearer sk-secret\r\n"), std::string::npos);
  EXPECT_FALSE(header_files_left());
}

// An agent can write ~/.curlrc: a trace line there would copy the key's
// header into a file. curl reads no configuration of anyone's.
TEST_F(ModelList, CurlReadsNoConfigurationAnAgentCouldWrite) {
  ModelServer server(R"({"data":[{"id":"a"}]})");
  write_all(data / "brain-keys.json", "{\"" + server.base() + "\": \"sk-secret\"}");
  TempDir home;
  const fs::path trace = home / "trace.txt";
  // These are the places curl looks in under CURL_HOME, XDG_CONFIG_HOME and HOME. Planting all
  // three means that an override covering only one of them would still fail the test.
  for (const fs::path& rc : {home / ".curlrc", home / "curl" / ".curlrc", home / ".config" / "curlrc"}) {
    fs::create_directories(rc.parent_path());
    write_all(rc, "trace-ascii = \"" + trace.string() + "\"\nheader = \"X-Planted: yes\"\n");
  }
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv curl_home("CURL_HOME", (home / "curl").string());
  ScopedEnv xdg("XDG_CONFIG_HOME", (home / ".config").string());
  auto ids = fetch_model_list(data.path(), server.base());
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_FALSE(fs::exists(trace));
  EXPECT_EQ(server.requests().at(0).find("X-Planted"), std::string::npos);
  // The key still has to arrive: ignoring configuration files must not also drop the header that
  // is handed over on standard input.
  EXPECT_NE(server.requests().at(0).find("Authorization: Bearer sk-secret\r\n"), std::string::npos);
}

// Each block gives one kind of failure its own message, from an address refused outright to a
// server that no longer listens. The blocks are scoped so that each server is gone before the next
// begins.
TEST_F(ModelList, RefusalsNameTheAddress) {
  EXPECT_EQ(fetch_model_list(data.path(), "http://8.8.8.8/v1").error(), "not an address a brain can be reached at");
  {
    ModelServer server(R"({"error":{"message":"Incorrect API key provided"}})");
    // A JSON reply with an error message is passed on in the server's own words, without the
    // address added.
    EXPECT_EQ(fetch_model_list(data.path(), server.base()).error(), "Incorrect API key provided");
  }
  {
    ModelServer server("<html>not json</html>");
    // The fetch is given a trailing slash, yet the message shows the address without it.
    EXPECT_EQ(fetch_model_list(data.path(), server.base() + "/").error(), server.base() + " didn't answer with a model list");
  }
  {
    // Valid JSON with no data list in it is an empty answer, not a failure; only text that isn't
    // JSON earns the message above.
    ModelServer server("[1,2]");
    EXPECT_EQ(fetch_model_list(data.path(), server.base())->size(), 0u);
  }
  // Starting a server and letting it go yields a port that was just in use and now has no
  // listener. curl's exit code 7 means that it failed to connect.
  std::string closed;
  {
    ModelServer gone("{}");
    closed = gone.base();
  }
  auto refused = fetch_model_list(data.path(), closed);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("couldn't reach " + closed + ": curl: (7)")) << refused.error();
  EXPECT_FALSE(header_files_left());
}

// Only names shaped as gpt, a version and one more word are relabelled; others are shown as they
// are, such as gpt-5-codex-mini with its two words. An empty last word still counts, which leaves
// a blank at the end of "GPT-6 ".
TEST(CodexCatalog, NewestGptModelsFirst) {
  EXPECT_EQ(codex_model_label("gpt-6.2-sol"), "GPT-6.2 Sol");
  EXPECT_EQ(codex_model_label("gpt-6-astra"), "GPT-6 Astra");
  EXPECT_EQ(codex_model_label("gpt-5-codex-mini"), "gpt-5-codex-mini");
  EXPECT_EQ(codex_model_label("o3"), "o3");
  EXPECT_EQ(codex_model_label("gpt-6-"), "GPT-6 ");
  // A version needs a major number and at most one minor. Eleven nines don't fit in 32 bits, and
  // the name is refused rather than wrapped to a smaller version.
  EXPECT_FALSE(parse_gpt_model_name("gpt-.5-sol"));
  EXPECT_FALSE(parse_gpt_model_name("gpt-5.1.2-sol"));
  EXPECT_FALSE(parse_gpt_model_name("gpt-99999999999-sol"));
  EXPECT_EQ(parse_gpt_model_name("gpt-6.2-sol")->minor, 2u);

  TempDir home;
  ScopedEnv env_home("HOME", home.path().string());
  // With CODEX_HOME cleared the cache is looked for under HOME/.codex, which the test controls.
  ScopedEnv codex_env("CODEX_HOME", std::nullopt);
  EXPECT_TRUE(codex_models().empty());  // no cache yet
  fs::create_directories(home / ".codex");
  // Version decides first, so both 6.2 models precede gpt-6-astra. Those two tie on version and
  // priority and come out in file order. o4-mini comes last despite its lower priority number,
  // because it isn't a gpt name. The hidden model, the slug with a blank and the bare string are
  // dropped.
  write_all(home / ".codex/models_cache.json", R"({"models":[
    {"slug":"gpt-6.2-sol","visibility":"list","priority":5,"description":" Fast ","supported_reasoning_levels":[{"effort":"low"},{"effort":"high"},{}]},
    {"slug":"o4-mini","visibility":"list","priority":1},
    {"slug":"gpt-6-astra","visibility":"list","priority":5},
    {"slug":"gpt-6.2-astra","visibility":"list","priority":5},
    {"slug":"gpt-7-hidden","visibility":"hide"},
    {"slug":"bad slug","visibility":"list"},
    "not an object"]})");
  auto models = codex_models();
  std::vector<std::string> ids;
  for (const auto& m : models) ids.push_back(m.id);
  ASSERT_EQ(ids, (std::vector<std::string>{"gpt-6.2-sol", "gpt-6.2-astra", "gpt-6-astra", "o4-mini"}));
  // The description is trimmed, and the reasoning level without an effort is skipped instead of
  // giving an empty entry.
  EXPECT_EQ(tamlix::test::compact(models.front()),
            R"({"id":"gpt-6.2-sol","name":"GPT-6.2 Sol","description":"Fast","efforts":["low","high"]})");
}

}  // namespace
}  // namespace tamlix::brains

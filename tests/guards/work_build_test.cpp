/*
 * Checks how company signing keys are read, how store requests are signed with them and which
 * addresses are refused. Keys come from a text or from JSON files in a folder under HOME; a key's
 * seed signs a text made of company, key id, time, nonce, method, host, path and body hash, and
 * the token carries that signature. The folder's contents are remembered between calls, so
 * WorkHome points HOME at a temporary folder and forgets the earlier reading at both ends of a
 * test. Signatures are checked through OpenSSL directly, independently of the signing code.
 */
#include "guards/work_build.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/app_log.hpp"
#include "core/text.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using namespace tamlix::guards;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::write_file;

namespace {

// An Ed25519 private seed is exactly 32 bytes, the length verifies also assumes. The string is
// created at full size because RAND_bytes writes into it in place.
std::string fresh_seed() {
  std::string seed(32, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), 32);
  return seed;
}

// The result carries no padding: 32 bytes become 43 characters and a 64-byte signature becomes 86.
std::string b64(std::string_view bytes) { return tamlix::core::base64url_encode(bytes); }

// Writes the company's key file with the given mode.
void write_key_file(const fs::path& folder, const std::string& name_org, const std::string& org, const std::string& seed,
                    mode_t mode = 0600) {
  // name_org goes into the file name and org into the JSON, so a test can make the two disagree.
  // The doubled braces below are fmt's way of writing a literal one.
  const fs::path file = folder / (name_org + "-work-build-key.json");
  write_file(file, fmt::format(R"({{"org":"{}","kid":"k1","seed":"{}"}})", org, b64(seed)));
  ::chmod(file.c_str(), mode);
}

// Whether `signature` (base64url) is the seed's Ed25519 signature of `text`.
bool verifies(const std::string& seed, const std::string& text, const std::string& signature) {
  auto sig = tamlix::core::base64url_decode(signature);
  // An Ed25519 signature is 64 bytes, so any other length fails before a key is built.
  if (!sig || sig->size() != 64) return false;
  // The public half isn't stored anywhere; it is derived from the seed, then loaded as a separate
  // key that can only verify.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(seed.data()), 32);
  unsigned char pub[32];
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t pub_size = sizeof pub;
  EVP_PKEY_get_raw_public_key(key, pub, &pub_size);
  EVP_PKEY_free(key);
  EVP_PKEY* verifier = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub, pub_size);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // No digest is named because Ed25519 does its own hashing and takes the whole message in one
  // call. If the set-up fails, && skips the check and the answer is false.
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, verifier) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                                   reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(verifier);
  return ok;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Running one step past the last character treats the end as a separator, so the final piece is
  // kept: "a..b" gives "a", "" and "b", and an empty text gives one empty piece.
  for (std::size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == sep) out.push_back(text.substr(start, i - start)), start = i + 1;
  return out;
}

// A home folder whose work-build folder holds keys for the given companies.
struct WorkHome {
  // Members are built in this order and destroyed in reverse, so the temporary folder exists
  // before HOME points into it and outlives that setting.
  TempDir tmp;
  ScopedEnv home{"HOME", (tmp / "home").string()};
  // Cleared so that a value in the developer's own environment can't change what the tests see.
  ScopedEnv owner{"TAMLIX_OWNER_STORE_URL", std::nullopt};
  ScopedEnv policy{"TAMLIX_POLICY_FILE", std::nullopt};
  // All companies in this home share one seed, which lets a test add another key file or rebuild a
  // key to check a signature.
  std::string seed = fresh_seed();
  explicit WorkHome(const std::vector<std::string>& orgs) {
    fs::create_directories(folder());
    for (const auto& org : orgs) write_key_file(folder(), org, org, seed);
    // Must come after the files are written; otherwise keys remembered from an earlier test could
    // still be returned.
    forget_work_build_folder();
  }
  // Keeps this test's keys from being handed to the next one.
  ~WorkHome() { forget_work_build_folder(); }
  fs::path folder() const { return tmp / "home/.tamlix-store"; }
};

}  // namespace

TEST(WorkBuild, KeyTextsKeepOnlyWellFormedKeys) {
  const std::string seed = fresh_seed();
  const std::string good = b64(seed);
  // Entries end at a semicolon or line break, \r\n included, and need a company, a key id and a
  // seed. The rejected rows break one rule at a time: a capital or leading hyphen in the company,
  // an empty or 33-character key id, a 31-byte seed, base64 padding, and a missing field. A bad
  // entry is dropped without an error.
  struct Case {
    std::string text;
    std::vector<std::string> orgs;
  } cases[] = {
      {"acme|k1|" + good + ";globex|k_2-x|" + good, {"acme", "globex"}},
      {"acme|k1|" + good + "\r\nglobex|k2|" + good + "\n", {"acme", "globex"}},
      {"Acme|k1|" + good, {}},
      {"-acme|k1|" + good, {}},
      {"acme||" + good, {}},
      {"acme|" + std::string(33, 'k') + "|" + good, {}},
      {"acme|k1|" + b64(seed.substr(0, 31)), {}},
      {"acme|k1|" + good + "=", {}},
      {"acme|k1", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> orgs;
    for (const auto& key : parse_work_build_keys(c.text)) orgs.push_back(key.org);
    EXPECT_EQ(orgs, c.orgs) << c.text;
  }
  const auto keys = parse_work_build_keys("acme|k1|" + good);
  ASSERT_EQ(keys.size(), 1u);
  // The parser returns the decoded bytes, not the base64url text.
  EXPECT_EQ(std::string(keys[0].seed.begin(), keys[0].seed.end()), seed);
}

TEST(WorkBuild, KeyFilesCountOnlyWhenTheyAreTheOwnersAlone) {
  TempDir tmp;
  const std::string seed = fresh_seed();
  fs::create_directories(tmp / "store");
  // The one file that meets all the conditions: name and content agree, the mode is 0600, the seed
  // is full length and it isn't a link.
  write_key_file(tmp / "store", "acme", "acme", seed);
  write_key_file(tmp / "store", "globex", "acme", seed);              // names another company
  write_key_file(tmp / "store", "initech", "initech", seed, 0644);    // readable by others
  write_key_file(tmp / "store", "umbrella", "umbrella", seed, 0640);  // readable by the group
  // The mode is set to 0600 just below, so the 31-byte seed is the only reason for this file to be
  // left out.
  write_file(tmp / "store/hooli-work-build-key.json",
             fmt::format(R"({{"org":"hooli","kid":"k1","seed":"{}"}})", b64(seed.substr(0, 31))));
  ::chmod((tmp / "store/hooli-work-build-key.json").c_str(), 0600);
  write_key_file(tmp / "elsewhere", "stark", "stark", seed);
  // The target is a well-formed key file with mode 0600, so being reached through a link is what
  // rules it out.
  fs::create_symlink(tmp / "elsewhere/stark-work-build-key.json", tmp / "store/stark-work-build-key.json");
  std::vector<std::string> orgs;
  for (const auto& key : read_work_build_key_files(tmp / "store")) orgs.push_back(key.org);
  EXPECT_EQ(orgs, std::vector<std::string>{"acme"});
  // A folder that doesn't exist counts as holding no keys.
  EXPECT_TRUE(read_work_build_key_files(tmp / "missing").empty());
}

TEST(WorkBuild, TheSignedTextAndToken) {
  const std::string seed = fresh_seed();
  const auto key = parse_work_build_keys("acme|k1|" + b64(seed)).at(0);
  // The method is upper-cased, the host is lower-cased with its port kept, and a missing body
  // becomes "-". The wb parameter is left out because the token itself travels there and can't be
  // part of what it signs.
  const std::string get = work_build_signed_text(key, "get", "https://Company.Tamlix.App:8443/w/s/c/acme/apps?x=1&wb=old",
                                                 std::nullopt, 1700000000, "nonce");
  EXPECT_EQ(get, "tamlix-work-build/1\nacme\nk1\n1700000000\nnonce\nGET\ncompany.tamlix.app:8443\n/w/s/c/acme/apps?x=1\n-");
  // A bare question mark is dropped from the path, and the last field is the SHA-256 of the body
  // in hex, here that of "abc".
  const std::string post =
      work_build_signed_text(key, "POST", "https://company.tamlix.app/api?", std::string_view("abc"), 5, "n");
  EXPECT_EQ(post, "tamlix-work-build/1\nacme\nk1\n5\nn\nPOST\ncompany.tamlix.app\n/api\n"
                  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  auto nonce = request_nonce();
  ASSERT_TRUE(nonce);
  EXPECT_EQ(nonce->size(), 16u);
  const std::string token = sign_work_build_request(key, "get", "https://company.tamlix.app/c/acme/", std::nullopt, 7, *nonce);
  const auto parts = split(token, '.');
  // base64url has no dot, so splitting can't cut the signature. The six parts are the version
  // mark, company, key id, time, nonce and signature.
  ASSERT_EQ(parts.size(), 6u) << token;
  EXPECT_EQ(parts[0], "wb1");
  EXPECT_EQ(parts[1] + "|" + parts[2] + "|" + parts[3] + "|" + parts[4], "acme|k1|7|" + *nonce);
  EXPECT_EQ(parts[5].size(), 86u);
  // The token was made with "get" and is checked against "GET"; both must lead to the same signed
  // text.
  EXPECT_TRUE(verifies(seed, work_build_signed_text(key, "GET", "https://company.tamlix.app/c/acme/", std::nullopt, 7, *nonce),
                       parts[5]));
}

TEST(WorkBuild, TheDrawerSignsCompanyStoresOfItsOwnCompanies) {
  WorkHome w({"globex"});
  // Only globex has a key here, so acme's store is refused and an /apps address that names no
  // company is signed for globex. The token is joined with "?" or "&" as the query requires, and a
  // lone "?" is reused. An address that already has a wb value is left alone.
  struct Case {
    std::string address;
    std::string answer;  // "=" nothing to do, "!sentence" refused, else the signed address before its token
  } cases[] = {
      {"https://example.com/c/acme/", "="},
      {"https://company.tamlix.app:1001/c/acme/apps", "!This work build of Tamlix isn't acme's, so it can't open that company's store."},
      {"https://company.tamlix.app:1002/c/globex/apps?x=1#top", "https://company.tamlix.app:1002/c/globex/apps?x=1&wb="},
      {"https://company.tamlix.app:1002/c/globex/other", "="},
      {"https://company.tamlix.app:1003/apps", "https://company.tamlix.app:1003/apps?wb="},
      {"https://company.tamlix.app:1004/apps?", "https://company.tamlix.app:1004/apps?wb="},
      {"https://company.tamlix.app:1005/apps?a=1&wb=given", "="},
      {"http://company.tamlix.app:1006/c/globex/",
       "!A work build sends its signed store requests only over https, so that address stays closed."},
  };
  for (const auto& c : cases) {
    // The answer has three outcomes: an error refuses the address, an empty value leaves it as it
    // is, and a filled one replaces it.
    auto answer = work_build_store_request(c.address);
    if (c.answer.starts_with('!')) {
      ASSERT_FALSE(answer) << c.address;
      EXPECT_EQ(answer.error(), c.answer.substr(1));
    } else if (c.answer == "=") {
      ASSERT_TRUE(answer) << c.address << ": " << answer.error();
      EXPECT_FALSE(answer->has_value()) << c.address << " became " << **answer;
    } else {
      ASSERT_TRUE(answer && answer->has_value()) << c.address;
      EXPECT_TRUE((*answer)->starts_with(c.answer + "wb1.globex.k1.")) << **answer;
      // The part after # is meant for the browser and isn't sent to a server, so "#top" must be
      // gone from the signed address.
      EXPECT_EQ((*answer)->find('#'), std::string::npos);
    }
  }
}

TEST(WorkBuild, ARegularBuildOpensNoCompanyStore) {
  // Having no key files is what makes this a regular build, so store addresses are refused while
  // other addresses still pass through.
  WorkHome w({});
  auto company = work_build_store_request("https://company.tamlix.app/c/acme/");
  ASSERT_FALSE(company);
  EXPECT_EQ(company.error(), "Company stores open in Tamlix for work.");
  auto other = work_build_store_request("https://example.com/");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());
  auto request = open_company_store("acme", "GET", "https://company.tamlix.app/c/acme/", std::nullopt);
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error(), "Company stores open in Tamlix for work.");
}

TEST(WorkBuild, CompanyAddressAndStoreIdFromTheFolder) {
  TempDir tmp;
  // The first COMPANY_URL wins, loses its spaces and quotes and gains a closing slash. A missing
  // or empty one falls back to the default address, but a plain http one gives no address at all
  // rather than the default.
  struct EnvCase {
    std::string text;
    std::optional<std::string> url;
  } envs[] = {
      {"", "https://company.tamlix.app/"},
      {"OTHER=1\n", "https://company.tamlix.app/"},
      {" COMPANY_URL = \"https://store.acme.example/base\"\nCOMPANY_URL=https://second/\n", "https://store.acme.example/base/"},
      {"COMPANY_URL=\n", "https://company.tamlix.app/"},
      {"COMPANY_URL=http://store.acme.example/\n", std::nullopt},
  };
  for (const auto& c : envs) {
    write_file(tmp / "company.env", c.text);
    EXPECT_EQ(read_company_env(tmp.path()), c.url) << c.text;
  }
  // Text after # is ignored, and so are blank lines. Of the two ids in the first row the second is
  // returned, and a line that is too short doesn't count as an id.
  struct KeysCase {
    std::string text;
    std::optional<std::string> id;
  } app_keys[] = {
      {"# the store\nfirst_store_id_0001\r\nacme-store-id-0002 # ours\n\n# done\n", "acme-store-id-0002"},
      {"short\n", std::nullopt},
      {"# nothing\n", std::nullopt},
  };
  for (const auto& c : app_keys) {
    write_file(tmp / "app-keys", c.text);
    EXPECT_EQ(read_app_keys(tmp.path(), "https://company.tamlix.app/"), c.id) << c.text;
  }
}

TEST(WorkBuild, TheCompaniesTextNamesEveryCompanyButTheMaker) {
  WorkHome w({"acme", "tamlix", "globex"});
  write_file(w.folder() / "app-keys", "acme-store-id-0002\n");
  // "|" and ";" separate fields and entries in the companies text, so the bar in this name becomes
  // a space, leaving three in a row. globex has no such file and goes by its id.
  write_file(w.tmp / "src/zorv-store/enterprise/orgs/acme/org.json", R"({"store":{"name":"Acme | Inc"}})");
  const auto folder = read_work_build_folder_at(w.tmp / "home", w.tmp / "src");
  EXPECT_EQ(folder.companies_text,
            "acme|Acme   Inc|https://company.tamlix.app/w/acme-store-id-0002/c/acme/;"
            "globex|globex|https://company.tamlix.app/w/acme-store-id-0002/c/globex/");
  // The maker is missing from the companies text but its key is still kept, so three keys come
  // back.
  EXPECT_EQ(parse_work_build_keys(folder.key_text).size(), 3u);
  write_file(w.folder() / "app-keys", "");
  // Without a store id no company address can be built, so the whole text is empty although the
  // keys are still there.
  EXPECT_EQ(read_work_build_folder_at(w.tmp / "home", w.tmp / "src").companies_text, "");
}

// A company's name in the companies text is its org.json's store name, or its
// org id when that gives none.
TEST(WorkBuild, ACompanysNameComesFromItsOrgFile) {
  WorkHome w({"acme"});
  write_file(w.folder() / "app-keys", "acme-store-id-0002\n");
  const std::string tail = "|https://company.tamlix.app/w/acme-store-id-0002/c/acme/";
  // Surrounding spaces in a name are kept, but a name made only of spaces, one that isn't a string
  // or a file that isn't JSON falls back to the id.
  const struct {
    std::optional<std::string> json;
    std::string name;
  } cases[] = {
      {std::nullopt, "acme"},
      {R"({"store": {"name": "Acme | Store; One"}, "x": 1})", "Acme   Store  One"},
      {R"({"store": {"name": " Spaced "}})", " Spaced "},
      {R"({"store": {"name": "   "}})", "acme"},
      {R"({"store": {"name": 7}})", "acme"},
      {R"({"store": "x"})", "acme"},
      {"not json", "acme"},
  };
  const fs::path file = w.tmp / "src/zorv-store/enterprise/orgs/acme/org.json";
  for (const auto& c : cases) {
    // The file stays on disk from row to row, so the row without one has to come first.
    if (c.json) write_file(file, *c.json);
    EXPECT_EQ(read_work_build_folder_at(w.tmp / "home", w.tmp / "src").companies_text, "acme|" + c.name + tail)
        << c.json.value_or("no org.json");
  }
}

TEST(WorkBuild, TheFolderIsReadAgainOnlyAfterItsPause) {
  WorkHome w({"acme"});
  EXPECT_EQ(work_build_keys().size(), 1u);
  write_key_file(w.folder(), "globex", "globex", w.seed);
  // globex's file is already on disk, but the remembered reading still answers with one key.
  // Forgetting it makes the next call read both.
  EXPECT_EQ(work_build_keys().size(), 1u);
  forget_work_build_folder();
  EXPECT_EQ(work_build_keys().size(), 2u);
  EXPECT_EQ(work_build_key_for("globex")->org, "globex");
  EXPECT_FALSE(work_build_key_for("initech"));
}

TEST(WorkBuild, TheOwnersOwnStore) {
  WorkHome w({"acme"});
  write_file(w.folder() / "app-keys", "acme-store-id-0002\n");
  // The owner's address uses the same store id, on the store host and without a company path.
  EXPECT_EQ(work_build_store(), "https://store.tamlix.app/w/acme-store-id-0002/");
  {
    ScopedEnv set("TAMLIX_OWNER_STORE_URL", "http://example.com/w/x/");
    // A plain http override yields no store instead of falling back to the id in the folder.
    EXPECT_EQ(work_build_store(), std::nullopt);
  }
  {
    ScopedEnv set("TAMLIX_OWNER_STORE_URL", "https://Owner.example/w/own-store-id-0003/");
    // The override replaces the whole address, and its host is lower-cased.
    EXPECT_EQ(work_build_store(), "https://owner.example/w/own-store-id-0003/");
  }
}

TEST(WorkBuild, AStoreRequestsTokenSignsItsMethodAddressAndBody) {
  WorkHome w({"acme"});
  const std::string address = "https://store.acme.example/w/acme-store-id-0002/c/acme/apps?x=1";
  auto opened = open_company_store("acme", "post", address, std::string_view("{\"a\":1}"));
  ASSERT_TRUE(opened) << opened.error();
  const std::string token = *opened;
  const auto parts = split(token, '.');
  ASSERT_EQ(parts.size(), 6u);
  // Rebuilt with the key id "k1" that write_key_file puts in the file; a different id would change
  // the signed text and fail the check.
  const auto key = parse_work_build_keys("acme|k1|" + b64(w.seed)).at(0);
  // The time and nonce are chosen inside open_company_store, so they are read back from the token
  // to rebuild the text it signed.
  EXPECT_TRUE(verifies(w.seed,
                       work_build_signed_text(key, "POST", address, std::string_view("{\"a\":1}"), std::stoll(parts[3]), parts[4]),
                       parts[5]));
  // The token never stays in a log line.
  EXPECT_EQ(tamlix::core::redact_log_line("opened " + address + "&wb=" + token).find(parts[5]), std::string::npos);
  EXPECT_EQ(tamlix::core::redact_log_line("token " + token).find(parts[5]), std::string::npos);
}

TEST(WorkBuild, PlainHttpAndForeignCompaniesAreRefusedBeforeAnythingIsSent) {
  WorkHome w({"acme"});
  // The first two rows hold acme's key and still fail, as https is required even for a local
  // network address. globex has no key here, and the last row isn't an address at all.
  struct Case {
    std::string org, address, error;
  } cases[] = {
      {"acme", "http://store.acme.example/c/acme/", "A work build sends its signed store requests only over https, so that address stays closed."},
      {"acme", "http://192.168.1.5/c/acme/", "A work build sends its signed store requests only over https, so that address stays closed."},
      {"globex", "https://company.tamlix.app/c/globex/", "This work build of Tamlix isn't globex's, so it can't open that company's store."},
      {"acme", "not an address", "not a web address"},
  };
  for (const auto& c : cases) {
    auto token = open_company_store(c.org, "GET", c.address, std::nullopt);
    ASSERT_FALSE(token) << c.address;
    EXPECT_EQ(token.error(), c.error);
  }
}

TEST(WorkBuild, PinnedStoreKeys) {
  const std::string digest(64, 'a');
  // Entries are name|digest, separated by semicolons or line breaks, and a digest needs 64 hex
  // digits. For store-one "short" fails on length, while 63 c's and a g have the right length but
  // g isn't hex, so one pin remains.
  const std::string pins = "store-one|" + digest + ";store-two|" + std::string(64, 'B') + "\nstore-one|short;store-one|" +
                           std::string(63, 'c') + "g";
  EXPECT_EQ(store_pins(pins, "store-one"), std::vector<std::string>{digest});
  // Written in capitals and returned in lower case, so pins can be compared as plain text.
  EXPECT_EQ(store_pins(pins, "store-two"), std::vector<std::string>{std::string(64, 'b')});
  EXPECT_TRUE(store_pins(pins, "store-three").empty());
}

// The keeper client against a fake `tessmoor` in a temporary home: finding
// the program, the JSON-RPC conversation with its skipped lines and error
// shapes, the logins read and cached, and the command-line tool's reasons.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "keeper/fake_keeper.hpp"
#include "keeper/tessmoor_ext.hpp"

using namespace tamlix;
using tamlix::core::json::Json;
namespace fs = std::filesystem;

namespace {

// The id is written as the text "{id}", since the real one is known only when the request arrives.
Json answer_line(const Json& result) {
  return Json{{"jsonrpc", "2.0"}, {"id", "{id}"}, {"result", result}};
}
// A raw line with the request id put in as a number.
std::string raw(const Json& line) {
  // The quotes are removed after the dump, because {id} without them isn't valid JSON and couldn't
  // be held in a Json value. So "id":"{id}" becomes "id":{id}, and the answer carries a number
  // once the id is filled in.
  std::string text = line.dump();
  const std::string quoted = "\"{id}\"";
  if (auto at = text.find(quoted); at != std::string::npos) text.replace(at, quoted.size(), "{id}");
  return text;
}

}  // namespace

// The same path is tried in turn as missing, a folder, a file without an execute bit, and a file
// with one. A folder usually has execute bits of its own, so the file type must be looked at too.
TEST(TessmoorBin, OnlyAnExecutableRegularFileCounts) {
  test::TempDir home;
  const fs::path bin = home.path() / ".local/bin/tessmoor";
  EXPECT_EQ(keeper::tessmoor_bin(home.path()), std::nullopt);
  fs::create_directories(bin);
  EXPECT_EQ(keeper::tessmoor_bin(home.path()), std::nullopt) << "a folder";
  fs::remove(bin);
  test::write_all(bin, "#!/bin/sh\n");
  ::chmod(bin.c_str(), 0644);
  EXPECT_EQ(keeper::tessmoor_bin(home.path()), std::nullopt) << "no execute bit";
  ::chmod(bin.c_str(), 0601);
  // Mode 0601 has no execute bit for owner or group, so one bit out of the three is enough.
  EXPECT_EQ(keeper::tessmoor_bin(home.path()), bin) << "other's execute bit";
  fs::remove(bin);
  test::FakeKeeper fake;
  EXPECT_EQ(keeper::tessmoor_bin(fake.home.path()), fake.program()) << "a link to the program";
}

TEST(TessmoorCredentials, NoKeeperIsAnEmptyList) {
  test::TempDir home;
  // Forgotten first, so that the empty list comes from this home and not from an earlier read.
  keeper::forget_tessmoor_cache();
  auto logins = keeper::tessmoor_credentials(home.path());
  ASSERT_TRUE(logins) << logins.error();
  EXPECT_TRUE(logins->empty());
}

TEST(TessmoorCredentials, ReadsTheLoginsAndCachesThem) {
  keeper::forget_tessmoor_cache();
  // Six items go in and three come out. Those whose handle is missing, empty or a number are
  // dropped, as a login can't be asked for without one; faults in other fields cost only that
  // field.
  Json items = Json::array({
      Json{{"handle", "h1"}, {"label", "Work mail"}, {"kind", "password"}, {"two_factor", true},
           {"allowed_domains", Json::array({"mail.example.com", 4, nullptr})}},
      Json{{"handle", "h2"}, {"label", ""}, {"kind", "passkey"}, {"passkey_registered", false}},
      Json{{"label", "no handle"}},
      Json{{"handle", ""}},
      Json{{"handle", 7}},
      Json{{"handle", "h3"}, {"kind", 3}, {"two_factor", "yes"}},
  });
  test::FakeKeeper fake(Json{{"credentials", {{"credentials", items}}}});
  auto logins = keeper::tessmoor_credentials(fake.home.path());
  ASSERT_TRUE(logins) << logins.error();
  ASSERT_EQ(logins->size(), 3u);
  const auto& a = (*logins)[0];
  EXPECT_EQ(a.handle, "h1");
  EXPECT_EQ(a.label, "Work mail");
  EXPECT_EQ(a.kind, "password");
  EXPECT_TRUE(a.two_factor);
  // Not stated is kept apart from false: h1 says nothing about a passkey, while h2 says that it
  // isn't registered.
  EXPECT_EQ(a.passkey_registered, std::nullopt);
  // The number and the null among the domains are skipped, and the good entry beside them stays.
  EXPECT_EQ(a.allowed_domains, std::vector<std::string>{"mail.example.com"});
  // An empty label falls back to the handle, so a row always has a name to show.
  EXPECT_EQ((*logins)[1].label, "h2");
  EXPECT_EQ((*logins)[1].passkey_registered, false);
  // A value of the wrong type reads as the field's default: kind 3 becomes empty, and the text
  // "yes" doesn't count as true.
  EXPECT_EQ((*logins)[2].kind, "");
  EXPECT_FALSE((*logins)[2].two_factor);

  // The conversation: initialize with the client's name, the notice, one tool call.
  std::vector<std::string> heard;
  for (const Json& e : fake.log())
    if (e.contains("heard")) heard.push_back(e["heard"]);
  // MCP wants this order: the initialize request, then the notice that it is done, and only then
  // tool calls.
  EXPECT_EQ(heard, (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call"}));
  for (const Json& e : fake.log())
    if (e.value("heard", "") == "initialize") {
      EXPECT_EQ(e["params"]["protocolVersion"], "2025-06-18");
      EXPECT_EQ(e["params"]["clientInfo"]["name"], "tamlix-drawer");
    }

  // Fresh: no second keeper. Forgotten: read again.
  fake.set(Json{{"credentials", {{"credentials", Json::array()}}}});
  // The fake's list is empty by now, so three logins can only come from the cache, and the start
  // count of 1 confirms it.
  EXPECT_EQ(keeper::tessmoor_credentials(fake.home.path())->size(), 3u);
  EXPECT_EQ(fake.starts(), 1u);
  keeper::forget_tessmoor_cache();
  EXPECT_TRUE(keeper::tessmoor_credentials(fake.home.path())->empty());
  EXPECT_EQ(fake.starts(), 2u);
  keeper::forget_tessmoor_cache();
}

// The cache isn't forgotten between the two calls. The second one finds the new login only because
// the failure was not stored as an answer.
TEST(TessmoorCredentials, AFailedListingLeavesTheCache) {
  keeper::forget_tessmoor_cache();
  test::FakeKeeper fake(Json{{"exit_at_start", true}});
  auto logins = keeper::tessmoor_credentials(fake.home.path());
  ASSERT_FALSE(logins);
  EXPECT_EQ(logins.error(), "tessmoor stopped");
  fake.set(Json{{"credentials", {{"credentials", Json::array({Json{{"handle", "x"}}})}}}});
  EXPECT_EQ(keeper::tessmoor_credentials(fake.home.path())->size(), 1u);
  keeper::forget_tessmoor_cache();
}

// All cases share one connection, so a line left unread by one would be met by the next. In the
// noise case plain text, a notification and answers with the ids 99 and -1 must all be passed over
// before the real answer is taken.
TEST(TessmoorMcp, SkipsOtherLinesAndReadsEachAnswerShape) {
  const Json list = Json{{"credentials", Json::array()}};
  struct Case {
    // Serves as the tool's name in the call and as the key under which the fake finds its lines,
    // so names must differ.
    const char* name;
    std::vector<std::string> lines;
    std::string want;  // the answer's JSON, or "error: " and the text
  } cases[] = {
      {"noise",
       {"starting up...", R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})",
        R"({"jsonrpc":"2.0","id":99,"result":{"content":[{"type":"text","text":"{\"late\":1}"}]}})",
        R"({"jsonrpc":"2.0","id":-1,"result":{}})",
        raw(answer_line(Json{{"content", Json::array({Json{{"type", "text"}, {"text", list.dump()}}})}}))},
       list.dump()},
      {"code_only", {R"({"jsonrpc":"2.0","id":{id},"error":{"code":-32000}})"}, "error: tessmoor refused"},
      {"empty_message", {R"({"jsonrpc":"2.0","id":{id},"error":{"code":1,"message":""}})"}, "error: "},
      {"string_error", {R"({"jsonrpc":"2.0","id":{id},"error":"nope"})"}, "error: tessmoor refused"},
      {"message", {R"({"jsonrpc":"2.0","id":{id},"error":{"message":"locked"}})"}, "error: locked"},
      {"nothing", {R"({"jsonrpc":"2.0","id":{id}})"}, "error: tessmoor's answer was empty"},
      {"second_item",
       {raw(answer_line(Json{{"content", Json::array({Json{{"type", "image"}},
                                                       Json{{"type", "text"}, {"text", list.dump()}}})}}))},
       list.dump()},
      {"prose",
       {raw(answer_line(Json{{"content", Json::array({Json{{"type", "text"}, {"text", "All good!"}}})}}))},
       "error: tessmoor's answer was not readable"},
      {"no_content", {raw(answer_line(Json{{"isError", true}}))}, "error: tessmoor's answer was empty"},
  };
  Json lines = Json::object();
  for (const Case& c : cases) lines[c.name] = c.lines;
  test::FakeKeeper fake(Json{{"lines", lines}});
  auto connection = keeper::tessmoor_mcp_start(fake.program(), {});
  ASSERT_TRUE(connection) << connection.error();
  // The handshake is over and the calls count on from 1, so the nine cases stay far below the
  // stray id 99.
  EXPECT_EQ(connection->next_id, 1u);
  for (const Case& c : cases) {
    // The last argument is the limit in seconds.
    auto answer = keeper::tessmoor_mcp_call(*connection, c.name, Json::object(), 10);
    EXPECT_EQ(answer ? answer->dump() : "error: " + answer.error(), c.want) << c.name;
  }
  // Refusals and unreadable answers fail only their own call; the keeper goes on running.
  EXPECT_TRUE(connection->running());
}

// Starting includes the handshake, so a program that ends at once already fails here and no
// connection is handed out. A path with no program behind it has an error of its own.
TEST(TessmoorMcp, AKeeperThatEndsIsStoppedAndReaped) {
  test::FakeKeeper fake(Json{{"exit_at_start", true}});
  auto connection = keeper::tessmoor_mcp_start(fake.program(), {});
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), "tessmoor stopped");
  auto missing = keeper::tessmoor_mcp_start(fake.home.path() / "nothing-here", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "tessmoor didn't start");
}

// The line "thinking" is no JSON and is skipped like other noise; it neither ends the wait nor
// counts as an answer.
TEST(TessmoorMcp, AnAnswerThatNeverComesRunsOutOfTime) {
  test::FakeKeeper fake(Json{{"lines", {{"slow", Json::array({"thinking"})}}}});
  auto connection = keeper::tessmoor_mcp_start(fake.program(), {});
  ASSERT_TRUE(connection) << connection.error();
  const auto started = std::chrono::steady_clock::now();
  auto answer = keeper::tessmoor_mcp_call(*connection, "slow", Json::object(), 1);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "tessmoor didn't answer in time");
  // The limit is 1 s. Asking for 900 ms leaves room for rounding, yet still catches a call that
  // gives up at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
}

// On failure the reason is the first line of the tool's error output without its "error: " prefix.
// An unapproved save gets a sentence of its own, and no output at all gives "tessmoor said no".
TEST(TessmoorCommand, AnswersTheOutputOrTheReason) {
  test::FakeKeeper fake(Json{{"fails", {{"add-login", "error: not approved by the owner"},
                                        {"import", ""},
                                        {"phone", "error: the phone list is locked\nmore detail"}}},
                             {"generated", Json::array({Json{{"id", "g1"}}})}});
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"generated", "list"}, "[{\"id\": \"g1\"}]\n"},
      {{"add-login", "https://example.com/", "--stdin", "--confirm"}, "error: not saved: you didn't approve it"},
      {{"import", "--dialog"}, "error: tessmoor said no"},
      {{"phone", "list"}, "error: the phone list is locked"},
  };
  for (const Case& c : cases) {
    auto out = keeper::run_tessmoor_command(fake.program(), c.args);
    // The prefix is put on here to tell failures from output. "error: the phone list is locked"
    // therefore means that the reason itself was "the phone list is locked".
    EXPECT_EQ(out ? *out : "error: " + out.error(), c.want) << c.args[0];
  }
  auto missing = keeper::run_tessmoor_command(fake.home.path() / "nothing-here", {"generated", "list"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "tessmoor didn't start");
}

TEST(WipeText, ZeroesTheBytes) {
  // At 31 characters the text is longer than the common standard libraries keep inside the string
  // object, so its bytes lie on the heap.
  std::string secret = "hunter2-hunter2-hunter2-hunter2";
  // The address and the length are taken before the wipe, since afterwards the string is empty and
  // no longer tells how much it held.
  const char* bytes = secret.data();
  const std::size_t size = secret.size();
  keeper::wipe_text(secret);
  EXPECT_TRUE(secret.empty());
  // The buffer is still the string's own: every byte it held is zero now.
  EXPECT_EQ(secret.data(), bytes);
  EXPECT_EQ(std::string(bytes, size), std::string(size, '\0'));
}

// The keeper driver's answers: its tokens and their files, each method's
// checks, and what reaches the page scripts, through a host that records the
// script commands and answers what the test sets.
#include <sys/stat.h>

#include <deque>
#include <map>

#include <gtest/gtest.h>

#include "browser_tools/tool_server.hpp"
#include "keeper/tessmoor_driver.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using tamlix::core::json::Json;
namespace fs = std::filesystem;

namespace {

// Stands in for the drawer behind the driver. The functions handed out by host() hold a pointer to
// this object, so it must stay in place and outlive each DriverHost made from it.
struct Host {
  // The fragment is there on purpose: comparing pages and working out an origin both have to leave
  // "#top" aside.
  std::string address = "https://example.com/login#top";
  std::vector<Json> commands;                  // every driver command, in order
  std::map<std::string, Json> answers;         // op → answer
  std::map<std::string, std::string> failures;  // op → the run's error
  std::deque<Json> pending;                    // passkey prompt "pending" answers, in turn
  std::vector<std::string> navigated;

  keeper::DriverHost host() {
    keeper::DriverHost h;
    h.navigate = [this](std::optional<std::uint32_t>, const std::string& url) -> core::Result<std::uint32_t> {
      navigated.push_back(url);
      // Every navigation lands in tab 5, the tab the owner is then expected to hold.
      return 5u;
    };
    h.current_address = [this](std::uint32_t) -> core::Result<std::string> { return address; };
    h.inject_driver_script = [this](std::uint32_t, const Json& cmd, bool) -> core::Result<Json> {
      // The command is recorded before a failure is looked up, so one that fails still shows in
      // the list. A set failure goes before a set answer, and the defaults come last.
      commands.push_back(cmd);
      const std::string op = cmd["op"];
      if (auto f = failures.find(op); f != failures.end()) return core::fail(f->second);
      if (auto a = answers.find(op); a != answers.end()) return a->second;
      // A page that is complete and doesn't bear the mark: with this answer the wait after a
      // submit ends at its first look.
      if (op == "ready") return Json{{"ready", "complete"}, {"mark", false}};
      return Json(true);
    };
    h.inject_passkey_prompt = [this](std::uint32_t, const Json& cmd) -> core::Result<Json> {
      // Passkey commands join the same list as the driver script's, so ops() shows one order
      // across both.
      commands.push_back(cmd);
      if (cmd["op"] == "pending") {
        // A null answer means that the page has no passkey request waiting, which is also what an
        // empty queue stands for.
        if (pending.empty()) return Json(nullptr);
        Json next = pending.front();
        pending.pop_front();
        return next;
      }
      return Json(true);
    };
    // Returns at once, so the driver's waiting loops cost no real time.
    h.pause = [](std::chrono::milliseconds) {};
    return h;
  }
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const Json& c : commands) out.push_back(c["op"]);
    return out;
  }
};

// A new DriverHost is built for each request. What must last from one request to the next is kept
// in the Host or in the shared tool server state, never in the DriverHost.
Json ask(Host& h, std::uint64_t owner, const Json& request) { return keeper::driver_request(request, owner, h.host()); }

// The tokens sit in state shared by the process, so they are cleared on both sides of a test; a
// leftover would upset the count of 8. The destructor's body runs before its members are
// destroyed, so the tokens are forgotten while their folder still exists.
struct Tokens {
  test::TempDir data;
  Tokens() { browser_tools::tool_server_state().drivers.clear(); }
  ~Tokens() { browser_tools::tool_server_state().drivers.clear(); }
};

}  // namespace

// Eight tokens may live at once. The drawer's and those of turns 1 to 7 fill the places, so turn 8
// pushes one out: turn 1, the oldest turn, and not the drawer's, though that was made before it.
TEST(DriverTokens, FilesArePrivateAndTheNinthDropsTheOldestTurn) {
  Tokens t;
  const auto drawer = keeper::driver_token_file(t.data.path(), tamlix::browser_tools::kDrawerDriver);
  ASSERT_TRUE(drawer);
  // The drawer's owner number is the largest a 64-bit integer holds, far from the small numbers
  // given to turns here.
  EXPECT_EQ(drawer->filename(), "driver-18446744073709551615.token");
  EXPECT_EQ(test::mode_of(drawer->parent_path()) & 0777, 0700u);
  EXPECT_EQ(test::mode_of(*drawer) & 0777, 0600u);
  const std::string token = test::read_all(*drawer);
  // 64 lower-case hex digits, that is 32 bytes.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(browser_tools::driver_turn(browser_tools::tool_server_state(), token), tamlix::browser_tools::kDrawerDriver);

  std::vector<fs::path> files;
  // files[i] belongs to turn i + 1: files[0] is turn 1, and files[3], checked after the revoke, is
  // turn 4.
  for (std::uint64_t turn = 1; turn <= 8; ++turn) files.push_back(*keeper::driver_token_file(t.data.path(), turn));
  EXPECT_FALSE(fs::exists(files[0])) << "the oldest turn token went";
  EXPECT_TRUE(fs::exists(files[1]));
  EXPECT_TRUE(fs::exists(*drawer)) << "the drawer's own token stays";
  EXPECT_EQ(browser_tools::tool_server_state().drivers.size(), 8u);

  // Both owners hold a tab, but only a turn's tab counts as driven by the keeper.
  keeper::set_owner_tab(tamlix::browser_tools::kDrawerDriver, 3);
  keeper::set_owner_tab(4, 9);
  EXPECT_FALSE(keeper::keeper_drives_tab(3)) << "the drawer's own sign-in";
  EXPECT_TRUE(keeper::keeper_drives_tab(9));
  // Revoking takes the token's file and the owner's tab together, so turn 4 then gets the same
  // error as an owner that never opened a page.
  keeper::revoke_owner(4);
  EXPECT_FALSE(fs::exists(files[3]));
  EXPECT_FALSE(keeper::keeper_drives_tab(9));
  EXPECT_EQ(keeper::require_owner_tab(4).error(), "no page is open yet (goto first)");
}

// One owner goes through a whole sign-in, and the order matters: refused requests first, then the
// goto that gives it a tab, then the methods that need one.
TEST(DriverRequests, ChecksAndAnswers) {
  Tokens t;
  ASSERT_TRUE(keeper::driver_token_file(t.data.path(), 7));
  Host h;
  // These requests are refused by the driver's own checks, in its own words. The empty command
  // list below proves that no script ran for them.
  struct Case {
    Json request;
    std::string want;
  } before_goto[] = {
      {Json::object(), R"({"error":"unknown method"})"},
      {Json{{"method", "page_title"}}, R"x({"error":"no page is open yet (goto first)"})x"},
      {Json{{"method", "goto"}}, R"({"error":"goto needs url"})"},
      {Json{{"method", "goto"}, {"params", {{"url", "javascript:alert(1)"}}}}, R"({"error":"only http and https pages"})"},
      {Json{{"method", "goto"}, {"params", {{"url", "no address"}}}}, R"({"error":"not a web address"})"},
      {Json{{"method", "goto"}, {"params", {{"url", "http://example.com/"}}}},
       R"({"error":"only https pages, or http on this computer"})"},
  };
  for (const Case& c : before_goto) EXPECT_EQ(ask(h, 7, c.request).dump(), c.want) << c.request.dump();
  EXPECT_TRUE(h.commands.empty());

  EXPECT_EQ(ask(h, 7, Json{{"method", "goto"}, {"params", {{"url", "https://example.com/login"}}}}).dump(),
            R"({"result":null})");
  EXPECT_EQ(h.navigated, std::vector<std::string>{"https://example.com/login"});
  // The tab that navigate returned becomes the owner's, and the later requests work on it without
  // naming it.
  EXPECT_EQ(keeper::owner_tab(7), 5u);

  // Whatever the goto sent is dropped, so that the next count covers the typing alone.
  h.commands.clear();
  h.failures["type"] = "that field is not on the page any more";
  EXPECT_EQ(ask(h, 7, Json{{"method", "type_into"}, {"params", {{"ref", "tm2"}}}}).dump(),
            R"({"error":"could not type into that field"})")
      << "the script's own words never reach the keeper";
  ASSERT_EQ(h.commands.size(), 1u);
  EXPECT_EQ(h.commands[0]["text"], "") << "no text types the empty text";
  h.failures.clear();
  EXPECT_EQ(ask(h, 7, Json{{"method", "type_into"}, {"params", {{"ref", "tm2"}, {"text", "s3cret"}}}}).dump(),
            R"({"result":null})");
  EXPECT_EQ(ask(h, 7, Json{{"method", "type_into"}, {"params", {{"text", "x"}}}}).dump(),
            R"({"error":"type_into needs ref"})");

  // An error inside a script's answer is passed on word for word, unlike the failed run of
  // type_into above, whose text is replaced by a fixed sentence.
  h.answers["find_login"] = Json{{"error", "boom"}};
  EXPECT_EQ(ask(h, 7, Json{{"method", "find_login_form"}}).dump(), R"({"error":"boom"})");
  h.commands.clear();
  EXPECT_EQ(ask(h, 7, Json{{"method", "submit"}}).dump(), R"({"error":"submit needs form_ref"})");
  EXPECT_EQ(ask(h, 7, Json{{"method", "submit"}, {"params", {{"form_ref", "tm1"}}}}).dump(), R"({"result":null})");
  // The refused submit sent nothing. The accepted one marks the page before it presses, so that
  // the wait can tell the old page from a new one, and then asks whether the page is ready.
  EXPECT_EQ(h.ops(), (std::vector<std::string>{"mark", "submit", "ready"}));
  EXPECT_EQ(h.commands[1]["ref"], "tm1");

  // A page that moved to plain http elsewhere gets nothing typed.
  h.address = "http://example.com/login";
  // The address is read again at the time of typing, so an https page at the goto is no pass for
  // later. current_url does no such check and simply reports where the tab is.
  EXPECT_EQ(ask(h, 7, Json{{"method", "type_into"}, {"params", {{"ref", "tm2"}, {"text", "s3cret"}}}}).dump(),
            R"({"error":"could not type into that field"})");
  EXPECT_EQ(ask(h, 7, Json{{"method", "current_url"}}).dump(), R"({"result":"http://example.com/login"})");
}

// The drawer's owner is given its tab beforehand, so its goto loads nothing and only compares
// addresses. "#x" against "#top" is still the same page; another path is an error.
TEST(DriverRequests, TheDrawersSignInOnlyConfirmsItsPage) {
  Tokens t;
  ASSERT_TRUE(keeper::driver_token_file(t.data.path(), tamlix::browser_tools::kDrawerDriver));
  keeper::set_owner_tab(tamlix::browser_tools::kDrawerDriver, 2);
  Host h;
  EXPECT_EQ(ask(h, tamlix::browser_tools::kDrawerDriver, Json{{"method", "goto"}, {"params", {{"url", "https://example.com/login#x"}}}}).dump(),
            R"({"result":null})");
  EXPECT_TRUE(h.navigated.empty());
  EXPECT_EQ(ask(h, tamlix::browser_tools::kDrawerDriver, Json{{"method", "goto"}, {"params", {{"url", "https://example.com/other"}}}}).dump(),
            R"({"error":"the page changed before tessmoor could sign in"})");
}

TEST(DriverRequests, PasskeyRequestsUseTheTabsOwnOrigin) {
  Tokens t;
  ASSERT_TRUE(keeper::driver_token_file(t.data.path(), 3));
  keeper::set_owner_tab(3, 4);
  Host h;
  // With start false the driver looks for a request once and presses no button.
  EXPECT_EQ(ask(h, 3, Json{{"method", "passkey_request"}, {"params", {{"start", false}}}}).dump(), R"({"result":null})");
  EXPECT_EQ(h.ops(), (std::vector<std::string>{"install", "pending"})) << "nothing pressed";

  h.commands.clear();
  // The first look finds nothing, so the driver presses the passkey button and looks again. The
  // origin the page claims is then thrown away for the one worked out from the tab's address, as a
  // passkey must be signed for the site really shown.
  h.pending = {Json(nullptr), Json{{"id", "pk1"}, {"type", "get"}, {"options", {{"challenge", "abc"}}}, {"origin", "https://evil.test"}}};
  const Json got = ask(h, 3, Json{{"method", "passkey_request"}});
  EXPECT_EQ(got.dump(),
            R"({"result":{"id":"pk1","type":"get","origin":"https://example.com","options":{"challenge":"abc"}}})");
  EXPECT_EQ(h.ops(), (std::vector<std::string>{"install", "pending", "passkey_button", "pending"}));

  h.commands.clear();
  EXPECT_EQ(ask(h, 3, Json{{"method", "passkey_respond"}}).dump(), R"({"error":"passkey_respond needs id"})");
  EXPECT_EQ(ask(h, 3, Json{{"method", "passkey_respond"}, {"params", {{"id", "pk1"}, {"error", "NotAllowedError"}}}}).dump(),
            R"({"result":true})");
  // With an error name in place of a passkey there is no new page to expect, so no "ready" follows
  // the answer.
  EXPECT_EQ(h.ops(), (std::vector<std::string>{"mark", "respond"})) << "no wait after a refusal";
}

TEST(PageOriginCheck, HttpsOrThisComputer) {
  struct Case {
    const char* address;
    bool ok;
  } cases[] = {{"https://example.com/", true},  {"http://localhost:8080/", true}, {"http://127.0.0.1/", true},
               {"http://[::1]:3000/a", true},   {"http://example.com/", false},   {"http://127.0.0.2/", false},
               {"ftp://example.com/", false},   {"nonsense", false},              {"file:///etc/passwd", false}};
  for (const Case& c : cases) EXPECT_EQ(keeper::page_origin_check(c.address), c.ok) << c.address;
}

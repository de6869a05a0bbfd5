#include "guards/permission_gate.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "core/events.hpp"
#include "support/test_support.hpp"

using namespace tamlix::guards;
namespace fs = std::filesystem;
using Json = tamlix::core::json::Json;
using namespace std::chrono_literals;
using tamlix::test::eventually;

namespace {

// Every gate event in order, as "question <id>" or "settled <id>".
class GateEvents {
 public:
  GateEvents() {
    id_ = tamlix::core::add_event_listener([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mutex_);
      if (name == gate_question_event) seen_.push_back("question " + std::to_string(Json::parse(payload)["id"].get<int>()));
      if (name == gate_settled_event) seen_.push_back("settled " + payload);
    });
  }
  ~GateEvents() { tamlix::core::remove_event_listener(id_); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::uint64_t id_ = 0;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

GateQuestion question(std::uint64_t turn, std::string target, std::optional<std::string> folder = std::nullopt) {
  GateQuestion q;
  q.turn_id = turn;
  q.tool = "Write";
  q.action = "write";
  q.target = std::move(target);
  q.folder = std::move(folder);
  return q;
}

std::future<GateOutcome> ask_async(GateQuestion q, std::chrono::seconds wait = 600s) {
  return std::async(std::launch::async, [q = std::move(q), wait] { return tamlix_gate_ask(q, wait); });
}

// Whether question `id` went into the table: its line is written once it is
// there, while standard error is captured.
bool put_in_table(std::uint64_t id) {
  const std::string line = "TAMLIX_DEBUG permission gate " + std::to_string(id) + ": ";
  return eventually([&] { return tamlix::test::captured_stderr_so_far().find(line) != std::string::npos; }, 20s);
}

bool first_is(std::uint64_t id) {
  auto q = first_gate_question();
  return q && q->id == id;
}

struct GateTest : ::testing::Test {
  void SetUp() override { reset_gate_for_tests(); }
  void TearDown() override { reset_gate_for_tests(); }
};

FolderGrant recording_grant(std::vector<fs::path>& granted) {
  return [&granted](const fs::path&, const fs::path&, const fs::path& folder) -> tamlix::Result<std::vector<std::string>> {
    for (const auto& g : granted)
      if (g == folder) return std::vector<std::string>{};
    granted.push_back(folder);
    return std::vector<std::string>{folder.string()};
  };
}

}  // namespace

TEST_F(GateTest, FirstQuestionHasIdOneAndIsShown) {
  GateEvents events;
  auto asker = ask_async(question(3, "/tmp/a.txt"));
  ASSERT_TRUE(eventually([] { return first_is(1); }));
  EXPECT_TRUE(gate_request_pending());
  EXPECT_GT(first_gate_question()->asked_at, 0u);
  EXPECT_TRUE(turn_asked_at_gate(3));
  EXPECT_FALSE(turn_asked_at_gate(4));
  EXPECT_FALSE(turn_asked_at_gate(0));
  ASSERT_TRUE(decide_gate(1, GateAnswer::allow, "/hq", "/home/o", {}));
  EXPECT_EQ(asker.get(), GateOutcome::allowed);
  EXPECT_FALSE(gate_request_pending());
  EXPECT_EQ(events.seen(), (std::vector<std::string>{"question 1", "settled 1"}));
}

// Two askers at once: only the first is shown; when it is answered the
// second comes on show; each asker gets its own answer.
TEST_F(GateTest, TwoAskersTakeTurnsOnShow) {
  GateEvents events;
  auto first = ask_async(question(1, "/a"));
  ASSERT_TRUE(eventually([] { return first_is(1); }));
  ::testing::internal::CaptureStderr();
  auto second = ask_async(question(2, "/b"));
  const bool second_put = put_in_table(2);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second_put);
  ASSERT_TRUE(turn_asked_at_gate(2));
  EXPECT_EQ(events.seen(), (std::vector<std::string>{"question 1"}));
  auto r = decide_gate(1, GateAnswer::deny, "/hq", "/home/o", {});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(first.get(), GateOutcome::not_allowed);
  ASSERT_TRUE(eventually([] { return first_is(2); }));
  ASSERT_TRUE(decide_gate(2, GateAnswer::allow, "/hq", "/home/o", {}));
  EXPECT_EQ(second.get(), GateOutcome::allowed);
  EXPECT_EQ(events.seen(), (std::vector<std::string>{"question 1", "settled 1", "question 2", "settled 2"}));
}

// Two owners' clicks racing on one question: the lock lets one win.
TEST_F(GateTest, SecondDecisionFindsTheQuestionGone) {
  auto asker = ask_async(question(1, "/a"));
  ASSERT_TRUE(eventually([] { return first_is(1); }));
  std::vector<std::future<bool>> clicks;
  for (int i = 0; i < 4; ++i)
    clicks.push_back(std::async(std::launch::async, [] { return decide_gate(1, GateAnswer::allow, "/hq", "/h", {}).has_value(); }));
  int won = 0;
  for (auto& c : clicks) won += c.get() ? 1 : 0;
  EXPECT_EQ(won, 1);
  EXPECT_EQ(asker.get(), GateOutcome::allowed);
  auto late = decide_gate(1, GateAnswer::allow, "/hq", "/h", {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "that question is no longer open");
}

TEST_F(GateTest, TimeOutWhileFirstSettlesAndShowsTheNext) {
  GateEvents events;
  auto first = ask_async(question(1, "/a"), 1s);
  ASSERT_TRUE(eventually([] { return first_is(1); }));
  auto second = ask_async(question(2, "/b"));
  ASSERT_TRUE(eventually([] { return turn_asked_at_gate(2); }));
  EXPECT_EQ(first.get(), GateOutcome::no_answer_in_time);
  ASSERT_TRUE(eventually([] { return first_is(2); }));
  EXPECT_EQ(withdraw_turn_gates(2), 1u);
  EXPECT_EQ(second.get(), GateOutcome::withdrawn);
  EXPECT_EQ(events.seen(), (std::vector<std::string>{"question 1", "settled 1", "question 2", "settled 2"}));
}

// A turn ends with two of its questions open and one of another turn's.
TEST_F(GateTest, TurnEndWithdrawsItsQuestionsInTableOrder) {
  GateEvents events;
  auto a = ask_async(question(5, "/a"));
  ASSERT_TRUE(eventually([] { return first_is(1); }));
  ::testing::internal::CaptureStderr();
  // b stands in the table before c is asked, and c before the turn ends.
  auto b = ask_async(question(6, "/b"));
  const bool b_put = put_in_table(2);
  auto c = ask_async(question(5, "/c"));
  const bool c_put = put_in_table(3);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(b_put);
  ASSERT_TRUE(c_put);
  ASSERT_TRUE(turn_asked_at_gate(6));
  // Turn 0 owns nothing, even when it asked.
  EXPECT_EQ(withdraw_turn_gates(0), 0u);
  EXPECT_EQ(withdraw_turn_gates(5), 2u);
  EXPECT_EQ(a.get(), GateOutcome::withdrawn);
  EXPECT_EQ(c.get(), GateOutcome::withdrawn);
  ASSERT_TRUE(first_gate_question());
  EXPECT_EQ(first_gate_question()->turn_id, 6u);
  const auto seen = events.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "question 1");
  EXPECT_EQ(seen[1], "settled 1");
  EXPECT_EQ(seen[2], "settled 3");
  EXPECT_EQ(seen[3], "question 2");
  ASSERT_TRUE(decide_gate(2, GateAnswer::allow, "/hq", "/h", {}));
  EXPECT_EQ(b.get(), GateOutcome::allowed);
}

TEST_F(GateTest, TurnZeroQuestionsStayWhenTurnZeroEnds) {
  auto a = ask_async(question(0, "/a"));
  ASSERT_TRUE(eventually([] { return first_is(1); }));
  EXPECT_EQ(withdraw_turn_gates(0), 0u);
  EXPECT_TRUE(gate_request_pending());
  EXPECT_FALSE(turn_asked_at_gate(0));
  ASSERT_TRUE(decide_gate(1, GateAnswer::deny, "/hq", "/h", {}));
  EXPECT_EQ(a.get(), GateOutcome::not_allowed);
}

TEST_F(GateTest, AlwaysAddsTheFolderWithHomePutIn) {
  std::vector<fs::path> granted;
  auto a = ask_async(question(1, "~/proj/x.txt", "~/proj"));
  ASSERT_TRUE(eventually([] { return first_is(1); }));
  auto r = decide_gate(1, GateAnswer::always, "/hq", "/home/o", recording_grant(granted));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(**r, "~/proj is now allowed always");
  EXPECT_EQ(granted, (std::vector<fs::path>{"/home/o/proj"}));
  EXPECT_EQ(a.get(), GateOutcome::allowed_always);

  auto b = ask_async(question(1, "~/proj/y.txt", "~/proj"));
  ASSERT_TRUE(eventually([] { return first_is(2); }));
  r = decide_gate(2, GateAnswer::always, "/hq", "/home/o", recording_grant(granted));
  ASSERT_TRUE(r);
  EXPECT_EQ(**r, "~/proj was already allowed");
  EXPECT_EQ(b.get(), GateOutcome::allowed_always);
}

// Always that cannot be given leaves the question open for Allow or Don't.
TEST_F(GateTest, AlwaysRefusalsKeepTheQuestionOpen) {
  struct Case {
    std::optional<std::string> folder;
    std::optional<std::string> always;
    bool grant_fails;
    const char* error;  // empty: accepted
    const char* text;
  } cases[] = {
      {std::nullopt, std::nullopt, false, "there is no folder to allow always on this one; Allow or Don't", ""},
      {std::nullopt, "updates of Notes", false, "", "kept: updates of Notes"},
      {"~", std::nullopt, false, "~ can't be allowed for good; Allow or Don't", ""},
      {"/home", std::nullopt, false, "/home can't be allowed for good; Allow or Don't", ""},
      {"~/.ssh", std::nullopt, false, "~/.ssh can't be allowed for good; Allow or Don't", ""},
      {"~/code/.git/hooks", std::nullopt, false, "~/code/.git/hooks can't be allowed for good; Allow or Don't", ""},
      {"~/.local/share/com.tamlix.app", std::nullopt, false,
       "~/.local/share/com.tamlix.app can't be allowed for good; Allow or Don't", ""},
      {"/", std::nullopt, false, "/ can't be allowed for good; Allow or Don't", ""},
      {"~/code", std::nullopt, true, "HQ's settings.json is not valid JSON (x); nothing was changed", ""},
  };
  GateNeighbours n;
  n.data_folder = [] { return std::optional<fs::path>("/home/o/.local/share/com.tamlix.app"); };
  set_gate_neighbours(n);
  for (const auto& c : cases) {
    reset_gate_for_tests();
    GateQuestion q = question(1, "/x", c.folder);
    q.always = c.always;
    auto a = ask_async(q);
    ASSERT_TRUE(eventually([] { return first_is(1); }));
    FolderGrant grant = [&](const fs::path&, const fs::path&, const fs::path&) -> tamlix::Result<std::vector<std::string>> {
      if (c.grant_fails) return tamlix::fail("HQ's settings.json is not valid JSON (x); nothing was changed");
      return std::vector<std::string>{"added"};
    };
    auto r = decide_gate(1, GateAnswer::always, "/hq", "/home/o", grant);
    if (*c.error) {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error(), c.error);
      EXPECT_TRUE(first_is(1));
      ASSERT_TRUE(decide_gate(1, GateAnswer::allow, "/hq", "/home/o", grant));
      EXPECT_EQ(a.get(), GateOutcome::allowed);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(**r, c.text);
      EXPECT_EQ(a.get(), GateOutcome::allowed_always);
    }
  }
  set_gate_neighbours({});
}

TEST_F(GateTest, QuestionJsonKeysInOrder) {
  GateQuestion q = question(4, "/t", "~/f");
  q.id = 9;
  q.asked_at = 100;
  EXPECT_EQ(tamlix::core::json::dump_compact(gate_question_json(q)),
            R"({"id":9,"turn_id":4,"tool":"Write","action":"write","target":"/t","detail":"","folder":"~/f","guarded":false,"asked_at":100})");
  q.folder.reset();
  q.fine = "small";
  q.purchase = GatePurchase{"app", "App", "item", "$1", "d", "n", std::nullopt};
  q.always = "yes";
  q.asker_value = Json::object();
  EXPECT_EQ(tamlix::core::json::dump_compact(gate_question_json(q)),
            R"({"id":9,"turn_id":4,"tool":"Write","action":"write","target":"/t","detail":"","folder":null,"guarded":false,"asked_at":100,)"
            R"("fine":"small","purchase":{"app_id":"app","app_name":"App","item":"item","price":"$1","description":"d","note":"n"},"always":"yes"})");
}

// ---- Tool calls put to the gate ----

namespace {

GateCallContext context() {
  GateCallContext c;
  c.home = "/home/o";
  c.allowed_folders = {"/home/o/HQ", "/srv/shared"};
  c.data_folder = "/home/o/.local/share/com.tamlix.app";
  c.project_folders = {"/home/o/work/app"};
  return c;
}

GateQuestion for_call(const char* json) { return gate_question_for_call(Json::parse(json), 7, context()); }

}  // namespace

TEST(GateCalls, ActionTargetDetailAndFolder) {
  struct Case {
    const char* call;
    const char* action;
    const char* target;
    const char* detail;
    std::optional<std::string> folder;
    bool guarded;
  } cases[] = {
      {R"({"tool_name":"Read","input":{"file_path":"/home/o/HQ/notes.md"}})", "read", "~/HQ/notes.md", "", std::nullopt, false},
      // Outside HQ the file's own folder, never the home folder as a whole.
      {R"({"tool_name":"Read","input":{"file_path":"/home/o/docs/a.txt"}})", "read", "~/docs/a.txt", "", "~/docs", false},
      {R"({"tool_name":"Read","input":{"file_path":"/home/o/a.txt"}})", "read", "~/a.txt", "", std::nullopt, false},
      {R"({"tool_name":"Read","input":{"file_path":"/home/o/.ssh/id_rsa"}})", "read", "~/.ssh/id_rsa", "", std::nullopt, false},
      {R"({"tool_name":"Read","input":{"file_path":"/home/o/.local/share/com.tamlix.app/x.json"}})", "read",
       "~/.local/share/com.tamlix.app/x.json", "", std::nullopt, false},
      // Inside a project, the project.
      {R"({"tool_name":"Edit","input":{"file_path":"/home/o/work/app/src/m.cpp","new_string":"x"}})", "edit",
       "~/work/app/src/m.cpp", "x", "~/work/app", false},
      // A path without an extension offers itself.
      {R"({"tool_name":"Write","input":{"file_path":"/opt/data/Makefile_dir","content":"a\nb"}})", "write",
       "/opt/data/Makefile_dir", "a\nb", "/opt/data/Makefile_dir", false},
      {R"({"tool_name":"Write","input":{"file_path":"/srv/shared/x.txt"}})", "write", "/srv/shared/x.txt", "", std::nullopt, false},
      {R"({"tool_name":"Write","input":{"file_path":"rel/.viviro/settings.json"}})", "write", "rel/.viviro/settings.json", "",
       std::nullopt, true},
      {R"({"tool_name":"Edit","input":{"file_path":"/home/o/HQ/.viviro/settings.json"}})", "edit",
       "~/HQ/.viviro/settings.json", "", std::nullopt, true},
      {R"({"tool_name":"Glob","input":{"pattern":"**/*.md"}})", "read", "**/*.md", "**/*.md", std::nullopt, false},
      {R"({"tool_name":"Grep","input":{"path":"/tmp/q","pattern":"a  b"}})", "read", "/tmp/q", "a b", "/tmp/q", false},
      {R"({"tool_name":"WebFetch","input":{"url":"https://x.y/z"}})", "fetch", "https://x.y/z", "", std::nullopt, false},
      {R"({"tool_name":"WebSearch","input":{"query":"rain"}})", "search the web for", "rain", "", std::nullopt, false},
      {R"({"tool_name":"Bash","input":{"command":"ls ~","description":"list  it"}})", "run", "ls ~", "list it", std::nullopt, false},
      {R"({"tool_name":"MultiEdit","input":{"file_path":"/tmp/m.txt","edits":[{"new_string":"one"},{"old_string":"z"},{"new_string":"two"}]}})",
       "edit", "/tmp/m.txt", "one\ntwo", "/tmp", false},
      {R"j({"tool_name":"NotebookEdit","input":{"notebook_path":"/tmp/n.ipynb","new_source":"print(1)"}})j", "edit",
       "/tmp/n.ipynb", "print(1)", "/tmp", false},
      {R"({"tool_name":"mcp__gmail__send_mail","input":{"to":"a"}})", "use", "send_mail (from gmail)", R"({"to":"a"})", std::nullopt, false},
      {R"({"tool_name":"mcp__solo","input":{}})", "use", "mcp__solo", "{}", std::nullopt, false},
      {R"({"input":{"k":1}})", "use", "", R"({"k":1})", std::nullopt, false},
      {R"({"tool_name":"Read","input":{"file_path":7}})", "read", "", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    GateQuestion q = for_call(c.call);
    EXPECT_EQ(q.action, c.action) << c.call;
    EXPECT_EQ(q.target, c.target) << c.call;
    EXPECT_EQ(q.detail, c.detail) << c.call;
    EXPECT_EQ(q.folder, c.folder) << c.call;
    EXPECT_EQ(q.guarded, c.guarded) << c.call;
    EXPECT_EQ(q.turn_id, 7u);
    EXPECT_FALSE(q.fine || q.purchase || q.always);
  }
}

TEST(GateCalls, LongCommandsAreClipped) {
  std::string command;
  for (int i = 1; i <= 12; ++i) command += (i == 2 ? std::string(200, 'x') : "line" + std::to_string(i)) + "\n";
  Json call = {{"tool_name", "Bash"}, {"input", {{"command", command}}}};
  GateQuestion q = gate_question_for_call(call, 1, context());
  EXPECT_EQ(q.target, "line1\n" + std::string(160, 'x') + "\u2026\nline3\nline4\nline5\nline6\n\u2026");
  EXPECT_EQ(clip_lines("a\r\nb", 6, 500), "a\nb");
  EXPECT_EQ(clip_to_chars("h\u00e9llo", 2), "h\u00e9\u2026");
  EXPECT_EQ(clip_to_chars("abc", 3), "abc");
  EXPECT_EQ(clip_lines(std::string(600, 'y'), 6, 500).size(), 160u + 3u);
}

TEST(GateCalls, GuardedPaths) {
  const std::pair<const char*, bool> cases[] = {
      {"/hq/.viviro/settings.json", true}, {"/hq/.viviro", true},     {"/a/.mcp.json", true},
      {"/a/VIVIRO.md", true},              {"/aVIVIRO.md", false},     {"/a/.git/config", true},
      {"/home/o/.gitconfig", true},        {"C:\\x\\.git\\HEAD", true}, {"/a/b.txt", false},
      {".mcp.json", true},                 {"", false},
  };
  for (const auto& [path, guarded] : cases) EXPECT_EQ(gate_protected_dirs(path), guarded) << path;
}

TEST(GateCalls, RepliesByOutcome) {
  const Json call = Json::parse(R"({"tool_name":"Bash","input":{"command":"ls","z":[1,{"b":2}]}})");
  EXPECT_EQ(gate_reply(GateOutcome::allowed, call),
            R"({"behavior":"allow","updatedInput":{"command":"ls","z":[1,{"b":2}]}})");
  EXPECT_EQ(gate_reply(GateOutcome::allowed_always, Json::parse(R"({"tool_name":"X"})")),
            R"({"behavior":"allow","updatedInput":{}})");
  const std::string dont =
      R"({"behavior":"deny","message":"The owner said Don't on the permission card in Tamlix. This was not done. Do not try it another way; tell him plainly what you did not do."})";
  const std::string no_answer =
      R"({"behavior":"deny","message":"The owner did not answer the permission card in Tamlix in time, so this was not done. Do not try it another way; tell him what you wanted to do and that it is waiting on his OK."})";
  EXPECT_EQ(gate_reply(GateOutcome::not_allowed, call), dont);
  EXPECT_EQ(gate_reply(GateOutcome::no_answer_in_time, call), no_answer);
  EXPECT_EQ(gate_reply(GateOutcome::withdrawn, call), no_answer);
}

TEST_F(GateTest, ToolCallAskedThroughTheGateAndWithdrawnWhenItsTurnEnds) {
  const Json call = Json::parse(R"({"tool_name":"Write","input":{"file_path":"/opt/x/y.txt","content":"hi"}})");
  auto reply = std::async(std::launch::async, [&] { return describe_gate_request(call, 42, context(), ask_owner_at_gate); });
  ASSERT_TRUE(eventually([] { return first_is(1); }));
  EXPECT_EQ(first_gate_question()->folder, "/opt/x");
  EXPECT_EQ(withdraw_turn_gates(42), 1u);
  EXPECT_NE(reply.get().find("did not answer"), std::string::npos);

  auto allowed = std::async(std::launch::async, [&] { return describe_gate_request(call, 43, context(), ask_owner_at_gate); });
  ASSERT_TRUE(eventually([] { return first_is(2); }));
  // Always without a folder offer is refused; the folder here is offered, so it is given.
  ASSERT_TRUE(decide_gate(2, GateAnswer::allow, "/hq", "/home/o", {}));
  EXPECT_EQ(allowed.get(), R"({"behavior":"allow","updatedInput":{"file_path":"/opt/x/y.txt","content":"hi"}})");
}


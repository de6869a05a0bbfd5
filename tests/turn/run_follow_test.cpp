#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "reports/status_file.hpp"
#include "runs/run_meta.hpp"
#include "support/test_support.hpp"
#include "turn/cancel.hpp"
#include "turn/hq_light.hpp"
#include "turn/report_turn.hpp"
#include "turn/run_follow.hpp"
#include "turn/turn_types.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Built from the source folder rather than the working directory, so the tests can be started from
// anywhere.
const fs::path kFake = fs::path(::tamlix::test::source_dir()) / "tests/fixtures/fake-viviro/viviro-scenario";

// Every event sent while it lives.
struct Heard {
  // The listener holds a pointer to this object, so a Heard must stay where it was built. The lock
  // is there because an event may arrive on a thread other than the test's. An empty payload
  // becomes a null Json, since Json::parse throws on empty text.
  Heard() {
    id = core::add_event_listener([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(name, payload.empty() ? Json() : Json::parse(payload));
    });
  }
  // Without this the listener would go on writing into a destroyed object; the body runs before
  // the members go, so the mutex and the list are still alive here.
  ~Heard() { core::remove_event_listener(id); }
  // Returns copies, in the order the events arrived, so a test can index them without holding the
  // lock.
  std::vector<Json> named(std::string_view name) {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    for (auto& [n, p] : events)
      if (n == name) out.push_back(p);
    return out;
  }
  std::uint64_t id;
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
};

// Wraps a stream line as one scenario step. Tests use a "raw" step instead when the exact bytes
// matter, such as a line that isn't JSON or one without its line feed.
Json emit(Json line) { return Json{{"emit", std::move(line)}}; }
Json init_line() { return {{"type", "system"}, {"subtype", "init"}, {"session_id", "S1"}, {"cwd", "/hq"}}; }
Json delta(std::string text) {
  return {{"type", "stream_event"},
          {"event", {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}},
          {"session_id", "S1"}};
}
// The id pairs this call with a later tool_result of the same id; a test that leaves the result
// out has a call that stays open. Json::array is spelled out because nlohmann otherwise decides
// between array and object from the shape of the braces.
Json tool_use(std::string id, std::string name, Json input) {
  return {{"type", "assistant"},
          {"message", {{"content", Json::array({{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}})}}},
          {"session_id", "S1"}};
}
Json tool_result(std::string id, std::string content) {
  return {{"type", "user"},
          {"message", {{"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", id}, {"content", content}}})}}},
          {"session_id", "S1"}};
}
// One flag sets subtype and is_error together so the two can't disagree.
Json result_line(bool ok, std::string text, Json extra = Json::object()) {
  Json r = {{"type", "result"},     {"subtype", ok ? "success" : "error_during_execution"},
            {"is_error", !ok},      {"result", text},
            {"session_id", "S1"},   {"total_cost_usd", 0.02},
            {"num_turns", 3}};
  // Assignment by key means an extra such as api_error_status is added, while an extra named like
  // a default replaces it.
  for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
  return r;
}

// A run folder with its record, and the fake brain started in a session of
// its own writing the run's stream.jsonl and stderr.log, as run preparation
// starts a real one.
class FollowFixture : public testing::Test {
 protected:
  // Both variables are set before app_config_dir() is asked, so that the run records land in the
  // temporary folder and not in the real user's data.
  void SetUp() override {
    home_ = std::make_unique<test::ScopedEnv>("HOME", tmp_.path().string());
    xdg_ = std::make_unique<test::ScopedEnv>("XDG_DATA_HOME", (tmp_ / "xdg").string());
    auto data = core::app_config_dir();
    ASSERT_TRUE(data) << data.error();
    data_ = *data;
    hq_ = tmp_ / "hq";
    fs::create_directories(hq_);
    run_.run_id = "1700000000000-abc";
    // The same number is given to the TurnGuard in follow() and to the cancel commands; change
    // them together.
    run_.turn_id = 7;
    // The blank first line and the stray spaces are deliberate: the board tests expect the label
    // "build the landing page", which is the first line with text, trimmed.
    run_.prompt = "\n  build the landing page  \nwith care";
    run_.brain = "viviro";
    run_.started_at = 1700000000;
    ASSERT_TRUE(runs::create_run_record(data_, run_, run_.prompt));
    folder_ = *core::run_folder(data_, run_.run_id);
  }

  void TearDown() override {
    // pid_ is still -1 if nothing was started, and kill(-1, ...) would address every process the
    // user may signal, hence the first check. Signal 0 only asks whether the pid exists: a child
    // already reaped fails here, while one that exited unreaped still passes and is collected
    // below. The negative pid signals the child's whole group, including helpers it started.
    if (pid_ > 0 && ::kill(pid_, 0) == 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Writes the steps one JSON object a line, then spawns the fake brain with its output going
  // straight to the run folder. The caller needs to have finished changing run_ and the HQ folder
  // by then, as the record is saved at the end.
  void start(const std::vector<Json>& steps) {
    std::string text;
    for (const auto& s : steps) text += s.dump() + "\n";
    test::write_file(tmp_ / "scenario.jsonl", text);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as input, a child that reads gets end of file at once instead of waiting on
    // the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = (folder_ / "stream.jsonl").string();
    const std::string err = (folder_ / "stderr.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child leads a session and a process group whose id equals its pid. That is what lets
    // kill(-pid_) in TearDown reach the group without touching the test process.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::string program = kFake.string();
    std::string scenario = "FAKE_VIVIRO_SCENARIO=" + (tmp_ / "scenario.jsonl").string();
    std::string path = "PATH=/usr/bin:/bin";
    // posix_spawn wants char* and not const char*, so the words are kept in named strings that
    // outlive the call.
    char* argv[] = {program.data(), nullptr};
    // This is the child's entire environment; nothing is inherited from the test, so a variable
    // the scenario needs has to be added here.
    char* envp[] = {scenario.data(), path.data(), nullptr};
    // posix_spawn returns the error number itself rather than setting errno, so 0 is the success
    // value.
    ASSERT_EQ(posix_spawn(&pid_, program.c_str(), &actions, &attr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    run_.pid = static_cast<std::uint32_t>(pid_);
    // As the spawn records it: the process a stop may signal.
    run_.pid_started_at = runs::process_started_at(run_.pid);
    // SetUp stored the record before there was a process, so it is saved again now that the pid
    // and its start time are known.
    ASSERT_TRUE(runs::write_run_meta(data_, run_));
  }

  // Follows the started child to its end on the calling thread. Limits are text in seconds, with
  // fractions allowed; a test that wants the queue hook has to fill queue_ before calling. run_ is
  // updated in place, which the cancel test relies on when it reads run_.cancelled afterwards.
  RunOutcome follow(bool resumed = false, std::string limits = "quiet=20,tool=20,total=60,answered=1") {
    std::atomic<bool> busy{true};
    TurnGuard guard(busy, 7, false, core::Brain::viviro, Speed::conversation);
    FollowHooks hooks{queue_, limits_with_overrides(FollowLimits{}, limits)};
    // Set after the text is parsed, so a poll given in the limits text has no effect here. The
    // short interval keeps sub-second limits meaningful.
    hooks.limits->poll = std::chrono::milliseconds(50);
    return follow_brain_run(guard, hq_, data_, run_, pid_t(pid_), resumed, hooks);
  }

  // The child was reaped by the follow: nothing of it is left to wait for.
  void expect_reaped() {
    // Cleared first so the ECHILD below can only come from this waitpid. A child still running
    // would give 0, and an exited but uncollected one would give its pid; only a reaped one gives
    // -1. The last check agrees, since a zombie still answers signal 0.
    errno = 0;
    EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_NE(::kill(pid_, 0), 0);
  }

  // Declared before the environment overrides so that it is destroyed after them: HOME and
  // XDG_DATA_HOME are restored before the folder they point to goes.
  test::TempDir tmp_;
  std::unique_ptr<test::ScopedEnv> home_;
  std::unique_ptr<test::ScopedEnv> xdg_;
  fs::path data_;
  fs::path hq_;
  fs::path folder_;
  core::RunMeta run_;
  pid_t pid_ = -1;
  // Empty unless a test sets it; the dispatch tests use it to see what is handed to the queue.
  QueueRowHook queue_;
};

// Covers the whole path of a good run. The line that isn't JSON is passed over without ending the
// run, and the unterminated result line is still read once the process has gone.
TEST_F(FollowFixture, ANormalReplyStreamsItsTextAndStepsAndEndsOk) {
  Heard heard;
  start({emit(init_line()), emit(delta("Hel")), emit(tool_use("t1", "Bash", {{"command", "ls -la"}})),
         emit(tool_result("t1", "a\nb")), emit(delta("lo")), Json{{"raw", "not json at all\n"}},
         // The result line comes without its line feed, just before the exit.
         Json{{"raw", result_line(true, "Hello").dump()}}});
  const RunOutcome out = follow();
  EXPECT_EQ(out.outcome, Outcome::ok);
  EXPECT_EQ(out.text, "Hello");
  EXPECT_EQ(out.session_id, "S1");
  EXPECT_EQ(out.cost_usd, 0.02);
  EXPECT_EQ(out.num_turns, 3u);
  EXPECT_FALSE(out.detail);
  EXPECT_FALSE(out.confirmed);

  auto deltas = heard.named("dovrin://turn-delta");
  auto steps = heard.named("dovrin://turn-activity");
  // These have to be ASSERT, because the lines below index into the lists and would read past the
  // end of a short one.
  ASSERT_EQ(deltas.size(), 2u);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(deltas[0]["text"].get<std::string>() + deltas[1]["text"].get<std::string>(), "Hello");
  // Json here is ordered_json, so comparing the dumps checks the order of the keys as well as
  // their values.
  EXPECT_EQ(steps[0].dump(), Json({{"turn_id", 7}, {"seq", 1}, {"kind", "tool"}, {"name", "Bash"},
                                   {"detail", "ls -la"}, {"icon", "folder"}, {"words", "Looking through folders"}})
                                 .dump());
  // Text and tool steps share one counter: "Hel" is 0, the Bash step is 1 and "lo" is 2, which
  // lets a listener put the two kinds of event back in order.
  EXPECT_EQ(deltas[0]["seq"], 0);
  EXPECT_EQ(deltas[1]["seq"], 2);
  EXPECT_TRUE(heard.named("dovrin://turn-confirmed").empty());
  // The session was saved to the record while the run went on.
  EXPECT_EQ(core::read_run_meta(data_, run_.run_id)->session_id, "S1");
  expect_reaped();

  // follow() returns the outcome but leaves the record open; this separate call marks it finished
  // and stores the text.
  ASSERT_TRUE(write_run_outcome(data_, run_, out));
  auto closed = core::read_run_meta(data_, run_.run_id);
  EXPECT_EQ(closed->status, "finished");
  EXPECT_EQ(closed->outcome, "ok");
  EXPECT_EQ(closed->text, "Hello");
  EXPECT_TRUE(closed->finished_at);
}

// The Bash call has no result, so the run is judged by the tool limit of 1 second and not by the
// quiet limit of 0.5. Finishing in under 30 seconds shows that the 60-second total wasn't what
// ended it.
TEST_F(FollowFixture, AnUnansweredRunThatHangsIsStoppedAtTheLimitAndTimesOut) {
  start({emit(init_line()), emit(tool_use("t1", "Bash", {{"command", "sleep 100"}})), Json{{"hang", true}}});
  const auto began = std::chrono::steady_clock::now();
  const RunOutcome out = follow(false, "quiet=0.5,tool=1,total=60");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  EXPECT_EQ(out.outcome, Outcome::timed_out);
  // The limit is told in whole minutes, so 1 second reads as "0 minutes"; the open tool and its
  // command follow.
  EXPECT_EQ(out.detail, "0 minutes while Bash: sleep 100 was still running");
  EXPECT_EQ(out.session_id, "S1");
  EXPECT_TRUE(out.text.empty());
  expect_reaped();
}

TEST_F(FollowFixture, ARunPastTheOverallLimitTimesOutEvenWhileItWrites) {
  std::vector<Json> steps{emit(init_line())};
  // 200 steps of 0.05 seconds make about 10 seconds of writing, well past the total of 1.5. Each
  // gap is far below the quiet limit of 5, so only the total can stop this run.
  for (int i = 0; i < 200; ++i) {
    steps.push_back(emit(delta(".")));
    steps.push_back(Json{{"sleep", 0.05}});
  }
  start(steps);
  const RunOutcome out = follow(false, "quiet=5,tool=5,total=1.5");
  EXPECT_EQ(out.outcome, Outcome::timed_out);
  // No tool call is open, so the detail holds the time alone.
  EXPECT_EQ(out.detail, "0 minutes");
  expect_reaped();
}

// After an answer the run gets only the "answered" time, here 0.5 seconds, before it is ended, and
// that counts as ok rather than a timeout. The failure between the two answers is dropped, and the
// answers are joined by a blank line.
TEST_F(FollowFixture, AnAnsweredRunThatStaysOpenIsEndedAndKeepsItsAnswer) {
  start({emit(init_line()), emit(result_line(true, "first")), emit(result_line(false, "late failure")),
         emit(result_line(true, "second")), Json{{"hang", true}}});
  const RunOutcome out = follow(false, "quiet=30,tool=30,total=60,answered=0.5");
  EXPECT_EQ(out.outcome, Outcome::ok);
  EXPECT_EQ(out.text, "first\n\nsecond");
  expect_reaped();
}

// The label serves twice, as the message on a failed check and as the source of the test's name,
// so labels must still differ once their punctuation has become underscores.
struct FailureCase {
  std::string label;
  std::vector<Json> steps;
  bool resumed;
  Outcome outcome;
  std::string detail;
};

class FollowFailures : public FollowFixture, public testing::WithParamInterface<FailureCase> {};

TEST_P(FollowFailures, AFailedRunIsClassifiedFromWhatItSaid) {
  const auto& c = GetParam();
  start(c.steps);
  const RunOutcome out = follow(c.resumed);
  EXPECT_EQ(out.outcome, c.outcome) << c.label;
  EXPECT_EQ(out.detail, c.detail) << c.label;
  // A failed result's own words, such as "API Error", may appear in the detail but must not be
  // passed off as an answer.
  EXPECT_TRUE(out.text.empty());
  expect_reaped();
}

// The cases come in contrasting pairs. A status field of 529 means overloaded, while the digits in
// "req_0529" with status 500 do not; the same missing-conversation line is session_gone on a
// resumed run and died on a fresh one. For the detail, a sign-in line on stderr is preferred to
// the result text "failed", and warnings, numbered "<unknown>" lines and colour codes are left
// out. Exit code 0 doesn't save a run that gave no result: it still counts as died.
INSTANTIATE_TEST_SUITE_P(
    Runs, FollowFailures,
    testing::Values(
        FailureCase{"error result with a sign-in line",
                    {emit(init_line()), Json{{"stderr", "warming up"}},
                     Json{{"stderr", "  Error: Invalid API key \u00b7 Please run /login"}},
                     emit(result_line(false, "failed")), Json{{"exit", 1}}},
                    false, Outcome::not_authenticated, "Error: Invalid API key \u00b7 Please run /login"},
        FailureCase{"overloaded by its error status",
                    {emit(init_line()), emit(result_line(false, "API Error", {{"api_error_status", 529}})),
                     Json{{"exit", 1}}},
                    false, Outcome::overloaded, "API Error"},
        FailureCase{"a 529 inside an id is no overload",
                    {emit(init_line()), emit(result_line(false, "request req_0529 broke", {{"api_error_status", 500}})),
                     Json{{"exit", 1}}},
                    false, Outcome::died, "request req_0529 broke"},
        FailureCase{"rate limit rejected",
                    {emit(init_line()),
                     emit({{"type", "rate_limit_event"},
                           {"rate_limit_info", {{"status", "rejected"}, {"resetsAt", 1767225600}}}}),
                     emit(result_line(false, "stopped")), Json{{"exit", 1}}},
                    false, Outcome::credits_exhausted, "stopped"},
        FailureCase{"session gone on a resumed run",
                    {Json{{"stderr", "No conversation found with session ID: S0"}}, Json{{"exit", 1}}}, true,
                    Outcome::session_gone, "No conversation found with session ID: S0"},
        FailureCase{"the same run not resumed",
                    {Json{{"stderr", "No conversation found with session ID: S0"}}, Json{{"exit", 1}}}, false,
                    Outcome::died, "No conversation found with session ID: S0"},
        FailureCase{"warnings and colour codes are passed over",
                    {Json{{"stderr", "WARNING: proceeding without helpers"}}, Json{{"stderr", "   8: <unknown>"}},
                     Json{{"stderr", "\x1b[31mthe config could not be read\x1b[0m"}}, Json{{"exit", 1}}},
                    false, Outcome::died, "the config could not be read"},
        FailureCase{"nothing at all", {Json{{"exit", 0}}}, false, Outcome::died, "the run ended with no result"}),
    [](const auto& info) {
      std::string name;
      // GoogleTest accepts only letters, digits and underscores in these names, so "rate limit
      // rejected" becomes "rate_limit_rejected". The cast is needed because isalnum is undefined
      // for a negative char.
      for (char c : info.param.label) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(FollowFixture, DispatchConfirmsTheDelegationOnceAndHandsTheAnswerOn) {
  Heard heard;
  fs::create_directories(hq_ / "Log" / ".dispatch");
  // The request file carries the same pid, 4242, as the tool result in the scenario below.
  test::write_file(hq_ / "Log" / ".dispatch" / "req-4242.txt", "4242\nbuild the page\n");
  std::vector<std::tuple<DelegationState, std::optional<std::uint32_t>, std::optional<std::string>>> handed;
  // The hook gets the record by reference, and its change to queued is expected in the stored
  // record at the end, so the record has to be saved after the hook has run.
  queue_ = [&](core::RunMeta& record, DelegationState state, std::optional<std::uint32_t> pid,
               const std::optional<std::string>& task) {
    record.queued = true;
    handed.emplace_back(state, pid, task);
  };
  start({emit(init_line()),
         emit(tool_use("t1", "Bash", {{"command", ".viviro/scripts/dispatch.sh 'build the page'"}})),
         emit(tool_result("t1", "DISPATCHED (detached): pid 4242 | task t20260101T000000Z-4242")),
         emit(tool_use("t2", "Task", {{"description", "check it"}})), emit(tool_result("t2", "ok")),
         emit(result_line(true, "on it"))});
  const RunOutcome out = follow();
  EXPECT_EQ(out.outcome, Outcome::ok);
  EXPECT_TRUE(out.confirmed);
  auto confirmed = heard.named("dovrin://turn-confirmed");
  // The Task call that follows the dispatch must not send a second confirmation.
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].dump(), Json({{"turn_id", 7}, {"speed", "delegation"},
                                       {"basis", "HQ ran dispatch.sh \u2014 a team is running"}})
                                     .dump());
  ASSERT_EQ(handed.size(), 1u);
  // The pid and the task id are both taken from the script's reply, "pid 4242 | task
  // t20260101T000000Z-4242".
  EXPECT_EQ(std::get<0>(handed[0]), DelegationState::dispatched);
  EXPECT_EQ(std::get<1>(handed[0]), 4242u);
  EXPECT_EQ(std::get<2>(handed[0]), "t20260101T000000Z-4242");
  auto stored = core::read_run_meta(data_, run_.run_id);
  EXPECT_TRUE(stored->confirmed);
  EXPECT_TRUE(stored->queued);
}

// The Task line has no line feed, so it is completed only by the final read after the exit. By
// then it may neither show a step nor confirm a delegation, even though the same kind of line
// still leaves a link in the record, as the next test shows.
TEST_F(FollowFixture, ToolCallsReadAfterTheProcessIsGoneCountForNothing) {
  Heard heard;
  start({emit(init_line()), emit(result_line(true, "done")),
         Json{{"raw", tool_use("t9", "Task", {{"description", "late helper"}}).dump()}}});
  const RunOutcome out = follow();
  EXPECT_EQ(out.outcome, Outcome::ok);
  EXPECT_FALSE(out.confirmed);
  EXPECT_TRUE(heard.named("dovrin://turn-activity").empty());
  EXPECT_TRUE(heard.named("dovrin://turn-confirmed").empty());
}

TEST_F(FollowFixture, ToolCallsLeaveTheirLinksInTheRecord) {
  // Built by hand because tool_result() has no way to set is_error.
  Json failed = {{"type", "user"},
                 {"message",
                  {{"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", "t2"}, {"is_error", true}, {"content", "exit 1"}}})}}}};
  start({emit(init_line()), emit(tool_use("t1", "Write", {{"file_path", "/hq/site/index.html"}})),
         emit(tool_use("t2", "Bash", {{"command", "queue.sh add 'check the map'"}})), emit(failed),
         emit(tool_use("t3", "Edit", {{"file_path", "/hq/a.txt"}})), emit(result_line(true, "done")),
         // Read in the final pass, after the process is gone: still the run's work.
         Json{{"raw", tool_use("t4", "Write", {{"file_path", "/hq/late.txt"}}).dump()}}});
  EXPECT_EQ(follow().outcome, Outcome::ok);
  auto stored = core::read_run_meta(data_, run_.run_id);
  ASSERT_TRUE(stored && stored->links);
  std::string shown;
  for (const auto& l : *stored->links) shown += l.kind + " " + l.target + " " + l.verb + " " + l.tool_id + "\n";
  // Links keep the order of the stream. Write gives "wrote" and Edit gives "edited"; the .html
  // target is of kind html and the .txt ones are of kind file. The failed Bash call t2 leaves
  // nothing.
  EXPECT_EQ(shown, "html /hq/site/index.html wrote t1\nfile /hq/a.txt edited t3\nfile /hq/late.txt wrote t4\n");
}

// The dispatch command never gets a tool result, so its state is still open when the run ends. The
// hook must then be called exactly once, with needs_owner, so the request isn't left undecided.
TEST_F(FollowFixture, AnUnansweredDispatchIsSettledAtTheEnd) {
  std::vector<DelegationState> handed;
  queue_ = [&](core::RunMeta&, DelegationState state, std::optional<std::uint32_t>, const std::optional<std::string>&) {
    handed.push_back(state);
  };
  start({emit(init_line()), emit(tool_use("t1", "Bash", {{"command", "project.sh acme 'do it'"}})),
         emit(result_line(true, "sent"))});
  EXPECT_EQ(follow().outcome, Outcome::ok);
  EXPECT_EQ(handed, std::vector<DelegationState>{DelegationState::needs_owner});
}

TEST_F(FollowFixture, TheCancelCommandStopsTheRunAndTheFollowEndsCancelled) {
  start({emit(init_line()), emit(result_line(true, "an answer it will not keep")), Json{{"hang", true}}});
  std::atomic<bool> done{false};
  Result<bool> cancelled = false;
  // follow() blocks this thread, so the cancel has to come from another. The lambda uses locals by
  // reference, which is why the thread is joined before they are read or go out of scope.
  std::thread stopper([&] {
    // Once the follow has read the session, the run is under way.
    (void)test::eventually([&] { return core::read_run_meta(data_, run_.run_id)->session_id.has_value(); },
                           std::chrono::seconds(20));
    cancelled = dovrin_cancel(CancelArgs{7, "popup"});
    done = true;
  });
  // The answered limit is raised to 30 seconds because the scenario answers at once; with the
  // default of 1 the follow could end the run as ok before the cancel arrives.
  const RunOutcome out = follow(false, "quiet=30,tool=30,total=60,answered=30");
  stopper.join();
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(*cancelled);
  EXPECT_EQ(out.outcome, Outcome::cancelled);
  // The answer had been written before the stop, yet a cancelled run gives none of it back.
  EXPECT_TRUE(out.text.empty());
  EXPECT_TRUE(run_.cancelled);
  ASSERT_TRUE(run_.cancelled_by);
  EXPECT_TRUE(run_.cancelled_by->starts_with("mac popup at ")) << *run_.cancelled_by;
  expect_reaped();
  // A second press finds the run finished once its record is closed.
  ASSERT_TRUE(write_run_outcome(data_, run_, out));
  auto again = dovrin_cancel(CancelArgs{7, "page"});
  ASSERT_TRUE(again);
  // False with no error means there was nothing left to stop, which is different from a cancel
  // that failed.
  EXPECT_FALSE(*again);
  EXPECT_EQ(core::read_run_meta(data_, run_.run_id)->outcome, "cancelled");
}

// A stand-in status.sh that notes each call's words, one call a line.
fs::path stand_in_status(const fs::path& hq, const fs::path& log) {
  // Bash's printf repeats its format for each argument, so "heartbeat HQ" is logged as
  // "heartbeat|HQ|" and an empty argument shows as two bars in a row. The log path sits inside
  // single quotes in the script, so it must not contain one itself.
  test::write_file(hq / ".viviro" / "scripts" / "status.sh",
                   "#!/bin/bash\nprintf '%s|' \"$@\" >> '" + log.string() + "'\necho >> '" + log.string() + "'\n");
  // The execute bit has to be set for the script to be run as a program.
  fs::permissions(hq / ".viviro" / "scripts" / "status.sh", fs::perms::owner_all);
  return log;
}

// The calls the light made, once its team-end is written whole ("" after 20 s).
std::string light_calls(const fs::path& log) {
  // The stand-in script writes a call's words, then its line break: wait for the whole line.
  const bool ended = test::eventually(
      [&] {
        const std::string s = test::read_all(log);
        return s.find("team-end") != std::string::npos && s.ends_with("\n");
      },
      std::chrono::seconds(20));
  // The empty string stands for "never ended", so callers check for it before they look at the
  // calls.
  return ended ? test::read_all(log) : std::string();
}

TEST_F(FollowFixture, TheHqLightPutsTheRunOnTheTeamBoard) {
  const fs::path log = stand_in_status(hq_, tmp_ / "status-calls.txt");
  start({emit(init_line()), Json{{"sleep", 1.2}}, emit(result_line(true, "done"))});
  // A beat every 0.3 seconds against a sleep of 1.2 leaves room for several, so the search below
  // for at least one is not a close race.
  EXPECT_EQ(follow(false, "quiet=20,tool=20,total=60,answered=1,heartbeat=0.3").outcome, Outcome::ok);
  const std::string pid = std::to_string(pid_);
  const std::string calls = light_calls(log);
  ASSERT_FALSE(calls.empty()) << "the light never ended";
  EXPECT_TRUE(calls.starts_with("team-start|HQ|build the landing page|-|" + pid + "|dir=" + hq_.string() + "|\n"))
      << calls;
  EXPECT_NE(calls.find("heartbeat|HQ|\n"), std::string::npos) << calls;
  // The double bar is an empty argument between the "-" and the pid.
  EXPECT_TRUE(calls.ends_with("team-end|HQ|build the landing page|-||" + pid + "|\n")) << calls;
}

TEST_F(FollowFixture, AReportTurnIsOnTheBoardByTheReportsTitleNotByHerInstructions) {
  const fs::path log = stand_in_status(hq_, tmp_ / "status-calls.txt");
  // A report the queue's drainer filed: its brief holds her whole context under the request.
  const std::string name = "20260102-0930-HQ-garden-shed.md";
  test::write_file(hq_ / "Log" / "Reports" / name,
                   "# HQ team \u2014 2026-01-02 09:30\n\n## Brief\n\nBRIEF\nFrom: Dovrin (HQ), draining the queue unattended\n"
                   "Team: HQ\n\nRequest: tidy the garden shed\nContext: You are Dovrin, the owner's assistant, per this "
                   "HQ's VIVIRO.md. HQ_DETACH=1 bin/dispatch.sh <team> <brief> for a team under Teams/.\n\n## Reply\n\nDone.\n");
  // Both fields are changed before start(), which saves the record. The label is expected to come
  // from the report's "Request:" line, giving "report: tidy the garden shed", and not from this
  // prompt.
  run_.report = name;
  run_.prompt = report_turn_text(name);
  start({emit(init_line()), Json{{"sleep", 0.5}}, emit(result_line(true, "done"))});
  EXPECT_EQ(follow().outcome, Outcome::ok);
  const std::string calls = light_calls(log);
  ASSERT_FALSE(calls.empty()) << "the light never ended";
  const std::string pid = std::to_string(pid_);
  EXPECT_TRUE(calls.starts_with("team-start|HQ|report: tidy the garden shed|-|" + pid + "|")) << calls;
  EXPECT_TRUE(calls.ends_with("team-end|HQ|report: tidy the garden shed|-||" + pid + "|\n")) << calls;
  for (const char* inner : {"read it", "NEEDS HQ", "Context:", "HQ_DETACH"})
    EXPECT_EQ(calls.find(inner), std::string::npos) << inner << " reached the board: " << calls;
}

TEST_F(FollowFixture, ABrainRunShowsOnTheKitsTeamBoardAsHqAndThenEnds) {
  const fs::path scripts = hq_ / ".viviro" / "scripts";
  fs::create_directories(scripts);
  for (const auto& entry : fs::directory_iterator(fs::path(::tamlix::test::source_dir()) / "kit" / "scripts"))
    fs::copy_file(entry.path(), scripts / entry.path().filename());
  start({emit(init_line()), Json{{"sleep", 1.2}}, emit(result_line(true, "done"))});
  EXPECT_EQ(follow(false, "quiet=20,tool=20,total=60,answered=1,heartbeat=0.3").outcome, Outcome::ok);
  // Events are stored newest first, so a "report" at the front means the run's end has reached the
  // board. An unreadable or still absent file just counts as not yet.
  const auto ended = [&] {
    auto board = reports::read_status_file(hq_ / "STATUS.json");
    return board && !board->events.empty() && board->events.front().event == "report";
  };
  ASSERT_TRUE(test::eventually(ended, std::chrono::seconds(30)));
  const reports::StatusFile board = reports::read_status_file(hq_ / "STATUS.json").value();
  ASSERT_EQ(board.teams.count("HQ"), 1u);
  const reports::TeamStatus& team = board.teams.at("HQ");
  EXPECT_EQ(team.state, "idle");
  EXPECT_EQ(team.last_task, "build the landing page");
  EXPECT_EQ(team.session, "-");
  EXPECT_FALSE(team.heartbeat.empty());
  // The list of live runs must be present but empty: the run was taken off it at the end.
  ASSERT_TRUE(team.live);
  EXPECT_TRUE(team.live->empty());
  // One event for the start and one for the end; the heartbeats in between add none.
  ASSERT_EQ(board.events.size(), 2u);
  EXPECT_EQ(board.events[0].team, "HQ");
  EXPECT_EQ(board.events[0].text, std::optional<std::string>("build the landing page"));
  // The field is there and holds an empty string, which is not the same as an absent one.
  EXPECT_EQ(board.events[0].report, std::optional<std::string>(""));
  EXPECT_EQ(board.events[1].event, "dispatch");
  EXPECT_EQ(board.events[1].text, std::optional<std::string>("build the landing page"));
  EXPECT_FALSE(board.events[1].project);  // HQ's own folder names no project
}

TEST(FollowLimitsTest, OverridesReadFromText) {
  // Values are seconds, so 0.5 becomes 500 ms, and a space after a comma is allowed. An unknown
  // key is ignored, and a value that isn't a number leaves the default, here 20 minutes for
  // quiet_confirmed.
  const FollowLimits l = limits_with_overrides(FollowLimits{}, "quiet=2, tool=3,total=10,answered=0.5,bogus=1,confirmed=x");
  EXPECT_EQ(l.quiet, std::chrono::milliseconds(2000));
  EXPECT_EQ(l.quiet_tool, std::chrono::milliseconds(3000));
  EXPECT_EQ(l.total, std::chrono::milliseconds(10000));
  EXPECT_EQ(l.answered, std::chrono::milliseconds(500));
  EXPECT_EQ(l.quiet_confirmed, std::chrono::milliseconds(1'200'000));
  // Zero is raised to 10 ms; a poll of no length would keep the follow loop spinning.
  EXPECT_EQ(limits_with_overrides(FollowLimits{}, "poll=0").poll, std::chrono::milliseconds(10));
  test::ScopedEnv unset("TAMLIX_TURN_LIMITS", std::nullopt);
  EXPECT_EQ(follow_limits().quiet, std::chrono::milliseconds(150'000));
  // The environment is read on each call, so the second override takes effect at once. The two
  // scopes unwind in reverse, which puts back whatever value was there before the test.
  test::ScopedEnv set("TAMLIX_TURN_LIMITS", "quiet=4");
  EXPECT_EQ(follow_limits().quiet, std::chrono::milliseconds(4000));
}

// Order of strength: a failure is kept only while there is nothing better, a success replaces it,
// and a later failure can't undo that. A success with blank text or the same text again changes
// nothing, so "one" doesn't become "one" twice.
TEST(MergeResults, ASuccessIsKeptAndTwoAnswersAreJoined) {
  std::optional<StreamResult> latest;
  StreamResult ok{std::nullopt, std::nullopt, "success", "one", std::nullopt, std::nullopt, std::nullopt, false};
  StreamResult bad{std::nullopt, std::nullopt, "error", "oops", std::nullopt, std::nullopt, std::nullopt, true};
  merge_results(latest, bad);
  EXPECT_EQ(latest->result, "oops");
  merge_results(latest, ok);
  EXPECT_EQ(latest->result, "one");
  merge_results(latest, bad);
  EXPECT_EQ(latest->result, "one");
  ok.result = "  ";
  merge_results(latest, ok);
  EXPECT_EQ(latest->result, "one");
  ok.result = "one";
  merge_results(latest, ok);
  EXPECT_EQ(latest->result, "one");
}

}  // namespace
}  // namespace tamlix::turn

namespace tamlix::turn {
namespace {

// The label is the first line with text, trimmed, with the home folder shortened to "~" before
// either kind of slash.
TEST(LightTaskLabel, FirstLineHomeAsTildeAndAtMost120Characters) {
  EXPECT_EQ(light_task_label("\n \n  fix /home/al/site/a.md and /home/al\\b  \nmore", std::string("/home/al")),
            "fix ~/site/a.md and ~\\b");
  EXPECT_EQ(light_task_label("fix /home/al/x", std::string("/")), "fix /home/al/x");  // a home too short is left
  EXPECT_EQ(light_task_label("   \n", std::nullopt), "");
  std::string long_line;
  // This letter takes two bytes in UTF-8, so 130 of them are 260 bytes. The expected 119 letters
  // plus the ellipsis show that the limit counts characters and that no letter is cut in half.
  for (int i = 0; i < 130; ++i) long_line += "\u00e9";
  std::string expected;
  for (int i = 0; i < 119; ++i) expected += "\u00e9";
  EXPECT_EQ(light_task_label(long_line, std::nullopt), expected + "\u2026");
  // 120 characters arrive whole; 121 become the first 119 and an ellipsis.
  const std::string a120(120, 'a'), a121(121, 'a');
  EXPECT_EQ(light_task_label(a120, std::nullopt), a120);
  EXPECT_EQ(light_task_label(a121, std::nullopt), std::string(119, 'a') + "\u2026");
}

}  // namespace
}  // namespace tamlix::turn

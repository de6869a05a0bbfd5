/*
 * Runs whole turns from a message to the ended event, with a scripted brain program first on PATH.
 * Each case writes a scenario, calls start_turn, waits for the end and for the busy flag, then
 * reads what was left: events heard, transcript lines, run records and the input the brain was
 * given. Further cases cover stopping, time limits, handing a turn to another brain, held
 * messages, runs left over from an earlier launch, and cards that wait for his answer. The busy
 * flag and some gate, cache and sign-in state are shared by the whole process, so cases wait for
 * them or reset them.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <time.h>

#include <cstdio>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/browser_guard.hpp"
#include "browser/drawer_commands.hpp"
#include "browser/fake_tabs.hpp"
#include "calendar/calendar.hpp"
#include "core/busy.hpp"
#include "core/text.hpp"

#include "lists/transcript.hpp"
#include "runs/run_activity.hpp"
#include "reflexes/decision_reflex.hpp"
#include "runs/run_meta.hpp"
#include "brain_setup/auth_state.hpp"
#include "support/test_support.hpp"
#include "turn/cancel.hpp"
#include "turn/commands.hpp"
#include "turn/heard_events.hpp"
#include "turn/holds.hpp"
#include "turn/live_holds.hpp"
#include "turn/owner_prompt.hpp"
#include "turn/run_system_prompt.hpp"
#include "turn/resume.hpp"
#include "turn/turn_state.hpp"
#include "core/script_run.hpp"
#include "guards/permission_gate.hpp"
#include "hq/leave_hq.hpp"
#include "core/records_apps.hpp"
#include "packages/package_fixtures.hpp"
#include "packages/packer_script.hpp"
#include "tests/app_runtime/calendar_app_fixture.hpp"
#include "tests/submission/intake_fixture.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Wraps a stream line as a scenario step that has the fake brain print it.
std::string emit(const Json& line) { return Json{{"emit", line}}.dump(); }
// Carries session "S" as the other lines do, so a delta on its own is enough to name the session.
std::string delta(const std::string& text) {
  return emit({{"type", "stream_event"},
               {"session_id", "S"},
               {"event", {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}});
}
// The line that closes a successful run; its text is the reply a turn ends with.
std::string result(const std::string& text) {
  return emit({{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", text},
               {"total_cost_usd", 0.02}, {"num_turns", 2}, {"session_id", "S"}});
}
const std::string kInit = emit({{"type", "system"}, {"subtype", "init"}, {"session_id", "S"}});

// A home with settings, an empty HQ folder and a stand-in viviro first on PATH
// playing the scenario it is given.
class TurnRoad : public ::testing::Test {
 protected:
  // Runs before each case with a fresh folder. The settings name the HQ and code roots, and the
  // script must be made executable or PATH lookup would pass over it.
  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(bin);
    fs::create_directories(hq);
    fs::copy_file(fs::path(::tamlix::test::source_dir()) / "tests/fixtures/fake-viviro/viviro-scenario", bin / "viviro");
    fs::permissions(bin / "viviro", fs::perms::owner_all);
    Json settings = {{"hq_root", hq.string()}, {"tamlix_root", (tmp.path() / "Code").string()}, {"theme", "system"}};
    test::write_file(data / "settings.json", settings.dump());
  }
  // Waits up to 30 seconds (300 checks, 100 ms apart), since a turn's worker can outlive the test
  // body that started it.
  void TearDown() override {
    // No turn of this test may still hold the busy flag for the next one.
    for (int i = 0; i < 300 && BUSY().load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Writes one step per line. A case with several turns calls this before each one, because the
  // next run reads the file afresh.
  void scenario(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    test::write_file(scenario_file, text);
  }
  // Looks ten times a second for the ended event of this very turn, as other turns may end in the
  // same case. On a timeout it records a failure and returns null JSON, so the caller's later
  // checks fail too.
  Json wait_ended(std::uint64_t turn, int seconds = 90) {
    for (int i = 0; i < seconds * 10; ++i) {
      for (const auto& p : heard.named("dovrin://turn-ended"))
        if (p["turn_id"] == turn) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "turn " << turn << " did not end";
    return {};
  }
  // The ended event goes out before the turn lets go of the door.
  void wait_door_free() {
    for (int i = 0; i < 300 && BUSY().load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A failed ASSERT in a helper leaves only the helper; the test that called it carries on.
    ASSERT_FALSE(BUSY().load()) << "the last turn still holds the door";
  }
  // Keeps the order of list_runs. Cases with a second run count on the first attempt at index 0
  // and the later one at index 1.
  std::vector<core::RunMeta> records_of(std::uint64_t turn) {
    std::vector<core::RunMeta> out;
    for (auto& r : core::list_runs(data))
      if (r.turn_id == turn) out.push_back(r);
    return out;
  }

  // Declared first because the paths and environment values below are built from it, and members
  // are initialised in the order they are declared.
  test::TempDir tmp;
  // Must stay under the folder given as XDG_DATA_HOME below, or the app would read and write
  // somewhere other than where the checks look.
  fs::path data = tmp.path() / "share" / "com.tamlix.app";
  fs::path hq = tmp.path() / "HQ";
  fs::path bin = tmp.path() / "bin";
  fs::path scenario_file = tmp.path() / "scenario.jsonl";
  test::ScopedEnv home{"HOME", tmp.path().string()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp.path() / "share").string()};
  // Unset, so an instance name in the environment of whoever runs the tests cannot reach the app.
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  // The test's bin folder comes first so that "viviro" means the script; the system folders stay
  // for sh and the other tools.
  test::ScopedEnv path{"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"};
  test::ScopedEnv play{"FAKE_VIVIRO_SCENARIO", scenario_file.string()};
  // The fake leaves what it was given here as files: stdin, args and cwd, which the cases below
  // read.
  test::ScopedEnv record{"FAKE_VIVIRO_RECORD", (tmp.path() / "seen").string()};
  heard::HeardEvents heard;
};

TEST_F(TurnRoad, TheRunsRecordAndTimelineShowItsToolCallsAndFailures) {
  // Three calls of different fates: the first is answered, the second fails, and the third gets no
  // answer at all.
  const Json calls = {{"type", "assistant"}, {"session_id", "S"},
                      {"message", {{"content", Json::array({
                          {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "Bash"},
                           {"input", {{"command", "ls -la /tmp/notes"}, {"description", ""}}}},
                          {{"type", "tool_use"}, {"id", "toolu_2"}, {"name", "Read"},
                           {"input", {{"file_path", "/tmp/notes/missing.md"}}}},
                          {{"type", "tool_use"}, {"id", "toolu_3"}, {"name", "TodoWrite"}, {"input", Json::object()}}})}}}};
  const Json answers = {{"type", "user"}, {"session_id", "S"},
                        {"message", {{"content", Json::array({
                            {{"type", "tool_result"}, {"tool_use_id", "toolu_1"}, {"content", "plan.md"}},
                            {{"type", "tool_result"}, {"tool_use_id", "toolu_2"}, {"is_error", true},
                             {"content", "Error: File does not exist."}}})}}}};
  scenario({kInit, emit(calls), emit(answers), delta("No notes."), result("No notes.")});
  auto turn = start_turn("read my notes", std::nullopt, std::nullopt);
  ASSERT_TRUE(turn) << turn.error();
  Json ended = wait_ended(*turn);
  EXPECT_EQ(ended["outcome"], "ok") << ended.dump();
  // The record is read only after the turn has let go, so its closing write is done.
  wait_door_free();

  auto records = records_of(*turn);
  ASSERT_EQ(records.size(), 1u);
  const core::RunMeta& run = records[0];
  EXPECT_EQ(run.status, "finished");
  EXPECT_EQ(run.prompt, "read my notes");
  EXPECT_NE(run.pid, 0u);
  EXPECT_TRUE(run.pid_started_at) << "the brain's start is recorded beside its pid";
  const auto folder = *core::run_folder(data, run.run_id);
  EXPECT_TRUE(fs::exists(folder / "prompt.txt"));
  EXPECT_TRUE(fs::exists(folder / "stream.jsonl"));
  EXPECT_EQ(core::latest_turn_run(data, *turn)->run_id, run.run_id);

  auto answer = runs::run_activity_in(data, *turn);
  ASSERT_TRUE(answer) << answer.error();
  Json activity = Json::parse(answer->text);
  EXPECT_EQ(activity["running"], false);
  EXPECT_EQ(activity["steps"], Json::parse(R"([{"kind":"run","text":"Ran ls -la /tmp/notes"},
                                               {"kind":"read","text":"Read /tmp/notes/missing.md","error":"File does not exist."}])"))
      << activity.dump();
  // A finished run's process is gone; stopping it signals nothing.
  EXPECT_FALSE(runs::stop_run_process(run.pid, run.pid_started_at));
}

TEST_F(TurnRoad, HisCalendarReachesTheTurnWhenTheCalendarAppIsInstalled) {
  test::install_calendar_app(data, app_runtime::kCalendarAppIds[1]);
  // The event starts in an hour and lasts 1800 seconds, half an hour.
  const std::int64_t soon = static_cast<std::int64_t>(std::time(nullptr)) + 3600;
  const auto added = calendar::new_event_checked(data, {"Dentist check-up", std::nullopt, soon, soon + 1800, false});
  ASSERT_TRUE(added) << added.error();

  // A message about something else gets only the pointer to the week.
  scenario({kInit, result("Done.")});
  auto turn = start_turn("write the release notes", std::nullopt, std::nullopt);
  ASSERT_TRUE(turn) << turn.error();
  EXPECT_EQ(wait_ended(*turn)["outcome"], "ok");
  wait_door_free();
  // What the brain read on its input, which is the only place the calendar section can be seen.
  const std::string other = test::read_all(tmp.path() / "seen" / "stdin");
  EXPECT_NE(other.find("Not listed this turn, since his message isn't about his time: 1 event today"), std::string::npos)
      << other;
  // The count may be given, but the event itself must stay out of an unrelated message.
  EXPECT_EQ(other.find("Dentist check-up [Calendar]"), std::string::npos);

  // His next message is about his time: the week itself. (A bare question
  // such as "what's on my calendar today?" is the ask reflex's, answered
  // without a turn.)
  scenario({kInit, result("You have the dentist.")});
  turn = start_turn("plan my afternoon around the dentist check-up", std::nullopt, std::nullopt);
  ASSERT_TRUE(turn) << turn.error();
  EXPECT_EQ(wait_ended(*turn)["outcome"], "ok");
  wait_door_free();
  const std::string asked = test::read_all(tmp.path() / "seen" / "stdin");
  // The short id is checked too, since the brain needs it to refer to the event.
  for (const std::string& part : {std::string("## His calendar (from the Calendar app; how to use it"),
                                  std::string("Dentist check-up [Calendar] (id ") + calendar::event_short_id(added->id)})
    EXPECT_NE(asked.find(part), std::string::npos) << part << " is not in\n" << asked;
}

// A shopping question brings the shop's product-card how-to to the brain, and
// so does a short follow-up to one; another message does not.
TEST_F(TurnRoad, AShoppingQuestionBringsTheProductCardHowTo) {
  // The heading is matched word for word, so rewording it in the how-to means changing it here.
  const std::string heading = "## Recommending something to buy: a product card with a Buy button";
  struct Step {
    const char* message;
    bool loaded;
  } steps[] = {{"which desk lamp should I buy for reading?", true},
               {"and a cheaper one?", true},
               {"write the release notes for the app", false}};
  // The order of the steps is part of the case: "and a cheaper one?" names no product and counts
  // as shopping only because of the message before it.
  for (const Step& step : steps) {
    scenario({kInit, result("Here.")});
    auto turn = start_turn(step.message, std::nullopt, std::nullopt);
    ASSERT_TRUE(turn) << turn.error();
    EXPECT_EQ(wait_ended(*turn)["outcome"], "ok") << step.message;
    wait_door_free();
    // Read before the next step, whose run leaves its own input in the same place.
    const std::string sent = test::read_all(tmp.path() / "seen" / "stdin");
    EXPECT_EQ(sent.find(heading) != std::string::npos, step.loaded) << step.message << "\n" << sent;
    // The prediction's basis must mention the how-to exactly when it was loaded, so the page is
    // told the same as the brain.
    bool noted = false;
    for (const auto& p : heard.named("dovrin://turn-predicted"))
      if (p["turn_id"] == *turn) noted = p["basis"].get<std::string>().find("product card") != std::string::npos;
    EXPECT_EQ(noted, step.loaded) << step.message;
  }
}

// A run that found the prompt cache warm but read little of it does not
// leave the cache counted as warm: the next run asks for an hour again.
TEST_F(TurnRoad, AWarmCacheThatReadLittleIsAskedForAnHourAgain) {
  // The stamps live in the process, so an earlier case could have left the cache counted as warm.
  // They are cleared again at the end for the cases that follow.
  forget_prompt_cache_stamps();
  // Finds the settings file the run was given: arguments are recorded one to a line, so the path
  // is the line after the flag. Each way of failing returns its own words, so a mismatch says what
  // went wrong.
  auto ttl = [&] {
    const std::string args = test::read_all(tmp.path() / "seen" / "args");
    const auto flag = args.find("--settings\n");
    if (flag == std::string::npos) return std::string("no settings in: ") + args;
    const auto start = flag + std::string_view("--settings\n").size();
    // Parsed without exceptions; a broken file gives a discarded value, which is not an object and
    // is reported as "unreadable".
    const Json settings = Json::parse(test::read_all(args.substr(start, args.find('\n', start) - start)), nullptr, false);
    return settings.is_object() ? settings.value("promptCacheTtl", std::string("none")) : std::string("unreadable");
  };
  // Reports only 5 tokens read from the cache, far too few for a warm one.
  const Json thin = {{"type", "assistant"}, {"session_id", "S"},
                     {"message", {{"content", Json::array({{{"type", "text"}, {"text", "ok"}}})},
                                  {"usage", {{"cache_read_input_tokens", 5}}}}}};
  const struct {
    const char* message;
    const char* ttl;
  } runs[] = {{"tell me about the plan", "1h"}, {"tell me about the plan again", "5m"}, {"and once more", "1h"}};
  for (const auto& run : runs) {
    scenario({kInit, emit(thin), result("ok")});
    auto turn = start_turn(run.message, std::nullopt, std::nullopt);
    ASSERT_TRUE(turn) << turn.error();
    EXPECT_EQ(wait_ended(*turn)["outcome"], "ok") << run.message;
    wait_door_free();
    EXPECT_EQ(ttl(), run.ttl) << run.message;
  }
  forget_prompt_cache_stamps();
}

// A sign-in page on screen in the drawer makes the turn a sign-in turn (the
// password keeper's server and its section), once the keeper is installed; the
// same page left in a closed drawer does not.
TEST_F(TurnRoad, ASignInPageOnScreenMakesASignInTurn) {
  // The keeper counts as installed by being an executable in the home's .local/bin; the script
  // itself does nothing.
  test::write_file(tmp.path() / ".local/bin/tessmoor", "#!/bin/sh\nexit 0\n");
  fs::permissions(tmp.path() / ".local/bin/tessmoor", fs::perms::owner_all);
  // Takes the place of the real browser tabs, so the page can be on screen without a window.
  test::FakeTabs tabs;
  browser::load_protected_sites(data);
  browser::ShowArgs shown;
  shown.url = "https://accounts.google.com/v3/signin/identifier";
  shown.rect = test::slot();
  ASSERT_TRUE(browser::browser_show(shown));
  scenario({kInit, result("Done.")});
  // Returns the signin flag of the turn's one record. It uses EXPECT because ASSERT returns
  // without a value, which a lambda returning bool does not allow.
  const auto signin_of = [&](const std::string& message) {
    auto turn = start_turn(message, std::nullopt, std::nullopt);
    EXPECT_TRUE(turn) << turn.error();
    if (!turn) return false;
    wait_ended(*turn);
    wait_door_free();
    const auto records = records_of(*turn);
    EXPECT_EQ(records.size(), 1u);
    return !records.empty() && records[0].signin;
  };
  EXPECT_TRUE(signin_of("what is on my screen?"));
  // The page stays as it was and only the drawer closes, so the second message differs by what is
  // on screen.
  browser::browser_hide(browser::HideArgs{true, false});
  EXPECT_FALSE(signin_of("tidy up the notes from yesterday")) << "a closed drawer shows no sign-in page";
  // The sites loaded above are held for the whole process and would otherwise stay for later
  // cases.
  browser::reset_protected_sites();
}

TEST_F(TurnRoad, AMessageStreamsARunAndFilesBothLines) {
  const Json tool = {{"type", "assistant"}, {"session_id", "S"},
                     {"message", {{"content", Json::array({{{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "Read"},
                                                            {"input", {{"file_path", "/tmp/x/plan.md"}}}}})}}}};
  // The tool call sits between two deltas, so the reply has to be joined across it.
  scenario({kInit, delta("The plan "), emit(tool), delta("is ready."), result("The plan is ready.")});
  // One row in each HQ list, with words found nowhere else, so finding them in the brain's input
  // shows the lists were read.
  test::write_file(hq / "QUEUE.md", "# Queue\n\n- [ ] fix the login page  <!-- status:queued added:2026-01-01T09:00:00Z kind:request -->\n");
  test::write_file(hq / "TODO.md", "# Action Items\n\n- [ ] call the bank about the card\n");
  auto turn = start_turn("what does the plan say?", std::nullopt, std::nullopt);
  ASSERT_TRUE(turn) << turn.error();
  // Sent while the first turn holds the door. The transcript count of two further down shows that
  // the refused message was not filed.
  EXPECT_EQ(start_turn("another", std::nullopt, std::nullopt).error(), "i'm still on the last one. give it a second.");
  Json ended = wait_ended(*turn);
  EXPECT_EQ(ended["outcome"], "ok") << ended.dump();
  EXPECT_EQ(ended["text"], "The plan is ready.");
  EXPECT_EQ(ended["source"], "viviro");
  EXPECT_EQ(ended["session_id"], "S");

  // What the page heard, in its order.
  std::vector<std::string> order;
  std::string streamed;
  for (auto& [name, payload] : heard.events) {
    if (name == "dovrin://turn-delta") streamed += payload["text"].get<std::string>();
    // Neighbouring events of one name are folded into one, so the order does not depend on how
    // many deltas were sent.
    if (order.empty() || order.back() != name) order.push_back(name);
  }
  EXPECT_EQ(streamed, "The plan is ready.");
  EXPECT_EQ(order.front(), "dovrin://transcript-appended");
  EXPECT_EQ(order[1], "dovrin://turn-started");
  EXPECT_EQ(order[2], "dovrin://turn-predicted");
  // Her line is filed before the end is announced, so a page that reads the transcript on hearing
  // the end finds it there.
  EXPECT_EQ(order[order.size() - 2], "dovrin://transcript-appended");
  EXPECT_EQ(order.back(), "dovrin://turn-ended");
  auto tools = heard.named("dovrin://turn-activity");
  ASSERT_FALSE(tools.empty());
  EXPECT_EQ(tools[0]["words"], "Reading plan.md");

  auto lines = lists::read_transcript_lines(data / "transcript.jsonl", 0);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].role, "owner");
  EXPECT_EQ((*lines)[1].text, "The plan is ready.");
  // The reply carries its turn's id, which is what joins it to the run's record.
  EXPECT_EQ((*lines)[1].turn_id, *turn);
  auto records = records_of(*turn);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, "finished");
  EXPECT_EQ(records[0].outcome, "ok");
  // The brain ran in HQ with the message on its standard input.
  EXPECT_EQ(test::read_all(tmp.path() / "seen" / "cwd"), hq.string() + "\n");
  // Its standard input: the turn's context from this HQ and the clock, then his message.
  const std::string stdin_text = test::read_all(tmp.path() / "seen" / "stdin");
  for (const char* part : {"what does the plan say?", "Right now it is ", "fix the login page", "call the bank about the card"})
    EXPECT_NE(stdin_text.find(part), std::string::npos) << part << " is not in\n" << stdin_text;
  // Its system prompt file holds the standing instructions.
  const std::string args = test::read_all(tmp.path() / "seen" / "args");
  // The file's path is the line after this flag in the recorded arguments; the substr below cuts
  // it out up to the next newline.
  const auto flag = args.find("--append-system-prompt-file\n");
  ASSERT_NE(flag, std::string::npos) << args;
  const auto start = flag + std::string_view("--append-system-prompt-file\n").size();
  const std::string system = test::read_all(args.substr(start, args.find('\n', start) - start));
  EXPECT_NE(system.find("# Timers and reminders"), std::string::npos);
  // A window's own append of the same line stores nothing new.
  auto again = append_turn({"dovrin", "The plan is ready.", {}, {}, *turn});
  ASSERT_TRUE(again);
  // The same id comes back, so the window gets the stored line and not a second copy.
  EXPECT_EQ(again->id, (*lines)[1].id);
  EXPECT_EQ(lists::read_transcript_lines(data / "transcript.jsonl", 0)->size(), 2u);
}

TEST_F(TurnRoad, APageTheBrainOpensIsRecordedAndShownAtTheEndNotOpenedByTheDesktop) {
  // The desktop's opener, which must see only what is not a page.
  test::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (tmp.path() / "desktop").string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The "run" steps make the fake brain carry out a command from inside its run: one opens a web
  // address, the other a plain file name.
  scenario({kInit, R"({"run": ["open", "https://example.com/chart"]})", R"({"run": ["open", "notes.txt"]})",
            result("Opened it.")});
  auto turn = start_turn("show me the chart", std::nullopt, std::nullopt);
  ASSERT_TRUE(turn) << turn.error();
  Json ended = wait_ended(*turn);
  EXPECT_EQ(ended["outcome"], "ok") << ended.dump();
  auto records = records_of(*turn);
  ASSERT_EQ(records.size(), 1u);
  const fs::path run = data / "runs" / records[0].run_id;
  // Only the address is recorded; the file name is not a page.
  EXPECT_EQ(test::read_all(run / "opens.txt"), "https://example.com/chart\n");
  // The live copy belongs to a run in progress and must be gone once the run has ended.
  EXPECT_FALSE(fs::exists(run / "opens.txt.live"));
  // No main window here: the turn's page goes to the desktop at the end;
  // the call that was not a page stayed inside the sandbox, which reaches
  // no desktop of his.
  EXPECT_EQ(test::read_all(tmp.path() / "desktop"), "https://example.com/chart\n");
  // The opened page also becomes a link on the run, so it can be found again from the transcript.
  ASSERT_TRUE(records[0].links);
  EXPECT_EQ((*records[0].links)[0].target, "https://example.com/chart");
}

TEST_F(TurnRoad, StopEndsTheTurnAndItsProcess) {
  // The hang keeps the process alive after its first words, so that only a stop can end it within
  // the case.
  scenario({kInit, delta("working"), R"({"hang": true})"});
  auto turn = start_turn("a long job", std::nullopt, std::nullopt);
  ASSERT_TRUE(turn);
  std::uint32_t pid = 0;
  // Waits for two things: a pid on the record and a first delta. The pid is put back to 0 while no
  // delta has been heard, which keeps the loop going until both are there.
  for (int i = 0; i < 300 && pid == 0; ++i) {
    for (auto& r : records_of(*turn)) pid = r.pid;
    if (pid == 0 || heard.named("dovrin://turn-delta").empty()) {
      pid = heard.named("dovrin://turn-delta").empty() ? 0 : pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_NE(pid, 0u);
  // An endpoint brain stopped mid-request leaves its request body (the whole
  // conversation) behind; the stop must not.
  const auto folder = core::run_folder(data, records_of(*turn).at(0).run_id);
  ASSERT_TRUE(folder);
  // The two leftovers are planted by hand, as the fake brain writes none. They go in before the
  // stop, since its clearing up is what is being checked.
  test::write_file(*folder / "brain-body-4242.json", R"({"messages":[]})");
  test::write_file(*folder / "gate-body-4242-3.json", "{}");
  // Turn id 0 names no turn in particular and stops the one that is running; other cases pass the
  // id itself.
  auto stopped = dovrin_cancel(CancelArgs{0, "page"});
  ASSERT_TRUE(stopped) << stopped.error();
  Json ended = wait_ended(*turn, 60);
  EXPECT_EQ(ended["outcome"], "cancelled") << ended.dump();
  // Nothing of this turn went to the queue, so her words don't send him there.
  EXPECT_EQ(ended["text"], "stopped, on your say-so. nothing more is coming.") << ended.dump();
  // Signal 0 delivers nothing and only asks whether the process exists. It is given up to 5
  // seconds to go.
  for (int i = 0; i < 50 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "the brain outlived the stop";
  EXPECT_TRUE(records_of(*turn).at(0).cancelled);
  EXPECT_FALSE(fs::exists(*folder / "brain-body-4242.json"));
  EXPECT_FALSE(fs::exists(*folder / "gate-body-4242-3.json"));
  // Clearing up must take the request bodies only; the stream is the record of the run.
  EXPECT_TRUE(fs::exists(*folder / "stream.jsonl"));
}

// The record follows the run's life as it goes, not only at its end: the
// process once started, the brain's session as soon as the stream names it
// (here on a line of text, before any line of its own).
TEST_F(TurnRoad, TheRunRecordIsRewrittenAsTheRunGoes) {
  // Starts without the init line, so the session id can come only from the delta.
  scenario({delta("on it"), R"({"hang": true})"});
  auto turn = start_turn("a long job", std::nullopt, std::nullopt);
  ASSERT_TRUE(turn) << turn.error();
  // Kept outside the lambda so that, if the wait runs out, the message can still say what the last
  // record held.
  std::optional<core::RunMeta> seen;
  const bool named = test::eventually(
      [&] {
        auto records = records_of(*turn);
        if (!records.empty()) seen = records.front();
        return seen && seen->session_id == "S";
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(seen) << "no run record";
  EXPECT_TRUE(named) << "while the run goes, its record has no session: " << (seen->session_id ? *seen->session_id : "none");
  // These hold while the brain still hangs, which shows the record was rewritten during the run
  // and not at its close.
  EXPECT_EQ(seen->status, "running");
  EXPECT_NE(seen->pid, 0u);
  EXPECT_TRUE(seen->pid_started_at);
  EXPECT_EQ(::kill(static_cast<pid_t>(seen->pid), 0), 0) << "the recorded process is the one running";
  // Stop reads the record to find the process.
  ASSERT_TRUE(dovrin_cancel(CancelArgs{*turn, "page"}));
  Json ended = wait_ended(*turn, 60);
  EXPECT_EQ(ended["outcome"], "cancelled") << ended.dump();
  // The closing write must keep the session that was learned on the way.
  EXPECT_EQ(records_of(*turn).at(0).session_id, "S");
}

TEST_F(TurnRoad, BlankMessagesAreRefusedAndTheClockNeedsNoBrain) {
  // Blank covers more than spaces: a no-break space, an ideographic space and bare control
  // characters are refused as well.
  for (const char* blank : {"", "  \n", "\u00a0\u3000", "\x01\x7f"})
    EXPECT_EQ(start_turn(blank, std::nullopt, std::nullopt).error(), "nothing to send.");
  // No scenario has been written here, so the answer cannot have come from a brain.
  auto turn = start_turn("what time is it", std::nullopt, std::nullopt);
  ASSERT_TRUE(turn);
  Json ended = wait_ended(*turn);
  EXPECT_EQ(ended["source"], "reflex");
  EXPECT_EQ(ended["speed"], "reflex");
  EXPECT_TRUE(ended["text"].get<std::string>().starts_with("it's ")) << ended.dump();
  // A reflex starts no run, so it leaves no record.
  EXPECT_TRUE(records_of(*turn).empty());
}

TEST_F(TurnRoad, ATurnThatCannotStartItsRunSaysWhyAndSoDoesTheLog) {
  // HQ was saved as a folder that is now a file: no run can start in it.
  fs::remove(hq);
  test::write_file(hq, "not a folder\n");
  scenario({kInit, result("never asked")});
  ::testing::internal::CaptureStderr();
  auto turn = start_turn("write me a short poem about the sea", std::nullopt, std::nullopt);
  ASSERT_TRUE(turn) << turn.error();
  Json ended = wait_ended(*turn);
  // The log is read only after the turn has let go, so lines written after the ended event are
  // caught too.
  wait_door_free();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // One reason is expected in both places, the reply and the log, so the two cannot drift apart.
  const std::string why = fmt::format("the HQ folder isn't ready to run in: {} exists but is not a folder", hq.string());
  EXPECT_EQ(ended["outcome"], "died") << ended.dump();
  EXPECT_EQ(ended["text"], fmt::format("the session died and nothing came back \u2014 {}. ask again.", why)) << ended.dump();
  EXPECT_NE(log.find(fmt::format("TAMLIX_DEBUG turn {}: no run started: {}\n", *turn, why)), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(tmp.path() / "seen")) << "a brain was started";
}

TEST_F(TurnRoad, APingIsAnsweredAtOnceAndADeclinedLookupGoesToTheBrain) {
  // Two turns run in this case and the events of both are kept, so each check has to pick out its
  // own turn.
  auto of_turn = [&](const char* name, std::uint64_t turn) {
    std::vector<Json> out;
    for (const auto& p : heard.named(name))
      if (p["turn_id"] == turn) out.push_back(p);
    return out;
  };
  auto ping = start_turn("uh, you there?", std::nullopt, std::nullopt);
  ASSERT_TRUE(ping);
  Json ended = wait_ended(*ping);
  EXPECT_EQ(ended["text"], "I'm here.");
  EXPECT_EQ(ended["source"], "reflex");
  ASSERT_EQ(of_turn("dovrin://turn-predicted", *ping).size(), 1u);
  EXPECT_EQ(of_turn("dovrin://turn-predicted", *ping)[0]["basis"], "answered off HQ's own files with no model");
  EXPECT_EQ(of_turn("dovrin://turn-confirmed", *ping).size(), 1u);
  // A reflex answer still goes out as a delta, once, so the page shows it the same way as a
  // brain's words.
  ASSERT_EQ(of_turn("dovrin://turn-delta", *ping).size(), 1u);
  EXPECT_EQ(of_turn("dovrin://turn-delta", *ping)[0]["text"], "I'm here.");
  EXPECT_TRUE(records_of(*ping).empty());

  scenario({kInit, result("It has two rows.")});
  // The ping's ended event can arrive before the door is free, and a message sent in between would
  // depend on timing.
  wait_door_free();
  // Names a topic but asks nothing, so the queue reflex declines it and the brain answers.
  auto asked = start_turn("queue stuff", std::nullopt, std::nullopt);
  ASSERT_TRUE(asked);
  ended = wait_ended(*asked);
  EXPECT_EQ(ended["source"], "viviro");
  const auto predicted = of_turn("dovrin://turn-predicted", *asked);
  ASSERT_EQ(predicted.size(), 1u);
  // The reason for declining is added to the prediction's basis, so it can be seen why a model was
  // used.
  EXPECT_NE(predicted[0]["basis"].get<std::string>().find(
                "; reflex declined queue: not query-shaped: a topic noun needs a leading query word"),
            std::string::npos)
      << predicted[0].dump();
}

TEST_F(TurnRoad, ASilentBrainIsEndedByItsLimitAndTriedOnceMoreFresh) {
  // One second of quiet is enough to end a run here, against 20 for the whole, so both attempts
  // time out quickly.
  test::ScopedEnv limits{"TAMLIX_TURN_LIMITS", "quiet=1,tool=1,total=20,answered=1,poll=0.05"};
  scenario({kInit, R"({"hang": true})"});
  auto turn = start_turn("tell me about the plan", std::nullopt, std::nullopt);
  ASSERT_TRUE(turn);
  Json ended = wait_ended(*turn, 60);
  EXPECT_EQ(ended["outcome"], "timed-out") << ended.dump();
  // Both attempts hang on the same scenario, so the turn ends as timed out after its one retry and
  // does not try a third time.
  EXPECT_EQ(ended["retried_fresh"], true);
  auto records = records_of(*turn);
  ASSERT_EQ(records.size(), 2u);
  // The suffix tells the retry from the first attempt; the two share a turn id.
  EXPECT_TRUE(records[1].run_id.ends_with("-again"));
  for (auto& r : records) {
    EXPECT_EQ(r.status, "finished");
    // A run ended by its limit must not leave its process behind, and that goes for the retry as
    // well.
    EXPECT_NE(::kill(static_cast<pid_t>(r.pid), 0), 0);
  }
}

// Stop finds the run of the turn that still goes, not the one before it.
TEST_F(TurnRoad, StopReachesTheFreshRunOfATurn) {
  // Six seconds of quiet instead of one: the first run still ends by its limit, and the second
  // lasts long enough to be stopped.
  test::ScopedEnv limits{"TAMLIX_TURN_LIMITS", "quiet=6,tool=6,total=60,answered=1,poll=0.05"};
  scenario({kInit, R"({"hang": true})"});
  auto turn = start_turn("tell me about the plan", std::nullopt, std::nullopt);
  ASSERT_TRUE(turn);
  ASSERT_TRUE(test::eventually(
      [&] {
        // A second record alone is not enough; it must be running with a pid, or the stop would
        // have no process to reach.
        auto records = records_of(*turn);
        return records.size() == 2 && records[1].status == "running" && records[1].pid != 0;
      },
      std::chrono::seconds(60)))
      << "the fresh run did not start";
  auto stopped = dovrin_cancel(CancelArgs{*turn, "page"});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(*stopped);
  Json ended = wait_ended(*turn, 60);
  EXPECT_EQ(ended["outcome"], "cancelled") << ended.dump();
  // The mark has to be on the second record, since the first had ended by its limit already.
  EXPECT_TRUE(records_of(*turn).at(1).cancelled);
}

TEST_F(TurnRoad, AMessageSentWhileTheLastTurnLetsGoWaitsForItOneSentDuringATurnIsTurnedAway) {
  scenario({kInit, result("Done.")});
  // Sets the flag by hand, so the door looks held without a turn that could end at a bad moment.
  core::BUSY().store(true);
  auto refused = start_turn("too soon", std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "i'm still on the last one. give it a second.");
  // The last turn has said it ended and is letting go as he sends.
  core::TURN_ENDING().store(true);
  // Busy is cleared before the ending mark. The other way round, a sender could see a held door
  // with no ending in sight and be turned away.
  std::thread lets_go([] {
    core::BUSY().store(false);
    core::TURN_ENDING().store(false);
  });
  auto turn = start_turn("right after", std::nullopt, std::nullopt);
  // Joined before the ASSERT, because leaving the test with a thread still joinable ends the whole
  // program.
  lets_go.join();
  ASSERT_TRUE(turn) << turn.error();
  EXPECT_EQ(wait_ended(*turn)["outcome"], "ok");
}

// A message the quick lane takes beside a running turn is written to the
// transcript once: answered at once by the turn it takes, or left waiting for
// its own turn, never both. Her question stands at the very edge of what the
// filing reflex reads, so that one line more pushes it out of reach.
TEST_F(TurnRoad, AMessageTheQuickLaneTakesIsWrittenOnce) {
  const std::string asked = "The build is green. Should the shop open on Sunday?";
  const std::string message = "put that on my decisions";
  std::vector<std::string> lines;
  // Writes the whole list out again, so the transcript can later be made shorter as well as
  // longer.
  auto save = [&] {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    test::write_file(data / "transcript.jsonl", all);
  };
  // Ids and times both come from the line count, so they are unique and run in order.
  auto line = [&](const std::string& role, const std::string& text) {
    lines.push_back(Json{{"id", fmt::format("l{}", lines.size())}, {"role", role}, {"text", text},
                         {"ts", 1769850000 + static_cast<int>(lines.size())}}
                        .dump());
    save();
  };
  line("owner", "how is the build?");
  line("dovrin", asked);
  // Finds the edge by trying instead of by a number copied from the reflex, so the case still
  // holds if its reach changes.
  while (reflexes::decision_reflex_applies(data, message)) {
    // Stops the search if the question should stay in reach however many lines follow it.
    ASSERT_LT(lines.size(), 10'000u);
    line("owner", fmt::format("noted {}", lines.size()));
  }
  // Two lines fewer: the running turn's own line then leaves her question the
  // oldest one the filing reads.
  ASSERT_GE(lines.size(), 4u);
  // If the question fell out of reach at 20 lines, 19 is the most that works. Cutting to 18 and
  // adding the running turn's line gives 19; writing the message first would make it 20 and lose
  // the question.
  lines.resize(lines.size() - 2);
  save();

  const fs::path plays = tmp.path() / "plays";
  // The first play hangs, so its turn is still running when the message is sent; the second
  // answers at once.
  test::write_file(plays / "1.jsonl", kInit + "\n" + delta("on it") + "\n" + R"({"hang": true})" + "\n");
  test::write_file(plays / "2.jsonl", kInit + "\n" + delta("noted.") + "\n" + result("noted.") + "\n");
  test::ScopedEnv play_folder{"FAKE_VIVIRO_SCENARIO", plays.string()};
  auto running = start_turn("keep going", std::nullopt, std::nullopt);
  ASSERT_TRUE(running) << running.error();
  // Waits for the first words, which show that the turn really is running.
  ASSERT_TRUE(test::eventually([&] { return !heard.named("dovrin://turn-delta").empty(); }, std::chrono::seconds(60)));

  // His composer holds what he sends while she works; the quick lane takes it.
  auto taken = dovrin_hold(live_hold_deps(), message, std::nullopt);
  ASSERT_TRUE(taken) << taken.error();
  // The answer names a turn when the quick lane took the message, in the form "turn-12".
  ASSERT_TRUE(taken->starts_with("turn-")) << *taken;
  // "turn-" is five characters, so the rest is the id that wait_ended needs.
  const Json quick = wait_ended(std::stoull(taken->substr(5)));
  // Counts only the owner's lines, since her reply could repeat the words.
  auto written = [&] {
    std::size_t n = 0;
    const auto turns = lists::read_transcript_lines(data / "transcript.jsonl", 0).value();
    for (const auto& t : turns)
      if (t.role == "owner" && t.text == message) ++n;
    return n;
  };
  auto waiting = [&] {
    std::size_t n = 0;
    const auto holds = list_holds(holds_path(data)).value();
    for (const auto& h : holds)
      if (h.text == message) ++n;
    return n;
  };
  // The sum is what matters: 2 would mean the message was both filed and held, 0 that it was lost.
  EXPECT_EQ(written() + waiting(), 1u) << "written " << written() << ", waiting " << waiting();
  EXPECT_EQ(quick["text"], "on your Decisions card now: \"" + asked + "\"") << quick.dump();

  // Her turn is stopped; whatever waited has had its turn.
  ASSERT_TRUE(dovrin_cancel(CancelArgs{*running, "page"}));
  wait_ended(*running);
  // Both must hold at once: a hold may start its own turn when the door opens, so a free door
  // alone does not show that the waiting is over.
  ASSERT_TRUE(test::eventually([&] { return !BUSY().load() && list_holds(holds_path(data)).value().empty(); },
                               std::chrono::seconds(60)));
  EXPECT_EQ(written(), 1u);
  const std::string asks = test::read_all(hq / "ASKS.md");
  EXPECT_NE(asks.find("Should the shop open on Sunday?"), std::string::npos) << asks;
  // The first and last places found are the same, so the question was put in the file once.
  EXPECT_EQ(asks.find("Should the shop open on Sunday?"), asks.rfind("Should the shop open on Sunday?")) << asks;
}

TEST_F(TurnRoad, ABrainOutOfUsageHandsTheTurnToTheNextOneOnce) {
  // What is remembered about each brain's sign-in belongs to the process and could otherwise steer
  // the choice of brain.
  brain_setup::reset_auth_state();
  // The program only has to be there for codex to count as installed; its words come from the
  // reply variable set below.
  test::write_file(bin / "codex", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "codex", fs::perms::owner_all);
  // The order puts viviro first and codex next, which is where a turn goes when viviro has run
  // out.
  Json settings = {{"hq_root", hq.string()}, {"tamlix_root", (tmp.path() / "Code").string()}, {"theme", "system"},
                   {"providers", {{"order", {"viviro", "codex"}}, {"crossover", "ask"}}}};
  test::write_file(data / "settings.json", settings.dump());
  test::ScopedEnv reply{"TAMLIX_TEST_ADAPTER_REPLY", "codex finished it."};
  const Json tool = {{"type", "assistant"}, {"session_id", "S"},
                     {"message", {{"content", Json::array({{{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "Read"},
                                                            {"input", {{"file_path", "/tmp/x/plan.md"}}}}})}}}};
  // Words and a tool call come before the failure, so there is something to hand over. The last
  // line says "success" but has is_error set, and the text tells of the usage.
  scenario({kInit, delta("Looking at the plan. "), emit(tool),
            emit({{"type", "result"}, {"subtype", "success"}, {"is_error", true},
                  {"result", "You're out of usage credits."}, {"session_id", "S"}})});
  auto turn = start_turn("finish the plan", std::nullopt, std::nullopt);
  ASSERT_TRUE(turn);
  Json ended = wait_ended(*turn);
  EXPECT_EQ(ended["brain"], "codex") << ended.dump();
  EXPECT_EQ(ended["outcome"], "ok") << ended.dump();
  EXPECT_NE(ended["text"].get<std::string>().find("codex finished it."), std::string::npos) << ended.dump();

  std::string streamed;
  // The deltas are joined before searching, as the notice may not arrive in one piece.
  for (auto& p : heard.named("dovrin://turn-delta")) streamed += p["text"].get<std::string>();
  EXPECT_NE(streamed.find("\n\n_Viviro's usage ran out partway through this reply, so Codex picked it up and kept going._\n\n"),
            std::string::npos) << streamed;
  int crossed = 0;
  for (auto& p : heard.named("dovrin://turn-activity"))
    if (p["name"] == "crossed") {
      ++crossed;
      EXPECT_EQ(p["detail"], "viviro ran out of usage; this turn is on codex");
    }
  EXPECT_EQ(crossed, 1);
  auto records = records_of(*turn);
  // One turn, two records: the run that ran out and the one that took over.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].outcome, "credits-exhausted");
  EXPECT_TRUE(records[1].run_id.ends_with("-codex")) << records[1].run_id;
  EXPECT_EQ(records[1].brain, "codex");
  // The second brain gets the story so far as well as the message: the tools used and the words
  // already shown, so that it can carry on from there.
  const std::string handed = test::read_all(*core::run_folder(data, records[1].run_id) / "prompt.txt");
  EXPECT_TRUE(handed.starts_with("<tamlix-handoff>\nThis turn started on Viviro, and Viviro's usage ran out")) << handed;
  EXPECT_NE(handed.find("- Read"), std::string::npos) << handed;
  EXPECT_NE(handed.find("Its words so far: Looking at the plan."), std::string::npos) << handed;
  EXPECT_NE(handed.find("finish the plan"), std::string::npos);

  // Codex took over: the next turn goes to it at once, with the crossing noted.
  auto next = start_turn("and the next step?", std::nullopt, std::nullopt);
  ASSERT_TRUE(next);
  Json second = wait_ended(*next);
  EXPECT_EQ(second["brain"], "codex") << second.dump();
  auto again = records_of(*next);
  // One record, so the second turn did not try viviro first. The crossing is noted on it all the
  // same.
  ASSERT_EQ(again.size(), 1u);
  ASSERT_TRUE(again[0].crossed);
  EXPECT_EQ(again[0].crossed->from, "viviro");
}

// A run left "running" by an earlier launch: its record and its stream,
// the stream last written `quiet_secs` before `now`.
core::RunMeta left_running(const fs::path& data, std::uint64_t turn, const std::string& prompt,
                           const std::vector<std::string>& stream, std::int64_t quiet_secs, std::uint32_t pid = 0,
                           std::int64_t now = core::unix_now_secs()) {
  core::RunMeta meta;
  // The turn is padded to two digits, so turn 7 gives 1700000000007-left. Run ids therefore sort
  // by turn, the lower one as the older.
  meta.run_id = fmt::format("17000000000{:02}-left", turn);
  meta.turn_id = turn;
  meta.prompt = prompt;
  meta.brain = "viviro";
  meta.predicted_speed = "conversation";
  meta.predicted_basis = "a question";
  meta.pid = pid;
  // The run starts 5 seconds before its last output, so the record and the stream's times agree.
  meta.started_at = now - quiet_secs - 5;
  auto dir = core::run_folder(data, meta.run_id);
  EXPECT_TRUE(dir);
  fs::create_directories(*dir);
  std::string text;
  for (const auto& l : stream) text += l + "\n";
  test::write_file(*dir / "stream.jsonl", text);
  // The first entry is the access time and the second the modification time; the latter says how
  // long the run has been quiet.
  const struct timespec when[2] = {{meta.started_at, 0}, {now - quiet_secs, 0}};
  // Comes after the stream is written, since writing would set the time back to the present.
  EXPECT_EQ(::utimensat(AT_FDCWD, (*dir / "stream.jsonl").c_str(), when, 0), 0);
  EXPECT_TRUE(runs::write_run_meta(data, meta));
  return meta;
}

// The bare line as it stands in a stream file; result() wraps the same shape as a scenario step.
std::string raw_result(const std::string& text) {
  return Json({{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", text},
               {"total_cost_usd", 0.02}, {"num_turns", 1}, {"session_id", "S"}}).dump();
}

TEST_F(TurnRoad, ALeftOverRunIsReplayedOnlyWhileItIsRecentOrAnswered) {
  struct Case {
    const char* name;
    // Seconds since the stream was last written. The limit lies at 600: 599 is still replayed and
    // 600 is not, unless the run was answered or queued.
    std::int64_t quiet;
    bool answered;
    bool queued;
    bool replay;
  } cases[] = {
      {"quiet 599 s", 599, false, false, true},
      {"quiet 600 s", 600, false, false, false},
      {"old but answered", 86'400, true, false, true},
      {"old but queued", 86'400, false, true, true},
  };
  std::uint64_t turn = 1;
  // Judged at the moment the stream's age is counted from: a second later,
  // on a busy machine, 599 s would already be 600.
  const std::int64_t now = core::unix_now_secs();
  for (const Case& c : cases) {
    // Each case takes the next turn id, so its run has a folder of its own.
    auto meta = left_running(data, turn++, "hi", {c.answered ? raw_result("done.") : kInit}, c.quiet, 0, now);
    // Set on the copy in memory only, which will do because worth_replaying is handed the record
    // itself.
    meta.queued = c.queued;
    EXPECT_EQ(worth_replaying(data, meta, now), c.replay) << c.name;
  }
}

TEST_F(TurnRoad, ARunThatDiedLongAgoIsClosedQuietlyAndAnAnsweredOneEndsAsATurn) {
  // An hour of quiet is past the limit of 600 seconds, and the stream holds no answer.
  left_running(data, 7, "how is the build?", {kInit}, 3600);
  auto none = resume_runs_in(data);
  EXPECT_TRUE(none.empty());
  auto closed = records_of(7);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].status, "finished");
  EXPECT_EQ(closed[0].outcome, "died");
  EXPECT_NE(closed[0].text.value_or("").find("closed at launch, long after it stopped"), std::string::npos);
  // Closing it makes no turn, so the page hears nothing about it.
  EXPECT_TRUE(heard.named("dovrin://turn-started").empty());

  // A recent run that left nothing is replayed, and her words say which message failed.
  left_running(data, 5, "did it work?", {kInit}, 10);
  // The returned list holds the turns that were started, so this one is now running and can be
  // waited for.
  ASSERT_EQ(resume_runs_in(data), std::vector<std::uint64_t>{5});
  Json failed = wait_ended(5);
  EXPECT_NE(failed["outcome"], "ok");
  EXPECT_TRUE(failed["text"].get<std::string>().starts_with("about your message at ")) << failed.dump();
  EXPECT_NE(failed["text"].get<std::string>().find("\"did it work?\": "), std::string::npos) << failed.dump();
  {
    // Events are added from the turn's thread, so the list is cleared under its lock. Without
    // clearing, the counts below would include the failed replay.
    std::lock_guard lock(heard.mutex);
    heard.events.clear();
  }

  // Two answered runs: the older goes first, the newer at its boundary.
  left_running(data, 8, "first?", {kInit, raw_result("the first answer.")}, 9000);
  left_running(data, 9, "second?", {kInit, raw_result("the second answer.")}, 8000);
  auto first = resume_runs_in(data);
  // Only the older is returned, as one turn runs at a time; turn 9 starts when 8 has ended, with
  // no second call.
  ASSERT_EQ(first, std::vector<std::uint64_t>{8});
  Json a = wait_ended(8), b = wait_ended(9);
  EXPECT_EQ(a["outcome"], "ok") << a.dump();
  EXPECT_EQ(a["text"], "the first answer.");
  EXPECT_EQ(b["text"], "the second answer.");
  auto started = heard.named("dovrin://turn-started");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0]["turn_id"], 8);
  EXPECT_EQ(started[0]["text"], "first?");
  auto notes = heard.named("dovrin://turn-activity");
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0]["name"], "reattached");
  EXPECT_EQ(notes[0]["detail"], "this run finished while the app was closed");
  for (std::uint64_t t : {8, 9}) {
    auto r = records_of(t);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, "finished");
    EXPECT_EQ(r[0].outcome, "ok");
  }
  auto lines = lists::read_transcript_lines(data / "transcript.jsonl", 0);
  ASSERT_TRUE(lines);
  // Three lines: the failed replay of turn 5, then the two answers, which is why the answers are
  // at 1 and 2. The run closed quietly filed nothing.
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[1].text, "the first answer.");
  EXPECT_EQ((*lines)[2].turn_id, 9u);
}

TEST_F(TurnRoad, ALiveLeftOverRunIsFollowedToItsEnd) {
  // The quiet limit is well above the second the process takes to write, so the run is not ended
  // as silent.
  test::ScopedEnv limits{"TAMLIX_TURN_LIMITS", "quiet=20,total=40,answered=1,poll=0.05"};
  auto meta = left_running(data, 11, "still going?", {kInit}, 0);
  const fs::path stream = *core::run_folder(data, meta.run_id) / "stream.jsonl";
  // A brain of an earlier launch: not our child, so it is followed by its pid alone.
  const std::string line = raw_result("kept going and finished.");
  // The subshell writes the line after a second, lives 0.3 seconds more and is left in the
  // background while its pid is printed. Its output is redirected so that it does not hold the
  // pipe open.
  const std::string cmd = "sh -c '(sleep 1; printf \"%s\\n\" \"$0\" >> \"$1\"; sleep 0.3) >/dev/null 2>&1 & echo $!' '" +
                          line + "' '" + stream.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  unsigned pid = 0;
  ASSERT_EQ(std::fscanf(p, "%u", &pid), 1);
  ::pclose(p);
  // The pid is known only now, so the record is written a second time before resuming.
  meta.pid = pid;
  ASSERT_TRUE(runs::write_run_meta(data, meta));
  ASSERT_EQ(resume_runs_in(data), std::vector<std::uint64_t>{11});
  Json ended = wait_ended(11, 60);
  EXPECT_EQ(ended["outcome"], "ok") << ended.dump();
  EXPECT_EQ(ended["text"], "kept going and finished.");
  auto notes = heard.named("dovrin://turn-activity");
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0]["detail"], "picked this run back up — it kept going while the app was closed");
}

TEST_F(TurnRoad, AReloadedPageHearsTheRunningTurnOnceAndTheRestWaitForTheBoundary) {
  left_running(data, 21, "waiting one", {kInit, raw_result("later.")}, 9000);
  // Stands for a turn in progress, so nothing can be replayed yet.
  BUSY().store(true);
  page_reloaded().store(true);
  EXPECT_TRUE(resume_runs_in(data).empty());
  // The second call uses up no further announcement: the reload was dealt with by the first, and
  // one started event is all that follows.
  EXPECT_TRUE(resume_runs_in(data).empty());
  auto started = heard.named("dovrin://turn-started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["turn_id"], 21);
  // Reads the flag and clears it in one step, so the wish to resume is not left for a later case.
  EXPECT_TRUE(resume_pending().exchange(false));
  // The waiting run is only announced; its record stays open for the replay at the boundary.
  EXPECT_EQ(records_of(21)[0].status, "running");
  // Given back by hand, since no turn will do it and TearDown would wait its full 30 seconds.
  BUSY().store(false);
}

TEST(AboutYourMessage, AFailedReplayNamesWhenHeSentIt) {
  // Times are told in local time, so the zone is fixed to give the same words on every machine.
  test::ScopedEnv tz{"TZ", "Europe/Berlin"};
  ::tzset();
  // 2026-03-10 14:05 local is 13:05 UTC.
  const std::int64_t now = 1773147900 + 3600 * 2;
  core::RunMeta r;
  // The spaces at the ends and the newline must all be tidied, giving "book the train".
  r.prompt = "  book the\ntrain  ";
  struct Case {
    std::int64_t started;
    const char* want;
  } cases[] = {
      {1773147900, "about your message at 2:05 PM, \"book the train\": it died."},
      {1773147900 - 86'400, "about your message at 2:05 PM yesterday, \"book the train\": it died."},
      {1773147900 - 3 * 86'400, "about your message at 2:05 PM on 7 Mar, \"book the train\": it died."},
  };
  for (const Case& c : cases) {
    r.started_at = c.started;
    EXPECT_EQ(about_your_message(r, "it died.", now), c.want);
  }
  r.prompt = std::string(100, 'x');
  r.started_at = 1773147900;
  // A prompt of 100 characters is cut to 80 with an ellipsis after them.
  EXPECT_NE(about_your_message(r, "w", now).find(std::string(80, 'x') + "…\""), std::string::npos);
}


// Whether any process of this machine has the text among its arguments.
bool on_a_command_line(const std::string& text) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string cmdline = e.path() / "cmdline";
    std::FILE* f = std::fopen(cmdline.c_str(), "rb");
    // /proc also holds entries that are not processes, and a process may be gone by now; neither
    // has a file to open, so both are skipped.
    if (!f) continue;
    std::string args;
    char buf[4096];
    // Arguments are separated by zero bytes. Appending by length keeps what follows the first of
    // them, which appending as a C string would lose.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) args.append(buf, n);
    std::fclose(f);
    if (args.find(text) != std::string::npos) return true;
  }
  return false;
}

// Her submit_app, from a real turn: the card waits for him; his Allow sends it
// to the intake once, his Don't sends nothing.
TEST_F(TurnRoad, RefusalsOutsideHqBecomeOneRequestUnlessTheGateAlreadyAskedHim) {
  // Open questions and earlier requests are kept for the whole process, so both are cleared before
  // counting.
  guards::reset_gate_for_tests();
  hq::reset_leave_hq_state();
  const fs::path elsewhere = tmp.path() / "Elsewhere";
  fs::create_directories(elsewhere);
  // The brain's shell step loops until this file appears, which leaves time to put the gate's
  // question and answer it during the run.
  const fs::path go = tmp.path() / "go";
  // The brain waits for the test's word, then ends refused a file outside HQ.
  const Json denied = {{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", "I couldn't read it."},
                       {"session_id", "S"},
                       {"permission_denials",
                        Json::array({{{"tool_name", "Read"}, {"tool_input", {{"file_path", (elsewhere / "notes.md").string()}}}}})}};
  auto one_turn = [&](bool ask_at_gate) {
    std::error_code ec;
    // The error code overload is used because the file is not there on the first call; it must be
    // gone before the second, or that brain would not wait.
    fs::remove(go, ec);
    scenario({kInit, Json{{"run", {"/bin/sh", "-c", fmt::format("until [ -e '{}' ]; do sleep 0.05; done", go.string())}}}.dump(),
              emit(denied)});
    auto turn = start_turn("what do my notes say?", std::nullopt, std::nullopt);
    EXPECT_TRUE(turn) << turn.error();
    if (!turn) return Json();
    std::future<guards::GateOutcome> asked;
    if (ask_at_gate) {
      // What the tool server's gate route does when her agent asks him about a folder.
      guards::GateQuestion q;
      q.turn_id = *turn;
      q.tool = "Read";
      q.action = "read a file outside HQ";
      // The same path as in the refusal below, so the two can be recognised as one matter.
      q.target = (elsewhere / "notes.md").string();
      // Asked on another thread because the call blocks until there is an answer, and the answer
      // is given from here.
      asked = std::async(std::launch::async, [q] { return guards::tamlix_gate_ask(q, std::chrono::seconds(60)); });
      std::optional<guards::GateQuestion> card;
      for (int i = 0; i < 300 && !card; ++i) {
        card = guards::first_gate_question();
        if (!card) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_TRUE(card) << "the gate put no question";
      if (card) {
        EXPECT_TRUE(guards::decide_gate(card->id, guards::GateAnswer::deny, hq, tmp.path(), {}));
      }
    }
    // Written whether or not a card came, so the brain can end in either case.
    test::write_file(go, "");
    Json ended = wait_ended(*turn);
    wait_door_free();
    // The future is valid only when the question was put.
    if (asked.valid()) {
      EXPECT_EQ(asked.get(), guards::GateOutcome::not_allowed);
    }
    return ended;
  };

  // Asked at the gate already: his no stands, nothing more is put to him.
  Json first = one_turn(true);
  EXPECT_EQ(first["outcome"], "ok") << first.dump();
  EXPECT_TRUE(heard.named("dovrin://leave-hq").empty());
  EXPECT_FALSE(hq::peek_leave_hq_request());

  // Not asked: the refusal becomes one leave-HQ request for that folder.
  Json second = one_turn(false);
  EXPECT_EQ(second["outcome"], "ok") << second.dump();
  const auto requests = heard.named("dovrin://leave-hq");
  ASSERT_EQ(requests.size(), 1u);
  // The request names the folder, not the file, and shortens the home folder to "~".
  EXPECT_EQ(requests[0]["folders"], Json::array({"~/Elsewhere"})) << requests[0].dump();
  hq::reset_leave_hq_state();
}

TEST_F(TurnRoad, AnAppHerRunBuiltIsMadeWhenHerReplyForgetsToAskForIt) {
  // She builds the app in HQ from inside her run and names its folder, but
  // her reply has no action block asking for it to be made.
  const fs::path snake = hq / "Projects" / "snake";
  // Plays a turn that creates the app's files and then says the given words. It returns the ended
  // event with the turn's records, or an empty pair if the turn did not start.
  auto build_it = [&](const std::string& said) {
    // After the script come its $0 ("sh"), the folder as $1 and the manifest as $2, so neither has
    // to be quoted inside the script.
    const Json write = {"/bin/sh", "-c",
                        "mkdir -p \"$1/app\" \"$1/store\" && printf %s \"$2\" > \"$1/manifest.json\" && "
                        "printf '<!doctype html><p>hi</p>' > \"$1/app/index.html\" && printf icon > \"$1/store/icon.png\"",
                        "sh", snake.string(), test::minimal_manifest().dump()};
    scenario({kInit, Json{{"run", write}}.dump(), result(said)});
    auto turn = start_turn("build me a snake game", std::nullopt, std::nullopt);
    EXPECT_TRUE(turn) << turn.error();
    if (!turn) return std::pair<Json, std::vector<core::RunMeta>>{};
    Json ended = wait_ended(*turn);
    wait_door_free();
    return std::pair{ended, records_of(*turn)};
  };

  // A reply that never names the folder makes nothing, though the folder is new.
  auto [quiet, quiet_runs] = build_it("Your snake-game is ready.");
  EXPECT_EQ(quiet["text"], "Your snake-game is ready.") << quiet.dump();
  // The folder was built all the same; without its name in the reply it is not taken up as a local
  // app.
  EXPECT_TRUE(core::read_local_apps(data).folders.empty());

  auto [ended, runs] = build_it("I built it in Projects/snake for you.");
  EXPECT_EQ(ended["outcome"], "ok") << ended.dump();
  const std::string text = ended.value("text", "");
  // Her own words come first and unchanged, with the note about the made app after a blank line.
  EXPECT_TRUE(text.starts_with("I built it in Projects/snake for you.\n\n(made Demo 1.0.0. It runs from Apps → Local"))
      << text;
  const auto folders = core::read_local_apps(data).folders;
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(fs::path(folders[0].path), snake);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_TRUE(runs[0].links);
  const auto& links = *runs[0].links;
  // Searched for and not taken by position, as the run may have other links too.
  EXPECT_TRUE(std::any_of(links.begin(), links.end(), [](const core::TurnLink& l) {
    return l.kind == "app" && l.target == "demo" && l.verb == "open";
  })) << "no app link on the run";
}

TEST_F(TurnRoad, HerSubmitAppWaitsForHisCardAndSendsOnlyOnHisAllow) {
  // An open card from another case would otherwise be the first one found below.
  guards::reset_gate_for_tests();
  submission::test_intake::Intake intake(tmp.path() / "intake", "{}", 0);
  ASSERT_TRUE(intake.started());
  // The journal the store's own packer starts, installed as build 1, and his developer sign-in.
  const fs::path script = tmp.path() / "vapp.mjs";
  test::write_file(script, packages::packer_script_text());
  core::Command make;
  // Node is named by its full path, and the packer script with "new" lays out a project that
  // passes as an app.
  make.program = "/usr/bin/node";
  make.args = {script.string(), "new", (tmp.path() / "journal").string()};
  auto made = core::run_script_with_timeout(make, "node", 60);
  ASSERT_TRUE(made && made->success) << (made ? made->stderr : made.error());
  fs::create_directories(data / "apps/journal");
  // The folder name 1 is the build number, and must agree with the build in the installed list
  // below.
  fs::copy(tmp.path() / "journal", data / "apps/journal/1", fs::copy_options::recursive);
  test::write_file(data / "apps/installed.json", R"({"apps":[{"id":"journal","name":"Journal","version":"1.0.0","build":1,"kind":"app","category":"",)"
                   R"("summary":"","publisher":"me","icon":"","installed_at":1,"source":"folder"}]})");
  // The sign-in points at the local intake, so an upload can be read back from its log.
  test::write_file(data / "apps/developer.json",
                   Json{{"intake", intake.address()}, {"token", "dev-token"}, {"developer", {{"email", "ana@example.com"}}}}.dump());

  const std::string ask = R"({"submit_app":{"app":"journal","notes":"first","content":{"about":"A journal for notes."}}})";
  // Plays a reply with the action in it, answers the card as told and returns the ended event, or
  // null JSON if no turn or card came.
  auto one_turn = [&](const std::string& said, guards::GateAnswer answer) {
    scenario({kInit, result(said + " <dovrin-actions>" + ask + "</dovrin-actions>")});
    auto turn = start_turn("send my journal to the App Store", std::nullopt, std::nullopt);
    EXPECT_TRUE(turn) << turn.error();
    if (!turn) return Json();
    std::optional<guards::GateQuestion> card;
    // Up to 90 seconds, as the card comes only after the brain has finished and the app has been
    // looked at.
    for (int i = 0; i < 900 && !card; ++i) {
      card = guards::first_gate_question();
      if (!card) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(card) << "no card came up for her send";
    if (!card) return Json();
    EXPECT_EQ(card->tool, "submit_app");
    EXPECT_EQ(card->turn_id, *turn);
    EXPECT_EQ(card->target, "Journal 1.0.0 (build 1)");
    // Looked for while the card is up, when the send is under way and its helpers could be
    // running.
    EXPECT_FALSE(on_a_command_line("dev-token"));
    EXPECT_TRUE(guards::decide_gate(card->id, answer, hq, tmp.path(), {}));
    Json ended = wait_ended(*turn);
    wait_door_free();
    return ended;
  };

  Json no = one_turn("Press Allow on the card.", guards::GateAnswer::deny);
  // His refusal is added to her words, so the reply does not leave the send open.
  EXPECT_EQ(no["text"], "Press Allow on the card.\n\n(you said no, so Journal 1.0.0 (build 1) wasn't sent)") << no.dump();
  // Checked before the second turn, because the log gathers the requests of both.
  EXPECT_EQ(intake.log().find("\"path\": \"/intake/v1/uploads\""), std::string::npos) << intake.log();

  Json yes = one_turn("Sending it; the line below says what happened.", guards::GateAnswer::allow);
  const std::string text = yes.value("text", "");
  EXPECT_NE(text.find("\n\n(uploaded Journal 1.0.0 (build 1) to the App Store ("), std::string::npos) << text;
  const std::string log = intake.log();
  // One upload over both turns: none for the refusal and exactly one for the Allow.
  EXPECT_EQ(test::times_in(log, "\"POST\", \"path\": \"/intake/v1/uploads\""), 1u) << log;
  EXPECT_EQ(log.find("\"exposed\": true"), std::string::npos) << log;
}

}  // namespace
}  // namespace tamlix::turn

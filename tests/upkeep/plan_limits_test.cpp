/*
 * Checks how plan usage is read back from files that earlier runs left on disk: rate_limit_event
 * lines in Viviro run streams and token_count lines in Codex session logs. The helpers write such
 * lines, the readers turn them into a BrainLimits with one PlanWindow per key, and newer readings
 * replace older ones key by key. Which source counts as newer depends on a run's start time for
 * Viviro and on the file's modification time for Codex, so the tests set these explicitly. The
 * last tests cover the combined answer for all five brains and the card for the local model.
 */
#include "upkeep/plan_limits.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/run_records.hpp"
#include "runs/run_meta.hpp"
#include "support/test_support.hpp"

namespace tamlix::upkeep {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// A Viviro run of hers as the turn engine records it, with its stream.
void viviro_run(const fs::path& data, const std::string& id, std::int64_t started, const std::string& stream,
                const std::string& brain = "viviro") {
  // The start time is what places a run among the others; the stream's modification time is left
  // to the test.
  core::RunMeta m;
  m.run_id = id;
  m.prompt = "hello";
  m.brain = brain;
  m.predicted_speed = "conversation";
  m.started_at = started;
  m.status = "finished";
  ASSERT_TRUE(runs::write_run_meta(data, m));
  write_file(data / "runs" / id / "stream.jsonl", stream);
}

// Doubled braces are fmt's escape for single ones. `windows` goes in as raw JSON, so it must be a
// whole object, and the newline matters because the streams hold one event per line.
std::string rate_event(const std::string& windows) {
  return fmt::format(R"({{"type":"rate_limit_event","rate_limit_info":{{"status":"allowed","unifiedWindows":{}}}}})",
                     windows) +
         "\n";
}

// The pointer refers into `b`, so `b` must outlive it; a key that isn't there gives null.
const PlanWindow* window_of(const BrainLimits& b, const std::string& key) {
  for (const auto& w : b.windows)
    if (w.key == key) return &w;
  return nullptr;
}

// Keeps the order of the windows, so that a comparison checks sorting as well as presence.
std::vector<std::string> keys_of(const BrainLimits& b) {
  std::vector<std::string> keys;
  for (const auto& w : b.windows) keys.push_back(w.key);
  return keys;
}

// r2 started later than r1, so its seven_day reading replaces the 0.5, while seven_day_opus
// appears only in r1 and is carried over from there.
TEST(ViviroLimits, NewestRunWinsPerKeyAndOlderKeysStay) {
  TempDir tmp;
  const fs::path data = tmp.path();
  viviro_run(data, "r1", 100,
             rate_event(R"({"seven_day":{"utilization":0.5,"resetsAt":5000},"seven_day_opus":{"utilization":0.1}})"));
  viviro_run(data, "r2", 200,
             R"({"type":"system","subtype":"init","model":"viviro-opus-5-5"})"
             "\n" +
                 rate_event(R"({"five_hour":{"utilization":0.2}})") +
                 rate_event(R"({"seven_day":{"utilization":0.734,"resetsAt":9000},"five_hour":{"utilization":1.2}})") +
                 // Lines that name the event but do not read are passed over.
                 "not json \"rate_limit_event\"\n" + R"({"type":"rate_limit_event","rate_limit_info":{}})" "\n");
  // A run of another brain is passed over even when its stream has the event.
  viviro_run(data, "r3", 300, rate_event(R"({"seven_day":{"utilization":0.99}})"), "codex");
  // Set far from the start time of 200, so that as_of below shows which of the two it was taken
  // from.
  test::set_mtime(data / "runs" / "r2" / "stream.jsonl", 1700000000);

  const BrainLimits b = read_viviro_limits(data);
  EXPECT_EQ(b.brain, "viviro");
  EXPECT_FALSE(b.note.has_value());
  // The order follows the window ranks rather than the order in which the runs supplied the keys.
  EXPECT_EQ(keys_of(b), (std::vector<std::string>{"five_hour", "seven_day", "seven_day_opus"}));
  const PlanWindow* week = window_of(b, "seven_day");
  ASSERT_NE(week, nullptr);
  // Utilization is a fraction and used_percent a percentage: 0.734 becomes 73.4. The tolerance
  // allows for floating point rounding.
  EXPECT_NEAR(week->used_percent, 73.4, 1e-9);
  EXPECT_EQ(week->resets_at, 9000);
  EXPECT_EQ(week->as_of, 1700000000);
  EXPECT_EQ(week->label, "Weekly · all models");
  const PlanWindow* session = window_of(b, "five_hour");
  ASSERT_NE(session, nullptr);
  // The last event of the stream counts, not the earlier 0.2.
  EXPECT_EQ(session->used_percent, 100);
  // A utilization of 1.2 is over the plan, so the percentage is capped at 100 and the window is
  // marked as limited.
  EXPECT_TRUE(session->limited);
  // The event gave no resetsAt for this window, and that stays absent instead of turning into
  // zero.
  EXPECT_FALSE(session->resets_at.has_value());
  const PlanWindow* opus = window_of(b, "seven_day_opus");
  ASSERT_NE(opus, nullptr);
  EXPECT_NEAR(opus->used_percent, 10, 1e-9);
  EXPECT_FALSE(opus->limited);
}

TEST(ViviroLimits, NoEventGivesTheNoteAndOnlyTheNewest200RunsCount) {
  TempDir tmp;
  const fs::path data = tmp.path();
  // The data folder has no runs at all yet; that gives the note, not an error.
  EXPECT_EQ(read_viviro_limits(data).note, "No reading yet: the figures arrive with her next Viviro turn.");
  // This run starts at 1 and the 200 below at 10 to 209, which makes it number 201 counted from
  // the newest. Its reading is the only one on disk, so an empty result shows that it wasn't
  // reached.
  viviro_run(data, "a-old", 1, rate_event(R"({"seven_day":{"utilization":0.3}})"));
  for (int i = 0; i < 200; ++i) viviro_run(data, fmt::format("b{:03}", i), 10 + i, "{\"type\":\"result\"}\n");
  const BrainLimits b = read_viviro_limits(data);
  EXPECT_TRUE(b.windows.empty());
  EXPECT_TRUE(b.note.has_value());
}

TEST(ViviroLimits, LabelsAndRanks) {
  struct Case {
    std::string key, label;
    int rank;
  };
  // The last two keys have no label of their own: underscores become spaces, a seven_day_ prefix
  // becomes "Weekly · ", and rank 99 puts them behind the known ones.
  const Case cases[] = {
      {"five_hour", "Current session", 0},
      {"seven_day", "Weekly · all models", 1},
      {"seven_day_overage_included", "Weekly · Fable", 2},
      {"seven_day_opus", "Weekly · Opus", 3},
      {"seven_day_sonnet", "Weekly · Sonnet", 4},
      {"seven_day_oauth_apps", "Weekly · oauth apps", 99},
      {"one_month_x", "one month x", 99},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viviro_window_label(c.key), c.label) << c.key;
    EXPECT_EQ(window_rank(c.key), c.rank) << c.key;
  }
  // The input is deliberately out of rank order. "nothing" has no utilization and yields no
  // window, whereas a utilization of zero is a real reading and does.
  auto reading = core::json::parse_text(
      R"({"seven_day_oauth_apps":{"utilization":0},"seven_day_sonnet":{"utilization":0},"nothing":{"x":1},"five_hour":{"utilization":-3}})");
  ASSERT_TRUE(reading);
  auto windows = viviro_windows(*reading, std::nullopt);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].key, "five_hour");
  // A reading of -3 is raised to 0, the lower end of the range.
  EXPECT_EQ(windows[0].used_percent, 0);
  EXPECT_EQ(windows[1].key, "seven_day_sonnet");
  EXPECT_EQ(windows[2].key, "seven_day_oauth_apps");
}

// The label uses the largest unit that divides the length evenly: 2880 minutes are 2 days, 120 are
// 2 hours, but 90 is no whole number of hours and stays in minutes. Exactly 10080, seven days,
// reads as "Weekly". Zero and negative lengths fall through to minutes.
TEST(CodexLimits, WindowLabelsByLength) {
  struct Case {
    std::int64_t minutes;
    std::optional<std::string> name;
    std::string label;
  };
  const Case cases[] = {
      {300, "GPT-5", "5-hour · GPT-5"}, {10080, std::nullopt, "Weekly"}, {2880, std::nullopt, "2-day"},
      {90, std::nullopt, "90-minute"},  {120, std::nullopt, "2-hour"},   {0, std::nullopt, "0-minute"},
      {-5, std::nullopt, "-5-minute"},
  };
  for (const auto& c : cases) EXPECT_EQ(codex_window_label(c.minutes, c.name), c.label) << c.minutes;
}

// `limits` is raw JSON for the rate_limits member; the other fields are the wrapping that a
// session log line has around it.
std::string codex_line(const std::string& limits) {
  return fmt::format(R"({{"timestamp":"x","type":"event_msg","payload":{{"type":"token_count","rate_limits":{}}}}})", limits) +
         "\n";
}

TEST(CodexLimits, SessionLogsNewestFirstLatestLinePerLimit) {
  TempDir tmp;
  // With the variable unset, the logs are looked for in .codex below the home folder given,
  // whatever the machine running the test has set.
  test::ScopedEnv codex_env("CODEX_HOME", std::nullopt);
  const fs::path day = tmp.path() / ".codex" / "sessions" / "2026" / "12" / "27";
  // One file: two lines for the same limit (the later counts), another limit
  // with a plan, a line without windows.
  write_file(day / "rollout-a.jsonl",
             codex_line(R"({"limit_id":"codex","primary":{"used_percent":10,"window_minutes":300}})") +
                 codex_line(R"({"limit_id":"gpt-x","limit_name":"Spark","plan_type":"pro",)"
                            R"("primary":{"used_percent":150,"window_minutes":2880,"resets_at":42}})") +
                 codex_line(R"({"primary":{"used_percent":25.5,"window_minutes":300},)"
                            R"("secondary":{"used_percent":3,"window_minutes":10080}})") +
                 codex_line(R"({"limit_id":"empty","primary":{"window_minutes":300}})"));
  // The later time makes this the newer log, so its "codex" reading of 25.5 beats the 99 in
  // rollout-b.
  test::set_mtime(day / "rollout-a.jsonl", 2000);
  // An older file: its "codex" limit is dropped, its own limit kept.
  write_file(tmp.path() / ".codex" / "sessions" / "2026" / "11" / "30" / "rollout-b.jsonl",
             codex_line(R"({"limit_id":"codex","primary":{"used_percent":99,"window_minutes":300}})") +
                 codex_line(R"({"limit_id":"older","primary":{"used_percent":1}})"));
  test::set_mtime(tmp.path() / ".codex" / "sessions" / "2026" / "11" / "30" / "rollout-b.jsonl", 1000);
  // This sits in the same folder and holds a valid line, but its name doesn't start with
  // "rollout-", so "stray" must not turn up below.
  write_file(day / "notes.jsonl", codex_line(R"({"limit_id":"stray","primary":{"used_percent":1}})"));

  const BrainLimits b = read_codex_limits(tmp.path());
  EXPECT_EQ(b.brain, "codex");
  // The plan comes from the gpt-x line, the only one that names a plan.
  EXPECT_EQ(b.plan, "pro");
  EXPECT_FALSE(b.note.has_value());
  // The third line has no limit_id and counts as "codex", which is how it replaces the first
  // line's 10 with 25.5 and adds a secondary window. "empty" is missing because its window has no
  // used_percent.
  EXPECT_EQ(keys_of(b), (std::vector<std::string>{"codex.primary", "codex.secondary", "gpt-x.primary", "older.primary"}));
  EXPECT_EQ(b.windows[0].used_percent, 25.5);
  EXPECT_EQ(b.windows[0].label, "5-hour");
  EXPECT_EQ(b.windows[0].as_of, 2000);
  EXPECT_EQ(b.windows[1].label, "Weekly");
  EXPECT_EQ(b.windows[2].label, "2-day · Spark");
  // The log says 150, which is capped at 100.
  EXPECT_EQ(b.windows[2].used_percent, 100);
  EXPECT_TRUE(b.windows[2].limited);
  EXPECT_EQ(b.windows[2].resets_at, 42);
  // A window without window_minutes is kept and labelled as if its length were zero.
  EXPECT_EQ(b.windows[3].label, "0-minute");
}

TEST(CodexLimits, HomeFolderAndMissingReadings) {
  TempDir tmp;
  {
    // An empty value counts the same as an unset one, so the default folder applies and not an
    // empty path.
    test::ScopedEnv codex_env("CODEX_HOME", "");
    EXPECT_EQ(codex_home(tmp.path()), tmp.path() / ".codex");
    EXPECT_EQ(read_codex_limits(tmp.path()).note, "Codex isn't set up on this computer.");
  }
  // The block above has ended its own override by now, so the two don't overlap.
  test::ScopedEnv codex_env("CODEX_HOME", (tmp.path() / "elsewhere").string());
  EXPECT_EQ(codex_home(tmp.path()), tmp.path() / "elsewhere");
  // Creating the folder is all that changes the answer from "isn't set up" to "no reading yet"; no
  // log has been written.
  fs::create_directories(tmp.path() / "elsewhere");
  EXPECT_EQ(read_codex_limits(tmp.path()).note, "No reading yet: Codex writes its limits when a session runs.");
}

TEST(CodexLimits, OnlyTheThirtyNewestLogsAreRead) {
  TempDir tmp;
  test::ScopedEnv codex_env("CODEX_HOME", std::nullopt);
  const fs::path day = tmp.path() / ".codex" / "sessions" / "2026" / "12" / "01";
  for (int i = 0; i < 31; ++i) {
    const auto file = day / fmt::format("rollout-{:02}.jsonl", i);
    // The inner format call turns its doubled braces into single ones. Its result is then passed
    // to codex_line as an argument, where braces are not read again.
    write_file(file, codex_line(fmt::format(R"({{"limit_id":"l{}","primary":{{"used_percent":1}}}})", i)));
    // Rising times make rollout-30 the newest and rollout-00 the oldest, which is the one left out
    // of the thirty.
    test::set_mtime(file, 1000 + i);
  }
  const BrainLimits b = read_codex_limits(tmp.path());
  ASSERT_EQ(b.windows.size(), 30u);
  // Limits of equal standing stay in the order their files were read, newest first. Sorted by key,
  // l9 would have come out ahead of l30.
  EXPECT_EQ(b.windows.front().key, "l30.primary");
  EXPECT_EQ(b.windows.back().key, "l1.primary");
}

TEST(FileTail, LongFileKeepsOnlyItsWholeLastLines) {
  TempDir tmp;
  const std::string head = codex_line(R"({"limit_id":"early","primary":{"used_percent":5}})");
  // 5 MiB in a single line is longer than the tail that is read, so the cut falls inside this
  // line. Its remainder is dropped, and the early limit before it is out of reach.
  std::string body(5 * 1024 * 1024, 'x');
  write_file(tmp / "big.jsonl", head + body + "\nlast line\n");
  auto tail = read_file_tail(tmp / "big.jsonl");
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, "last line\n");
  write_file(tmp / "one-line", std::string(5 * 1024 * 1024, 'y'));
  // The tail holds no line break, hence no whole line, and the answer is no value instead of a
  // fragment.
  EXPECT_FALSE(read_file_tail(tmp / "one-line"));
  EXPECT_FALSE(read_file_tail(tmp / "missing"));
  // The literal is split because a hex escape takes in all the hex digits that follow, and "b" is
  // one.
  write_file(tmp / "bad", "a\xff" "b\n");
  // The invalid byte comes back as U+FFFD, three bytes in UTF-8, so the text stays valid for the
  // JSON parser.
  EXPECT_EQ(read_file_tail(tmp / "bad"), "a\xEF\xBF\xBD" "b\n");
}

TEST(Subfolders, RealFoldersNewestNameFirst) {
  TempDir tmp;
  for (const char* d : {"2024", "2026", "2025"}) fs::create_directories(tmp / d);
  write_file(tmp / "2027", "a file");
  // As names, 2027 and 2028 would both come first. They are left out because one is a plain file
  // and the other a link, even though the link leads to a real folder.
  fs::create_directory_symlink(tmp / "2024", tmp / "2028");
  const auto got = subfolders_newest_first(tmp.path());
  EXPECT_EQ(got, (std::vector<fs::path>{tmp / "2026", tmp / "2025", tmp / "2024"}));
  EXPECT_TRUE(subfolders_newest_first(tmp / "none").empty());
}

TEST(PlanLimits, FiveBrainsInOrderWithTheirNotes) {
  test::IsolatedHome home;
  test::ScopedEnv codex_env("CODEX_HOME", std::nullopt);
  auto answer = read_plan_limits();
  ASSERT_TRUE(answer) << answer.error();
  // The answer is written out and parsed again, so the checks see the members as a reader of the
  // JSON gets them.
  auto json = core::json::write_compact(*answer);
  ASSERT_TRUE(json);
  auto doc = core::json::parse_text(*json);
  ASSERT_TRUE(doc);
  ASSERT_EQ((*doc)["brains"].size(), 5u);
  const char* brains[] = {"viviro", "codex", "gemini", "local", "remote"};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& b = (*doc)["brains"][i];
    EXPECT_EQ(b["brain"], brains[i]);
    // Every member is written, null included, in the page's order.
    std::vector<std::string> keys;
    for (const auto& [k, v] : b.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"brain", "plan", "source", "windows", "note"}));
    EXPECT_TRUE(b["plan"].is_null());
    EXPECT_TRUE(b["note"].is_string());
  }
  // No local model is there or chosen: the card names none.
  EXPECT_EQ((*doc)["brains"][3]["source"], "no local model chosen");
  EXPECT_NE((*doc)["brains"][3]["note"].get<std::string>().find("None is chosen yet"), std::string::npos);
}

// The model is named only when the local brain is chosen and its endpoint has a model name. An
// empty name and a missing endpoint read the same, and the last case shows that an endpoint left
// in the settings doesn't count while another brain is chosen.
TEST(PlanLimits, TheLocalCardNamesTheModelHeChoseAndNoOther) {
  core::Settings s = core::default_settings("/home/o");
  struct Case {
    const char* brain;
    std::optional<core::BrainEndpoint> endpoint;
    const char* source;
  } cases[] = {
      {"local", core::BrainEndpoint{"ollama", "http://localhost:11434/v1", "llama3.2:3b"}, "llama3.2:3b on this computer"},
      {"local", core::BrainEndpoint{"ollama", "http://localhost:11434/v1", ""}, "no local model chosen"},
      {"local", std::nullopt, "no local model chosen"},
      {"viviro", core::BrainEndpoint{"ollama", "http://localhost:11434/v1", "llama3.2:3b"}, "no local model chosen"},
  };
  for (const auto& c : cases) {
    s.brain = c.brain;
    s.brain_endpoint = c.endpoint;
    const BrainLimits local = local_limits(s);
    EXPECT_EQ(local.source, c.source) << c.brain;
    EXPECT_TRUE(local.windows.empty());
    EXPECT_TRUE(local.note);
  }
}

}  // namespace
}  // namespace tamlix::upkeep

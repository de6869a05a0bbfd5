/*
 * Covers the records of background runs and the helpers around them. Each run is a folder under
 * drain with a meta.json, which is read into a record, sorted by start time and tested for being
 * alive through its pid. The other tests check the engine word of a run, local time stamps,
 * one-line clipping, the agents' home folders and the matching of a codex session log to a run.
 * Time zone and home folder cases set environment variables, which belong to the whole process, so
 * nested blocks bound how long a setting is in force.
 */
#include "runs/drain_runs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "context/local_time.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::context;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

namespace {

// The start time doubles as id and text, which keeps rows easy to tell apart. The extra part is
// pasted in after the model, so it must begin with a comma to keep the JSON valid.
std::string meta(std::int64_t started, std::uint32_t pid, std::string_view extra = "") {
  return fmt::format(R"({{"id":"r{0}","pid":{1},"started":{0},"hq_root":"/hq","text":"row {0}","model":"m"{2}}})", started,
                     pid, extra);
}

}  // namespace

TEST(DrainRuns, ReadsSortsAndSkipsBadRecords) {
  TempDir data;
  write_file(data / "drain/a/meta.json", meta(100, 0));
  // A key the reader does not know is ignored, while a missing one, as in the next record, makes
  // the whole record unusable.
  write_file(data / "drain/b/meta.json", meta(50, 0, R"(,"note":"extra key")"));
  write_file(data / "drain/c/meta.json", R"({"id":"c","pid":0,"started":1,"hq_root":"/hq","text":"t"})");  // no model
  write_file(data / "drain/d/meta.json", "not json");
  std::filesystem::create_directories(data / "drain/e");
  const auto runs = runs::read_drain_runs(data.path());
  ASSERT_EQ(runs.size(), 2u);
  // Start time decides the order, not the folder name: b began at 50 and comes before a at 100.
  EXPECT_EQ(runs[0].second.started, 50);
  EXPECT_EQ(runs[1].second.started, 100);
  EXPECT_EQ(runs[0].first, data / "drain/b");
  // A data folder without a drain folder gives an empty list, not an error.
  TempDir empty;
  EXPECT_TRUE(runs::read_drain_runs(empty.path()).empty());
}

TEST(DrainRuns, EngineWordsAndNames) {
  TempDir run;
  EXPECT_EQ(runs::session_engine(run.path()), "viviro");
  // The word is trimmed but compared with its case. Anything unknown falls back to viviro, as does
  // a missing file. "gemini" is unknown too, since that engine's word is "agy" and Gemini is just
  // the name shown.
  const struct {
    const char* file;
    const char* engine;
  } cases[] = {{"codex\n", "codex"}, {"  agy ", "agy"}, {"Codex", "viviro"}, {"gemini", "viviro"}};
  for (const auto& c : cases) {
    write_file(run / "engine", c.file);
    EXPECT_EQ(runs::session_engine(run.path()), c.engine) << c.file;
  }
  EXPECT_EQ(runs::engine_display_name("agy"), "Gemini");
  EXPECT_EQ(runs::engine_display_name("codex"), "Codex");
  for (const char* w : {"viviro", "", "gemini"}) EXPECT_EQ(runs::engine_display_name(w), "Viviro") << w;
}

TEST(DrainRuns, LiveOnlyWhenUnsettledWithALivePid) {
  TempDir data;
  // The test's own pid is certain to belong to a living process, so the settled flag alone decides
  // the outcome.
  const auto me = static_cast<std::uint32_t>(::getpid());
  write_file(data / "drain/settled/meta.json", meta(1, me, R"(,"settled":true)"));
  // Pid 0 has to count as no process. A POSIX kill with pid 0 addresses the caller's own process
  // group, so a bare probe would find something alive.
  write_file(data / "drain/nopid/meta.json", meta(2, 0));
  EXPECT_FALSE(runs::any_session_alive(data.path()));
  runs::Record r;
  r.pid = me;
  r.settled = true;
  EXPECT_FALSE(runs::run_is_live(r));
  r.settled = false;
  EXPECT_TRUE(runs::run_is_live(r));
  write_file(data / "drain/live/meta.json", meta(3, me));
  EXPECT_TRUE(runs::any_session_alive(data.path()));
}

TEST(LocalTime, OffsetFollowsEachStampAcrossDaylightSaving) {
  ScopedEnv tz("TZ", "Europe/Berlin");
  // 2026-03-29 01:00 UTC the clocks go from 02:00 CET to 03:00 CEST.
  const std::int64_t before = *core::parse_utc_stamp("2026-03-29T00:30:00Z");
  // The stamps are one hour apart in UTC but two on the wall clock, 01:30 and 03:30. The offset
  // therefore has to be worked out for the stamp being shown; one fetched for the present moment
  // would be an hour off on the other side of the change.
  const std::int64_t after = *core::parse_utc_stamp("2026-03-29T01:30:00Z");
  EXPECT_EQ(tamlix::core::local_utc_offset(before), 3600);
  EXPECT_EQ(tamlix::core::local_utc_offset(after), 7200);
  EXPECT_EQ(local_minute_stamp(before), "2026-03-29 01:30");
  EXPECT_EQ(local_minute_stamp(after), "2026-03-29 03:30");
  // And back in October: 01:00 UTC, 03:00 CEST becomes 02:00 CET.
  EXPECT_EQ(local_minute_stamp(*core::parse_utc_stamp("2026-10-25T00:59:00Z")), "2026-10-25 02:59");
  // One minute later in UTC, the local stamp goes back from 02:59 to 02:00. Local stamps are thus
  // no basis for sorting.
  EXPECT_EQ(local_minute_stamp(*core::parse_utc_stamp("2026-10-25T01:00:00Z")), "2026-10-25 02:00");
}

TEST(LocalTime, FixedZones) {
  {
    ScopedEnv tz("TZ", "UTC-1");  // POSIX sign: one hour east
    EXPECT_EQ(local_minute_stamp(0), "1970-01-01 01:00");
  }
  ScopedEnv tz("TZ", "UTC");
  EXPECT_EQ(tamlix::core::local_utc_offset(0), 0);
  EXPECT_EQ(local_minute_stamp(1769850000), "2026-01-31 09:00");
}

TEST(OneLineClip, WordsAndLength) {
  EXPECT_EQ(one_line_clip("a  b\n c", 120), "a b c");
  const std::string s120(120, 'x');
  EXPECT_EQ(one_line_clip(s120, 120), s120);
  // The three dots count towards the limit: 117 characters and the dots make 120.
  EXPECT_EQ(one_line_clip(s120 + "y", 120), std::string(117, 'x') + "...");
  // Five two-byte letters with a limit of 4 leave one letter and the dots. Characters are counted,
  // not bytes, so a letter is not cut in half.
  EXPECT_EQ(one_line_clip("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4), "\xC3\xA9...");
}

TEST(AgentHomes, VariablesAndFallbacks) {
  TempDir home;
  TempDir other;
  {
    // The first variable counts if its folder exists, as this one does. CODEX_HOME is taken as
    // written, without such a check.
    ScopedEnv v("VIVIRO_CONFIG_DIR", other.path().string());
    ScopedEnv c("CODEX_HOME", "/codex/home");
    const auto d = runs::agent_home_dirs(home.path(), "/data");
    EXPECT_EQ(d.viviro, other.path());
    EXPECT_EQ(d.codex, std::filesystem::path("/codex/home"));
    EXPECT_EQ(d.data_dir, "/data");
  }
  {
    // A folder that is not there is ignored in favour of .viviro under the home passed in. An
    // empty CODEX_HOME counts as unset, and its fallback comes from the HOME variable, not from
    // that argument.
    ScopedEnv v("VIVIRO_CONFIG_DIR", (other / "missing").string());
    ScopedEnv c("CODEX_HOME", "");
    ScopedEnv h("HOME", "/h");
    const auto d = runs::agent_home_dirs(home.path(), "/data");
    EXPECT_EQ(d.viviro, home / ".viviro");
    EXPECT_EQ(d.codex, std::filesystem::path("/h/.codex"));
  }
  {
    // USERPROFILE is the next choice when HOME is unset. With neither, the codex folder stays
    // without a value rather than being guessed.
    ScopedEnv c("CODEX_HOME", std::nullopt);
    ScopedEnv h("HOME", std::nullopt);
    ScopedEnv u("USERPROFILE", "/u");
    EXPECT_EQ(runs::agent_home_dirs(home.path(), "/d").codex, std::filesystem::path("/u/.codex"));
    ScopedEnv u2("USERPROFILE", std::nullopt);
    EXPECT_FALSE(runs::agent_home_dirs(home.path(), "/d").codex.has_value());
  }
}

TEST(CodexSession, StartWindowFolderAndType) {
  TempDir dir;
  const std::int64_t run = *core::parse_utc_stamp("2026-01-31T09:00:00Z");
  // Writes a session log whose first line holds the start time and folder, then tries to match it.
  // The same file is overwritten by each call, so a result belongs to the latest stamp. Doubled
  // braces are fmt's way to print single ones.
  auto session = [&](std::string_view stamp, std::string_view type = "session_meta") {
    const auto file = dir / "s.jsonl";
    write_file(file, fmt::format(R"({{"type":"{}","payload":{{"timestamp":"{}.123Z","cwd":"{}"}}}})"
                                 "\n{{\"type\":\"other\"}}\n",
                                 type, stamp, dir.path().string()));
    return runs::match_codex_session(file, dir.path(), run);
  };
  // The session may start from 2 seconds before the run to 60 seconds after it, both included. The
  // .123 fraction is dropped, so 09:01:00.123 gives a difference of exactly 60 and still fits.
  EXPECT_FALSE(session("2026-01-31T09:01:01").has_value());
  ASSERT_TRUE(session("2026-01-31T09:01:00").has_value());
  EXPECT_EQ(session("2026-01-31T09:01:00")->diff, 60);
  EXPECT_EQ(session("2026-01-31T08:59:58")->diff, -2);
  EXPECT_FALSE(session("2026-01-31T08:59:57").has_value());
  EXPECT_FALSE(session("2026-01-31T09:00:00", "response_item").has_value());
  const auto file = dir / "s.jsonl";
  // The time fits here, so the folder alone causes the refusal. Passing no folder turns that check
  // off.
  write_file(file, R"({"type":"session_meta","payload":{"timestamp":"2026-01-31T09:00:05Z","cwd":"/elsewhere"}})");
  EXPECT_FALSE(runs::match_codex_session(file, dir.path(), run).has_value());
  EXPECT_TRUE(runs::match_codex_session(file, std::nullopt, run).has_value());
  EXPECT_FALSE(runs::match_codex_session(dir / "none", std::nullopt, run).has_value());
}

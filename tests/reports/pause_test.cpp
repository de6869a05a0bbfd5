/*
 * Drives pausing and resuming through pause.sh inside an HQ folder, and checks that the marker
 * file, the log and the reported state agree. A case first puts in place either the kit's real
 * script or a small fake one. set_paused and read_paused then run it for the saved HQ,
 * pause_status does so for a root it is given, and what the script prints becomes a PauseState.
 * hq_paused boils this down to yes or no and falls back on the marker when the script gives no
 * answer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "hq/kit.hpp"
#include "hq/seed.hpp"
#include "reports/pause.hpp"
#include "reports/views_fixture.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::write_file;

// Lines of Log/DRAIN.md that hold the text.
int drain_lines_with(const fs::path& hq, std::string_view text) {
  // The log may not exist yet, which counts as no lines.
  if (!fs::exists(hq / "Log" / "DRAIN.md")) return 0;
  const std::string log = read_all(hq / "Log" / "DRAIN.md");
  int n = 0;
  // This counts occurrences, which equals lines only while a log line holds the text once.
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

bool is_utc_stamp(const std::string& s) {
  if (s.size() != 20) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The pattern is 0000-00-00T00:00:00Z, where '0' stands for any digit. Only the shape is
    // checked, so a month of 99 would pass.
    const char want = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : i == 19 ? 'Z' : '0';
    if (want == '0' ? (s[i] < '0' || s[i] > '9') : s[i] != want) return false;
  }
  return true;
}

class Pause : public test_views::ViewsTest {
 protected:
  fs::path script() const { return hq / ".viviro" / "scripts" / "pause.sh"; }
  fs::path marker() const { return hq / ".viviro" / "PAUSED"; }
  // The kit's own pause.sh in an HQ the program did not set up (so nothing
  // puts a changed script back).
  void kit_script() const {
    write_file(script(), std::string(*hq::kit_script_text("pause.sh")));
    // The script needs its execute bit, as the commands refuse to run one without it.
    fs::permissions(script(), fs::perms(0755));
    // With the helpers it sources (its log writer refuses links).
    write_file(script().parent_path() / "list-lock.sh", std::string(*hq::kit_script_text("list-lock.sh")));
  }
  void fake_script(const std::string& body, fs::perms mode = fs::perms(0755)) const {
    write_file(script(), "#!/usr/bin/env bash\n" + body);
    fs::permissions(script(), mode);
  }
  // With no root named, the command uses the saved HQ.
  Result<core::PauseState> set(bool paused) { return set_paused(SetPausedArgs{paused, std::nullopt}); }
};

TEST_F(Pause, TheKitsScriptPausesAndResumesOnce) {
  kit_script();
  auto running = read_paused({});
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(running->available);
  EXPECT_FALSE(running->paused);
  EXPECT_FALSE(hq_paused(hq));

  auto paused = set(true);
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_TRUE(paused->available);
  EXPECT_TRUE(paused->paused);
  ASSERT_TRUE(paused->since);
  EXPECT_TRUE(is_utc_stamp(*paused->since)) << *paused->since;
  // The reported stamp is the marker's first line without its line end.
  EXPECT_EQ(read_all(marker()), *paused->since + "\n");
  EXPECT_TRUE(hq_paused(hq));

  // Pausing again keeps the first stamp and logs nothing more.
  auto again = set(true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->since, paused->since);
  EXPECT_EQ(drain_lines_with(hq, " | PAUSED: nothing new starts until resume (running floors finish)"), 1);

  auto resumed = set(false);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_TRUE(resumed->available);
  EXPECT_FALSE(resumed->paused);
  EXPECT_FALSE(resumed->since);
  EXPECT_FALSE(fs::exists(marker()));
  // Resuming a running HQ writes nothing.
  ASSERT_TRUE(set(false));
  EXPECT_EQ(drain_lines_with(hq, " | RESUMED: the queue drains again on the next tick"), 1);
  EXPECT_FALSE(hq_paused(hq));
}

TEST_F(Pause, PausingOverATimedPauseKeepsItsFirstStamp) {
  kit_script();
  write_file(marker(), "2026-01-02T03:04:05Z\nuntil 9999999999\n");
  auto state = set(true);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->since, "2026-01-02T03:04:05Z");
  // The marker is written anew with the old stamp but without the `until` line, so a timed pause
  // turns into a plain one.
  EXPECT_EQ(read_all(marker()), "2026-01-02T03:04:05Z\n");
}

TEST_F(Pause, AMarkerWithAnEmptyFirstLineIsPausedWithoutAStamp) {
  kit_script();
  write_file(marker(), "\n");
  auto state = read_paused({});
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->available);
  EXPECT_TRUE(state->paused);
  // The marker's presence is what pauses; its first line only supplies the stamp, and an empty one
  // leaves `since` unset.
  EXPECT_FALSE(state->since);
}

TEST_F(Pause, WhatTheScriptPrintsDecidesTheState) {
  struct Case {
    std::string body;
    bool available;
    bool paused;
    std::optional<std::string> since;
    std::optional<std::string> reason;
  };
  // The last line with text on it decides, so the "RESUMED" log line before "running" and the
  // blank line after "paused since" change nothing. "paused" and "paused since unknown" are a
  // pause without a stamp, but "paused since" with nothing after it is no known answer. Unknown
  // output is quoted in the reason with its line ends and quotes escaped. On failure the reason is
  // the trimmed error output, or a general text if there is none.
  const std::vector<Case> cases = {
      {"echo 'RESUMED: a log line'\necho running\n", true, false, std::nullopt, std::nullopt},
      {"echo 'paused since 2026-01-02T03:04:05Z'\necho\n", true, true, "2026-01-02T03:04:05Z", std::nullopt},
      {"echo paused\n", true, true, std::nullopt, std::nullopt},
      {"echo 'paused since unknown'\n", true, true, std::nullopt, std::nullopt},
      {"printf 'paused since'\n", false, false, std::nullopt, R"(pause.sh status printed "paused since")"},
      {"printf 'one\\ntwo \"x\"\\n'\n", false, false, std::nullopt, R"(pause.sh status printed "one\ntwo \"x\"")"},
      {"", false, false, std::nullopt, R"(pause.sh status printed "")"},
      {"exit 1\n", false, false, std::nullopt, "pause.sh status failed"},
      {"echo '  no marker folder  ' >&2\nexit 3\n", false, false, std::nullopt, "no marker folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    fake_script(c.body);
    const core::PauseState state = pause_status(hq);
    EXPECT_EQ(state.available, c.available);
    EXPECT_EQ(state.paused, c.paused);
    EXPECT_EQ(state.since, c.since);
    EXPECT_EQ(state.reason, c.reason);
  }
}

TEST_F(Pause, AScriptThatCannotRunIsNamed) {
  const std::string shown = script().string();
  // Not executable: both commands say so, with the mode.
  fake_script("echo running\n", fs::perms(0644));
  auto refused = set(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "pause.sh at " + shown + " is not executable (mode 644)");
  // Reading succeeds and carries the problem in `reason`, where setting fails with the same text
  // as its error.
  auto state = read_paused({});
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->available);
  EXPECT_EQ(state->reason, refused.error());

  // A folder of that name is no script.
  fs::remove(script());
  fs::create_directories(script());
  EXPECT_EQ(pause_status(hq).reason, "pause.sh not found at " + shown);
  // The folder has to go before fake_script can write a file under that name.
  fs::remove(script());

  // A silent failure names the verb.
  fake_script("exit 1\n");
  auto failed = set(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "pause.sh pause failed");

  EXPECT_EQ(pause_status(tmp.path() / "nowhere").reason, "HQ root is not a directory: " + (tmp.path() / "nowhere").string());
}

TEST_F(Pause, WithoutAnAnswerTheMarkerDecides) {
  EXPECT_FALSE(hq_paused(hq));
  write_file(marker(), "2026-01-02T03:04:05Z\n");
  // No script was put in place, so no status can be had, and the marker alone makes hq_paused
  // answer yes.
  EXPECT_FALSE(pause_status(hq).available);
  EXPECT_TRUE(hq_paused(hq));
}

TEST_F(Pause, AScriptThatHangsIsStopped) {
  fake_script("sleep 30\necho running\n");
  const auto began = std::chrono::steady_clock::now();
  const core::PauseState state = pause_status(hq);
  // The script would take 30 s and is given up after 5 s. A bound of 15 s leaves room for a slow
  // machine and still shows that nobody waited for the script to end. The steady clock keeps
  // changes of the system time out of the measure.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
  EXPECT_FALSE(state.available);
  ASSERT_TRUE(state.reason);
  EXPECT_NE(state.reason->find("didn't answer in 5 s"), std::string::npos) << *state.reason;
}

TEST_F(Pause, AnHqTheProgramSetUpGetsItsScriptBack) {
  // The seed file and the laid-out machinery make this an HQ that the program set up, unlike the
  // folders in the other cases.
  write_file(hq / "VIVIRO.md", hq::seed_text("VIVIRO.md"));
  ASSERT_TRUE(hq::lay_out_hq_machinery(hq));
  fs::remove(script());
  auto paused = set(true);
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_TRUE(paused->paused);
  EXPECT_TRUE(fs::exists(marker()));
  // A changed script is put back before it runs.
  write_file(script(), "#!/usr/bin/env bash\necho running\n");
  auto state = read_paused({});
  ASSERT_TRUE(state);
  // The changed script could only print "running", so a paused answer proves that the kit's script
  // was back before the run.
  EXPECT_TRUE(state->paused);
}

TEST_F(Pause, OnlyTheSavedHqCanBeNamed) {
  kit_script();
  const fs::path other = tmp.path() / "Other";
  fs::create_directories(other / ".viviro" / "scripts");
  // The other folder gets a working script, so a refusal can't come from a missing one.
  fs::copy_file(script(), other / ".viviro" / "scripts" / "pause.sh");
  // A full path to another folder, a path that climbs out of the HQ with "..", and a relative name
  // are refused alike, and the error repeats the path as it was given.
  for (const std::string& named : {other.string(), hq.string() + "/../Other", std::string("HQ")}) {
    SCOPED_TRACE(named);
    auto refused = call("set_paused", {{"paused", true}, {"hqRoot", named}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), named + " is not the HQ folder in Settings, and only that folder can be used here");
    EXPECT_FALSE(call("read_paused", {{"hqRoot", named}}));
  }
  EXPECT_FALSE(fs::exists(other / ".viviro" / "PAUSED"));

  // The saved folder, named or not, as the page sends it.
  auto named = call("set_paused", {{"paused", true}, {"hqRoot", hq.string() + "/"}});
  ASSERT_TRUE(named) << named.error();
  EXPECT_TRUE(fs::exists(marker()));
  auto answer = call("set_paused", {{"paused", false}});
  ASSERT_TRUE(answer) << answer.error();
  // Values that are absent are sent as null, not left out.
  EXPECT_EQ(*answer, R"({"available":true,"reason":null,"paused":false,"since":null})");
  auto missing = call("set_paused", core::json::Json::object());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("`paused`"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace tamlix::reports

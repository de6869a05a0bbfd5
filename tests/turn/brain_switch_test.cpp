/*
 * Checks what happens to queue rows that stopped on a usage limit when the owner changes brains:
 * switch_brain_requeue sends suitable rows again and notes each in a key file. Every test builds a
 * SwitchHome, writes QUEUE.md, saves settings naming the new brain, then calls go with the
 * previous one. The order matters, because the switch reads the new brain from the saved settings.
 * Results are read from the log, the event's rows, the queue and the key file
 * brain-switch-requeued.txt.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/events.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"
#include "turn/brain_switch.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using core::Brain;
using test::ScopedEnv;
using test::TempDir;
using test::read_all;
using test::write_file;

// Stamps are taken relative to now because the switch weighs a row's age; a fixed date would grow
// too old and stop being sent.
std::string hours_ago(int hours) { return core::utc_stamp(core::unix_now_secs() - hours * 3600); }

// dir comes first because the members after it build their paths from it, and members are set up
// in the order they are declared. TAMLIX_INSTANCE is given no value so that a setting in the
// caller's shell does not reach the test.
struct SwitchHome {
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv path{"PATH", (dir / "bin").string()};
  ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  fs::path data() const { return dir / "data"; }
  fs::path hq() const { return dir / "hq"; }
  fs::path home_dir() const { return dir / "home"; }
  SwitchHome() { fs::create_directories(hq()); }
  // Starts from default settings on each call, so a later call with installed false carries no
  // binaries over from an earlier one. With installed true the three brains point at the same stub
  // file, which is enough to count as installed.
  void settings(const std::string& brain, bool installed = true) const {
    auto s = core::default_settings(home_dir());
    s.hq_root = hq().string();
    s.brain = brain;
    core::normalize(s);
    if (installed) {
      write_file(dir / "bin" / "cli", "#!/bin/sh\n");
      for (const char* b : {"viviro", "codex", "gemini"}) s.providers->binaries[b] = (dir / "bin" / "cli").string();
    }
    ASSERT_TRUE(core::save_settings(data(), s));
  }
  void queue(const std::string& text) const { write_file(hq() / "QUEUE.md", text); }
  // Writes the record of an earlier run. Its text and added stamp are those of the queue row,
  // which ties the two together, and the engine file names the brain that ran it.
  void run(const std::string& id, const std::string& text, const std::string& added, const std::string& engine) const {
    fs::path folder = data() / "drain" / id;
    write_file(folder / "meta.json",
               fmt::format(R"({{"id":"{}","pid":0,"started":1,"hq_root":"{}","text":"{}","model":"m","added":"{}","settled":true}})",
                           id, hq().string(), text, added));
    write_file(folder / "engine", engine + "\n");
  }
  // Runs the switch and answers what it logged and the rows of its event.
  std::pair<std::string, std::vector<std::string>> go(Brain previous) const {
    std::vector<std::string> rows;
    // The listener fills the local rows by reference, so it must be removed before go returns. If
    // no such event is sent, rows stays empty, which is how the tests see that nothing was sent
    // again.
    auto id = core::add_event_listener([&](const std::string& name, const std::string& payload) {
      if (name != "tamlix://brain-switch-sent-again") return;
      auto doc = nlohmann::ordered_json::parse(payload);
      EXPECT_TRUE(doc.contains("to"));
      for (const auto& r : doc["rows"]) rows.push_back(r.get<std::string>());
    });
    ::testing::internal::CaptureStderr();
    switch_brain_requeue(data(), home_dir(), previous);
    std::string log = ::testing::internal::GetCapturedStderr();
    core::remove_event_listener(id);
    return {log, rows};
  }
};

std::string failed_row(const std::string& text, const std::string& added, const std::string& reason,
                       const std::string& extra = "") {
  // extra is placed directly before reason: with nothing between, so a caller must end it with a
  // space, as in "kind:reply ".
  return fmt::format("- [ ] {}  <!-- status:failed added:{} {}reason:{} -->\n", text, added, extra, reason);
}

// The same brain and an endpoint brain end the switch without a word, while a brain that is not
// installed is logged. In none of the three cases may the queue change or the key file appear,
// since a key would mark a row as sent.
TEST(BrainSwitch, NothingWithoutAChangeOrForAnEndpointBrain) {
  SwitchHome h;
  h.queue(failed_row("a", hours_ago(1), "viviro_usage_limit_reached"));
  std::string before = read_all(h.hq() / "QUEUE.md");
  h.settings("viviro");
  EXPECT_EQ(h.go(Brain::viviro).first, "");
  h.settings("remote");
  EXPECT_EQ(h.go(Brain::viviro).first, "");
  h.settings("codex", false);
  auto [log, rows] = h.go(Brain::viviro);
  EXPECT_EQ(log, "TAMLIX_DEBUG brain switch: codex is not installed here; stopped rows left as they are\n");
  EXPECT_EQ(read_all(h.hq() / "QUEUE.md"), before);
  EXPECT_FALSE(fs::exists(h.data() / "brain-switch-requeued.txt"));
}

// Of seven failed rows two qualify. "old" at 49 hours is past the age limit while 47 hours is
// within it, "ran on codex" already failed on the new brain, and replies, routines and network
// errors are left out.
TEST(BrainSwitch, StoppedRowsGoAgainOnceOnTheNewBrain) {
  SwitchHome h;
  std::string recent = hours_ago(47), old = hours_ago(49), codex_run = hours_ago(2), gemini_row = hours_ago(3);
  h.queue(failed_row("recent", recent, "viviro_usage_limit_reached") +
          failed_row("old", old, "viviro_usage_limit_reached") +
          failed_row("ran on codex", codex_run, "usage_limit_reached") +
          failed_row("gemini", gemini_row, "usage_limit_reached:_RESOURCE_EXHAUSTED") +
          failed_row("reply", recent, "usage_limit_reached", "kind:reply ") +
          failed_row("routine", recent, "usage_limit_reached", "routine:daily ") +
          failed_row("network", recent, "network_error"));
  // The row's reason does not say which brain failed; this run does. Without it the row would look
  // like one another brain had stopped.
  h.run("r1", "ran on codex", codex_run, "codex");
  h.settings("codex");
  auto [log, rows] = h.go(Brain::viviro);
  EXPECT_EQ(rows, (std::vector<std::string>{"recent", "gemini"}));
  EXPECT_NE(log.find("TAMLIX_DEBUG SENT AGAIN on codex (his brain switch; it stopped when its brain ran out of usage; "
                     "Queued again. This HQ has no drainer to pick it up; ask Dovrin for it in the chat.): recent\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("TAMLIX_DEBUG brain switch: viviro -> codex: 2 stopped row(s) sent again\n"), std::string::npos) << log;
  // Each key is the row's added stamp, a bar and its text, written in queue order.
  EXPECT_EQ(read_all(h.data() / "brain-switch-requeued.txt"), recent + "|recent\n" + gemini_row + "|gemini\n");
  std::string queue = read_all(h.hq() / "QUEUE.md");
  EXPECT_NE(queue.find("- [ ] old  <!-- status:failed"), std::string::npos);
  EXPECT_NE(queue.find("- [ ] ran on codex  <!-- status:failed"), std::string::npos);

  // Failed again and switched back and forth: never sent a second time.
  h.queue(failed_row("recent", recent, "viviro_usage_limit_reached"));
  h.settings("viviro");
  auto again = h.go(Brain::codex);
  EXPECT_TRUE(again.second.empty());
  EXPECT_NE(again.first.find("codex -> viviro: 0 stopped row(s) sent again"), std::string::npos);
}

// With no run on record the brain is read from the reason: RESOURCE_EXHAUSTED stands for gemini.
// Switching to gemini therefore leaves the row alone, and switching away from gemini sends it. The
// first pass must leave no key behind, or the second would skip the row.
TEST(BrainSwitch, TheReasonNamesTheBrainWithoutARun) {
  SwitchHome h;
  std::string added = hours_ago(1);
  h.queue(failed_row("g", added, "usage_limit_reached_RESOURCE_EXHAUSTED"));
  h.settings("gemini");
  EXPECT_TRUE(h.go(Brain::viviro).second.empty());
  h.settings("viviro");
  EXPECT_EQ(h.go(Brain::gemini).second, std::vector<std::string>{"g"});
}

// The file starts full with old|0 to old|299. The new key makes 301, so the oldest, old|0, is
// dropped and the file begins with old|1.
TEST(BrainSwitch, TheKeyFileKeepsTheLast300) {
  SwitchHome h;
  std::string keys;
  for (int i = 0; i < 300; ++i) keys += fmt::format("old|{}\n", i);
  write_file(h.data() / "brain-switch-requeued.txt", keys);
  h.queue(failed_row("new", hours_ago(1), "usage_limit_reached"));
  h.settings("codex");
  EXPECT_EQ(h.go(Brain::viviro).second, std::vector<std::string>{"new"});
  std::string text = read_all(h.data() / "brain-switch-requeued.txt");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 300);
  EXPECT_TRUE(text.starts_with("old|1\n"));
  EXPECT_TRUE(text.ends_with("|new\n"));
}

TEST(BrainSwitch, ARefusedRowIsLoggedAndRemembered) {
  SwitchHome h;
  std::string a = hours_ago(1), b = hours_ago(2);
  h.queue(failed_row("first", a, "usage_limit_reached") + failed_row("second", b, "usage_limit_reached"));
  // A queue.sh that refuses the first row and moves the second.
  fs::path script = h.hq() / ".viviro" / "scripts" / "queue.sh";
  // The fourth argument carries the row's added stamp, so matching on it refuses just the first
  // row. The two stamps lie an hour apart and cannot be confused. The reply text decides the
  // outcome: "1 item(s) -> queued" counts as moved, and other text ends up in the log.
  write_file(script, "case \"$4\" in *" + a + "*) echo 'no match';; *) echo '1 item(s) -> queued';; esac\n");
  fs::permissions(script, fs::perms::owner_all);
  h.settings("codex");
  auto [log, rows] = h.go(Brain::viviro);
  EXPECT_EQ(rows, std::vector<std::string>{"second"});
  EXPECT_NE(log.find("TAMLIX_DEBUG could not send again on codex (queue.sh did not move it: no match): first\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("1 stopped row(s) sent again"), std::string::npos);
  // The refused row has its key written too, so the file holds both rows although one was sent.
  EXPECT_EQ(read_all(h.data() / "brain-switch-requeued.txt"), a + "|first\n" + b + "|second\n");
}

}  // namespace
}  // namespace tamlix::turn

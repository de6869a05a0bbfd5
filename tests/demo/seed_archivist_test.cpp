// Handing the ticked folders to the memory script: the offer check first,
// then one real script run per folder, each outcome on its own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/blocking_work.hpp"
#include "core/script_run.hpp"
#include "demo/history_import.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::demo;
using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {

// A stand-in for memory.sh: what it prints depends on the folder's name.
constexpr const char* kScript = R"(#!/bin/bash
[ "$1 $2 $4" = "import-history --folder --json" ] || { echo "bad args: $*" >&2; exit 9; }
echo "$3" >> "$(dirname "$0")/calls"
case "$3" in
  */counted) echo '{"added": 3, "sessions_read": 2, "refused_folders": []}' ;;
  */refused) echo '{"added": 1, "refused_folders": [{"folder": "x", "why": "not a folder under home"}]}' ;;
  */refused-bare) echo '{"refused_folders": [7]}' ;;
  */silent) ;;
  */failing) exit 2 ;;
  */noisy) echo "  memory is off   in this HQ  " ;;
  */listed) echo '[1, 2]' ;;
  */crashing) echo "it broke" >&2; exit 1 ;;
esac
)";

// Runs `seed_archivist` with its steps replaced, while the script itself still runs as a real
// process. The steps hold `this`, so a `Seed` has to stay where it was built and must not be
// copied or moved.
struct Seed {
  IsolatedHome iso;
  fs::path script = iso.tmp.path() / "memory.sh";
  bool memory_on = true;
  SeedSteps steps;
  Seed() {
    write_file(script, kScript);
    fs::permissions(script, fs::perms::owner_all);
    // Reads the member at the time of the call, so a test can switch memory on or off after
    // construction.
    steps.memory_is_on = [this](const fs::path&, const fs::path&) { return memory_on; };
    steps.locate_script = [this](const fs::path&) -> Result<fs::path> { return script; };
    // The limit arrives in milliseconds and is cut to whole seconds, so 1500 ms becomes 1.
    steps.run_script = [](const fs::path& s, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit) -> Result<core::ScriptOutput> {
      core::Command c;
      c.program = "/bin/bash";
      // Bash gets the script's path first, then the arguments. Inside the script the folder is
      // therefore `$3`, between the two fixed words and `--json`.
      c.args = {s.string()};
      c.args.insert(c.args.end(), args.begin(), args.end());
      return core::run_script_with_timeout(c, "memory.sh", static_cast<std::uint64_t>(limit.count() / 1000));
    };
    // Squeezes each run of spaces to one and cuts at `n` bytes, adding an ellipsis only if
    // something was cut. The noisy case's text keeps one space at its edges here, while its
    // expected message has none, so that trimming isn't done by this step.
    steps.clip = [](std::string_view text, std::size_t n) {
      std::string out;
      for (char ch : text) {
        if (ch == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(ch);
      }
      return out.size() > n ? out.substr(0, n) + "\u2026" : out;
    };
  }
  // Makes the scan offer exactly these folders.
  void offer(const std::vector<std::string>& folders) {
    core::BlockingWorkHooks h;
    h.viviro_sessions_dir = [](const fs::path& home, const std::string& hq, const fs::path& data) {
      return core::HistoryRoots{home, hq, data, {}, {}};
    };
    // Captures `folders` by reference, which holds because the scan job below uses the hook before
    // `offer` returns.
    h.import_history = [&](const core::HistoryRoots&, const std::string&) {
      core::HistoryScan scan;
      // The folder is left unregistered, since registered folders are found but not offered.
      for (const auto& f : folders) scan.candidates.push_back({f, "", {"codex"}, 1, std::nullopt, false, false});
      return scan;
    };
    ASSERT_TRUE(core::history_scan_job("", iso.tmp.path(), iso.data, h));
  }
  // The script creates the `calls` file on its first run, so a missing file means that it never
  // ran.
  std::string calls() const {
    std::error_code ec;
    return fs::exists(iso.tmp.path() / "calls", ec) ? read_all(iso.tmp.path() / "calls") : "";
  }
};

}  // namespace

TEST(SeedArchivist, RefusesBeforeAnythingRuns) {
  Seed s;
  s.offer({"/w/counted"});
  s.memory_on = false;
  // The list is empty too, yet the memory message comes back, so that check is made before the one
  // for ticked folders.
  auto off = seed_archivist({}, s.steps);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "memory is off, or its notice isn't acknowledged yet");
  s.memory_on = true;
  auto none = seed_archivist({}, s.steps);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no folder ticked");
  // One folder that wasn't offered refuses the whole request, and the empty call log below shows
  // that the good one wasn't run either.
  auto stranger = seed_archivist({"/w/counted", "/w/other"}, s.steps);
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error(), "/w/other was not on the list this step offered; look again");
  EXPECT_EQ(s.calls(), "");
  // A later scan that no longer offers it refuses it too.
  s.offer({});
  EXPECT_FALSE(seed_archivist({"/w/counted"}, s.steps));
}

TEST(SeedArchivist, EachFolderGetsItsOwnOutcome) {
  Seed s;
  struct Case {
    std::string folder;
    bool ok;
    std::uint64_t added, sessions;
    std::optional<std::string> error;
  };
  // Exit status alone doesn't decide the outcome. A refusal fails the folder but keeps its count
  // of 1, plain text on a zero exit becomes the error, and a JSON array passes with zero counts. A
  // refusal entry that isn't an object gives the bare word "refused".
  const std::vector<Case> cases = {
      {"/w/counted", true, 3, 2, std::nullopt},
      {"/w/refused", false, 1, 0, "the archivist refused it: not a folder under home"},
      {"/w/refused-bare", false, 0, 0, "the archivist refused it: refused"},
      {"/w/silent", false, 0, 0, "memory.sh import-history printed nothing"},
      {"/w/failing", false, 0, 0, "memory.sh import-history exited non-zero"},
      {"/w/noisy", false, 0, 0, "memory is off in this HQ"},
      {"/w/listed", true, 0, 0, std::nullopt},
      {"/w/crashing", false, 0, 0, "it broke"},
  };
  std::vector<std::string> folders;
  for (const auto& c : cases) folders.push_back(c.folder);
  s.offer(folders);
  folders.push_back("/w/counted/");  // the same folder again: one run
  // Nine folders go in and eight outcomes come back, in the order given, because the trailing
  // slash doesn't make a different folder.
  auto outcomes = seed_archivist(folders, s.steps);
  ASSERT_TRUE(outcomes) << outcomes.error();
  ASSERT_EQ(outcomes->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& o = (*outcomes)[i];
    EXPECT_EQ(o.folder, cases[i].folder);
    EXPECT_EQ(o.ok, cases[i].ok) << o.folder;
    EXPECT_EQ(o.added, cases[i].added) << o.folder;
    EXPECT_EQ(o.sessions, cases[i].sessions) << o.folder;
    EXPECT_EQ(o.error, cases[i].error) << o.folder;
  }
  EXPECT_EQ(times_in(s.calls(), "/w/counted\n"), 1u);
  // A successful outcome is written without an `error` key at all, not with a null one.
  EXPECT_EQ(std::string(core::json::write_compact((*outcomes)[0])), R"({"folder":"/w/counted","ok":true,"added":3,"sessions":2})");
}

TEST(SeedArchivist, AScriptThatCannotBeFoundFailsEveryFolderAndRunsNothing) {
  Seed s;
  s.offer({"/w/counted", "/w/listed"});
  // Replaces the constructor's step after the offer, so the folders pass the offer check and the
  // failure comes from finding the script.
  s.steps.locate_script = [](const fs::path&) -> Result<fs::path> { return core::fail("memory.sh not found at /x"); };
  auto outcomes = seed_archivist({"/w/counted", "/w/listed"}, s.steps);
  // The call as a whole still succeeds; the failure is reported on each folder, as with a script
  // that fails when run.
  ASSERT_TRUE(outcomes);
  ASSERT_EQ(outcomes->size(), 2u);
  for (const auto& o : *outcomes) {
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "memory.sh not found at /x");
  }
  EXPECT_EQ(s.calls(), "");
}

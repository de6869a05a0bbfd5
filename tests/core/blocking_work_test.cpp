/*
 * Checks the blocking jobs by handing them fake hooks, so that no real script, installer or home
 * folder is involved. The fakes record what each job asked for and return prepared answers, and
 * the tests compare the two. Pausing and the design set-up leave their traces in local recorders,
 * while the history scan also leaves a set of offered folders behind that is read back through
 * is_offered_folder. The last test pins the JSON text of two result types.
 */
#include "support/json_text.hpp"
#include "core/blocking_work.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

using namespace tamlix::core;
using tamlix::test::TempDir;
using tamlix::test::write_all;

namespace {

// The pause steps as HQ's kit behaves: a script that may be missing or fail,
// and a status read that reports the marker file.
struct FakePause {
  // Filled only once the script path is accepted, and before script_fails is looked at, so a run
  // that fails still leaves its verb here.
  std::vector<std::string> verbs;
  int status_reads = 0;
  std::string restore_note;  // non-empty: the script could not be put back
  bool script_fails = false;
  bool paused_after = true;

  // The lambdas capture this, so the FakePause must outlive the hooks it returns and must not be
  // moved while they are in use.
  BlockingWorkHooks hooks() {
    BlockingWorkHooks h;
    h.restore_standard_script = [this](const std::string& hq, const std::string& name) {
      std::string path = hq + "/.viviro/scripts/" + name;
      return restore_note.empty() ? path : path + " (not run: " + restore_note + ")";
    };
    h.run_pause_sh = [this](const std::string& script, const std::string& verb) -> Result<std::string> {
      // The restore hook reports trouble only through the text of the path. With a note set,
      // "/hq/.viviro/scripts/pause.sh" gains " (not run: ...)", and this search turns that suffix
      // into an error.
      if (script.find(" (not run: ") != std::string::npos) return fail("pause.sh not found at " + script);
      verbs.push_back(verb);
      if (script_fails) return fail("pause.sh " + verb + " failed");
      return std::string();
    };
    h.pause_status = [this](const std::string&) {
      ++status_reads;
      return PauseState{true, std::nullopt, paused_after, paused_after ? std::optional<std::string>("2026-05-01") : std::nullopt};
    };
    return h;
  }
};

}  // namespace

TEST(BlockingWork, PausingRunsTheVerbAndAnswersTheStateReadAfterwards) {
  // In the second case the job resumes but the status read still says paused. The answer must
  // follow the read, so state_after is kept apart from the requested value.
  struct Case {
    bool paused;
    const char* verb;
    bool state_after;
  } cases[] = {{true, "pause", true}, {false, "resume", true}, {false, "resume", false}};
  for (const auto& c : cases) {
    FakePause fake;
    fake.paused_after = c.state_after;
    auto state = pause_job("/hq", c.paused, fake.hooks());
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(fake.verbs, std::vector<std::string>{c.verb});
    EXPECT_EQ(state->paused, c.state_after);
    EXPECT_EQ(fake.status_reads, 1);
  }
}

TEST(BlockingWork, AFailedPauseIsTheErrorAndTheStateIsNotRead) {
  FakePause unrestorable;
  unrestorable.restore_note = "the standard script could not be put back";
  auto missing = pause_job("/hq", true, unrestorable.hooks());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "pause.sh not found at /hq/.viviro/scripts/pause.sh (not run: the standard script could not be put back)");
  // A status read after a failed run could pass the old state off as the result, so the count has
  // to stay at zero.
  EXPECT_EQ(unrestorable.status_reads, 0);

  FakePause failing;
  failing.script_fails = true;
  auto failed = pause_job("/hq", true, failing.hooks());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "pause.sh pause failed");
  EXPECT_EQ(failing.status_reads, 0);

  // With no hooks set at all, the job has to answer with an error.
  EXPECT_FALSE(pause_job("/hq", true, {}));
}

TEST(BlockingWork, TheDesignAnswerIsRecordedWhateverTheSetUpReported) {
  for (bool ok : {true, false}) {
    std::vector<std::string> recorded;
    BlockingWorkHooks h;
    h.setup_design_tools = [ok](const DesignRequest& r) {
      // The request's text is echoed as the second line, which shows in the JSON below that the
      // request reached this hook unchanged.
      return DesignDone{ok, {"Unity MCP server fetched", r.text}, ok ? std::vector<std::string>{} : std::vector<std::string>{"project"}};
    };
    h.write_design_mcp_state = [&](const DesignRequest& r, std::string_view answer) {
      recorded.push_back(std::string(json::word_of(r.tool)) + "=" + std::string(answer));
    };
    auto done = design_bridge_job(DesignRequest{"/data", "/home/o", "/hq", DesignTool::unity, "make a level"}, h);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->ok, ok);
    // Comparing the whole vector also proves one record per job: "installed" when the set-up went
    // well, "tried" when it did not.
    EXPECT_EQ(recorded, std::vector<std::string>{ok ? "unity=installed" : "unity=tried"});
    if (!ok) {
      EXPECT_EQ(tamlix::test::compact(*done),
                R"({"ok":false,"lines":["Unity MCP server fetched","make a level"],"still":["project"]})");
    }
  }
}

namespace {

HistoryCandidate candidate(std::string path, bool registered) {
  HistoryCandidate c;
  c.path = std::move(path);
  c.registered = registered;
  return c;
}

}  // namespace

TEST(BlockingWork, TheScanOffersTheUnregisteredFoldersOnce) {
  TempDir dir;
  std::filesystem::create_directories(dir / "hq" / "Teams");
  write_all(dir / "hq" / "Teams" / "REGISTRY.md", "| Path |\n| ~/code/shop |\n");
  std::string registry_seen;
  HistoryRoots roots_seen;
  std::vector<HistoryCandidate> found;
  BlockingWorkHooks h;
  h.viviro_sessions_dir = [](const std::filesystem::path& home, const std::string& hq, const std::filesystem::path& data) {
    return HistoryRoots{home, hq, data, home / ".viviro" / "projects", home / ".codex" / "sessions"};
  };
  h.import_history = [&](const HistoryRoots& roots, const std::string& registry) {
    roots_seen = roots;
    registry_seen = registry;
    HistoryScan scan;
    // found is captured by reference, so assigning it before a job decides what that scan returns.
    scan.candidates = found;
    return scan;
  };

  // The game folder is listed twice on purpose. The scan hands back all three entries, duplicates
  // included, and only the unregistered path becomes an offered folder.
  found = {candidate("/home/o/code/shop", true), candidate("/home/o/code/game", false),
           candidate("/home/o/code/game", false)};
  auto scan = history_scan_job((dir / "hq").string(), "/home/o", "/data", h);
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ(scan->candidates.size(), 3u);
  EXPECT_EQ(registry_seen, "| Path |\n| ~/code/shop |\n");
  EXPECT_EQ(roots_seen.codex_sessions, "/home/o/.codex/sessions");
  EXPECT_TRUE(is_offered_folder("/home/o/code/game"));
  EXPECT_FALSE(is_offered_folder("/home/o/code/shop"));

  // Everything registered, and no registry file: all come back, none is offered.
  std::filesystem::remove(dir / "hq" / "Teams" / "REGISTRY.md");
  // The second scan must replace the offered set, not add to it: game was offered by the first
  // scan and has to be gone after this one.
  found = {candidate("/home/o/code/shop", true)};
  scan = history_scan_job((dir / "hq").string(), "/home/o", "/data", h);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->candidates.size(), 1u);
  // A missing registry file reaches the import hook as empty text, and the scan still succeeds.
  // The variable held the table from the first scan, so this also shows that the hook ran again.
  EXPECT_EQ(registry_seen, "");
  EXPECT_FALSE(is_offered_folder("/home/o/code/game"));
  EXPECT_FALSE(is_offered_folder("/home/o/code/shop"));
}

TEST(BlockingWork, ACandidateWritesItsUnknownLastUseAsNull) {
  // The values are given by position, so a change in the order of the struct's members shows up
  // here.
  HistoryCandidate c{"/home/o/code/shop", "shop", {"viviro", "codex"}, 3, std::nullopt, true, false};
  EXPECT_EQ(tamlix::test::compact(c),
            R"({"path":"/home/o/code/shop","name":"shop","tools":["viviro","codex"],"sessions":3,"lastUsed":null,"isGit":true,"registered":false})");
  EXPECT_EQ(tamlix::test::compact(PauseState{}), R"({"available":false,"reason":null,"paused":false,"since":null})");
}

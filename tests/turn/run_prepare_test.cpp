/*
 * Drives start_brain_run end to end against a fake brain program that records the arguments,
 * environment, stdin and working directory it receives, then checks the run folder, the stored run
 * record and the tool server's token lists. PrepPlace supplies a throwaway home and a filled-in
 * request. A test alters the request or the server, starts the run, reaps the process and only
 * then reads what was recorded, since the child writes it in its own time. The remaining tests
 * take the credential holder, the notes, the cancel mark and the token cap directly, without
 * starting a process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "fake_brain.hpp"
#include "guards/backstop.hpp"
#include "support/test_support.hpp"
#include "turn/run_prepare.hpp"
#include "turn/run_settings.hpp"

namespace tamlix::turn {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Fields are initialised in declaration order, so tmp has to come before the paths built from it,
// and the paths before the environment overrides that read them. Destruction runs in reverse, so
// the overrides end before the folder they point into.
struct PrepPlace {
  test::TempDir tmp;
  fs::path home = tmp / "home";
  fs::path hq = tmp / "home/HQ";
  fs::path data = tmp / "home/.local/share/com.tamlix.app";
  fs::path record = tmp / "record";
  fs::path brain;
  test::ScopedEnv home_env{"HOME", home.string()};
  test::ScopedEnv xdg_env{"XDG_DATA_HOME", (tmp / "home/.local/share").string()};
  // Given no value, so that a policy file named in the shell running the tests does not reach
  // them.
  test::ScopedEnv policy_env{"TAMLIX_POLICY_FILE", std::nullopt};
  // The stand-in's record stays its own inside a sandbox whose /tmp is its own.
  test::ScopedEnv record_env{"FAKE_BRAIN_RECORD", record.string()};
  // Requests carry plain pointers to server and stopped. The place therefore has to outlive every
  // run started from it, including a StartedRun that removes its tokens from server when it is let
  // go.
  browser_tools::ToolServerState server;
  std::atomic<std::uint64_t> stopped{0};

  // Leaves the record folder absent, which lets later tests take its absence as proof that no
  // process ran. Only the port is set here; a test that wants the tool server running sets
  // server.up itself.
  PrepPlace() {
    fs::create_directories(hq);
    fs::create_directories(data);
    test::write_file(tmp / "system.md", "You are Dovrin.");
    brain = test_brain::write_fake_brain(tmp.path(), record);
    server.port = 4321;
  }

  // The run id follows from the turn: turn 5 gives "run-5", whose files are then found under
  // data/runs/run-5. The prompt in the meta ("hello") differs from prompt_text ("hello brain") so
  // that a test can tell which of them reached the brain's stdin.
  RunStartRequest request(core::Brain brain_index, std::uint64_t turn) {
    core::RunMeta meta;
    meta.run_id = fmt::format("run-{}", turn);
    meta.turn_id = turn;
    meta.prompt = "hello";
    meta.brain = std::string(core::brain_name(brain_index));
    RunStartRequest req;
    req.turn_id = turn;
    req.program = brain;
    req.system_prompt_file = tmp / "system.md";
    req.hq = hq;
    req.data = data;
    req.home = home;
    req.meta = meta;
    req.prompt_text = "hello brain";
    req.model = "opus";
    req.browser_wanted = true;
    req.brain = brain_index;
    req.policy = guards::policy_defaults();
    req.tool_server = &server;
    req.stopped_turn = &stopped;
    req.executable = brain;  // the adapter mode's stand-in
    return req;
  }

  // Reads the file afresh on each call, so a test that starts several runs in one place has to
  // call this after reaping each run and before starting the next.
  std::vector<std::string> args() const { return test_brain::nul_split(test::read_all(record / "args")); }
  std::vector<std::string> env() const { return test_brain::nul_split(test::read_all(record / "env")); }
};

bool has(const std::vector<std::string>& list, std::string_view a) { return std::ranges::find(list, a) != list.end(); }

// Looks at the first occurrence only and returns an empty string both when the option is absent
// and when it is the last argument. Use has() to test for presence.
std::string value_after(const std::vector<std::string>& args, std::string_view option) {
  const auto it = std::ranges::find(args, option);
  return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
}

TEST(StartBrainRun, ViviroRunWithTheToolServerUpGetsItsConfigTokenAndHook) {
  PrepPlace place;
  place.server.up = true;
  // The cache stamps outlive a single run, so one left by an earlier test in this process could
  // make the cache count as warm. Clearing them is what makes the "1h" expected below dependable.
  forget_prompt_cache_stamps();
  auto started = start_brain_run(place.request(core::Brain::viviro, 5));
  ASSERT_TRUE(started) << started.error().detail;
  // A process that has been reaped can no longer be asked for its session, so the session is noted
  // as part of the reaping.
  const test_brain::Ended ended = test_brain::reap_noting_session(started->pid);
  ASSERT_EQ(ended.status, 0);

  const fs::path run = place.data / "runs/run-5";
  EXPECT_EQ(started->run_folder, run);
  const fs::path config = run / "browser-mcp.json";
  ASSERT_EQ(started->mcp_config, config);
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  // The config holds bearer tokens in plain text, so only the owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const Json servers = Json::parse(test::read_all(config))["mcpServers"];
  ASSERT_EQ(place.server.tokens.size(), 1u);
  EXPECT_EQ(servers["tamlix_browser"]["url"], "http://127.0.0.1:4321/mcp");
  EXPECT_EQ(servers["tamlix_browser"]["headers"]["Authorization"], "Bearer " + place.server.tokens[0].token);
  EXPECT_EQ(servers["tamlix_gate"]["url"], "http://127.0.0.1:4321/gate?turn=5");
  // The gate's token is the run's own, bound to its turn, not the browser's.
  ASSERT_EQ(place.server.gate_tokens.size(), 1u);
  EXPECT_EQ(place.server.gate_tokens[0].turn, 5u);
  EXPECT_EQ(place.server.gate_tokens[0].token.size(), 64u);
  EXPECT_NE(place.server.gate_tokens[0].token, place.server.tokens[0].token);
  EXPECT_EQ(servers["tamlix_gate"]["headers"]["Authorization"], "Bearer " + place.server.gate_tokens[0].token);
  EXPECT_FALSE(servers.contains("tessmoor"));

  const Json settings = Json::parse(test::read_all(run / "hq-grants.json"));
  // This HQ has no settings of its own, so the app's browser grant comes first in the list.
  EXPECT_EQ(settings["permissions"]["allow"][0], "mcp__tamlix_browser");
  EXPECT_EQ(settings["promptCacheTtl"], "1h");
  EXPECT_TRUE(settings_have_guard_hook(run / "hq-grants.json"));

  const auto args = place.args();
  EXPECT_EQ(value_after(args, "--mcp-config"), config.string());
  EXPECT_EQ(value_after(args, "--settings"), (run / "hq-grants.json").string());
  EXPECT_TRUE(has(args, "--strict-mcp-config"));
  EXPECT_EQ(test::read_all(place.record / "stdin"), "hello brain");
  EXPECT_EQ(test_brain::trimmed(test::read_all(place.record / "cwd")), place.hq.string());
  // A session id equal to the process id means that the started process leads its own session
  // instead of staying in the test's.
  EXPECT_EQ(ended.session, started->pid);
  // Inside its sandbox the brain's session is the sandbox's own, led by its
  // first process; under the fallback it is the started process's.
  EXPECT_EQ(test_brain::trimmed(test::read_all(place.record / "sid")),
            guards::backstop_unavailable() ? std::to_string(started->pid) : std::string("1"));
  // Read back from disk because the process id exists only after the start: the record must have
  // been brought up to date by then.
  const auto stored = core::read_run_meta(place.data, "run-5");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->pid, static_cast<std::uint32_t>(started->pid));
}

// Tokens live exactly as long as the StartedRun that holds them. With turn 4's token added
// beforehand, turn 5's run makes two browser tokens and one gate token; letting it go leaves one
// and none.
TEST(StartBrainRun, AStartedRunHoldsTheTurnsTokensUntilItIsLetGo) {
  PrepPlace place;
  place.server.up = true;
  browser_tools::add_turn_token(place.server, 4, "another turn's");
  std::optional<StartedRun> held;
  {
    auto started = start_brain_run(place.request(core::Brain::viviro, 5));
    ASSERT_TRUE(started) << started.error().detail;
    ASSERT_EQ(test_brain::reap(started->pid), 0);
    // Moves the run out so that the end of this scope destroys only the emptied original. If that
    // original still owned the turn, its destructor would withdraw the tokens of a run that is
    // still held.
    held = std::move(*started);
  }
  // The moved-from run gave nothing back: its holder now is `held`.
  EXPECT_EQ(place.server.tokens.size(), 2u);
  EXPECT_EQ(place.server.gate_tokens.size(), 1u);
  held.reset();
  ASSERT_EQ(place.server.tokens.size(), 1u);
  EXPECT_EQ(place.server.tokens[0].turn, 4u);
  EXPECT_TRUE(place.server.gate_tokens.empty());
}

TEST(RunGrants, OneHolderGrantsAndTakesBackOnlyItsTurnsCredentials) {
  browser_tools::ToolServerState server;
  struct Case {
    bool browser;
    std::size_t browser_tokens;
  };
  // Turn six's gate token is a bystander in both passes: it has to survive everything turn five's
  // holder does. A gate token is granted either way, a browser token only when asked for.
  for (const Case c : {Case{false, 0}, Case{true, 1}}) {
    browser_tools::add_gate_token(server, 6, "turn six's gate");
    {
      RunGrants grants(server, 5);
      ASSERT_TRUE(grants.grant(c.browser));
      EXPECT_EQ(grants.gate_token().size(), 64u);
      EXPECT_EQ(grants.browser_token().has_value(), c.browser);
      EXPECT_EQ(server.tokens.size(), c.browser_tokens);
      // Turn six's token plus the one just granted to turn five.
      EXPECT_EQ(server.gate_tokens.size(), 2u);
      RunGrants taken = std::move(grants);
      RunGrants nothing;
      EXPECT_FALSE(nothing.grant(true)) << "a holder of no turn grants nothing";
      // Assigning over a holder has to release what it held before. Here that is nothing, since
      // taken now owns turn five, so the count stays at two until the scope ends and taken gives
      // its tokens back.
      grants = std::move(nothing);  // the moved-from holder takes nothing back
      EXPECT_EQ(server.gate_tokens.size(), 2u);
    }
    EXPECT_TRUE(server.tokens.empty()) << c.browser;
    ASSERT_EQ(server.gate_tokens.size(), 1u) << c.browser;
    EXPECT_EQ(server.gate_tokens[0].turn, 6u);
    // Empties the gate list again, so that the second pass starts from the same state as the
    // first.
    browser_tools::revoke_turn_tokens(server, 6);
  }
}

// server.up is left unset, so no MCP config is written and no option names one. The hook lives in
// the settings file instead and does not depend on the server.
TEST(StartBrainRun, WithoutTheToolServerTheRunStillCarriesTheGuardHook) {
  PrepPlace place;
  auto started = start_brain_run(place.request(core::Brain::viviro, 6));
  ASSERT_TRUE(started) << started.error().detail;
  ASSERT_EQ(test_brain::reap(started->pid), 0);
  const fs::path run = place.data / "runs/run-6";
  EXPECT_FALSE(fs::exists(run / "browser-mcp.json"));
  EXPECT_TRUE(settings_have_guard_hook(run / "hq-grants.json"));
  EXPECT_FALSE(has(place.args(), "--mcp-config"));
  EXPECT_TRUE(has(place.args(), "--disable-slash-commands"));
}

TEST(StartBrainRun, WithoutItsOwnExecutableAViviroRunIsRefused) {
  PrepPlace place;
  RunStartRequest req = place.request(core::Brain::viviro, 7);
  // The hook's command line is built from this path. Without it a viviro run has no guard, so it
  // is refused before any process starts, as the absent record shows.
  req.executable.reset();
  auto started = start_brain_run(std::move(req));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().outcome, Outcome::died);
  EXPECT_EQ(started.error().detail,
            "could not start " + place.brain.string() + ": its guard hook could not be put in place");
  EXPECT_FALSE(fs::exists(place.record));
}

TEST(StartBrainRun, UnwritableSettingsRefuseAViviroRunButNotAnAdapterRun) {
  PrepPlace place;
  // A folder with something in it stands where the settings file belongs, so the file can be
  // neither written nor renamed into place.
  fs::create_directories(place.data / "runs/run-14/hq-grants.json/in-the-way");
  auto viviro = start_brain_run(place.request(core::Brain::viviro, 14));
  ASSERT_FALSE(viviro);
  EXPECT_TRUE(viviro.error().detail.ends_with(": its guard hook could not be put in place")) << viviro.error().detail;
  EXPECT_FALSE(fs::exists(place.record));

  fs::create_directories(place.data / "runs/run-15/hq-grants.json/in-the-way");
  auto codex = start_brain_run(place.request(core::Brain::codex, 15));
  ASSERT_TRUE(codex) << codex.error().detail;
  EXPECT_EQ(test_brain::reap(codex->pid), 0);
  // An adapter run's settings never carry the hook, so losing them does not refuse the start; the
  // run goes ahead and reports that it has no settings file.
  EXPECT_EQ(codex->settings, std::nullopt);
}

TEST(StartBrainRun, ReportTurnGetsTheGateButNoBrowserOrToken) {
  PrepPlace place;
  place.server.up = true;
  RunStartRequest req = place.request(core::Brain::viviro, 8);
  // With no browser wanted the MCP config is still written, because the gate needs its entry
  // there. Only the browser entry and the browser token are left out.
  req.browser_wanted = false;
  req.meta.signin = true;
  auto started = start_brain_run(std::move(req));
  ASSERT_TRUE(started) << started.error().detail;
  test_brain::reap(started->pid);
  const Json servers = Json::parse(test::read_all(place.data / "runs/run-8/browser-mcp.json"))["mcpServers"];
  EXPECT_TRUE(servers.contains("tamlix_gate"));
  EXPECT_FALSE(servers.contains("tamlix_browser"));
  EXPECT_FALSE(servers.contains("tessmoor"));
  EXPECT_TRUE(place.server.tokens.empty());
}

TEST(StartBrainRun, StopBeforeTheStartCancelsWithoutAProcessAndWithdrawsTokens) {
  PrepPlace place;
  place.server.up = true;
  // The stop is matched by turn number: 9 is the turn requested below. The start must then end as
  // cancelled, not died, mark the stored record, and leave both token lists empty.
  place.stopped = 9;
  auto started = start_brain_run(place.request(core::Brain::viviro, 9));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().outcome, Outcome::cancelled);
  EXPECT_EQ(started.error().detail, "stopped before her run started");
  EXPECT_FALSE(fs::exists(place.record));
  const auto stored = core::read_run_meta(place.data, "run-9");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->cancelled);
  EXPECT_EQ(stored->cancelled_by, "unknown");
  EXPECT_TRUE(place.server.tokens.empty());
  EXPECT_TRUE(place.server.gate_tokens.empty());
}

TEST(StartBrainRun, AFailedStartDiesWithTheProgramAndReason) {
  PrepPlace place;
  RunStartRequest req = place.request(core::Brain::viviro, 10);
  // Only the program is missing; the executable is still set, so the hook can be put in place and
  // the failure comes from the start itself. The test checks the detail up to the colon and leaves
  // the reason after it open.
  req.program = place.tmp / "no-such-brain";
  auto started = start_brain_run(std::move(req));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().outcome, Outcome::died);
  EXPECT_TRUE(started.error().detail.starts_with("could not start " + (place.tmp / "no-such-brain").string() + ": "))
      << started.error().detail;
}

// Three runs share one place, and each block reads the recorded arguments before the next run
// replaces them.
TEST(StartBrainRun, AdapterRunsOfTheOtherBrains) {
  PrepPlace place;
  {
    RunStartRequest req = place.request(core::Brain::gemini, 11);
    req.policy.source = "/etc/tamlix/policy.json";
    auto started = start_brain_run(std::move(req));
    ASSERT_TRUE(started) << started.error().detail;
    ASSERT_EQ(test_brain::reap(started->pid), 0);
    const auto args = place.args();
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
              (std::vector<std::string>{"--brain-adapter", "gemini", "--cwd", place.hq.string()}));
    EXPECT_EQ(value_after(args, "--sandbox"), "1");
    EXPECT_EQ(value_after(args, "--run"), (place.data / "runs/run-11").string());
    EXPECT_EQ(core::env_value_in(place.env(), "HQ_ENGINE"), "agy");
  }
  {
    RunStartRequest req = place.request(core::Brain::local, 12);
    auto started = start_brain_run(std::move(req));
    ASSERT_TRUE(started) << started.error().detail;
    ASSERT_EQ(test_brain::reap(started->pid), 0);
    const auto args = place.args();
    // The adapter's name is not always the brain's name: local runs go through the "openai"
    // adapter, while gemini above keeps its own.
    EXPECT_EQ(value_after(args, "--brain-adapter"), "openai");
    EXPECT_EQ(value_after(args, "--tools"), "1");
    EXPECT_EQ(value_after(args, "--grants"), (place.data / "runs/run-12/hq-grants.json").string());
    EXPECT_FALSE(settings_have_guard_hook(place.data / "runs/run-12/hq-grants.json"));
  }
  {
    fs::create_directories(place.home / "Documents");
    RunStartRequest req = place.request(core::Brain::codex, 13);
    // The home folder itself is asked for, but it is passed on as its entries: Documents and HQ
    // are expected. The .local folder also exists there and is not in the list, nor is home as a
    // whole.
    req.outside_folders = {place.home};
    // A value inherited from the parent's environment must give way to the run's own, which is the
    // run id, a colon and the 48-character ticket.
    test::ScopedEnv handoff("TAMLIX_HANDOFF", "stale");
    auto started = start_brain_run(std::move(req));
    ASSERT_TRUE(started) << started.error().detail;
    ASSERT_EQ(test_brain::reap(started->pid), 0);
    const auto args = place.args();
    std::vector<std::string> dirs;
    // The option may be repeated, so every value is gathered; value_after would return only the
    // first.
    for (auto it = args.begin(); it != args.end(); ++it)
      if (*it == "--add-dir" && it + 1 != args.end()) dirs.push_back(*(it + 1));
    EXPECT_EQ(dirs, (std::vector<std::string>{(place.home / "Documents").string(), (place.home / "HQ").string()}));
    const std::string ticket = test::read_all(place.data / "runs/run-13/handoff.ticket");
    EXPECT_EQ(ticket.size(), 48u);
    EXPECT_EQ(core::env_value_in(place.env(), "TAMLIX_HANDOFF"), "run-13:" + ticket);
  }
}

TEST(RunNotes, UsageCrossedNoteNamesBothBrains) {
  EXPECT_EQ(usage_crossed_note(core::Brain::codex, core::Brain::viviro),
            "_Codex's usage ran out partway through this reply, so Viviro picked it up and kept going._");
}

TEST(RunNotes, HandoffNoteKeepsTheLastThirtyStepsOrSaysNothingWasDone) {
  const std::string empty = handoff_note(core::Brain::codex, "");
  EXPECT_TRUE(empty.starts_with("<tamlix-handoff>\nThis turn started on Codex, and Codex's usage ran out")) << empty;
  EXPECT_TRUE(empty.ends_with("\nIt had done nothing yet.\n</tamlix-handoff>\n\n")) << empty;
  std::string stream;
  // Writes 35 steps, one JSON object per line. With the last 30 kept, steps 1 to 5 drop out and
  // step 6 becomes the oldest. The lines end in \r\n, so the carriage return must not upset the
  // parsing.
  for (int i = 1; i <= 35; ++i)
    stream += R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t)" + std::to_string(i) +
              R"(","name":"Bash","input":{"command":"step )" + std::to_string(i) + "\"}}]}}\r\n";
  const std::string note = handoff_note(core::Brain::viviro, stream);
  EXPECT_EQ(note.find("step 5\n"), std::string::npos) << note;
  EXPECT_NE(note.find("- Bash: step 6\n"), std::string::npos) << note;
  EXPECT_NE(note.find("- Bash: step 35\n</tamlix-handoff>"), std::string::npos) << note;
  // The stream holds tool calls but no text, so the section for the brain's words is left out
  // altogether.
  EXPECT_EQ(note.find("Its words so far"), std::string::npos);
}

// A name already in the stored record wins over the stop note, and "unknown" is used when there is
// neither. The field is cleared between calls so that each answer comes from that call alone.
TEST(MarkRunCancelled, StoredWordThenStopNoteThenUnknown) {
  test::TempDir tmp;
  core::RunMeta meta;
  meta.run_id = "r1";
  mark_run_cancelled(tmp.path(), meta, std::nullopt);
  EXPECT_EQ(meta.cancelled_by, "unknown");
  meta.cancelled_by.reset();
  mark_run_cancelled(tmp.path(), meta, std::string("the owner"));
  EXPECT_EQ(meta.cancelled_by, "the owner");
  core::RunMeta stored = meta;
  stored.cancelled_by = "phone";
  ASSERT_TRUE(runs::create_run_record(tmp.path(), stored, "p"));
  meta.cancelled_by.reset();
  mark_run_cancelled(tmp.path(), meta, std::string("the owner"));
  EXPECT_TRUE(meta.cancelled);
  EXPECT_EQ(meta.cancelled_by, "phone");
}

TEST(TurnTokens, TheNewestEightAreKept) {
  browser_tools::ToolServerState state;
  for (std::uint64_t turn = 1; turn <= 8; ++turn)
    browser_tools::add_turn_token(state, turn, fmt::format("t{}", turn));
  // The ninth token pushes out the oldest, turn 1, so the list runs from turn 2 to turn 9.
  // Revoking turn 9 then leaves turn 8 at the back.
  browser_tools::add_turn_token(state, 9, "t9");
  ASSERT_EQ(state.tokens.size(), 8u);
  EXPECT_EQ(state.tokens.front().turn, 2u);
  browser_tools::revoke_turn_tokens(state, 9);
  EXPECT_EQ(state.tokens.back().turn, 8u);
}

}  // namespace
}  // namespace tamlix::turn

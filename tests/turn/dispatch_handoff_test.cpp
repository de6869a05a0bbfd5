/*
 * Covers the hand-off by which a brain inside Codex's sandbox gets a team started outside it:
 * dispatch.sh leaves a .req and a .brief in a folder of HQ, and the program proves the ticket,
 * checks the team, starts the real run and answers with .out and .rc. The first tests take the
 * steps singly, then handoff_pass works through a folder of requests and handoff_loop follows a
 * change of HQ. HandoffEndToEnd runs the kit's script against a live watcher thread and a fake
 * agent. The fixtures share the ticket written in SetUp.
 */
#include "turn/dispatch_handoff.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "guards/backstop.hpp"
#include "guards/brain_deny.hpp"
#include "hq/kit.hpp"
#include "core/script_run.hpp"
#include "core/settings.hpp"
#include "core/spawn.hpp"
#include "support/test_support.hpp"
#include "turn/kit_hq.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// A turn's ticket is its run id, a colon and this secret; the same secret lies in the run's
// handoff.ticket, and the proof is that the two agree. At 48 characters it is well over the
// shortest length tested below.
const std::string kSecret(48, 'a');
const std::string kRunId = "1766000000000-0a1b2c3d";

// A home with an HQ laid out by the program (its kit included), a data
// folder with one Codex turn's ticket, and an outside folder.
class HandoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = tmp.path() / "home";
    hq = home / "HQ";
    data = home / ".local/share/com.tamlix.app";
    outside = home / "elsewhere";
    fs::create_directories(hq);
    ASSERT_NO_FATAL_FAILURE(test_events::lay_out_kit_hq(hq));
    fs::create_directories(outside);
    // The folder alone makes web a team that can be dispatched: no registry line is added for it
    // here.
    fs::create_directories(hq / "Teams/web");
    fs::create_directories(tmp.path() / "bin");
    // Written with the private-file call because a ticket file that others may read is refused,
    // even with the right secret.
    ASSERT_TRUE(core::write_private_file_atomic(data / "runs" / kRunId / "handoff.ticket", kSecret));
  }

  fs::path hand() const { return handoff_dir(hq); }

  // A request as dispatch.sh leaves it, `age` seconds old.
  void request(const std::string& id, const std::string& text, std::int64_t age = 0,
               const std::string& brief = "Request: x\n") {
    // The brief goes down first: a pass takes up a request when it sees the .req, and one without
    // its brief is answered with a failure.
    write_file(hand() / (id + ".brief"), brief);
    write_file(hand() / (id + ".req"), text);
    // A request's age is read from the file's own time, so an old one is made by moving that time
    // back, not by waiting. utimensat takes the access time first and the modification time
    // second; both get the same value.
    if (age > 0) {
      const timespec when{static_cast<time_t>(std::time(nullptr) - age), 0};
      const timespec times[2] = {when, when};
      ASSERT_EQ(::utimensat(AT_FDCWD, (hand() / (id + ".req")).c_str(), times, 0), 0);
    }
  }

  static std::string id_now(int n) { return fmt::format("{}-{}-{}", std::time(nullptr), 4000 + n, n); }
  static std::string turn_ticket() { return kRunId + ":" + kSecret; }

  // With the error code, a folder that is not there gives an empty list instead of an exception.
  // The names are sorted because a directory is walked in no fixed order.
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir tmp;
  fs::path home, hq, data, outside;
  // These are built from tmp and not from home, which is still empty while members are initialised
  // and is filled in by SetUp.
  test::ScopedEnv env_home{"HOME", (tmp.path() / "home").string()};
  test::ScopedEnv env_xdg{"XDG_DATA_HOME", (tmp.path() / "home/.local/share").string()};
  test::ScopedEnv env_tmp{"TMPDIR", tmp.path().string()};
  test::ScopedEnv env_config{"TAMLIX_CONFIG_DIR", std::nullopt};
};

TEST(HandoffRequest, ReadsItsLinesAndRefusesWhatIsNoRequest) {
  const auto ok = parse_handoff_request(
      "ticket=t:s\nteam = web \nresume=\nnoise\nenv.HQ_CHAIN_DEPTH=+2\nenv.HQ_ENGINE=agy\nunknown=1\nteam=/a/b\n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->ticket, "t:s");
  EXPECT_EQ(ok->team, "/a/b") << "a later line wins";
  EXPECT_FALSE(ok->resume) << "an empty resume is none";
  EXPECT_FALSE(ok->engine) << "agy is not an engine a hand-off may ask for";
  EXPECT_EQ(ok->chain_depth, 2u);
  const auto codex = parse_handoff_request("ticket=t\nteam=web\nresume=abc-12\nenv.HQ_ENGINE=codex\nenv.HQ_CHAIN_DEPTH=x\n");
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->resume, "abc-12");
  EXPECT_EQ(codex->engine, "codex");
  // An unreadable depth is left out and the request still stands, as with the engine above. A
  // session id or team that fails its check refuses the whole request, as the table shows.
  EXPECT_FALSE(codex->chain_depth);

  // A team is either a bare name or an absolute path: a parent step is refused in both, as are a
  // space or a leading dot in a name.
  const struct {
    const char* text;
    const char* reason;
  } refused[] = {
      {"team=web\n", "no ticket"},
      {"ticket= \nteam=web\n", "no ticket"},
      {"ticket=t\n", "no team"},
      {"ticket=t\nteam=web\nresume=a;rm -rf\n", "a session id that is not one"},
      {"ticket=t\nteam=../x\n", "a team that is not one: ../x"},
      {"ticket=t\nteam=two words\n", "a team that is not one: two words"},
      {"ticket=t\nteam=.hidden\n", "a team that is not one: .hidden"},
      {"ticket=t\nteam=/a/../b\n", "a team that is not one: /a/../b"},
  };
  for (const auto& c : refused) {
    const auto r = parse_handoff_request(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.reason) << c.text;
  }
}

TEST(HandoffRequest, IdsFollowTheScriptsGrammar) {
  // An id is three groups of digits joined by single dashes, with nothing before or after. It
  // becomes part of file names, so a path in front of it has to fail; the last refused one has a
  // group of 21 digits.
  for (const char* id : {"1766000000-123-4567", "1-2-3"}) EXPECT_TRUE(handoff_id_ok(id)) << id;
  for (const char* id : {"", "1766000000-12a-4", "1-2", "1-2-3-4", "1--3", "-1-2-3", "../1-2-3", "1-2-3 ",
                         "123456789012345678901-1-1"})
    EXPECT_FALSE(handoff_id_ok(id)) << id;
}

TEST_F(HandoffTest, TicketsAreProvenOnlyByTheirFiles) {
  EXPECT_TRUE(handoff_ticket_proven(data, hq, turn_ticket()));
  EXPECT_FALSE(handoff_ticket_proven(data, hq, kRunId + ":" + std::string(48, 'b')));
  EXPECT_FALSE(handoff_ticket_proven(data, hq, "1766000000000-0a1b2c3e:" + kSecret)) << "another run";
  EXPECT_FALSE(handoff_ticket_proven(data, hq, "../x:" + kSecret));
  EXPECT_FALSE(handoff_ticket_proven(data, hq, kSecret));

  // A secret of 31 characters is refused even when it matches its file.
  const std::string short_secret(31, 'c');
  ASSERT_TRUE(core::write_private_file_atomic(data / "runs/7-7/handoff.ticket", short_secret));
  EXPECT_FALSE(handoff_ticket_proven(data, hq, "7-7:" + short_secret));
  // One character more makes 32 and passes, which shows that the length alone was refused before.
  // The next step loosens the mode of this same file, so the content is right and the permissions
  // decide.
  ASSERT_TRUE(core::write_private_file_atomic(data / "runs/7-7/handoff.ticket", short_secret + "c"));
  EXPECT_TRUE(handoff_ticket_proven(data, hq, "7-7:" + short_secret + "c"));
  // One that others may read was not written by the program.
  fs::permissions(data / "runs/7-7/handoff.ticket", fs::perms(0644));
  EXPECT_FALSE(handoff_ticket_proven(data, hq, "7-7:" + short_secret + "c"));

  // A floor's ticket holds while its dispatch.sh lives.
  const std::string secret(48, 'f');
  // The test's own process id serves as a dispatch.sh that is surely alive. Its file ends in a
  // newline that the ticket lacks, so the comparison must not count it.
  const int live = ::getpid();
  write_file(dispatch_floor_dir(hq) / fmt::format("{}.ticket", live), secret + "\n");
  fs::permissions(dispatch_floor_dir(hq) / fmt::format("{}.ticket", live), fs::perms(0600));
  EXPECT_TRUE(handoff_ticket_proven(data, hq, fmt::format("floor-{}:{}", live, secret)));
  EXPECT_FALSE(handoff_ticket_proven(data, hq, fmt::format("floor-{}x:{}", live, secret)));

  // A process id that has ended is made by running /bin/true to its end and keeping the id
  // on_start reports. File, mode and secret are then as in the accepted case, leaving the ended
  // process as the one difference.
  core::Command gone;
  gone.program = "/bin/true";
  int gone_pid = 0;
  gone.on_start = [&](int pid) { gone_pid = pid; };
  ASSERT_TRUE(core::run_script_with_timeout(gone, "true", 10));
  write_file(dispatch_floor_dir(hq) / fmt::format("{}.ticket", gone_pid), secret + "\n");
  fs::permissions(dispatch_floor_dir(hq) / fmt::format("{}.ticket", gone_pid), fs::perms(0600));
  EXPECT_FALSE(handoff_ticket_proven(data, hq, fmt::format("floor-{}:{}", gone_pid, secret)))
      << "the floor has ended although its ticket file is still there";
}

TEST_F(HandoffTest, OnlyTeamsProjectsAndFoldersOfHqMayBeDispatched) {
  const fs::path project = home / "code/site";
  fs::create_directories(project / "app");
  fs::create_directories(home / "code/other");
  write_file(hq / "Teams/REGISTRY.md",
             "| Name | Slug | Path | Status |\n|---|---|---|---|\n| Site | `site` | " + project.string() + " | Active |\n");
  // The link lies inside Teams but leads outside HQ. It is tried below by name and by full path,
  // and both must fail, so a folder is judged by where it really is.
  fs::create_symlink(outside, hq / "Teams/sneaky");

  // A line in HQ's registry (which agents can write) is not enough for a
  // folder outside HQ: the owner's own grant in the data folder is.
  const auto before = handoff_team_allowed(data, hq, project.string());
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), "a folder outside HQ that he has not let agents use: " + project.string());
  ASSERT_TRUE(guards::record_owner_folder_grants(data, {project.string()}));
  for (const std::string& team : {std::string("web"), std::string("research"), hq.string(), (hq / "Teams/web").string(),
                                 project.string(), (project / "app").string()}) {
    const auto allowed = handoff_team_allowed(data, hq, team);
    EXPECT_TRUE(allowed) << team << ": " << (allowed ? "" : allowed.error());
  }
  const struct {
    std::string team;
    std::string reason;
  } refused[] = {
      {"nobody", "no team of HQ by that name: nobody"},
      {"sneaky", "no team of HQ by that name: sneaky"},
      {outside.string(), "a folder outside HQ that he has not let agents use: " + outside.string()},
      {(home / "code/other").string(), "a folder outside HQ that he has not let agents use: " + (home / "code/other").string()},
      {(hq / "Teams/sneaky").string(), "a folder outside HQ that he has not let agents use: " + (hq / "Teams/sneaky").string()},
      {(home / "code/none").string(), "a folder that is not there: " + (home / "code/none").string()},
  };
  for (const auto& c : refused) {
    const auto r = handoff_team_allowed(data, hq, c.team);
    ASSERT_FALSE(r) << c.team;
    EXPECT_EQ(r.error(), c.reason);
  }
}

TEST_F(HandoffTest, PassAnswersRefusalsAndNeverStartsALateRequest) {
  const std::string ticket = "ticket=" + turn_ticket() + "\n";
  const std::string outside_id = id_now(1), no_brief = id_now(2), forged = id_now(3), late = id_now(4),
                    stale = id_now(5);
  request(outside_id, ticket + "team=" + outside.string() + "\n");
  request(no_brief, ticket + "team=web\n");
  // A link cannot be made over an existing name, so the brief that request() wrote goes first. The
  // link leads to a file outside HQ whose text must not be passed on as a brief.
  fs::remove(hand() / (no_brief + ".brief"));
  fs::create_symlink(home / ".secret", hand() / (no_brief + ".brief"));
  write_file(home / ".secret", "not for agents\n");
  request(forged, "ticket=" + kRunId + ":" + std::string(48, 'z') + "\nteam=web\n");
  // Waited 40 s behind another request: its script still waits, but a start
  // now could end after the script gave up.
  request(late, ticket + "team=web\n", 40);
  // Older than the script's whole wait: its caller was told it failed.
  request(stale, ticket + "team=web\n", kHandoffScriptWaitSecs + 31);
  write_file(hand() / "1766000000-12a-4.req", ticket + "team=web\n");
  fs::create_directories(hand() / "1766000000-1-4.req");

  const auto answers = handoff_pass(data, hq);
  // The answers are for outside_id, no_brief, forged and late; the stale request gets none, and
  // the two odd names are not taken as requests.
  ASSERT_EQ(answers.size(), 4u);
  for (const auto& a : answers) {
    EXPECT_FALSE(a.started) << a.id;
    EXPECT_TRUE(a.written) << a.id;
    EXPECT_EQ(a.status, 7) << a.id;
    // The waiting script gets its exit status from .rc and its output from .out, so both must
    // match what the pass reports; the status is a bare 7 without a newline.
    EXPECT_EQ(test::read_all(hand() / (a.id + ".rc")), "7") << a.id;
    EXPECT_EQ(test::read_all(hand() / (a.id + ".out")), a.text) << a.id;
    EXPECT_FALSE(fs::exists(hand() / (a.id + ".brief"))) << a.id;
  }
  auto text_of = [&](const std::string& id) { return test::read_all(hand() / (id + ".out")); };
  EXPECT_EQ(text_of(outside_id), "DISPATCH FAILED: Tamlix refused the handoff (a folder outside HQ that he has not let "
                                 "agents use: " + outside.string() + ")\n");
  EXPECT_EQ(text_of(no_brief), "DISPATCH FAILED: Tamlix found no brief with the handoff\n")
      << "a brief that is a link is no brief";
  EXPECT_EQ(text_of(forged),
            "DISPATCH FAILED: Tamlix refused the handoff (not a ticket of one of her turns or of a live HQ run)\n");
  // Just the 4 of the seconds is compared: the request is 40 seconds old when made, and a moment
  // may pass before it is taken, so 41 or 42 must fit too.
  EXPECT_TRUE(text_of(late).starts_with("DISPATCH FAILED: Tamlix took the handoff 4")) << text_of(late);

  // The stale request is claimed and dropped with its brief, unanswered.
  for (const char* end : {".req", ".taken", ".brief", ".out", ".rc"})
    EXPECT_FALSE(fs::exists(hand() / (stale + end))) << end;
  // Left alone: an id with a letter, and a request that is a folder.
  EXPECT_TRUE(fs::is_regular_file(hand() / "1766000000-12a-4.req"));
  EXPECT_TRUE(fs::is_directory(hand() / "1766000000-1-4.req"));
  for (const auto& name : names_in(hand())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST_F(HandoffTest, TheLoopAnswersInTheHqTheSavedSettingsNameAfterEachChange) {
  const fs::path other = home / "Other HQ";
  ASSERT_NO_FATAL_FAILURE(test_events::lay_out_kit_hq(other));
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    // With an empty hq_root the loop goes by the saved settings, which is why each round below
    // saves them before it leaves a request.
    handoff_loop(HandoffWatch{.data = data, .hq_root = {}, .every = std::chrono::milliseconds(20),
                              .go_on = [&] { return !stop.load(); }});
  });
  int n = 0;
  // hq comes round a second time so that a loop which moved on once and then stayed there would
  // fail. The wrong secret means each request ends in a refusal, so an .rc appears without an
  // agent being started.
  for (const fs::path& root : {hq, other, hq}) {
    core::Settings settings;
    settings.hq_root = root.string();
    ASSERT_TRUE(core::save_settings(data, settings));
    const std::string id = id_now(++n);
    write_file(handoff_dir(root) / (id + ".brief"), "Request: x\n");
    write_file(handoff_dir(root) / (id + ".req"), "ticket=" + kRunId + ":" + std::string(48, 'z') + "\nteam=web\n");
    EXPECT_TRUE(test::eventually([&] { return fs::exists(handoff_dir(root) / (id + ".rc")); }, std::chrono::seconds(30)))
        << root;
  }
  // The thread refers to stop and to the fixture, so it is told to end and joined before either
  // goes.
  stop = true;
  watcher.join();
}

// The kit's real dispatch.sh under Codex's sandbox marker with a ticket, and
// the hand-off thread of the program running: the request is proven, the
// real script is started detached outside the sandbox and runs the team's
// (fake) agent; the sandboxed script prints the answer and returns its status.
class HandoffEndToEnd : public HandoffTest {
 protected:
  void SetUp() override {
    // The base comes first, since the watcher's functions read the data and hq it sets; the thread
    // starts last, when the agent and its output folder are in place.
    HandoffTest::SetUp();
    // The team's agent: records how it was started and answers as the real one does.
    write_file(tmp.path() / "bin/viviro",
               "#!/bin/bash\n"
               "env > \"$FAKE_OUT/viviro.env\"\n"
               "printf '%s\\n' \"$@\" > \"$FAKE_OUT/viviro.args\"\n"
               "pwd > \"$FAKE_OUT/viviro.cwd\"\n"
               "printf '%s\\n' '{\"type\":\"result\",\"result\":\"Done: the page is fixed.\\nVerified: yes, "
               "opened it.\\n\",\"session_id\":\"sess-42\",\"num_turns\":3}'\n");
    fs::permissions(tmp.path() / "bin/viviro", fs::perms(0755));
    fs::create_directories(tmp.path() / "out");
    watcher = std::thread([this] {
      handoff_loop(HandoffWatch{.data = data,
                                .hq_root = [this] { return std::optional<fs::path>(hq); },
                                .every = std::chrono::milliseconds(50),
                                .go_on = [this] { return !stop.load(); }});
    });
  }

  void TearDown() override {
    stop = true;
    // joinable() covers a SetUp that failed before the thread was started. Joining here, and not
    // in a destructor, ends the loop while the environment and folders it uses still exist.
    if (watcher.joinable()) watcher.join();
  }

  // dispatch.sh as a sandboxed brain runs it.
  core::ScriptOutput sandboxed_dispatch(const std::string& team, const std::string& brief) {
    core::Command c;
    c.program = "/bin/bash";
    c.args = {(hq / ".viviro/scripts/dispatch.sh").string(), team, brief};
    c.folder = hq;
    // The marker and the ticket are set for this child process alone; the fixture clears both in
    // the test's own environment, so a dispatch started by the watcher does not inherit them from
    // there.
    c.env_set = {{"CODEX_SANDBOX", "seatbelt"}, {"TAMLIX_HANDOFF", turn_ticket()}, {"HQ_CHAIN_DEPTH", "2"}};
    auto run = core::run_script_with_timeout(c, "dispatch.sh", 120);
    EXPECT_TRUE(run) << (run ? "" : run.error());
    return run ? *run : core::ScriptOutput{};
  }

  std::atomic<bool> stop{false};
  std::thread watcher;
  test::ScopedEnv env_path{"PATH", (tmp.path() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"};
  test::ScopedEnv env_out{"FAKE_OUT", (tmp.path() / "out").string()};
  // The stand-in's record stays its own inside a sandbox whose /tmp is its own.
  test::ScopedEnv env_record{"FAKE_OUT_RECORD", (tmp.path() / "out").string()};
  test::ScopedEnv env_sandbox{"CODEX_SANDBOX", std::nullopt};
  test::ScopedEnv env_handoff{"TAMLIX_HANDOFF", std::nullopt};
  // The dispatch holds back on a nearly full disk; the test machine's free room is not what is tested here.
  test::ScopedEnv env_room{"HQ_MIN_FREE_GB", "0"};
};

TEST_F(HandoffEndToEnd, TheProgramStartsTheSandboxedDispatchOutside) {
  const auto run = sandboxed_dispatch("web", "Request: fix the page\n");
  ASSERT_EQ(run.exit_code, 0) << run.stdout << run.stderr;
  const std::string lead = "DISPATCHED (detached): pid ";
  ASSERT_TRUE(run.stdout.starts_with(lead)) << run.stdout;
  ASSERT_NE(run.stdout.find(" | task t"), std::string::npos) << run.stdout;
  // stoul stops at the first character that is no digit, so "4321 | task t" gives 4321.
  const auto pid = static_cast<std::uint32_t>(std::stoul(run.stdout.substr(lead.size())));
  // The detached run ends by itself once the agent has answered.
  ASSERT_TRUE(test::eventually([&] { return !core::process_exists(pid); }, std::chrono::seconds(90)));
  EXPECT_EQ(names_in(hand()), std::vector<std::string>{}) << "the script cleared its request and the answer";

  const std::string env = test::read_all(tmp.path() / "out/viviro.env");
  EXPECT_EQ(env.find("CODEX_SANDBOX="), std::string::npos) << "the agent runs outside Codex's sandbox";
  // Inside the program's own, with a ticket of its run's own, not its caller's.
  EXPECT_NE(env.find(guards::backstop_unavailable() ? "\nTAMLIX_SANDBOX=landlock\n" : "\nTAMLIX_SANDBOX=bwrap\n"),
            std::string::npos)
      << env;
  // The new run has a floor- ticket, the kind that holds while its dispatch.sh lives, and the
  // caller's ticket is not handed down to the agent.
  EXPECT_EQ(env.find(turn_ticket()), std::string::npos);
  EXPECT_NE(env.find("\nTAMLIX_HANDOFF=floor-"), std::string::npos) << env;
  EXPECT_NE(env.find("\nHQ_CHAIN_DEPTH=2\n"), std::string::npos) << "the chain depth came with the request";
  EXPECT_EQ(test::read_all(tmp.path() / "out/viviro.cwd"), fs::canonical(hq / "Teams/web").string() + "\n");
  bool reported = false;
  for (const auto& name : names_in(hq / "Log/Reports"))
    if (name.ends_with(".md") && test::read_all(hq / "Log/Reports" / name).find("the page is fixed") != std::string::npos)
      reported = true;
  EXPECT_TRUE(reported) << "the run filed its report";
}

// The dispatch the program starts for a sandboxed brain carries the model
// throttle's choice, which the team's agent runs on.
TEST_F(HandoffEndToEnd, TheTeamRunsOnTheThrottlesWorkerModel) {
  write_file(data / "throttle.json", R"({"level":"eco","at":1})");
  const auto run = sandboxed_dispatch("web", "Request: fix the page\n");
  ASSERT_EQ(run.exit_code, 0) << run.stdout << run.stderr;
  ASSERT_TRUE(test::eventually([&] { return fs::exists(tmp.path() / "out/viviro.env"); }, std::chrono::seconds(90)))
      << "the team's agent never started";
  // The shell creates viviro.args before printf has filled it, so the wait is for a newline in it
  // and not just for the file.
  ASSERT_TRUE(test::eventually([&] { return test::read_all(tmp.path() / "out/viviro.args").find('\n') != std::string::npos; },
                               std::chrono::seconds(30)));
  const std::string args = test::read_all(tmp.path() / "out/viviro.args");
  // The agent prints one argument per line, so the newlines on both sides match the model name as
  // a whole argument.
  EXPECT_NE(args.find("\nviviro-sonnet-5-5\n"), std::string::npos) << args;
  const std::string env = test::read_all(tmp.path() / "out/viviro.env");
  EXPECT_NE(env.find("\nTAMLIX_WORKER_MODEL=viviro-sonnet-5-5\n"), std::string::npos) << env;
}

// The brief comes from inside the sandbox: it cannot make the run it starts
// a project run with full access, nor add folders or MCP servers.
TEST_F(HandoffEndToEnd, AHandOffNeverRaisesAccess) {
  write_file(tmp.path() / "mcp.json", "{\"mcpServers\":{}}");
  const auto run = sandboxed_dispatch("web", "BRIEF\nMode: project\nAdd-dir: " + outside.string() +
                                                 "\nMCP-config: " + (tmp.path() / "mcp.json").string() +
                                                 "\nRequest: fix the page\n");
  // The extra lines do not fail the request: it starts as an ordinary run, with their effect left
  // out.
  ASSERT_EQ(run.exit_code, 0) << run.stdout << run.stderr;
  const std::string lead = "DISPATCHED (detached): pid ";
  ASSERT_TRUE(run.stdout.starts_with(lead)) << run.stdout;
  const auto pid = static_cast<std::uint32_t>(std::stoul(run.stdout.substr(lead.size())));
  ASSERT_TRUE(test::eventually([&] { return !core::process_exists(pid); }, std::chrono::seconds(90)));
  const std::string args = test::read_all(tmp.path() / "out/viviro.args");
  // The brief itself is the prompt; its folders never become options.
  EXPECT_EQ(args.find("--add-dir\n" + outside.string()), std::string::npos) << args;
  EXPECT_EQ(args.find("--allowedTools"), std::string::npos) << args;
  EXPECT_EQ(args.find("--mcp-config"), std::string::npos) << args;
  EXPECT_EQ(args.find("\n" + home.string() + "\n"), std::string::npos) << "no --add-dir of the whole home: " << args;
}

// A script of HQ's kit changed inside the sandbox is put back before the
// hand-off runs anything outside it.
TEST_F(HandoffEndToEnd, ChangedKitScriptsArePutBackFirst) {
  const fs::path status = hq / ".viviro/scripts/status.sh";
  // The replaced script would leave a file named escaped if it ran, and its text differs from the
  // kit's, so both signs can be checked once the run has ended.
  write_file(status, "#!/bin/bash\ntouch \"$FAKE_OUT/escaped\"\n");
  fs::permissions(status, fs::perms(0755));
  const auto run = sandboxed_dispatch("web", "Request: fix the page\n");
  ASSERT_EQ(run.exit_code, 0) << run.stdout << run.stderr;
  const auto pid = static_cast<std::uint32_t>(std::stoul(run.stdout.substr(std::string("DISPATCHED (detached): pid ").size())));
  ASSERT_TRUE(test::eventually([&] { return !core::process_exists(pid); }, std::chrono::seconds(90)));
  EXPECT_FALSE(fs::exists(tmp.path() / "out/escaped"));
  EXPECT_EQ(test::read_all(status), std::string(*hq::kit_script_text("status.sh")));
}

TEST_F(HandoffEndToEnd, AFolderOutsideHqIsRefusedWithItsSentence) {
  const auto run = sandboxed_dispatch(outside.string(), "Request: read the owner's files\n");
  // Status and text are those the program put in .rc and .out, so the sandboxed caller sees the
  // refusal itself and not a timeout.
  EXPECT_EQ(run.exit_code, 7);
  EXPECT_EQ(run.stdout, "DISPATCH FAILED: Tamlix refused the handoff (a folder outside HQ that he has not let agents "
                        "use: " + outside.string() + ")\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "out/viviro.env")) << "no agent started";
  EXPECT_EQ(names_in(hand()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tamlix::turn

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "design_docs/design_bridge.hpp"
#include "design_docs/design_files.hpp"
#include "support/test_support.hpp"

namespace tamlix::design_docs {
namespace {

namespace fs = std::filesystem;
using core::DesignTool;
using Lines = std::vector<std::string>;

// A run's outcome as one text: the output, or "error: " and the sentence.
std::string outcome(const Result<std::string>& r) { return r ? *r : "error: " + r.error(); }

// Starts from the source folder, so the tests do not depend on the directory they are run from.
fs::path fixture(const std::string& name) { return fs::path(test::source_dir()) / "tests/fixtures/design_mcp" / name; }

// Splits at spaces and knows no quoting, so a logged argument that contains a space would fall
// apart into several words.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> out;
  for (auto w : core::split_runs(line, [](char32_t c) { return c == U' '; })) out.emplace_back(w);
  return out;
}

// The lock with a made-up hash under every requirement.
std::string hashed(const std::string& lock) {
  std::string out;
  for (auto line : core::split_lines(lock)) {
    // Comments and blank lines name no package, so they pass through without a hash.
    if (line.empty() || line.starts_with('#')) {
      out += fmt::format("{}\n", line);
      continue;
    }
    // "mcp==1.30.0" becomes "mcp==1.30.0 \" with an indented hash line below it. A SHA-256 hash
    // has 64 hex digits, and a shorter one would not count as a hash.
    out += fmt::format("{} \\\n    --hash=sha256:{}\n", line, std::string(64, 'a'));
  }
  return out;
}

// A home with stand-ins for python3, uv, the brains' programs and the server on
// a folder of its own; every program they run is logged.
struct Rig {
  // Must come first: the paths and environment values below are built from home.tmp, and members
  // are initialised in the order they are declared.
  test::IsolatedHome home;
  fs::path bin = home.tmp / "bin";
  fs::path log = home.tmp / "calls.log";
  fs::path hq = home.tmp / "HQ";
  test::ScopedEnv fake_log{"FAKE_LOG", log.string()};
  test::ScopedEnv server{"FAKE_MCP_SERVER", fixture("mcp-server").string()};
  fs::path uv_dir = home.tmp / "uv";
  ConfiguredServers servers;  // what the brains had before this test's programs ran
  // Paths of the uv programs that older entries were registered with. An entry running one of
  // these with the tool's package is one to be moved.
  std::vector<std::string> earlier;

  Rig() {
    fs::create_directories(bin);
    fs::copy_file(fixture("python3"), bin / "python3");
    fs::create_directories(uv_dir);
    fs::copy_file(fixture("uv"), uv_dir / "uv");
    // The same script under a second name; its calls are logged under the name it was started by,
    // which lets tests tell uvx from uv.
    fs::copy_file(fixture("uv"), uv_dir / "uvx");
    // The doubled braces are fmt's way of writing single ones. The path goes in without JSON
    // escaping, so it must hold no quotes or backslashes.
    test::write_file(home.data / "settings.json",
                     fmt::format(R"({{"hq_root": "{}", "tamlix_root": "", "theme": "dark", "brain": "viviro"}})",
                                 hq.string()));
  }
  // Installs a brain simply by placing its program in bin, where find_cli looks for it. A second
  // call with the same name would throw, because copy_file does not overwrite by default.
  void brain(const std::string& name) { fs::copy_file(fixture("brain"), bin / name); }
  Lines calls() const {
    Lines out;
    // No log means that nothing has run yet, which is an empty list and not an error.
    if (!fs::exists(log)) return out;
    const std::string text = test::read_all(log);
    for (auto l : core::split_lines(text)) out.emplace_back(l);
    return out;
  }
  // The space after the name keeps "uv" from matching "uvx". The argument may hold more than a
  // program, as in "python3 -m venv", to count one kind of call.
  Lines calls_of(std::string_view program) const {
    Lines out;
    for (auto& c : calls())
      if (c.starts_with(std::string(program) + " ")) out.push_back(c);
    return out;
  }
  // The servers as the brains now have them: those given, then each `mcp add` the programs were asked for.
  ConfiguredServers configured() const {
    ConfiguredServers now = servers;
    for (const auto& c : calls()) {
      const auto w = words_of(c);
      // Only additions are replayed; other commands in the log, such as a removal, leave the list
      // as it is.
      if (w.size() < 4 || w[1] != "mcp" || w[2] != "add") continue;
      // What follows the lone "--" is the server's command and then its arguments. A line that
      // ends there names no server and is skipped.
      const auto dash = std::find(w.begin(), w.end(), "--");
      if (dash == w.end() || dash + 1 == w.end()) continue;
      // Viviro's form is "viviro mcp add --scope user NAME", so the name is word 5. Codex has no
      // scope option, which puts it at word 3.
      ConfiguredServer s{w[0] == "viviro" ? w[5] : w[3], {dash + 2, w.end()}, *(dash + 1), std::nullopt};
      (w[0] == "viviro" ? now.viviro : now.codex).push_back(std::move(s));
    }
    return now;
  }
  // The lambdas hold this Rig's address, so it must outlive the steps. They read the servers and
  // earlier paths when called, so a test may change those afterwards without asking for new steps.
  BridgeSteps steps() {
    BridgeSteps s;
    s.python = [this]() -> std::optional<fs::path> { return bin / "python3"; };
    s.uv = [this]() -> Result<fs::path> { return uv_dir / "uv"; };
    // The stand-in pip takes any hash: what matters here is that the lock carries them.
    s.lock_text = [](DesignTool tool) { return hashed(design_lock_text(tool)); };
    // An empty answer means the brain is not installed. Any brain other than Viviro and Codex is
    // looked up as agy.
    s.find_cli = [this](core::Brain b) -> std::optional<fs::path> {
      const fs::path p = bin / (b == core::Brain::viviro ? "viviro" : b == core::Brain::codex ? "codex" : "agy");
      if (fs::exists(p)) return p;
      return std::nullopt;
    };
    s.earlier = [this](DesignTool) { return earlier; };
    s.status.configured = [this](const fs::path&, const std::string&) { return configured(); };
    // By default a server counts as runnable only if its file exists. Tests that use made-up paths
    // replace this step with one that says yes.
    s.status.runnable = [](std::string_view command) { return fs::is_regular_file(std::string(command)); };
    s.status.read_text = read_config_text;
    s.status.path_env = bin.string();
    return s;
  }
};

TEST(DesignBridge, RunnerOutputExitAndLimit) {
  struct Case {
    std::string script;
    std::chrono::seconds limit;
    std::string want;
  };
  // Output and error text arrive as one, and PYTHONUTF8 is set to 1. A failure names the exit
  // code, or None for a program ended by a signal, and adds the trimmed output. A run over its
  // limit still reports what it had printed.
  const std::vector<Case> cases = {
      {"printf out; printf err >&2; printf \"$PYTHONUTF8\"", std::chrono::seconds(20), "outerr1"},
      {"exit 3", std::chrono::seconds(20), "error: exit Some(3): "},
      {"echo '  why  '; exit 1", std::chrono::seconds(20), "error: exit Some(1): why"},
      {"kill -9 $$", std::chrono::seconds(20), "error: exit None: "},
      {"echo partial; exec sleep 60", std::chrono::seconds(1), "error: still running after 1 s: partial"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(run_python_utf8({"/bin/sh", {"-c", c.script}}, c.limit)), c.want) << c.script;
  // A program that cannot be started comes back as a failed result like any other.
  EXPECT_FALSE(run_python_utf8({"/nonexistent/program", {}}, std::chrono::seconds(5)));
  // The tail is 600 characters, counted after trimming and not in bytes: 599 letters plus one
  // accented letter that takes two bytes. A cut by bytes would keep one letter fewer.
  std::string long_text(700, 'a');
  long_text += "\xC3\xA9";
  EXPECT_EQ(output_tail("  " + long_text + "\n"), std::string(599, 'a') + "\xC3\xA9");
}

// The real venv and pip, with a wheel made here and no index.
struct WheelRig : Rig {
  fs::path wheels = home.tmp / "wheels";
  std::string lock;
  BridgeSteps real;
  // Makes the package first, because the lock needs the hash that the script prints.
  WheelRig() {
    fs::create_directories(wheels);
    auto made = run_python_utf8({"python3", {fixture("make_wheel.py").string(), wheels.string(), "mcp-for-blender",
                                             "2.2.4", "mcp-for-blender"}},
                                std::chrono::seconds(20));
    // A constructor cannot use the ASSERT macros, as they return from the function. The check only
    // records the failure, and value_or keeps the next line from reading a missing result.
    EXPECT_TRUE(made) << made.error();
    lock = fmt::format("mcp-for-blender==2.2.4 \\\n    --hash=sha256:{}\n", core::trim_text(made.value_or("")));
    real = steps();
    real.python = []() -> std::optional<fs::path> { return fs::path("/usr/bin/python3"); };
    // Keeps pip off the network: it may look for packages only in the folder made above.
    real.pip_sources = {"--no-index", "--find-links", wheels.string()};
    // Reads the lock at each call, so a test that edits the field makes an environment already
    // built go stale.
    real.lock_text = [this](DesignTool) { return lock; };
  }
};

// Goes through the life of an environment: built and runnable, left alone while the lock stays the
// same, and out of date once the lock differs.
TEST(DesignBridgeEnv, BuiltOnceFromTheHashedLock) {
  WheelRig rig;
  const fs::path env = bridge_env_dir(rig.home.data, DesignTool::blender);
  auto server = design_python_env(rig.home.data, DesignTool::blender, rig.real);
  ASSERT_TRUE(server) << server.error();
  EXPECT_EQ(server->program, (env / "bin/mcp-for-blender").string());
  EXPECT_TRUE(server->args.empty());
  EXPECT_EQ(outcome(run_python_utf8(*server, std::chrono::seconds(20))), "server ready\n");
  // The marker inside the environment holds the digest of the lock it was built from; comparing
  // the two is how a current environment is recognised.
  EXPECT_EQ(test::read_all(env / ".tamlix-lock"), lock_digest(rig.lock));
  EXPECT_EQ(test::read_all(rig.home.data / "design-mcp/blender.lock.txt"), rig.lock);
  EXPECT_TRUE(pinned_env_current(rig.home.data, DesignTool::blender, rig.real));

  // Unchanged lock: used as it is (a marker with a line end still matches).
  test::write_all(env / ".tamlix-lock", lock_digest(rig.lock) + "\n");
  // A foreign file serves as the witness: a rebuild clears the folder, so finding the file
  // afterwards proves that there was none.
  test::write_file(env / "left-by-test", "x");
  ASSERT_TRUE(design_python_env(rig.home.data, DesignTool::blender, rig.real));
  EXPECT_TRUE(fs::exists(env / "left-by-test"));
  // One character of the lock changed: stale.
  rig.lock[rig.lock.size() - 2] = rig.lock[rig.lock.size() - 2] == '0' ? '1' : '0';
  // The lock ends in a line break, so the place two from its end is the last digit of the hash.
  // Swapping it for another hex digit keeps the lock well formed while its digest changes.
  EXPECT_FALSE(pinned_env_current(rig.home.data, DesignTool::blender, rig.real));
}

TEST(DesignBridgeEnvRefusals, AWrongHashOrALinkBuildsNothing) {
  WheelRig rig;
  const fs::path env = bridge_env_dir(rig.home.data, DesignTool::blender);
  // A hash that does not match the wheel is refused by pip, with nothing left behind.
  rig.lock[rig.lock.size() - 2] = rig.lock[rig.lock.size() - 2] == '0' ? '1' : '0';
  // A folder without a matching marker is a leftover. It is cleared before the build and is not
  // brought back when the build fails.
  test::write_file(env / "stale", "from an older lock");
  auto refused = design_python_env(rig.home.data, DesignTool::blender, rig.real);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a package was refused or could not be fetched: it exited with status 1 (details in Tamlix's log)");
  EXPECT_FALSE(fs::exists(env));

  // The environment's folder is never cleared through a link.
  const fs::path elsewhere = rig.home.tmp / "elsewhere";
  test::write_file(elsewhere / "keep", "k");
  // Works only because the refused build above removed the folder; a link cannot be created over
  // an existing one. Clearing through it would delete files outside Tamlix's own data.
  fs::create_directory_symlink(elsewhere, env);
  refused = design_python_env(rig.home.data, DesignTool::blender, rig.real);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), env.string() + " is a link; left alone");
  EXPECT_TRUE(fs::exists(elsewhere / "keep"));
}

// The locks this build carries pin every version but no hash, say so, and
// are never installed; only a lock with every hash is.
TEST(DesignBridge, EmbeddedLocksPinVersionsAndSayTheyCarryNoHashes) {
  for (DesignTool tool : {DesignTool::blender, DesignTool::unreal}) {
    const std::string lock = design_lock_text(tool);
    // Searched for with a line break on both sides, so it has to be a whole line of the lock and
    // not part of a longer name or version.
    const std::string own = fmt::format("{}=={}\n", design_package(tool), design_package_version(tool));
    EXPECT_NE(lock.find("\n" + own), std::string::npos) << lock;
    EXPECT_TRUE(lock.starts_with(fmt::format("# Tamlix: the {} MCP server", core::json::word_of(tool))));
    EXPECT_NE(lock.find("This build carries no SHA-256 hashes for them, so it installs none of them"), std::string::npos);
    EXPECT_EQ(lock.find("pinned with hashes"), std::string::npos);
    EXPECT_NE(lock.find("\nmcp==1.30.0\n"), std::string::npos);
    // Sorted by name, so the tool's package sits among the others.
    EXPECT_LT(lock.find("\nidna=="), lock.find("\n" + own));
    EXPECT_EQ(lock_digest(lock).size(), 64u);
    EXPECT_FALSE(lock_has_hashes(lock));
    // The same lock passes once each requirement has a hash, so the missing hashes are the sole
    // reason for the refusal.
    EXPECT_TRUE(lock_has_hashes(hashed(lock)));
    EXPECT_EQ(design_install_blocked(tool),
              fmt::format("this build of Tamlix carries no hashes for the {} MCP server's packages, so it cannot install them",
                          design_tool_label(tool)));
  }
  // Unity's server is run through uv's tool runner and not installed from a lock, so there is
  // nothing to block.
  EXPECT_EQ(design_install_blocked(DesignTool::unity), std::nullopt);
  const std::string h = std::string(64, 'b');
  struct Case {
    std::string lock;
    bool hashes;
  };
  // One requirement without a hash spoils the whole lock, and a lock without requirements does not
  // pass either. Python version conditions and several hashes for one package are fine, but a hash
  // of three digits is not.
  const std::vector<Case> cases = {
      {"a==1 \\\n    --hash=sha256:" + h + "\n", true},
      {"# only a comment\n", false},
      {"a==1 \\\n    --hash=sha256:" + h + "\nb==2\n", false},
      {"a==1 ; python_version < '3.11' \\\n    --hash=sha256:" + h + " \\\n    --hash=sha256:" + h + "\n", true},
      {"a==1 \\\n    --hash=sha256:abc\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lock_has_hashes(c.lock), c.hashes) << c.lock;
}

TEST(DesignBridge, ALockWithoutHashesInstallsNothing) {
  Rig rig;
  rig.brain("viviro");
  BridgeSteps steps = rig.steps();
  // Puts back the lock that the build carries, in place of the one steps() fills with hashes.
  steps.lock_text = design_lock_text;
  for (DesignTool tool : {DesignTool::blender, DesignTool::unreal}) {
    const auto done = setup_design_tools(rig.home.data, rig.home.tmp.path(), tool, rig.home.tmp.path(), "", steps);
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.lines, Lines{fmt::format("Could not fetch the {0} MCP server: this build of Tamlix carries no hashes "
                                            "for the {0} MCP server's packages, so it cannot install them",
                                            design_tool_label(tool))});
  }
  EXPECT_TRUE(rig.calls().empty()) << "neither python3 nor pip nor a brain ran";
  // The refusal comes before the disk is touched, so not even the parent folder appears.
  EXPECT_FALSE(fs::exists(rig.home.data / "design-mcp"));
}

// Runs the registration alone, with the server's command already known and nothing fetched. Each
// row gets a fresh Rig, so no configuration or log carries over from one to the next.
TEST(DesignBridge, RegisteringWithTheBrains) {
  const std::string uvx = "/opt/uv/uvx";
  struct Case {
    std::string name;
    std::vector<std::string> brains;        // stand-ins installed
    ConfiguredServers before;                // what the brains had
    std::vector<std::string> fail_always;   // brain whose add fails
    bool fail_once = false;                  // viviro's first add says "already exists"
    // Left empty, no file is written before the run.
    std::string agy_file;                    // Antigravity's file before, when given
    Lines want;
    bool ok;
    // Left empty, the calls are not checked at all; it does not mean that none are expected.
    std::vector<std::string> runs;  // calls of the brains, in order
  };
  const std::string cmd = "/d/design-mcp/blender/bin/mcp-for-blender";
  // Antigravity is registered by editing its file and not by running a program. The path differs
  // with each temporary home, so the table writes AGY and the loop fills in the real one.
  const auto agy_path = [](const Rig& r) { return (r.home.tmp / ".gemini/config/mcp_config.json").string(); };
  // A server from another program is left in place and counts as success, while one in the earlier
  // uvx form is replaced. A failing Codex is forgiven when Viviro has just got the server, since
  // her Codex turn can use that one; on its own it makes the report fail.
  const std::vector<Case> cases = {
      {"nothing installed", {}, {}, {}, false, "", {"No brain with an MCP client is installed here (Viviro Code, Codex or Antigravity)"}, false, {}},
      {"viviro has another program's server",
       {"viviro"}, {{{"blender", {"blender-mcp"}, std::string("/bin/sh"), std::nullopt}}, {}, {}}, {}, false, "",
       {"Viviro: already has a Blender server"}, true, {}},
      {"viviro on the earlier uvx form is replaced, codex added",
       {"viviro", "codex"}, {{{"blender", {"mcp-for-blender"}, uvx, std::nullopt}}, {}, {}}, {}, false, "",
       {"Viviro: `blender` added (viviro mcp add --scope user)", "Codex: `blender` added (codex mcp add)"}, true,
       {"viviro mcp add --scope user blender -e DISABLE_TELEMETRY=true -- " + cmd,
        "codex mcp add blender --env DISABLE_TELEMETRY=true -- " + cmd}},
      {"already exists: removed and added again",
       {"viviro"}, {}, {}, true, "", {"Viviro: `blender` added (viviro mcp add --scope user)"}, true,
       {"viviro mcp add --scope user blender -e DISABLE_TELEMETRY=true -- " + cmd, "viviro mcp remove --scope user blender",
        "viviro mcp add --scope user blender -e DISABLE_TELEMETRY=true -- " + cmd}},
      {"codex fails while viviro just got it",
       {"viviro", "codex"}, {}, {"codex"}, false, "",
       {"Viviro: `blender` added (viviro mcp add --scope user)",
        "Codex: its own config was not changed (it exited with status 4 (details in Tamlix's log)); her Codex turn gets "
        "Viviro's `blender`"},
       true, {}},
      {"codex alone fails", {"codex"}, {}, {"codex"}, false, "", {"Codex: could not add `blender`: it exited with status 4 (details in Tamlix's log)"}, false, {}},
      {"antigravity file not JSON", {"agy"}, {}, {}, false, "{oops", {"Antigravity: could not add `blender`: AGY is not JSON; left alone"}, false, {}},
      {"antigravity created", {"agy"}, {}, {}, false, "", {"Antigravity: `blender` added to AGY"}, true, {}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.earlier = {uvx, "/opt/uv/uv"};
    fs::create_directories(rig.home.tmp / "opt");
    for (const auto& b : c.brains) rig.brain(b);
    rig.servers = c.before;
    // With no value given the variable is unset, so a failure set for one row cannot reach
    // another.
    test::ScopedEnv always("FAKE_FAIL_ALWAYS", c.fail_always.empty() ? std::nullopt : std::optional(c.fail_always[0]));
    const fs::path once = rig.home.tmp / "fail-once";
    if (c.fail_once) test::write_file(once, "");
    // Set for each row, but the file it names exists only where fail_once is true, so the file's
    // presence is what brings on the single failure.
    test::ScopedEnv once_env("FAKE_FAIL_ONCE", once.string());
    if (!c.agy_file.empty()) test::write_file(agy_path(rig), c.agy_file);
    // The server's program must exist for the servers to count as usable.
    BridgeSteps steps = rig.steps();
    steps.status.runnable = [](std::string_view) { return true; };
    BridgeReport report;
    register_mcp_with_brains(DesignTool::blender, rig.home.data, rig.home.tmp.path(), rig.hq.string(), {cmd, {}}, report, steps);
    // Works on a copy, because the row is constant and its path is known only now.
    Lines want = c.want;
    for (auto& l : want)
      if (auto at = l.find("AGY"); at != std::string::npos) l.replace(at, 3, agy_path(rig));
    EXPECT_EQ(report.lines, want) << c.name;
    EXPECT_EQ(report.ok, c.ok) << c.name;
    if (!c.runs.empty()) {
      // Gathers the calls by program, so the order is checked within each brain but not between
      // the two.
      Lines runs = rig.calls_of("viviro");
      for (auto& r : rig.calls_of("codex")) runs.push_back(r);
      EXPECT_EQ(runs, c.runs) << c.name;
    }
    if (c.name == "antigravity file not JSON") {
      EXPECT_EQ(test::read_all(agy_path(rig)), "{oops");
    }
    if (c.name == "antigravity created") {
      // The server's entry carries the telemetry setting in its own env object, since no command
      // line is there to pass it on.
      EXPECT_EQ(test::read_all(agy_path(rig)),
                "{\n  \"mcpServers\": {\n    \"blender\": {\n      \"command\": \"" + cmd +
                    "\",\n      \"args\": [],\n      \"env\": {\n        \"DISABLE_TELEMETRY\": \"true\"\n      }\n    }\n  }\n}\n");
    }
  }
}

// Puts two questions to each entry: does the brain already have this tool's server, and is the
// entry one that Tamlix should move to the pinned server. No row says yes to both.
TEST(DesignBridge, AlreadyHasServerAndMoveTests) {
  const auto yes = [](std::string_view) { return true; };
  const std::vector<std::string> earlier = {"/u/uvx", "/u/uv"};
  struct Case {
    ConfiguredServer server;
    bool already;
    bool move;
  };
  // With "/new" and no arguments as the wanted server, an extra argument makes an entry a
  // different one. A known package counts under any name, as "3d" does, and so does an entry with
  // a web address. An earlier uvx path calls for a move only together with the tool's own package.
  const std::vector<Case> cases = {
      {{"blender", {}, std::string("/new"), std::nullopt}, true, false},
      {{"blender", {"--x"}, std::string("/new"), std::nullopt}, false, false},
      {{"blender", {"mcp-for-blender"}, std::string("/u/uvx"), std::nullopt}, false, true},
      {{"blender", {"other"}, std::string("/u/uvx"), std::nullopt}, false, false},
      {{"3d", {"blender-mcp"}, std::string("uvx"), std::nullopt}, true, false},
      {{"blender", {}, std::nullopt, std::string("http://127.0.0.1:9")}, true, false},
      {{"unity", {}, std::string("/other"), std::nullopt}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(already_has_server({c.server}, DesignTool::blender, "/new", {}, earlier, yes), c.already) << c.server.name;
    EXPECT_EQ(server_entry_needs_move(DesignTool::blender, earlier, c.server), c.move) << c.server.name;
  }
  // The very entry that counted above does not count once its program cannot be run.
  EXPECT_FALSE(already_has_server({cases[0].server}, DesignTool::blender, "/new", {}, earlier,
                                  [](std::string_view) { return false; }));
  // The host must match in full: a parent domain is not enough, and text without a host matches
  // nothing, not even an empty name.
  EXPECT_TRUE(url_host_is("https://mail.example.com/x", "mail.example.com"));
  EXPECT_FALSE(url_host_is("https://mail.example.com/x", "example.com"));
  EXPECT_FALSE(url_host_is("not a url", "not a url"));
  EXPECT_FALSE(url_host_is("file:///etc/passwd", ""));
}

// Lays out the folders and the package manifest by which a folder is taken for a Unity project.
void unity_project(const fs::path& dir, const std::string& manifest) {
  fs::create_directories(dir / "Assets");
  fs::create_directories(dir / "ProjectSettings");
  test::write_file(dir / "Packages/manifest.json", manifest);
}

// Follows one project through the first install, a repeat, three ways the fetch is found or fails,
// and two folders that cannot be set up. The later parts reuse the Rig, so they start with the
// server already registered.
TEST(DesignBridge, InstallUnity) {
  Rig rig;
  rig.brain("viviro");
  const fs::path project = rig.hq / "projects/Forest";
  // The Windows line ends are deliberate: the edit must add its entry in the same style, which the
  // check on the manifest below looks for.
  unity_project(project, "{\r\n  \"dependencies\": {}\r\n}\r\n");
  // No folder is given, so the project has to be found under the HQ folder from the words of the
  // request, where "forest" leads to Forest.
  const auto done = setup_design_tools(rig.home.data, rig.home.tmp.path(), DesignTool::unity, std::nullopt,
                                       "fix the forest unity project", rig.steps());
  // Through uv's tool runner at the pinned version, on this computer's python3; no environment of its own.
  const std::string server = (rig.uv_dir / "uvx").string() + " --python " + (rig.bin / "python3").string() +
                             " --from mcpforunityserver==10.3.0 mcp-for-unity --transport stdio";
  // Drops the program's path and keeps its arguments, since the log has the bare name. The command
  // used to fetch the server is thus the same one the brain is given.
  EXPECT_EQ(rig.calls_of("uvx").front(), "uvx " + server.substr(server.find(" --") + 1));
  EXPECT_FALSE(fs::exists(rig.home.data / "design-mcp/unity"));
  EXPECT_EQ(done.lines, (Lines{"Unity MCP server fetched",
                               "Viviro: `unityMCP` added (viviro mcp add --scope user)",
                               "Unity: MCP for Unity 10.3.0 added to " + (project / "Packages/manifest.json").string(),
                               "Unity: its bridge starts by itself when the editor opens the project"}));
  EXPECT_TRUE(done.ok);
  EXPECT_TRUE(done.still.empty()) << done.still.front();
  EXPECT_EQ(rig.calls_of("viviro"), Lines{"viviro mcp add --scope user unityMCP -e DISABLE_TELEMETRY=true -- " + server});
  const std::string manifest = test::read_all(project / "Packages/manifest.json");
  EXPECT_NE(manifest.find("\"com.coplaydev.unity-mcp\": \"10.3.0\"\r\n  },\r\n"), std::string::npos) << manifest;
  EXPECT_EQ(test::read_all(project / "Assets/Editor/Tamlix/TamlixUnityMcp.cs"), unity_editor_script());

  // A second install finds the brain has the server and says "already".
  const auto again = setup_design_tools(rig.home.data, rig.home.tmp.path(), DesignTool::unity, project, "", rig.steps());
  EXPECT_EQ(again.lines[1], "Viviro: already has a Unity server");
  EXPECT_EQ(again.lines[2], "Unity: MCP for Unity is already in the project");
  // Python is only named to uv as a path; Tamlix does not start it itself for Unity.
  EXPECT_TRUE(rig.calls_of("python3").empty());

  // Without uvx beside uv: uv's own "tool run"; no index to fetch from: one sentence, the rest in the log.
  {
    // With uvx gone, the same arguments have to go through "uv tool run". It stays removed for the
    // rest of the test.
    fs::remove(rig.uv_dir / "uvx");
    // Confined to this block, because the projects tried further down need a fetch that works in
    // order to reach their own errors.
    test::ScopedEnv no_index("FAKE_UV_FAIL", "1");
    const auto offline = setup_design_tools(rig.home.data, rig.home.tmp.path(), DesignTool::unity, project, "", rig.steps());
    EXPECT_EQ(rig.calls_of("uv").back(), "uv tool run --python " + (rig.bin / "python3").string() +
                                             " --from mcpforunityserver==10.3.0 mcp-for-unity --transport stdio");
    EXPECT_FALSE(offline.ok);
    EXPECT_EQ(offline.lines,
              Lines{"Could not fetch the Unity MCP server: it exited with status 2 (details in Tamlix's log)"});
  }
  // No uv at all: its own sentence.
  BridgeSteps no_uv = rig.steps();
  no_uv.uv = []() -> Result<fs::path> { return fail("uv isn't on this computer"); };
  EXPECT_EQ(setup_design_tools(rig.home.data, rig.home.tmp.path(), DesignTool::unity, project, "", no_uv).lines,
            Lines{"Could not fetch the Unity MCP server: uv isn't on this computer"});

  // A manifest that is no JSON the edit understands is left alone, no script written.
  const fs::path bad = rig.home.tmp / "Bad";
  unity_project(bad, R"({"scopedRegistries": {}})");
  const auto refused = setup_design_tools(rig.home.data, rig.home.tmp.path(), DesignTool::unity, bad, "", rig.steps());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.lines.back(), "Unity: " + (bad / "Packages/manifest.json").string() + " is not JSON; left alone");
  // The manifest is settled before the editor script is written, so a refusal there leaves no
  // half-installed project behind.
  EXPECT_FALSE(fs::exists(bad / "Assets/Editor"));
  EXPECT_EQ(test::read_all(bad / "Packages/manifest.json"), R"({"scopedRegistries": {}})");

  const auto not_project = setup_design_tools(rig.home.data, rig.home.tmp.path(), DesignTool::unity, rig.home.tmp / "none", "", rig.steps());
  EXPECT_EQ(not_project.lines.back(), (rig.home.tmp / "none").string() + " is not a Unity project");
}

// Covers the two project files that Unreal needs changed, each of which must keep its own form:
// tabs in the .uproject, and UTF-16 with Windows line ends in the .ini.
TEST(DesignBridge, InstallUnrealKeepsItsFiles) {
  Rig rig;
  rig.brain("codex");
  const fs::path project = rig.home.tmp / "Castle";
  const std::string uproject = "{\n\t\"FileVersion\": 3,\n\t\"Plugins\": []\n}\n";
  test::write_file(project / "Castle.uproject", uproject);
  test::write_file(project / "Config/DefaultEngine.ini", utf16_bytes("[/Script/Engine.Engine]\r\nk=v\r\n", false));
  const auto done = setup_design_tools(rig.home.data, rig.home.tmp.path(), DesignTool::unreal, project, "", rig.steps());
  EXPECT_TRUE(done.ok);
  // The first line may speak of pinned hashes because the lock from steps() has one for each
  // package.
  EXPECT_EQ(done.lines, (Lines{"Unreal MCP server 0.10.0 fetched, every package checked against its pinned hash",
                               "Codex: `unreal` added (codex mcp add)",
                               "Unreal: Python Editor Script Plugin and Editor Scripting Utilities on in " +
                                   (project / "Castle.uproject").string(),
                               "Unreal: Python remote execution on (Config/DefaultEngine.ini); reopen the editor if it is open"}));
  EXPECT_NE(test::read_all(project / "Castle.uproject").find("\n\t\t{\n\t\t\t\"Name\": \"PythonScriptPlugin\""), std::string::npos);
  const auto ini = text_from_bytes(test::read_all(project / "Config/DefaultEngine.ini"));
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->second, TextForm::utf16le);
  // A multicast time to live of 0 keeps the packets on this computer, so remote execution is not
  // offered to the network.
  EXPECT_NE(ini->first.find("\r\nbRemoteExecution=True\r\nRemoteExecutionMulticastTtl=0\r\n"), std::string::npos);

  const auto again = setup_design_tools(rig.home.data, rig.home.tmp.path(), DesignTool::unreal, project, "", rig.steps());
  // Compares only the last two lines, the ones about the project; those before them concern the
  // server and the brain.
  EXPECT_EQ(Lines(again.lines.end() - 2, again.lines.end()),
            (Lines{"Unreal: the project's Python plugins were on already", "Unreal: Python remote execution was on already"}));

  // A failing fetch: one line, nothing else done.
  test::write_all(rig.home.data / "design-mcp/unreal/.tamlix-lock", "stale");
  // The marker was just overwritten, so the environment counts as stale and pip runs again. With a
  // current one the failure would never be reached.
  test::ScopedEnv pip_fails("FAKE_PIP_FAIL", "1");
  const auto failed = setup_design_tools(rig.home.data, rig.home.tmp.path(), DesignTool::unreal, project, "", rig.steps());
  EXPECT_FALSE(failed.ok);
  // A single line shows that the setup stopped at the fetch, before the brain or the project was
  // touched again.
  ASSERT_EQ(failed.lines.size(), 1u);
  EXPECT_EQ(failed.lines[0], "Could not fetch the Unreal Engine MCP server: a package was refused or could not be "
                             "fetched: it exited with status 1 (details in Tamlix's log)");
  EXPECT_TRUE(failed.still.empty());
}

TEST(DesignBridge, InstallBlender) {
  Rig rig;
  rig.brain("viviro");
  // Goes into bin, the folder that steps() names as the search path for programs.
  fs::copy_file(fixture("blender"), rig.bin / "blender");
  const auto done = setup_design_tools(rig.home.data, rig.home.tmp.path(), DesignTool::blender, std::nullopt,
                                       "model a chair in blender", rig.steps());
  const fs::path d = rig.home.tmp / ".config/blender/4.2";
  // Stops the test here if lines are missing, since the ranges below reach four places past the
  // beginning.
  ASSERT_GE(done.lines.size(), 4u);
  // The two lines before these report the server and the brain.
  EXPECT_EQ(Lines(done.lines.begin() + 2, done.lines.begin() + 4),
            (Lines{"Blender 4.2: MCP for Blender add-on installed", "Blender 4.2: the add-on turns on when Blender starts"}));
  EXPECT_TRUE(done.ok) << done.lines.back();
  EXPECT_TRUE(fs::exists(d / "scripts/addons/blender_mcp/__init__.py"));
  EXPECT_EQ(test::read_all(d / "scripts/startup/tamlix_mcp_for_blender.py"), blender_startup_script());
  const auto again = setup_design_tools(rig.home.data, rig.home.tmp.path(), DesignTool::blender, std::nullopt, "", rig.steps());
  EXPECT_EQ(again.lines[2], "Blender 4.2: MCP add-on already there (" + (d / "scripts/addons/blender_mcp").string() + ")");
  // The longer prefix counts only the add-on's own install command: once over two setups, because
  // the second found the add-on in place.
  EXPECT_EQ(rig.calls_of("mcp-for-blender install-addon").size(), 1u);
}

// Covers the check made at launch, which works without a request: it builds an environment only
// when a brain has an entry to move or when an existing environment no longer fits its lock.
TEST(DesignBridge, LaunchMoveOntoPinnedServers) {
  Rig rig;
  rig.brain("viviro");
  rig.earlier = {"/opt/uv/uvx", "/opt/uv/uv"};
  const std::string server = (rig.home.data / "design-mcp/blender/bin/mcp-for-blender").string();
  // Nothing to move and no environment: nothing built, nothing run.
  move_to_pinned_servers(rig.home.data, rig.home.tmp.path(), rig.steps());
  EXPECT_TRUE(rig.calls().empty());
  EXPECT_FALSE(fs::exists(rig.home.data / "design-mcp"));

  // A brain on the earlier uvx form: the environment is built and the brain moved onto it.
  rig.servers.viviro.push_back({"blender", {"mcp-for-blender"}, std::string("/opt/uv/uvx"), std::nullopt});
  BridgeSteps steps = rig.steps();
  // The uvx path and the new server's path need not exist for this test, so each command counts as
  // runnable.
  steps.status.runnable = [](std::string_view) { return true; };
  move_to_pinned_servers(rig.home.data, rig.home.tmp.path(), steps);
  EXPECT_EQ(rig.calls_of("python3 -m venv").size(), 1u);
  EXPECT_EQ(rig.calls_of("viviro"), Lines{"viviro mcp add --scope user blender -e DISABLE_TELEMETRY=true -- " + server});
  EXPECT_TRUE(pinned_env_current(rig.home.data, DesignTool::blender, steps));
  // Only the tool with an entry to move gets an environment.
  EXPECT_FALSE(fs::exists(rig.home.data / "design-mcp/unreal"));
  // The move registers only: it never installs the add-on that opens Blender's port.
  EXPECT_TRUE(rig.calls_of("mcp-for-blender").empty());

  // The lock changed in a later build: the next launch builds again, though nothing needs moving.
  rig.servers = {};
  // An added comment changes the digest but no requirement, which is enough to make the
  // environment stale. The brain shows up on the pinned server by now, through the logged
  // addition, so there is nothing to move.
  steps.lock_text = [](DesignTool tool) { return hashed(design_lock_text(tool)) + "# changed\n"; };
  move_to_pinned_servers(rig.home.data, rig.home.tmp.path(), steps);
  EXPECT_EQ(rig.calls_of("python3 -m venv").size(), 2u);
  EXPECT_TRUE(pinned_env_current(rig.home.data, DesignTool::blender, steps));
  // Current and nothing to move: left alone.
  const std::size_t calls = rig.calls().size();
  move_to_pinned_servers(rig.home.data, rig.home.tmp.path(), steps);
  EXPECT_EQ(rig.calls().size(), calls);

  // This build's own lock, without hashes: a brain on the earlier form is left as it is, and nothing runs.
  Rig plain;
  plain.brain("viviro");
  plain.earlier = {"/opt/uv/uvx"};
  plain.servers.viviro.push_back({"blender", {"mcp-for-blender"}, std::string("/opt/uv/uvx"), std::nullopt});
  BridgeSteps shipped = plain.steps();
  // Without hashes the server cannot be built, and moving the brain would take away an entry that
  // works and give it one that does not.
  shipped.lock_text = design_lock_text;
  move_to_pinned_servers(plain.home.data, plain.home.tmp.path(), shipped);
  EXPECT_TRUE(plain.calls().empty());
}

}  // namespace
}  // namespace tamlix::design_docs

// The --setup-mcp mode through the real program, with stand-ins for python3
// and a brain's program on PATH.
#include <gtest/gtest.h>

#include "core/design_need.hpp"
#include "shell/child.hpp"
#include "shell/design_steps.hpp"
#include "turn/turn_context_pieces.hpp"
#include "support/test_support.hpp"

using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {

fs::path fixture(const std::string& name) { return fs::path(source_dir()) / "tests/fixtures/design_mcp" / name; }

TEST(SetupMcp, SetsAConnectorUpAndSaysHowItWent) {
  TempDir tmp;
  const fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  fs::copy_file(fixture("python3"), bin / "python3");
  fs::copy_file(fixture("brain"), bin / "viviro");
  fs::copy_file(fixture("uv"), bin / "uv");
  fs::copy_file(fixture("uv"), bin / "uvx");
  const fs::path forest = tmp / "Forest";
  // Assets, ProjectSettings and Packages/manifest.json together give the folder the shape of a
  // Unity project; the first case expects the package to be added to that manifest.
  fs::create_directories(forest / "Assets");
  fs::create_directories(forest / "ProjectSettings");
  write_file(forest / "Packages/manifest.json", "{\"dependencies\": {}}\n");
  Env env = clean_env(tmp.path());
  env["PATH"] = bin.string() + ":/usr/bin:/bin";
  env["FAKE_LOG"] = (tmp / "calls.log").string();
  env["FAKE_MCP_SERVER"] = fixture("mcp-server").string();
  const fs::path state = tmp / "data/com.tamlix.app/design-mcp.json";
  // Unity's server comes through the uv on PATH, by its tool runner.
  const std::string server = (bin / "uvx").string() + " --python " + (bin / "python3").string() +
                             " --from mcpforunityserver==10.3.0 mcp-for-unity --transport stdio";

  // args[1], the connector's name, labels the failures, so each case needs at least two arguments.
  // recorded is a piece of the state file to look for, not its whole content.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string recorded;
  };
  // The cases run in order against the same home, project and state file. The second names the
  // connector with a capital and still expects the lower-case key in the record.
  const std::vector<Case> cases = {
      {{"--setup-mcp", "unity", "--project", forest.string()}, 0,
       "Unity MCP server fetched\n"
       "Viviro: `unityMCP` added (viviro mcp add --scope user)\n"
       "Unity: MCP for Unity 10.3.0 added to " + (forest / "Packages/manifest.json").string() + "\n"
       "Unity: its bridge starts by itself when the editor opens the project\n"
       "Unity connector set up: its MCP server `unityMCP` reaches a new session of every brain here.\n",
       R"("unity": "installed")"},
      // Nothing after --project: as if no project were given.
      {{"--setup-mcp", "Unity", "--project"}, 0,
       "Unity MCP server fetched\n"
       "Viviro: `unityMCP` added (viviro mcp add --scope user)\n"
       "No Unity project found: the server is ready; the project's part goes in with --project <folder>\n"
       "Unity connector set up: its MCP server `unityMCP` reaches a new session of every brain here.\n",
       R"("unity": "installed")"},
      // This build carries no hashes for Unreal's server: said plainly, and nothing installed.
      {{"--setup-mcp", "unreal", "--project", forest.string()}, 1,
       "Could not fetch the Unreal Engine MCP server: this build of Tamlix carries no hashes for the Unreal Engine MCP "
       "server's packages, so it cannot install them\nUnreal Engine connector: not all of it went (above).\n",
       R"("unreal": "tried")"},
  };
  for (const auto& c : cases) {
    const ChildResult r = run_tamlix(c.args, env);
    EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
    // The state file is read again after each run. Even the failing Unreal run, with status 1,
    // must leave its mark there, as "tried" and not "installed".
    EXPECT_NE(read_all(state).find(c.recorded), std::string::npos) << read_all(state);
  }
  // The log is read once after all the cases, so the absence checked below holds for the three
  // runs together.
  const std::string calls = read_all(tmp / "calls.log");
  EXPECT_NE(calls.find("viviro mcp add --scope user unityMCP -e DISABLE_TELEMETRY=true -- " + server), std::string::npos)
      << calls;
  EXPECT_EQ(calls.find("python3 -m"), std::string::npos) << "no environment was made, no pip ran: " << calls;
}

using tamlix::design_docs::ConfiguredServer;

// Keeps the order of the servers, so the comparisons below check which source comes first as well
// as which names are there.
std::vector<std::string> names(const std::vector<ConfiguredServer>& servers) {
  std::vector<std::string> out;
  for (const auto& s : servers) out.push_back(s.name);
  return out;
}

TEST(SetupMcp, ServersEachBrainHasAreReadAfreshFromItsFiles) {
  IsolatedHome h;
  // This names a folder that does not exist, and the entries expected below come from .viviro.json
  // in the home all the same.
  ScopedEnv viviro_dir("VIVIRO_CONFIG_DIR", (h.tmp / "no-such-folder").string());
  // Unset, so a value from the developer's own environment cannot lead the lookup away from .codex
  // in the temporary home.
  ScopedEnv codex_home("CODEX_HOME", std::nullopt);
  const fs::path home = h.tmp.path();
  // Two keys for the same project folder, one with a trailing "/": the first one's entry wins.
  write_file(home / ".viviro.json", R"({"projects": {"/w/Game": {"mcpServers": {"blender": {"command": "first", "args": ["--port", 8080, "x"]}}},
    "/w/Game/": {"mcpServers": {"blender": {"command": "second"}}}},
    "mcpServers": {"Blender": {"command": "top"}, "tamlix-browser": {"url": "http://127.0.0.1:1"},
                   "tamlix.browser": {"url": "http://127.0.0.1:2"}, "ws": {"url": "ws://127.0.0.1:3"},
                   "blank": {"command": " ", "url": "https://x.example"}}})");
  write_file(home / ".config/Viviro/viviro_desktop_config.json", R"({"mcpServers": {"unity": {"command": "desk"}}})");
  // The second entry is switched off by enabled = false and must not show up in the codex list.
  write_file(home / ".codex/config.toml", "[mcp_servers.unreal]\ncommand = \"u\"\n\n[mcp_servers.off]\ncommand = \"o\"\nenabled = false\n");
  write_file(home / ".gemini/config/mcp_config.json", R"({"mcpServers": {"remote": {"serverUrl": "https://s.example"}, "cmd": {"command": "c", "args": ["a", 1]}}})");

  auto servers = tamlix::shell::configured_mcp_servers(home, "/w/Game");
  EXPECT_EQ(names(servers.viviro), (std::vector<std::string>{"blender", "tamlix-browser", "blank", "unity"}));
  EXPECT_EQ(servers.viviro[0].command, "first");
  // The file has "--port", 8080 and "x"; the 8080 is a number, not a string, and is dropped
  // without losing the arguments around it.
  EXPECT_EQ(servers.viviro[0].args, (std::vector<std::string>{"--port", "x"}));
  // Entry 2 is blank: its command is a single space, which counts as no command, and its https url
  // keeps it in the list.
  EXPECT_EQ(servers.viviro[2].command, std::nullopt);
  EXPECT_EQ(names(servers.codex), std::vector<std::string>{"unreal"});
  EXPECT_EQ(names(servers.agy), (std::vector<std::string>{"remote", "cmd"}));
  // Here the address is written under serverUrl in the file and still arrives as url.
  EXPECT_EQ(servers.agy[0].url, "https://s.example");
  EXPECT_EQ(servers.agy[1].args, std::vector<std::string>{"a"});

  // Nothing is kept between calls; a file that does not read counts as none.
  write_file(home / ".gemini/config/mcp_config.json", "\xFF\xFE\x41");
  // The bytes FF and FE do not occur in valid UTF-8, so the file cannot be read as JSON, and the
  // two servers found a moment ago are gone.
  EXPECT_TRUE(tamlix::shell::configured_mcp_servers(home, "/w/Game").agy.empty());
}

// Her turn about a Blender scene, with the design tools' own checks as the
// window run wires them: Blender is on this computer and its connector can't
// install here, so her instructions say what the connector card says, that
// she does the work with scripts, and never send her to set it up.
TEST(DesignContext, HerTurnForABlenderProjectSaysScriptsAsTheCardDoes) {
  TempDir tmp;
  ScopedEnv home("HOME", tmp.path().string());
  ScopedEnv xdg_data("XDG_DATA_HOME", (tmp / "share").string());
  ScopedEnv xdg_config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv config("TAMLIX_CONFIG_DIR", std::nullopt);
  ScopedEnv instance("TAMLIX_INSTANCE", std::nullopt);
  // data lies under the XDG_DATA_HOME set above, so the folder passed in and one worked out from
  // the environment agree.
  const fs::path bin = tmp / "bin", data = tmp / "share/com.tamlix.app", hq = tmp / "HQ";
  write_file(bin / "blender", "#!/bin/sh\necho 'Blender 4.2.0'\n");
  // A program is found through PATH only if it may be executed, so the script needs this bit to
  // count as an installed Blender.
  fs::permissions(bin / "blender", fs::perms::owner_all);
  fs::create_directories(tmp / ".config/blender/4.2/scripts");
  fs::create_directories(hq);
  write_file(tmp / "Art/castle.blend", "BLENDER");
  ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  tamlix::core::set_design_mcp_status(tamlix::shell::design_status_fn());
  tamlix::turn::ContextInput in;
  in.data_folder = data;
  in.hq_root = hq;
  in.message = "light the castle scene in Blender like a sunset";
  in.turn_id = 1;
  // A fixed time keeps the turn independent of the day the test runs.
  in.now = 1'800'000'000;
  auto built = tamlix::turn::assemble_turn_context(in, tamlix::turn::Lookups{});
  // Cleared before the ASSERT below, which returns on failure and would otherwise leave the hook
  // set for later tests in this process.
  tamlix::core::set_design_mcp_status({});
  ASSERT_TRUE(built) << built.error();
  const std::string& block = built->block;
  const auto at = block.find("- Blender: ");
  ASSERT_NE(at, std::string::npos) << block;
  // Cuts from the dash up to the next newline. If the block ended without one, the length would be
  // huge and substr would stop at the end of the text.
  const std::string line = block.substr(at, block.find('\n', at) - at);
  EXPECT_EQ(line,
            "- Blender: its MCP connector does not install on this computer (this build of Tamlix carries no hashes for "
            "the Blender MCP server's packages, so it cannot install them), so there is nothing to set up and no "
            "`--setup-mcp blender` to run. Do the Blender work with scripts instead: a Python script run by the blender "
            "program (`blender --background <file>.blend --python <script>.py`).");
  // These two look through the whole block, not just the Blender line, since advice to set the
  // connector up could stand elsewhere in it.
  EXPECT_EQ(block.find("Never stand in for the connector"), std::string::npos) << block;
  EXPECT_EQ(block.find("run `"), std::string::npos) << "she is sent to set up a connector that never installs: " << block;
}

}  // namespace

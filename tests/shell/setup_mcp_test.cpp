// The --setup-mcp mode through the real program, with stand-ins for python3
// and a brain's program on PATH.
#include <gtest/gtest.h>

#include "shell/child.hpp"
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
  const fs::path forest = tmp / "Forest";
  fs::create_directories(forest / "Assets");
  fs::create_directories(forest / "ProjectSettings");
  write_file(forest / "Packages/manifest.json", "{\"dependencies\": {}}\n");
  Env env = clean_env(tmp.path());
  env["PATH"] = bin.string() + ":/usr/bin:/bin";
  env["FAKE_LOG"] = (tmp / "calls.log").string();
  env["FAKE_MCP_SERVER"] = fixture("mcp-server").string();
  const fs::path state = tmp / "data/com.tamlix.app/design-mcp.json";
  const std::string server = (tmp / "data/com.tamlix.app/design-mcp/unity/bin/mcp-for-unity").string();

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string recorded;
  };
  const std::vector<Case> cases = {
      {{"--setup-mcp", "unity", "--project", forest.string()}, 0,
       "Unity MCP server fetched, every package checked against its pinned hash\n"
       "Viviro: `unityMCP` added (viviro mcp add --scope user)\n"
       "Unity: MCP for Unity 10.3.0 added to " + (forest / "Packages/manifest.json").string() + "\n"
       "Unity: its bridge starts by itself when the editor opens the project\n"
       "Unity connector set up: its MCP server `unityMCP` reaches a new session of every brain here.\n",
       R"("unity": "installed")"},
      // Nothing after --project: as if no project were given.
      {{"--setup-mcp", "Unity", "--project"}, 0,
       "Unity MCP server fetched, every package checked against its pinned hash\n"
       "Viviro: `unityMCP` added (viviro mcp add --scope user)\n"
       "No Unity project found: the server is ready; the project's part goes in with --project <folder>\n"
       "Unity connector set up: its MCP server `unityMCP` reaches a new session of every brain here.\n",
       R"("unity": "installed")"},
      {{"--setup-mcp", "unreal", "--project", forest.string()}, 1,
       "Unreal MCP server 0.10.0 fetched, every package checked against its pinned hash\n"
       "Viviro: `unreal` added (viviro mcp add --scope user)\n" +
           forest.string() + " is not an Unreal project\nUnreal Engine connector: not all of it went (above).\n",
       R"("unreal": "tried")"},
  };
  for (const auto& c : cases) {
    const ChildResult r = run_tamlix(c.args, env);
    EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_NE(read_all(state).find(c.recorded), std::string::npos) << read_all(state);
  }
  EXPECT_NE(read_all(tmp / "calls.log").find("viviro mcp add --scope user unityMCP -e DISABLE_TELEMETRY=true -- " + server +
                                             " --transport stdio"),
            std::string::npos);
}

}  // namespace

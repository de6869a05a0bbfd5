/*
 * Checks how a chat message about Blender, Unity or Unreal becomes a list of setup needs. The
 * small text readers are tested first (tool words, ini values, manifests, plugin lists), then the
 * choice of a project folder, and last the status call that joins them. The status test runs on a
 * temporary home and HQ folder, with lookups passed in as functions. Its steps build on each
 * other: settings, servers and folders left by one call are the input of the next, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "design_docs/design_bridge.hpp"
#include "design_docs/design_mcp.hpp"
#include "core/files.hpp"
#include "support/test_support.hpp"

namespace tamlix::design_docs {
namespace {

namespace fs = std::filesystem;
using core::DesignTool;
using Tools = std::vector<DesignTool>;

// The bare words "unity" and "unreal" don't count, because they are ordinary English. A second cue
// such as "prefab" or "project", a version as in "ue5", or a project file name settles it. The
// full stop after "scene.blend." must not hide the extension.
TEST(DesignMcp, WhichToolsAMessageNames) {
  const std::vector<std::pair<std::string, Tools>> cases = {
      {"I love unity", {}},
      {"add a prefab in unity", {DesignTool::unity}},
      {"Unity3D please", {DesignTool::unity}},
      {"ue5 lighting", {DesignTool::unreal}},
      {"unreal", {}},
      {"open Level.uproject", {DesignTool::unreal}},
      {"fix scene.blend.", {DesignTool::blender}},
      {"blender and unity project", {DesignTool::blender, DesignTool::unity}},
  };
  for (const auto& [message, tools] : cases) EXPECT_EQ(named_design_tools(message), tools) << message;
}

TEST(DesignMcp, TextsIniAndProjectFiles) {
  const std::string crlf = "[/Script/PythonScriptPlugin.PythonScriptPluginSettings]\r\nbRemoteExecution=TRUE\r\n";
  const std::string header = "[/Script/PythonScriptPlugin.PythonScriptPluginSettings]";
  // The key is found whatever its case, while the value keeps its own case and loses the carriage
  // return.
  EXPECT_EQ(ini_value(crlf, header, "bremoteexecution"), "TRUE");
  // When a key is assigned twice in the section the last one wins, and spaces around the equals
  // sign are dropped, so the result is False.
  EXPECT_EQ(ini_value(header + "\nbRemoteExecution=True\n; bRemoteExecution=x\nbRemoteExecution = False\n", header,
                      "bRemoteExecution"),
            "False");
  EXPECT_EQ(ini_value("[Other]\nbRemoteExecution=True\n", header, "bRemoteExecution"), std::nullopt);

  EXPECT_TRUE(manifest_has_unity_mcp(R"({"dependencies": {"com.coplaydev.unity-mcp": "x"}})"));
  // An array where an object is expected must read as "not there" and not raise an error.
  EXPECT_FALSE(manifest_has_unity_mcp(R"({"dependencies": []})"));
  // The text starts with a UTF-8 byte order mark, which has to be skipped before the JSON is
  // parsed. The plugin's name also differs in case from the one asked for.
  const std::string up = "\xEF\xBB\xBF{\"Plugins\": [{\"Name\": \"pythonscriptplugin\", \"Enabled\": true}]}";
  EXPECT_TRUE(uproject_plugin_enabled(up, "PythonScriptPlugin"));
  EXPECT_FALSE(uproject_plugin_enabled(up, "RemoteControl"));

  test::TempDir tmp;
  // Versions are ordered by number, newest first: 4.10 comes before 4.2, though as plain text it
  // would come after. "config" and "4.x" aren't versions and drop out.
  for (const char* v : {"3.6", "4.2", "4.10", "config", "4.x"}) fs::create_directories(tmp / v);
  EXPECT_EQ(blender_config_versions(tmp.path()), (std::vector<std::string>{"4.10", "4.2", "3.6"}));

  // The name "3d" and the command "uvx" say nothing about the tool, so the match has to come from
  // the arguments.
  ConfiguredServer by_args{"3d", {"blender-mcp"}, std::string("uvx"), std::nullopt};
  EXPECT_TRUE(server_is_for_tool(DesignTool::blender, by_args));
  EXPECT_FALSE(server_is_for_tool(DesignTool::unity, by_args));
  // A server with a URL has no command to look up, so it is usable even with an empty check. One
  // with a command depends on the check's answer.
  EXPECT_TRUE(server_usable(ConfiguredServer{"u", {}, std::nullopt, std::string("http://127.0.0.1:1")}, {}));
  EXPECT_FALSE(server_usable(by_args, [](std::string_view) { return false; }));
}

// Lays out the folders and package manifest of a Unity project. With wired set, the manifest lists
// the MCP package, which is what the status test later reads as ready.
void unity_project(const fs::path& dir, bool wired) {
  fs::create_directories(dir / "Assets");
  fs::create_directories(dir / "ProjectSettings");
  test::write_file(dir / "Packages/manifest.json",
                   wired ? R"({"dependencies": {"com.coplaydev.unity-mcp": "10.3.0"}})" : R"({"dependencies": {}})");
}

TEST(DesignMcp, ProjectChoice) {
  test::TempDir tmp;
  const fs::path projects = tmp / "projects";
  unity_project(projects / "Castle", false);
  unity_project(projects / "Forest", false);
  unity_project(projects / "app", false);
  // Castle gets the newest Assets folder, so it is the answer when nothing in the message picks
  // another project. Forest and app share an older time.
  test::set_mtime(projects / "Castle/Assets", 2'000'000'000);
  test::set_mtime(projects / "Forest/Assets", 1'000'000'000);
  test::set_mtime(projects / "app/Assets", 1'000'000'000);
  EXPECT_EQ(find_design_project(DesignTool::unity, "fix forest", {projects}, {}), projects / "Forest");
  // A project folder called "app" isn't picked by the everyday word "app" in the message, so the
  // newest project, Castle, wins.
  EXPECT_EQ(find_design_project(DesignTool::unity, "fix the app", {projects}, {}), projects / "Castle");
  EXPECT_EQ(find_design_project(DesignTool::unity, "fix my projects", {projects}, {}), projects / "app");
  // The editor's instance file outranks the times: Forest now beats the newer Castle for a message
  // that names no project.
  test::write_file(projects / "Forest/Library/EditorInstance.json", "{}");
  EXPECT_EQ(find_design_project(DesignTool::unity, "fix it", {projects}, {}), projects / "Forest");
  EXPECT_EQ(find_design_project(DesignTool::unreal, "fix it", {projects}, {}), std::nullopt);
}

// A throwaway home with its own HQ folder, settings and server list, so that the status doesn't
// depend on the settings of whoever runs the tests.
struct StatusHome {
  test::IsolatedHome home;
  fs::path hq = home.tmp / "HQ";
  ConfiguredServers servers;
  DesignStatusSteps steps() {
    DesignStatusSteps s;
    // The lambda captures this and reads the list when it is called. The StatusHome must therefore
    // outlive the steps made from it.
    s.configured = [this](const fs::path&, const std::string&) { return servers; };
    s.runnable = [](std::string_view command) { return command == "uvx"; };
    s.read_text = [](const fs::path& file) -> std::optional<std::string> {
      auto text = core::read_text_or_error(file);
      // An empty result counts as a missing file only if nothing exists at the path. A file that
      // is there but empty still gives an empty string.
      if (!text || (text->empty() && !fs::exists(file))) return std::nullopt;
      return std::move(*text);
    };
    s.path_env = std::string((home.tmp / "bin").string());
    return s;
  }
  // Writes the whole settings file, so a later call switches the brain for the next status. The
  // doubled braces are fmt's way to print single ones.
  void brain(const std::string& kind) {
    test::write_file(home.data / "settings.json",
                     fmt::format(R"({{"hq_root": "{}", "tamlix_root": "", "theme": "dark", "brain": "{}"}})", hq.string(), kind));
  }
};

TEST(DesignMcp, StatusOfEachNamedTool) {
  StatusHome h;
  h.brain("codex");
  unity_project(h.hq / "projects/Forest", true);
  const fs::path unreal = h.hq / "projects/Castle";
  test::write_file(unreal / "Castle.uproject",
                   R"({"Plugins": [{"Name": "PythonScriptPlugin", "Enabled": true}, {"Name": "EditorScriptingUtilities", "Enabled": true}]})");
  // Both plugins are on, but the remote execution key sits under another section and so doesn't
  // count. That leaves Unreal one step short of ready.
  test::write_file(unreal / "Config/DefaultEngine.ini", "[/Script/Other]\nbRemoteExecution=True\n");
  h.servers.viviro.push_back({"blender", {}, std::string("uvx"), std::nullopt});
  auto needs = design_mcp_status(h.home.data, h.home.tmp.path(), "blender and unity project with ue5", h.steps());
  ASSERT_EQ(needs.size(), 3u);
  EXPECT_EQ(needs[0].label, "Blender");
  EXPECT_EQ(needs[0].wired, true);  // Codex takes Viviro's servers along
  // Blender is looked for in the system's folders too, so a computer that has it says missing.
  const bool installed = find_blender(h.steps().path_env).has_value();
  EXPECT_EQ(needs[0].side.state, installed ? core::DesignSideState::missing : core::DesignSideState::no_program);
  EXPECT_EQ(needs[0].steps.size(), installed ? 1u : 0u);
  // Ready and wired are separate answers: the project's manifest has the package, yet no
  // configured server is for Unity, so one connecting step remains.
  EXPECT_EQ(needs[1].side.state, core::DesignSideState::ready);
  EXPECT_EQ(needs[1].side.project, (h.hq / "projects/Forest").string());
  EXPECT_EQ(needs[1].wired, false);
  EXPECT_EQ(needs[1].steps, std::vector<std::string>{"Fetch the Unity MCP server (mcpforunityserver 10.3.0, through uv) and connect it to Codex"});
  EXPECT_EQ(needs[1].blocked, std::nullopt);
  EXPECT_EQ(needs[2].side.state, core::DesignSideState::missing);
  ASSERT_EQ(needs[2].steps.size(), 2u);
  // This build cannot install Blender's or Unreal's server, and promises no checked hash.
  EXPECT_EQ(needs[2].steps[0], "Fetch the Unreal Engine MCP server (unreal-engine-mcp 0.10.0) and connect it to Codex");
  EXPECT_EQ(needs[2].blocked, design_install_blocked(core::DesignTool::unreal));
  EXPECT_TRUE(needs[0].blocked.has_value());
  EXPECT_EQ(core::need_json(needs[2])["blocked"], *needs[2].blocked);
  // The key is left out of the JSON when nothing blocks the install, not written as null.
  EXPECT_FALSE(core::need_json(needs[1]).contains("blocked"));
  EXPECT_EQ(needs[2].steps[1], "Turn on Python remote execution in Castle (two built-in plugins, no code to compile)");

  // A Blender settings folder with the add-on in it, and a local brain.
  h.brain("local");
  test::write_file(h.home.tmp / ".config/blender/4.2/scripts/addons/mcp/__init__.py", "bl_info = {\"name\": \"Blender MCP\"}\n");
  needs = design_mcp_status(h.home.data, h.home.tmp.path(), "render this in Blender", h.steps());
  ASSERT_EQ(needs.size(), 1u);
  EXPECT_EQ(needs[0].side.state, core::DesignSideState::ready);
  EXPECT_EQ(needs[0].wired, std::nullopt);
  EXPECT_TRUE(needs[0].steps.empty());

  // Only the add-on goes; the 4.2 settings folder stays and still shows that Blender is in use.
  // The state is therefore missing even on a computer without the program.
  fs::remove_all(h.home.tmp / ".config/blender/4.2/scripts");
  h.brain("viviro");
  h.servers = {};
  needs = design_mcp_status(h.home.data, h.home.tmp.path(), "render this in Blender", h.steps());
  EXPECT_EQ(needs[0].side.state, core::DesignSideState::missing);
  // With the server list emptied too, both the server and the add-on have to be set up, hence two
  // steps.
  ASSERT_EQ(needs[0].steps.size(), 2u);
  EXPECT_TRUE(needs[0].steps[1].ends_with("sends to port 9876)"));
  EXPECT_TRUE(design_mcp_status(h.home.data, h.home.tmp.path(), "hello there", h.steps()).empty());
}

}  // namespace
}  // namespace tamlix::design_docs

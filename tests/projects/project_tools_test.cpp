/*
 * Builds small folders on disk and checks which tools tools_of names for them and the reason it
 * gives for each. A table of cases covers the evidence and its order of strength; the other tests
 * cover the bounds of the walk: package file size, entry budget, deadline, and missing or linked
 * folders. Most checks go through shown(), which uses the default limits, while the budget and
 * deadline tests pass their own.
 */
#include "projects/project_tools.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace fs = std::filesystem;
using tamlix::projects::tools_of;
using tamlix::test::TempDir;
using tamlix::test::write_file;

namespace {

// "Name: why" for each tool, in order.
std::vector<std::string> shown(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& t : tools_of(folder)) out.push_back(t.name + ": " + t.why);
  return out;
}

}  // namespace

TEST(ProjectTools, ToolsOfRealFolders) {
  // Stronger evidence replaces weaker: a Unity version line beats "a Unity project", a .blend file
  // hides the .fbx and .glb beside it, and an HTML page is not listed next to package.json or
  // Cargo.toml. Two .py files are too few and three are enough, though pyproject.toml suffices
  // alone. node_modules, .git and Build are not searched, and depth is limited: a file six folders
  // down is found, one seven down is not.
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> tools;
  } cases[] = {
      {{{"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.10f1\r\nm_EditorVersionWithRevision: x\n"},
        {"Assets/Main.unity", ""}},
       {"Unity: Unity 2022.3.10f1"}},
      {{{"ProjectSettings/ProjectVersion.txt", "nothing here\n"}}, {"Unity: a Unity project"}},
      {{{"Assets/Ship.prefab", ""}}, {"Unity: 1 Unity scene file"}},
      {{{"a.unity", ""}, {"b.unity", ""}, {"c.unity", ""}, {"d.prefab", ""}, {"e.prefab", ""}},
       {"Unity: 5 Unity scene files"}},
      {{{"a.cs", ""}, {"a.cs.meta", ""}, {"b.meta", ""}, {"c.meta", ""}, {"d.meta", ""}},
       {"Unity: Unity scripts"}},
      {{{"ship.blend", ""}, {"ship.fbx", ""}, {"hero.glb", ""}}, {"Blender: 1 .blend file"}},
      {{{"ship.fbx", ""}, {"hero.glb", ""}}, {"3D models: 2 3D model files"}},
      {{{"package.json", R"({"dependencies":{"three":"^0.160.0"},"devDependencies":{"vite":"^5"}})"},
        {"index.html", ""}},
       {"Three.js: in package.json", "Vite: in package.json", "Node.js: package.json"}},
      {{{"a.py", ""}, {"b.py", ""}}, {}},
      {{{"a.py", ""}, {"b.py", ""}, {"c.py", ""}}, {"Python: 3 Python files"}},
      {{{"pyproject.toml", ""}}, {"Python: requirements"}},
      {{{"Cargo.toml", ""}, {"src/main.rs", ""}, {"docs/index.html", ""}}, {"Rust: Cargo.toml"}},
      {{{"site/index.html", ""}, {"site/about.html", ""}}, {"Web page: 2 HTML files"}},
      {{{"Dockerfile", ""}, {"go.mod", ""}, {"data/app.sqlite", ""}},
       {"Go: go.mod", "Docker: Dockerfile", "SQLite: 1 database file"}},
      {{{"App.xcodeproj/project.pbxproj", ""}, {"App/Main.swift", ""}}, {"Xcode: an Xcode project", "Swift: 1 Swift file"}},
      {{{"node_modules/vite/package.json", R"({"name":"vite"})"},
        {".git/config.py", ""},
        {"Build/x.blend", ""},
        {"a/b/c/d/e/f/g/deep.psd", ""},
        {"a/b/c/d/e/f/shallow.kra", ""}},
       {"Krita: 1 Krita file"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // Made up front so that the last case, which has no files, tests an empty folder rather than a
    // missing one.
    fs::create_directories(tmp / "p");
    for (const auto& [name, text] : c.files) write_file(tmp / "p" / name, text);
    EXPECT_EQ(shown(tmp / "p"), c.tools) << (c.files.empty() ? "empty" : c.files[0].first);
  }
}

TEST(ProjectTools, ALargePackageFileIsNotRead) {
  TempDir tmp;
  // The padding takes the file past 600,000 bytes. It then counts for nothing: neither React nor
  // Node.js is listed, and index.html shows up as a web page, which a package.json of normal size
  // would prevent.
  write_file(tmp / "p/package.json", R"({"dependencies":{"react":"1"},"pad":")" + std::string(600'000, 'x') + "\"}");
  write_file(tmp / "p/index.html", "");
  EXPECT_EQ(shown(tmp / "p"), (std::vector<std::string>{"Web page: 1 HTML file"}));
}

TEST(ProjectTools, TheWalkStopsAtItsEntryBudget) {
  TempDir tmp;
  // Entries are read in the folder's own order, so a marker among 13,000
  // files may or may not be seen; what is seen is never more than the budget.
  for (int i = 0; i < 13'000; ++i) write_file(tmp / "p" / ("f" + std::to_string(i) + ".psd"), "");
  // The half second would end the walk first on a busy machine (it had read
  // 3,085 entries there): the budget alone is measured here.
  tamlix::projects::ToolWalkLimits no_deadline;
  no_deadline.time = std::chrono::hours(1);
  EXPECT_EQ(no_deadline.entries, 12'000u);
  const auto tools = tools_of(tmp / "p", no_deadline);
  ASSERT_EQ(tools.size(), 1u);
  // Each entry is a .psd file, so the count in the reason equals the number of entries read:
  // 12,000 of the 13,000.
  EXPECT_EQ(tools[0].why, "12000 .psd files");
}

TEST(ProjectTools, TheWalkStopsAtItsDeadline) {
  TempDir tmp;
  write_file(tmp / "p/a.psd", "");
  tamlix::projects::ToolWalkLimits limits;
  // The default is pinned here, and the same folder is read with it first, so the empty result
  // below can come only from the deadline.
  EXPECT_EQ(limits.time, std::chrono::milliseconds(500));
  EXPECT_EQ(shown(tmp / "p"), (std::vector<std::string>{"Photoshop: 1 .psd file"}));
  // Out of time before the first entry: nothing was seen.
  limits.time = std::chrono::steady_clock::duration::zero();
  EXPECT_TRUE(tools_of(tmp / "p", limits).empty());
}

TEST(ProjectTools, AMissingOrLinkedFolderGivesNoTools) {
  TempDir tmp;
  EXPECT_TRUE(tools_of(tmp / "missing").empty());
  write_file(tmp / "real/Cargo.toml", "");
  fs::create_directories(tmp / "p");
  // Following the link would find Cargo.toml and list Rust.
  fs::create_directory_symlink(tmp / "real", tmp / "p/linked");
  EXPECT_TRUE(tools_of(tmp / "p").empty());
}

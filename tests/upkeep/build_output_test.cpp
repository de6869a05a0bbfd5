/*
 * Checks the three questions that decide whether a folder is build output that can be made again:
 * what kind its name and surroundings make it, whether a path lies inside another, and whether git
 * tracks anything in it. The folders, marker files and the repository are real ones in temp
 * folders; only the path comparison works on bare strings.
 */
#include "upkeep/build_output.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_support.hpp"

using namespace tamlix::upkeep;
using tamlix::test::TempDir;
using tamlix::test::write_file;
namespace fs = std::filesystem;

namespace {

// Relies on write_file making the parent folders, since many cases name a file in a folder that
// nothing else creates.
void touch(const fs::path& p) { write_file(p, ""); }

}  // namespace

TEST(BuildOutput, KindsFromTheFolderNameAndTheMarkersBesideIt) {
  TempDir t;
  // Every case uses a project folder of its own, so they can share one temp folder without one
  // case's markers deciding another.
  struct Case {
    const char* what;
    std::vector<std::string> files;  // relative to the project
    std::vector<std::string> dirs;
    std::string parent;  // relative to the temp folder
    std::string name;
    // No value means the folder isn't build output. 0 is a real kind, so the result must be tested
    // for a value and not for being nonzero.
    std::optional<int> kind;
  };
  // A name alone never settles it: target needs the tag inside it even beside Cargo.toml, and venv
  // needs both its pyvenv.cfg and a project marker such as uv.lock beside it. Build isn't taken
  // for build, while Game.UPROJECT does count as a marker in capitals.
  const Case cases[] = {
      {"dist beside package.json", {"web/package.json"}, {"web/dist"}, "web", "dist", 3},
      {"dist under vendor", {"vendor/web/package.json"}, {"vendor/web/dist"}, "vendor/web", "dist", std::nullopt},
      {"target without its tag", {"rs/Cargo.toml"}, {"rs/target"}, "rs", "target", std::nullopt},
      {"target with its tag", {"rs2/target/CACHEDIR.TAG"}, {}, "rs2", "target", 0},
      {"Build with a capital", {"g/package.json"}, {"g/Build"}, "g", "Build", std::nullopt},
      {"build beside settings.gradle.kts", {"k/settings.gradle.kts"}, {"k/build"}, "k", "build", 3},
      {"venv without a project marker", {"py/venv/pyvenv.cfg"}, {}, "py", "venv", std::nullopt},
      {"venv in a project", {"py2/venv/pyvenv.cfg", "py2/uv.lock"}, {}, "py2", "venv", 7},
      {"Intermediate beside Game.UPROJECT", {"ue/Game.UPROJECT"}, {"ue/Intermediate"}, "ue", "Intermediate", 5},
      {"Library of a Unity project", {}, {"u/Assets", "u/ProjectSettings", "u/Library"}, "u", "Library", 4},
      {".godot", {"gd/project.godot"}, {"gd/.godot"}, "gd", ".godot", 6},
      {"node_modules", {"n/package.json"}, {"n/node_modules"}, "n", "node_modules", 1},
      {".next", {"nx/package.json"}, {"nx/.next"}, "nx", ".next", 2},
      {".gradle", {"gr/build.gradle"}, {"gr/.gradle"}, "gr", ".gradle", 8},
      {"a name not in the table", {"o/package.json"}, {"o/src"}, "o", "src", std::nullopt},
  };
  for (const auto& c : cases) {
    for (const auto& f : c.files) touch(t / f);
    for (const auto& d : c.dirs) fs::create_directories(t / d);
    fs::path parent = t / c.parent;
    EXPECT_EQ(classify_storage_folder(parent, c.name, parent / c.name), c.kind) << c.what;
  }
}

TEST(BuildOutput, StrictlyInsideIsByWholeComponents) {
  // A folder isn't inside itself, and /a/bc shares only letters with /a/b, which a plain prefix
  // comparison would get wrong.
  EXPECT_FALSE(strictly_inside("/a/b", "/a/b"));
  EXPECT_FALSE(strictly_inside("/a/bc", "/a/b"));
  EXPECT_TRUE(strictly_inside("/a/b/c", "/a/b"));
}

TEST(BuildOutput, GitTracksOnlyCommittedFiles) {
  TempDir t;
  // Holds as long as the temp folder itself isn't in a repository, since git also searches the
  // parent folders.
  EXPECT_FALSE(git_tracks_files(t.path(), "anything")) << "outside any repository";
  auto git = [&](const std::string& args) {
    return std::system(("git -C '" + t.path().string() + "' " + args + " >/dev/null 2>&1").c_str());
  };
  ASSERT_EQ(git("init -q"), 0);
  touch(t / "dist/app.js");
  touch(t / "build/out.o");
  ASSERT_EQ(git("add dist/app.js"), 0);
  // The identity is passed along so that the commit works on a machine where git has no user set.
  ASSERT_EQ(git("-c user.name=t -c user.email=t@example.invalid commit -q -m one"), 0);
  EXPECT_TRUE(git_tracks_files(t.path(), "dist"));
  // build/out.o exists on disk but was never added, so being inside a repository isn't enough.
  EXPECT_FALSE(git_tracks_files(t.path(), "build"));
}

/*
 * Checks which HQ folders count as outside the home folder, and what the pages may read once the
 * settings have been applied. The tests that touch the disk point HOME and XDG_DATA_HOME at a
 * temporary folder and write settings.json there, so both must be in place before the call that
 * reads them. The outcome is read back through page_scopes(), whose grants outlast a single call
 * and add up rather than replace each other.
 */
#include "window/hq_root.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "frontend/scopes.hpp"
#include "support/test_support.hpp"

using namespace tamlix::window;
using tamlix::test::write_file;

namespace {

// What the pages' asset protocol may reach now.
bool granted(const std::filesystem::path& path) { return tamlix::frontend::page_scopes().assets.allows(path); }

}  // namespace

TEST(WindowHqRoot, OutsideHomeRule) {
  const std::filesystem::path home = "/home/owner";
  struct Case {
    const char* hq;
    bool qualifies;
  };
  // A qualifying path is absolute, has no "." or ".." part, and neither lies in the home folder
  // nor contains it, which is why "/home" and "/" fail. The comparison goes by whole path parts:
  // "/home/owner2/HQ" begins with the text "/home/owner" and still counts as outside.
  const Case cases[] = {
      {"/mnt/disk/HQ", true},   {"/home/owner/Tamlix", false}, {"/home/owner", false}, {"/home", false},
      {"/", false},             {"HQ", false},                 {"/mnt/../HQ", false},  {"/mnt/./HQ", false},
      {"", false},              {"/home/owner2/HQ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(qualifies_outside_home(c.hq, home), c.qualifies) << c.hq;
}

TEST(WindowHqRoot, AnOutsideHqIsKeptAndGrantedToTheScopes) {
  tamlix::test::TempDir home, elsewhere;
  tamlix::test::ScopedEnv h("HOME", home.path().string());
  tamlix::test::ScopedEnv c("XDG_DATA_HOME", (home / "share").string());
  tamlix::test::ScopedEnv no_override("TAMLIX_CONFIG_DIR", std::nullopt);
  std::filesystem::create_directories(elsewhere / "HQ");
  write_file(home / "share/com.tamlix.app/settings.json",
                          R"({"hq_root":")" + (elsewhere / "HQ").string() + R"(","tamlix_root":")" +
                              (home / "Code/Tamlix").string() + R"(","theme":"system"})");
  std::filesystem::create_directories(home / "Code/Tamlix");
  allow_source_root_in_scopes();
  apply_hq_root();
  EXPECT_TRUE(granted(elsewhere / "HQ/QUEUE.md"));
  EXPECT_TRUE(granted(home / "Code/Tamlix/web/index.html"));
  // Neither root in the settings covers this folder, so a grant here would mean that the home
  // folder as a whole had been opened.
  EXPECT_FALSE(granted(home / "Other"));

  write_file(home / "share/com.tamlix.app/settings.json", R"({"hq_root":")" + (home / "Tamlix").string() + R"(","tamlix_root":"","theme":"system"})");
  apply_hq_root();
  EXPECT_TRUE(granted(elsewhere / "HQ/QUEUE.md")) << "a granted folder stays granted";
}

TEST(WindowHqRoot, AfterASaveAnHqInsideTheHomeFolderIsGranted) {
  tamlix::test::TempDir home;
  tamlix::test::ScopedEnv h("HOME", home.path().string());
  tamlix::test::ScopedEnv c("XDG_DATA_HOME", (home / "share").string());
  tamlix::test::ScopedEnv no_override("TAMLIX_CONFIG_DIR", std::nullopt);
  std::filesystem::create_directories(home / "Work/HQ");
  struct Case {
    std::filesystem::path hq;
    std::filesystem::path probe;
    // A folder that does not exist and the home folder itself must add no grant. For the home
    // folder the probe is a sibling path, home/Other, which would become readable if the whole
    // home were let in.
    bool granted;
  } cases[] = {
      {home / "Missing", home / "Missing/QUEUE.md", false},
      {home.path(), home / "Other/QUEUE.md", false},
      {home / "Work/HQ", home / "Work/HQ/QUEUE.md", true},
  };
  for (const auto& k : cases) {
    write_file(home / "share/com.tamlix.app/settings.json",
               R"({"hq_root":")" + k.hq.string() + R"(","tamlix_root":"","theme":"system"})");
    allow_hq_root_in_scopes();
    EXPECT_EQ(granted(k.probe), k.granted) << k.hq;
  }
}

TEST(WindowHqRoot, ApplyingTheRootFollowsUpTheLastMoveWithIt) {
  tamlix::test::TempDir home, elsewhere;
  tamlix::test::ScopedEnv h("HOME", home.path().string());
  tamlix::test::ScopedEnv c("XDG_DATA_HOME", (home / "share").string());
  tamlix::test::ScopedEnv no_override("TAMLIX_CONFIG_DIR", std::nullopt);
  const auto hq = elsewhere / "HQ";
  std::filesystem::create_directories(hq / "projects/shop");
  write_file(hq / "Teams/REGISTRY.md", "| Name | Slug | Path |\n|---|---|---|\n| Shop | `shop` | /old/projects/shop |\n");
  write_file(home / "share/com.tamlix.app/hq-moved.json",
             R"({"from":"/old","to":")" + hq.string() + R"(","at":1,"old_left":false})");
  write_file(home / "share/com.tamlix.app/settings.json",
             R"({"hq_root":")" + hq.string() + R"(","tamlix_root":"","theme":"system"})");
  apply_hq_root();
  // The registry may be rewritten after apply_hq_root has returned, so the check polls instead of
  // reading once. The recorded move turns the prefix /old into the new HQ, and /old/projects/shop
  // becomes the projects/shop folder created above.
  EXPECT_TRUE(tamlix::test::eventually([&] {
    return tamlix::test::read_all(hq / "Teams/REGISTRY.md").find((hq / "projects/shop").string()) != std::string::npos;
  }));
}

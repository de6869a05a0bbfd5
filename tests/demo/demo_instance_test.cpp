// How the demo's folders and its running copy are recognised before anything
// is removed or signalled.
#include "demo/demo_instance.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::demo;
using namespace tamlix::test;
namespace fs = std::filesystem;

TEST(DemoFolders, TheHqNeedsItsExactNameAndAMarkerFile) {
  TempDir tmp;
  struct Case {
    std::string folder;
    enum { none, file, dir } marker;
    bool want;
  };
  // The last path component must match in case and in full, and the marker must be a plain file: a
  // directory of that name doesn't count.
  const Case cases[] = {
      {"Tamlix-Demo", Case::none, false},   {"Tamlix-Demo", Case::file, true},
      {"tamlix-demo", Case::file, false},   {"elsewhere/Tamlix-Demo", Case::file, true},
      {"Tamlix-Demo2", Case::file, false},  {"x/Tamlix-Demo", Case::dir, false},
  };
  for (const auto& c : cases) {
    const fs::path f = tmp / c.folder;
    fs::create_directories(f);
    if (c.marker == Case::file) write_all(f / ".tamlix-demo", "marker\n");
    if (c.marker == Case::dir) fs::create_directories(f / ".tamlix-demo");
    EXPECT_EQ(is_demo_hq(f), c.want) << c.folder;
    // Two rows use the same folder name, so it is cleared to keep one row's marker from reaching
    // the other.
    fs::remove_all(tmp / c.folder);
  }
  // The data folder is judged by the last name in its path; nothing has to exist on disk.
  EXPECT_TRUE(is_demo_data_folder("/h/.local/share/com.tamlix.demo"));
  EXPECT_FALSE(is_demo_data_folder("/h/.local/share/com.tamlix.app"));
  EXPECT_FALSE(is_demo_data_folder("/"));
  EXPECT_FALSE(is_demo_data_folder(""));
  EXPECT_EQ(demo_data_folder("/h/share/com.tamlix.app"), fs::path("/h/share/com.tamlix.demo"));
}

TEST(DemoFolders, SettingAsideRenamesClearingRemoves) {
  TempDir tmp;
  const fs::path f = tmp / "Tamlix-Demo";
  fs::create_directories(f / "inside");
  // false renames the folder with the given seconds at the end; true, used below, deletes it.
  ASSERT_TRUE(set_last_demo_aside(f, false, 1700000000));
  EXPECT_FALSE(fs::exists(f));
  EXPECT_TRUE(fs::exists(tmp / "Tamlix-Demo.aside-1700000000/inside"));
  fs::create_directories(f / "inside");
  ASSERT_TRUE(set_last_demo_aside(f, true, 5));
  EXPECT_FALSE(fs::exists(f));
  EXPECT_FALSE(fs::exists(tmp / "Tamlix-Demo.aside-5"));
  // A folder that is already gone counts as done in both modes, so callers needn't check first.
  EXPECT_TRUE(set_last_demo_aside(f, true, 5));
  EXPECT_TRUE(set_last_demo_aside(f, false, 5));
}

TEST(DemoProcess, OnlyALiveDemoCopyOverThatFolderCounts) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path demo_data = home / ".local/share/com.tamlix.demo";
  // Zero names no single process: to kill() it means the caller's whole group, so it must be
  // refused.
  EXPECT_FALSE(demo_process_alive(0, demo_data));

  // A zombie nobody has waited for yet.
  const pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  // _exit skips the exit handlers and buffered output copied from the parent, which must run there
  // alone.
  if (zombie == 0) ::_exit(0);
  // The child may not have ended yet, so wait until its state, the letter after the closing
  // bracket, is Z. Until waitpid it keeps its pid, though nothing runs under it.
  ASSERT_TRUE(eventually([&] { return read_all(fmt::format("/proc/{}/stat", zombie)).find(") Z") != std::string::npos; }));
  EXPECT_FALSE(demo_process_alive(static_cast<std::uint32_t>(zombie), demo_data));
  ::waitpid(zombie, nullptr, 0);

  // No XDG_DATA_HOME is given, so HOME decides the data folder, and this one leads to demo_data.
  const std::vector<std::string> base = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), base.begin(), base.end());
    return extra;
  };
  // Another program under the pid: a shell.
  WaitingChild shell("/bin/cat", {}, with({"TAMLIX_INSTANCE=demo"}));
  // Instance and home both fit here, so the program itself must be what rules it out.
  EXPECT_FALSE(demo_process_alive(static_cast<std::uint32_t>(shell.pid()), demo_data));
  // This program, but the owner's copy or another named copy.
  // The guard hook waits for its question on standard input, in any copy.
  const std::vector<std::string> adapter = {"--guard-hook"};
  WaitingChild owner(program_path(), adapter, with({}));
  EXPECT_FALSE(demo_process_alive(static_cast<std::uint32_t>(owner.pid()), demo_data));
  WaitingChild named(program_path(), adapter, with({"TAMLIX_INSTANCE=stage"}));
  EXPECT_FALSE(demo_process_alive(static_cast<std::uint32_t>(named.pid()), demo_data));
  // The demo copy over another home's folder.
  WaitingChild other(program_path(), adapter, {"TAMLIX_INSTANCE=demo", "HOME=/elsewhere", "PATH=/usr/bin:/bin"});
  EXPECT_FALSE(demo_process_alive(static_cast<std::uint32_t>(other.pid()), demo_data));
  // The demo copy itself.
  WaitingChild demo(program_path(), adapter, with({"TAMLIX_INSTANCE=demo"}));
  // Program, instance and home fit together here and in none of the children above: a pid is
  // accepted on the three combined.
  EXPECT_TRUE(demo_process_alive(static_cast<std::uint32_t>(demo.pid()), demo_data));
}

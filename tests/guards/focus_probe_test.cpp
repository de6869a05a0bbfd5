// The focus guard's live probe: file reads with their limits, installed
// applications and the program's own path.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "guards/focus_probe.hpp"
#include "support/test_support.hpp"

using namespace tamlix::test;
using tamlix::guards::live_focus_probe;

TEST(FocusProbe, ReadSmallFile) {
  TempDir tmp;
  write_all(tmp / "small.txt", "hello \xff there");
  write_all(tmp / "limit.txt", std::string(1024 * 1024, 'a'));
  write_all(tmp / "over.txt", std::string(1024 * 1024 + 1, 'a'));
  std::filesystem::create_directory(tmp / "folder");
  const auto probe = live_focus_probe(tmp.path());
  EXPECT_EQ(probe.read_small_file(tmp / "small.txt"), "hello \xef\xbf\xbd there");
  EXPECT_EQ(probe.read_small_file(tmp / "limit.txt")->size(), 1024u * 1024u);
  EXPECT_EQ(probe.read_small_file(tmp / "over.txt"), std::nullopt);
  EXPECT_EQ(probe.read_small_file(tmp / "folder"), std::nullopt);
  EXPECT_EQ(probe.read_small_file(tmp / "missing"), std::nullopt);
  ::mkfifo((tmp / "fifo").c_str(), 0600);
  EXPECT_EQ(probe.read_small_file(tmp / "fifo"), std::nullopt);
}

TEST(FocusProbe, ReadFileBytesGivesTheFirst24MiB) {
  TempDir tmp;
  std::string big(30 * 1024 * 1024, 'x');
  big[24 * 1024 * 1024 - 1] = 'y';
  write_all(tmp / "big.bin", big);
  std::filesystem::create_directory(tmp / "folder");
  const auto probe = live_focus_probe(tmp.path());
  const auto bytes = probe.read_file_bytes(tmp / "big.bin");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 24u * 1024u * 1024u);
  EXPECT_EQ(bytes->back(), 'y');
  EXPECT_EQ(probe.read_file_bytes(tmp / "folder"), std::nullopt);
  EXPECT_EQ(probe.read_file_bytes(tmp / "missing"), std::nullopt);
}

TEST(FocusProbe, AppInstalled) {
  TempDir tmp;
  ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
  ScopedEnv data_dirs("XDG_DATA_DIRS", (tmp / "system").string());
  write_file(tmp / "home/.local/share/applications/mine.desktop", "[Desktop Entry]\nExec=mine\n");
  write_file(tmp / "system/applications/org.example.Viewer.desktop",
             "[Desktop Entry]\nName=Viewer\nExec=env GDK_BACKEND=x11 /opt/viewer/bin/viewer-app %U\n");
  write_file(tmp / "system/applications/notes.desktop", "[Desktop Entry]\nExec=\"/opt/notes/notes\" %f\n");
  const auto probe = live_focus_probe(tmp / "home");
  struct Case {
    std::string name;
    bool installed;
  };
  const Case cases[] = {
      {"mine", true},           // only in the owner's own folder
      {"notes", true},          // by the entry's name and by its program
      {"viewer-app", true},     // by the program its entry starts
      {"org.example.Viewer", true},
      {"viewer", false},
      {"env", false},
      {"absent", false},
      {"", false},
      {"../applications/mine", false},
  };
  for (const Case& c : cases) EXPECT_EQ(probe.app_installed(c.name), c.installed) << c.name;
}

TEST(FocusProbe, AppInstalledUnderXdgDataHome) {
  TempDir tmp;
  ScopedEnv data_home("XDG_DATA_HOME", (tmp / "data").string());
  ScopedEnv data_dirs("XDG_DATA_DIRS", (tmp / "none").string());
  write_file(tmp / "data/applications/tool.desktop", "[Desktop Entry]\n");
  write_file(tmp / "home/.local/share/applications/ignored.desktop", "[Desktop Entry]\n");
  const auto probe = live_focus_probe(tmp / "home");
  EXPECT_TRUE(probe.app_installed("tool"));
  EXPECT_FALSE(probe.app_installed("ignored"));
}

TEST(FocusProbe, OwnExecutable) {
  const auto probe = live_focus_probe("/nonexistent");
  const std::string exe = probe.own_executable();
  EXPECT_TRUE(exe.starts_with("/")) << exe;
  EXPECT_TRUE(probe.is_own_binary(exe, "/"));
  EXPECT_FALSE(probe.is_own_binary("/bin/sh", "/"));
}

/*
 * Checks how the data folders are worked out from the environment, from the instance name and from
 * a settings file beside the program. Most tests build a DataDirEnv first, so that HOME is a
 * temporary folder and the overriding variables are unset, then change one variable in an inner
 * scope. An instance name is turned into an id, and that id becomes the last part of the data
 * folder's path. The downloads test stands apart: it asks GLib in child processes and compares
 * what they print.
 */
#include "core/data_dir.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "support/test_support.hpp"

using namespace tamlix::core;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A clean environment with HOME in a temporary folder and no overrides.
struct DataDirEnv {
  // Must stay the first member: home below is built from its path, and members are destroyed in
  // reverse, so the variables are put back before the folder goes.
  TempDir tmp;
  ScopedEnv home{"HOME", tmp.path().string()};
  ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  ScopedEnv config{"TAMLIX_CONFIG_DIR", std::nullopt};
};

}  // namespace

TEST(DataDir, UsableAndUnusableInstanceNames) {
  // White space around a name is trimmed, including the wide space U+3000. What is left must start
  // with a lower-case ASCII letter and go on with lower-case letters, digits or hyphens, 32
  // characters at most: the 32-letter name passes and the one with 33 does not. Three well-formed
  // names, "app", "signin" and "phone", are refused as well.
  struct Case {
    const char* name;
    const char* id;  // nullptr: not usable
  } cases[] = {
      {"demo2", "com.tamlix.demo2"},
      {" demo2 ", "com.tamlix.demo2"},
      {"\u3000demo2\t\n", "com.tamlix.demo2"},
      {"a-", "com.tamlix.a-"},
      {"a1", "com.tamlix.a1"},
      {"abcdefghijklmnopqrstuvwxyzabcdef", "com.tamlix.abcdefghijklmnopqrstuvwxyzabcdef"},
      {"abcdefghijklmnopqrstuvwxyzabcdefg", nullptr},
      {"Demo", nullptr},
      {"2demo", nullptr},
      {"-demo", nullptr},
      {"my_copy", nullptr},
      {"d\u00e9mo", nullptr},
      {"app", nullptr},
      {"signin", nullptr},
      {"phone", nullptr},
      {"   ", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto id = bundle_id_for(c.name);
    if (c.id) {
      EXPECT_EQ(id, std::optional<std::string>(c.id)) << c.name;
    } else {
      EXPECT_EQ(id, std::nullopt) << c.name;
    }
  }
  // No name at all gives no id; the fallback to the owner's copy happens in instance_name.
  EXPECT_EQ(instance_bundle_id(std::nullopt), std::nullopt);
  EXPECT_EQ(instance_bundle_id("demo2"), "com.tamlix.demo2");
}

TEST(DataDir, InstanceNameFallsBackToTheOwnersCopy) {
  DataDirEnv env;
  EXPECT_EQ(instance_name(), "com.tamlix.app");
  // An unusable name is no error: it silently selects com.tamlix.app, even when the bytes are not
  // UTF-8.
  for (const char* bad : {"Demo", "app", "   ", "my_copy", "\xff"}) {
    ScopedEnv instance("TAMLIX_INSTANCE", bad);
    EXPECT_EQ(instance_name(), "com.tamlix.app") << bad;
  }
  ScopedEnv instance("TAMLIX_INSTANCE", " demo2 ");
  EXPECT_EQ(instance_name(), "com.tamlix.demo2");
}

TEST(DataDir, ConfigDirFollowsOverrideHomeAndXdg) {
  DataDirEnv env;
  const fs::path home = env.tmp.path();
  EXPECT_EQ(config_dir(), home / ".local/share/com.tamlix.app");
  EXPECT_EQ(app_config_dir().value(), home / ".local/share/com.tamlix.app");
  {
    ScopedEnv instance("TAMLIX_INSTANCE", "demo2");
    EXPECT_EQ(config_dir(), home / ".local/share/com.tamlix.demo2");
    // The helpers folder lies inside the instance's own data folder, so two instances do not share
    // it.
    EXPECT_EQ(helpers_dir().value(), home / ".local/share/com.tamlix.demo2/helpers");
  }
  {
    // An absolute XDG_DATA_HOME takes the place of .local/share under the home folder, and the id
    // is still added at the end.
    ScopedEnv xdg("XDG_DATA_HOME", (home / "data").string());
    EXPECT_EQ(config_dir(), home / "data/com.tamlix.app");
    EXPECT_EQ(app_config_dir().value(), home / "data/com.tamlix.app");
  }
  // An empty or relative value counts as unset, unlike TAMLIX_CONFIG_DIR below.
  for (const char* ignored : {"", "rel/data"}) {
    ScopedEnv xdg("XDG_DATA_HOME", ignored);
    EXPECT_EQ(config_dir(), home / ".local/share/com.tamlix.app") << ignored;
  }
  {
    // The variable is taken exactly as set, relative or empty; the window run ignores it.
    ScopedEnv config("TAMLIX_CONFIG_DIR", "rel/dir");
    EXPECT_EQ(config_dir(), fs::path("rel/dir"));
    EXPECT_EQ(app_config_dir().value(), home / ".local/share/com.tamlix.app");
  }
  {
    ScopedEnv config("TAMLIX_CONFIG_DIR", "");
    // Set but empty is still an answer: an empty path, neither nullopt nor the default folder.
    EXPECT_EQ(config_dir(), fs::path());
  }
}

TEST(DataDir, WithoutHomeThereIsNoDataFolder) {
  DataDirEnv env;
  // HOME unset and HOME empty must behave the same.
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv unset("HOME", home);
    // An absolute XDG_DATA_HOME would be enough to build the path, yet it does not stand in for a
    // missing HOME.
    ScopedEnv xdg("XDG_DATA_HOME", (env.tmp.path() / "data").string());
    EXPECT_EQ(config_dir(), std::nullopt);
    ASSERT_FALSE(app_config_dir().has_value());
    EXPECT_EQ(app_config_dir().error(), "unknown path");
    EXPECT_EQ(helpers_dir().error(), "unknown path");
    // The Python functions report the missing home by an empty answer, while the two above carry
    // an error text.
    EXPECT_EQ(python_dir(), std::nullopt);
    EXPECT_TRUE(python_cache_dirs().empty());
  }
}

TEST(DataDir, PythonFoldersBelongToTheOwnersCopy) {
  DataDirEnv env;
  const fs::path owner = env.tmp.path() / ".local/share/com.tamlix.app";
  fs::create_directories(owner / "python/cache");
  EXPECT_EQ(python_dir(), owner / "python");
  EXPECT_EQ(python_cache_dirs(), std::vector<fs::path>{owner / "python/cache"});
  ScopedEnv instance("TAMLIX_INSTANCE", "demo2");
  // Under another instance python_dir still points into the owner's folder, but the cache list is
  // empty even though the cache folder exists on disk.
  EXPECT_EQ(python_dir(), owner / "python");
  EXPECT_TRUE(python_cache_dirs().empty());
}

TEST(DataDir, HomeDirAndDefaultSourceRoot) {
  DataDirEnv env;
  EXPECT_EQ(home_dir(), env.tmp.path());
  {
    ScopedEnv unset("HOME", std::nullopt);
    // A missing home gives an empty path here, not nullopt, so a caller must test for emptiness.
    EXPECT_EQ(home_dir(), fs::path());
  }
  {
    ScopedEnv empty("HOME", "");
    EXPECT_EQ(home_dir(), fs::path());
  }
  // The root is joined to the path handed in; HOME is the temporary folder at this point and plays
  // no part.
  EXPECT_EQ(default_source_root("/home/o"), fs::path("/home/o/Code/Tamlix"));
}

TEST(DataDir, DeveloperFileOverridesTheWindowRunsFolder) {
  DataDirEnv env;
  const fs::path program = env.tmp / "bin/tamlix";
  fs::create_directories(program.parent_path());
  // Replaces the settings file in the program's own folder, which is where the override is looked
  // for.
  auto settle = [&](const std::string& text) {
    tamlix::test::write_all(program.parent_path() / "glass-material.txt", text);
  };
  EXPECT_EQ(config_dir_override_beside(program), std::nullopt);  // no file

  // The first line with a non-empty value decides. In the first case the comment and the empty
  // CONFIG_DIR are passed over, Config_Dir matches in spite of its capitals, "# mine" is cut off,
  // and /tmp/e is never used. In the fourth case "~/d" decides although it is not absolute, so the
  // answer is none and /later is not tried. The message escapes quotes, backslashes and control
  // characters.
  struct Case {
    std::string text;
    std::optional<fs::path> want;
    std::string stderr_line;
  } cases[] = {
      {"# config_dir = /x\nCONFIG_DIR=\nConfig_Dir = /tmp/d # mine\nconfig_dir = /tmp/e\n", "/tmp/d", ""},
      {"material = glass\r\n  config_dir=/srv/data\r\n", "/srv/data", ""},
      {"config_dir_x = /a\nconfig dir = /b\nconfig_dir\n", std::nullopt, ""},
      {"config_dir = ~/d\nconfig_dir = /later\n", std::nullopt,
       "TAMLIX_DEBUG config_dir override \"~/d\" is not absolute; ignoring it\n"},
      {"config_dir = a\"b\\c\x01\n", std::nullopt,
       "TAMLIX_DEBUG config_dir override \"a\\\"b\\\\c\\u{1}\" is not absolute; ignoring it\n"},
      {"config_dir = /x\xff\n", std::nullopt, ""},  // not UTF-8: the file is not read
  };
  for (const auto& c : cases) {
    settle(c.text);
    // Captured afresh for each case, so that a case expecting no message also proves that nothing
    // was printed.
    testing::internal::CaptureStderr();
    auto got = config_dir_override_beside(program);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(err, c.stderr_line) << c.text;
  }
}

// GLib reads the desktop's folders once for the whole process, so each case
// asks in a fresh copy of this program (a death test runs it again) that
// takes its parent's folder.
TEST(DownloadsDir, TheDesktopNamesTheFolderElseItIsDownloadsInTheHomeFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Filled only in the parent. A child takes the root from the variable and leaves this empty, so
  // it neither makes a second folder nor removes the parent's.
  std::optional<TempDir> own;
  fs::path root;
  if (const char* given = std::getenv("TAMLIX_TEST_DOWNLOADS_ROOT")) root = given;
  else root = own.emplace().path();
  ScopedEnv pass("TAMLIX_TEST_DOWNLOADS_ROOT", root.string());
  const fs::path home = root / "h";
  struct Case {
    const char* what;
    const char* dirs;  // user-dirs.dirs, none when null
    const char* asked_home;  // the home folder asked about, relative to the root
    const char* want;  // the answer, the asked home written "~"
  };
  const Case cases[] = {
      {"no-file", nullptr, "h", "~/Downloads"},
      {"under-home", "# made by xdg-user-dirs\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", "h", "~/Téléchargements"},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "h", "/srv/incoming"},
      {"turned-off", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "h", "~/Downloads"},
      // GLib's answer is for the home folder it saw, not another.
      {"another-home", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", "other", "~/Downloads"},
  };
  for (const Case& c : cases) {
    // A configuration folder for each case keeps one case's user-dirs.dirs from being read by the
    // next; "no-file" depends on that.
    const fs::path config = root / c.what;
    fs::create_directories(config);
    if (c.dirs) tamlix::test::write_all(config / "user-dirs.dirs", c.dirs);
    const fs::path asked = root / c.asked_home;
    // Runs in the child, so the changed variables do not reach the parent. They are set before
    // downloads_dir is called, since GLib keeps the first answer it reads.
    auto report = [&] {
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      // Writing the asked home as "~" keeps the temporary path out of the expected text:
      // <root>/h/Downloads is shown as ~/Downloads.
      const std::string shown = tilde_home_path(downloads_dir(asked).string(), asked);
      std::fprintf(stderr, "downloads=%s;\n", shown.c_str());
      std::_Exit(0);
    };
    // The pattern is searched for in the child's stderr. The closing semicolon pins the end, so
    // that ~/Downloads does not also match a longer path.
    EXPECT_EXIT(report(), ::testing::ExitedWithCode(0), std::string("downloads=") + c.want + ";") << c.what;
  }
}

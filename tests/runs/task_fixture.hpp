#pragma once
// A temporary home with an HQ, real git repositories and the kit's own
// merge and retire scripts, for the task view and Keep and Cut tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/script_run.hpp"
#include "support/test_support.hpp"

namespace tamlix::runs::testing_support {

// Runs a bash line in `folder`; fails the test when it exits non-zero.
inline std::string sh(const std::string& line, const std::filesystem::path& folder = {}) {
  core::Command c;
  c.program = "/bin/bash";
  c.args = {"-c", line};
  c.folder = folder;
  auto run = core::run_script_with_timeout(c, "sh", 60);
  EXPECT_TRUE(run && run->success) << line << "\n" << (run ? run->stderr : run.error());
  return run ? run->stdout : std::string();
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

class TaskHome : public ::testing::Test {
 protected:
  void SetUp() override {
    home = tmp.path() / "home";
    hq = home / "HQ";
    data = tmp.path() / "share" / "com.tamlix.app";
    std::filesystem::create_directories(hq / "Log" / "Reports");
    test::write_file(data / "settings.json", "{\"hq_root\": \"" + hq.string() + "\", \"tamlix_root\": \"/srv/code\", \"theme\": \"dark\"}");
    test::write_file(home / ".gitconfig",
                     "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n");
  }

  // A repository with one commit on main.
  std::filesystem::path make_repo(const std::string& name) {
    const auto repo = home / "code" / name;
    std::filesystem::create_directories(repo);
    sh("git init -q && echo one > a.txt && git add a.txt && git commit -qm one", repo);
    return repo;
  }

  // A worktree on a new branch, with `commits` commits of its own.
  std::filesystem::path make_worktree(const std::filesystem::path& repo, const std::string& branch,
                                      const std::string& name, int commits) {
    const auto wt = home / "wt" / name;
    std::filesystem::create_directories(wt.parent_path());
    sh("git worktree add -q -b " + branch + " " + quoted(wt) + " main", repo);
    for (int i = 0; i < commits; ++i)
      sh("echo " + std::to_string(i) + " > f" + std::to_string(i) + ".txt && git add . && git commit -qm c" +
             std::to_string(i),
         wt);
    return wt;
  }

  void write_record(const std::filesystem::path& repo, const std::string& branch, const std::filesystem::path& wt,
                    const std::string& base = "main") {
    std::string name = branch;
    for (char& c : name)
      if (c == '/') c = '_';
    test::write_file(hq / "Log/.dispatch-state/merge-pending" / name,
                     repo.string() + "\n" + branch + "\n" + wt.string() + "\n" + base + "\nsite\n\n\n");
  }

  void install_kit_scripts() {
    const std::filesystem::path kit = std::filesystem::path(::tamlix::test::source_dir()) / "kit" / "scripts";
    const auto scripts = hq / ".viviro" / "scripts";
    std::filesystem::create_directories(scripts);
    // The whole kit: its scripts run the Python and the lock helper beside them.
    for (const auto& entry : std::filesystem::directory_iterator(kit)) {
      const auto name = entry.path().filename();
      std::filesystem::copy_file(entry.path(), scripts / name, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::permissions(scripts / name, std::filesystem::perms(0755));
    }
  }

  std::string write_report(const std::string& name, const std::string& text) {
    test::write_file(hq / "Log" / "Reports" / name, text);
    return "Log/Reports/" + name;
  }

  test::TempDir tmp;
  std::filesystem::path home, hq, data;
  test::ScopedEnv env_home{"HOME", (tmp.path() / "home").string()};
  test::ScopedEnv env_xdg{"XDG_DATA_HOME", (tmp.path() / "share").string()};
  test::ScopedEnv env_config{"TAMLIX_CONFIG_DIR", std::nullopt};
  test::ScopedEnv env_instance{"TAMLIX_INSTANCE", std::nullopt};
  test::ScopedEnv env_nosystem{"GIT_CONFIG_NOSYSTEM", "1"};
  test::ScopedEnv env_global{"GIT_CONFIG_GLOBAL", (tmp.path() / "home" / ".gitconfig").string()};
};

}  // namespace tamlix::runs::testing_support

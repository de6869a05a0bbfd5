#include "core/git.hpp"

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/script_run.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace {

void git(const fs::path& repo, const std::vector<std::string>& args) {
  auto run = tamlix::core::run_git_timed(repo, args, 30);
  ASSERT_TRUE(run && run->success) << (run ? run->stderr : run.error());
}

}  // namespace

// A repository someone else prepared may name commands in its own config;
// reading it must run none of them, and our GIT_* variables must not steer it.
TEST(UntrustedGit, RunsNoCommandTheRepositoryNames) {
  tamlix::test::TempDir tmp;
  const fs::path repo = tmp / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q"});
  const fs::path marker = tmp / "ran";
  const std::string script = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
  tamlix::test::write_file(tmp / "hook.sh", script);
  fs::permissions(tmp / "hook.sh", fs::perms::owner_all);
  tamlix::test::write_file(repo / ".git/hooks/post-checkout", script);
  fs::permissions(repo / ".git/hooks/post-checkout", fs::perms::owner_all);
  git(repo, {"config", "core.fsmonitor", (tmp / "hook.sh").string()});
  git(repo, {"config", "user.name", "Ann"});
  git(repo, {"config", "user.email", "ann@example.org"});
  tamlix::test::write_file(repo / "a.txt", "a");
  git(repo, {"-c", "core.fsmonitor=false", "add", "a.txt"});
  git(repo, {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "commit", "-qm", "one"});

  ::setenv("GIT_DIR", "/nonexistent", 1);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status", "--porcelain"}, {"checkout", "-q", "-b", "side"}}) {
    auto run = tamlix::core::run_script_with_timeout(tamlix::core::untrusted_git_command(repo, args), "git", 30);
    ASSERT_TRUE(run && run->success) << (run ? run->stderr : run.error());
  }
  ::unsetenv("GIT_DIR");
  EXPECT_FALSE(fs::exists(marker));
}

// What an agent may write in a repository's .git beyond its hooks, each of
// which would have the program's git work on, read or run something else;
// each case shows its plant works for plain git, then that the fenced git
// does none of it.
TEST(UntrustedGit, WorksOnTheFoldersOwnRepositoryWhateverItsGitSays) {
  tamlix::test::TempDir tmp;
  const fs::path repo = tmp / "repo", other = tmp / "other", data = tmp / "data", ran = tmp / "ran";
  for (const fs::path& r : {repo, other}) {
    fs::create_directories(r);
    git(r, {"init", "-q", "-b", "main"});
    tamlix::test::write_file(r / "a.txt", r.filename().string() + "\n");
    git(r, {"add", "a.txt"});
    git(r, {"-c", "user.name=A", "-c", "user.email=a@x.invalid", "commit", "-qm", r.filename().string()});
  }
  tamlix::test::write_file(data / "key", "secret\n");
  tamlix::test::write_file(tmp / "proxy.sh", "#!/bin/sh\ntouch '" + ran.string() + "'\n");
  fs::permissions(tmp / "proxy.sh", fs::perms::owner_all);
  tamlix::test::write_file(tmp / "included", "[core]\n\tfsmonitor = " + (tmp / "proxy.sh").string() + "\n");
  struct Case {
    std::string name;
    std::function<void()> plant, undo;
    std::vector<std::string> args;
    std::function<bool(const tamlix::core::ScriptOutput&)> reached;
  };
  auto lists_key = [](const tamlix::core::ScriptOutput& out) { return out.stdout.find("key") != std::string::npos; };
  auto others = [](const tamlix::core::ScriptOutput& out) { return out.stdout.find("other") != std::string::npos; };
  auto ran_it = [&](const tamlix::core::ScriptOutput&) { return fs::exists(ran); };
  const std::vector<Case> cases = {
      {"a work tree elsewhere", [&] { git(repo, {"config", "core.worktree", data.string()}); },
       [&] { git(repo, {"config", "--unset", "core.worktree"}); }, {"status", "--porcelain", "-uall"}, lists_key},
      {"another repository's history",
       [&] { tamlix::test::write_file(repo / ".git/commondir", (other / ".git").string() + "\n"); },
       [&] { fs::remove(repo / ".git/commondir"); }, {"log", "--format=%s"}, others},
      {"a .git that leads to another repository",
       [&] {
         fs::rename(repo / ".git", tmp / "kept.git");
         tamlix::test::write_file(repo / ".git", "gitdir: " + (other / ".git").string() + "\n");
       },
       [&] {
         fs::remove(repo / ".git");
         fs::rename(tmp / "kept.git", repo / ".git");
       },
       {"log", "--format=%s"}, others},
      {"a proxy command", [&] {
         git(repo, {"config", "core.gitProxy", (tmp / "proxy.sh").string()});
         git(repo, {"remote", "add", "up", "git://127.0.0.1:1/x"});
       },
       [&] {
         git(repo, {"config", "--unset", "core.gitProxy"});
         git(repo, {"remote", "remove", "up"});
       },
       {"fetch", "-q", "up"}, ran_it},
      {"settings included from elsewhere", [&] { git(repo, {"config", "include.path", (tmp / "included").string()}); },
       [&] { git(repo, {"config", "--unset", "include.path"}); }, {"status", "--porcelain"}, ran_it},
  };
  for (const Case& c : cases) {
    c.plant();
    // Plain git falls for it: the case can fail.
    tamlix::core::Command plain;
    plain.program = "git";
    plain.args = c.args;
    plain.folder = repo;
    plain.env_set = {{"GIT_CONFIG_NOSYSTEM", "1"}};
    auto fell = tamlix::core::run_script_with_timeout(plain, "git", 30);
    ASSERT_TRUE(fell) << c.name;
    EXPECT_TRUE(c.reached(*fell)) << c.name << ": plain git did not fall for it\n" << fell->stdout << fell->stderr;
    std::error_code ec;
    fs::remove(ran, ec);
    auto run = tamlix::core::run_script_with_timeout(tamlix::core::untrusted_git_command(repo, c.args), "git", 30);
    ASSERT_TRUE(run) << c.name;
    EXPECT_FALSE(c.reached(*run)) << c.name << "\n" << run->stdout << run->stderr;
    c.undo();
    fs::remove(ran, ec);
  }
  // Its own repository still works, from a folder inside it too.
  fs::create_directories(repo / "sub");
  auto log = tamlix::core::run_script_with_timeout(tamlix::core::untrusted_git_command(repo / "sub", {"log", "--format=%s"}),
                                                   "git", 30);
  ASSERT_TRUE(log && log->success) << (log ? log->stderr : log.error());
  EXPECT_EQ(log->stdout, "repo\n");
}

#include "core/git.hpp"

#include <cstdlib>
#include <filesystem>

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

/*
 * Runs the git wrapper against the real program and against small shell scripts that take its
 * place, checking trimmed output, error sentences, the time limit and the environment handed to
 * the child. The last test covers the credential arguments for gh, with the clock and the sign-in
 * probe passed in so that caching is tested without waiting. That cache lives in a state object
 * owned by the caller and used together with a mutex.
 */
#include "org/shared_git.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace tamlix::org {
namespace {
namespace fs = std::filesystem;

// git reads its global settings from a home of the test's own.
class SharedGit : public ::testing::Test {
 protected:
  // Must stay the first member: the ones below build their values from it, and members are
  // initialised in declaration order.
  test::TempDir tmp;
  test::ScopedEnv home{"HOME", tmp.path().string()};
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", (tmp / ".config").string()};
  test::ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
};

TEST_F(SharedGit, OutputIsTrimmed) {
  ASSERT_TRUE(run_shared_git(tmp.path(), {"init", "--quiet", "-b", "main"}));
  auto out = run_shared_git(tmp.path(), {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(out) << out.error();
  // Git prints the resolved path, while the temporary folder may be reached through a link, so the
  // expected side is made canonical. A newline left on the output would also break the equality.
  EXPECT_EQ(fs::path(*out), fs::canonical(tmp.path()));
  EXPECT_TRUE(shared_git_check(tmp.path(), {"status"}));
}

TEST_F(SharedGit, FailureNamesTheFirstArgumentAndLastErrorLine) {
  ASSERT_TRUE(run_shared_git(tmp.path(), {"init", "--quiet"}));
  auto out = run_shared_git(tmp.path(), {"rev-parse", "--verify", "--quiet", "nothing-here"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "git rev-parse: failed");  // git says nothing on its error output
  auto bad = run_shared_git(tmp.path(), {"checkout", "no-such-branch"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("git checkout: error: pathspec 'no-such-branch'")) << bad.error();
  // This variant drops the error sentence and reports the same failure as an empty result.
  EXPECT_FALSE(shared_git_output(tmp.path(), {"checkout", "no-such-branch"}));
}

TEST_F(SharedGit, ProgramThatCannotStart) {
  auto out = run_git_program((tmp / "no-git").string(), tmp.path(), {"clone"}, 5);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("could not run git: ")) << out.error();
}

TEST_F(SharedGit, SlowGitIsStopped) {
  const fs::path slow = tmp / "slow-git";
  test::write_file(slow, "#!/bin/sh\nsleep 30\n");
  fs::permissions(slow, fs::perms::owner_all);
  const auto started = std::chrono::steady_clock::now();
  // The limit is 1 second against a script that sleeps for 30. The 10 second bound below shows
  // that the call returns without waiting for the script to finish.
  auto out = run_git_program(slow.string(), tmp.path(), {"clone", "x"}, 1);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "git clone timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(SharedGit, NoPromptsForCredentials) {
  const fs::path env_git = tmp / "env-git";
  // Echoing the variables shows what the child receives. Zero turns off git's terminal prompt, and
  // an askpass program that always fails makes git give up instead of waiting for someone to type.
  test::write_file(env_git, "#!/bin/sh\necho \"$GIT_TERMINAL_PROMPT $GIT_ASKPASS\"\n");
  fs::permissions(env_git, fs::perms::owner_all);
  auto out = run_git_program(env_git.string(), tmp.path(), {"fetch"}, 5);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "0 /usr/bin/false");
}

TEST(GhCredentials, ArgsFollowSignIn) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  const fs::path gh = "/opt/gh/bin/gh";
  const std::string helper = "credential.https://github.com.helper";
  int tests = 0;
  bool answer = false;
  auto probe = [&](const fs::path&) {
    ++tests;
    return answer;
  };

  GhCredentialState none_state;
  std::mutex lock;
  // Without a gh path there are no arguments, and the probe is not run.
  EXPECT_TRUE(gh_credential_args_with(none_state, lock, std::nullopt, probe, t0).empty());
  EXPECT_EQ(tests, 0);

  GhCredentialState state;
  auto out = gh_credential_args_with(state, lock, gh, probe, t0);
  // Signed out, gh is only added to whatever helpers git already has. The "!" makes git run the
  // value as a shell command, hence the quotes around the path.
  EXPECT_EQ(out, (std::vector<std::string>{"-c", helper + "=!'/opt/gh/bin/gh' auth git-credential"}));
  EXPECT_EQ(tests, 1);
  answer = true;
  // The probe would now say yes, but at 29 seconds the earlier no still holds, so two arguments
  // come back and not four.
  EXPECT_EQ(gh_credential_args_with(state, lock, gh, probe, t0 + std::chrono::seconds(29)).size(), 2u);
  EXPECT_EQ(tests, 1);  // signed out is believed for 30 s
  out = gh_credential_args_with(state, lock, gh, probe, t0 + std::chrono::seconds(31));
  // Signed in, an empty helper comes first: git then forgets the helpers configured earlier,
  // leaving gh as the one it asks for github.com.
  EXPECT_EQ(out, (std::vector<std::string>{"-c", helper + "=", "-c",
                                           helper + "=!'/opt/gh/bin/gh' auth git-credential"}));
  EXPECT_EQ(tests, 2);
  answer = false;
  EXPECT_EQ(gh_credential_args_with(state, lock, gh, probe, t0 + std::chrono::hours(5)).size(), 4u);
  EXPECT_EQ(tests, 2);  // signed in is believed for good
}

}  // namespace
}  // namespace tamlix::org

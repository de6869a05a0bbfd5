#include "collab/git_failures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamlix::collab {
namespace {

const std::string kGhAdvice =
    "GitHub didn't let this computer in: install the GitHub CLI (cli.github.com), run `gh auth login` once as the "
    "account the hub's owner added, then try again";
const std::string kSignInAdvice =
    "the hub asked for a sign-in this computer doesn't have: sign in to it with git once (or use a shared folder), "
    "then try again";
const std::string kNoRepo =
    "GitHub says no such repo for this sign-in: check the address, that `gh auth login` is the account the hub's "
    "owner added as a collaborator, and that the invitation was accepted on github.com";
const std::string kHundred =
    "GitHub refused a file over 100 MB that is already in this project's history as plain git (from before Git LFS "
    "carried big files): make it smaller or keep it out, then try again";
const std::string kQuota =
    "the hub's Git LFS allowance is used up (files over 50 MB travel through Git LFS, and GitHub's free plan carries "
    "a set amount a month): big files can't be sent or got until the hub's owner adds more on github.com (Settings → "
    "Billing) or the month turns over. Everything else still works";
const std::string kTwoGb =
    "GitHub's Git LFS refused a file that big (its free plan takes files up to 2 GB): make it smaller or keep it out, "
    "then try again";
const std::string kNoLfs =
    "this project's big files travel through Git LFS, which this computer doesn't have and Tamlix couldn't fetch: "
    "check the internet connection, then try again";

TEST(GitErrorText, KnownCausesBecomeAdvice) {
  struct Case {
    const char* err;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"fatal: could not read Username for 'https://GitHub.com': terminal prompts disabled", kGhAdvice},
      {"fatal: COULD NOT READ USERNAME for 'https://git.example.org': Terminal Prompts Disabled", kSignInAdvice},
      {"git@git.example.org: Permission denied (publickey).\r\nfatal: Could not read from remote repository.",
       kGhAdvice},
      {"error: The requested URL returned error: 401", kSignInAdvice},
      {"Host key verification failed.", kSignInAdvice},
      {"remote: Repository not found.\nfatal: repository 'https://git.example.org/x.git/' not found", kNoRepo},
      {"fatal: 'https://github.com/a/b.git/' not found", kNoRepo},
      {"fatal: 'https://git.example.org/a/b.git/' not found", "git push: fatal: 'https://git.example.org/a/b.git/' not found"},
      {"remote: error: GH001: Large files detected. You may want to try Git Large File Storage (lfs)", kHundred},
      {"batch response: This repository is over its data quota.", kQuota},
      {"LFS: something about the quota of the month", kQuota},
      {"LFS: Size exceeds maximum", kTwoGb},
      {"git: 'lfs' is not a git command. See 'git --help'.", kNoLfs},
      {"/bin/sh: 1: git-lfs: not found", kNoLfs},
      {"hint: Updates were rejected\n\nhint: see the note\n  \n", "git push: failed"},
      {"", "git push: failed"},
      {"error: first\n   fatal: the last one   \r\nhint: ignore me\n", "git push: fatal: the last one"},
  };
  for (const Case& c : cases) EXPECT_EQ(git_error_text({"push", "tamlix-hub"}, c.err), c.want) << c.err;
  EXPECT_EQ(git_error_text({}, "fatal: bad"), "git : fatal: bad");
}

TEST(GitErrorText, TheLastLineIsCutByCharacters) {
  const std::string long_line(300, 'x');
  EXPECT_EQ(git_error_text({"fetch"}, long_line), "git fetch: " + std::string(240, 'x'));
  std::string wide;
  for (int i = 0; i < 240; ++i) wide += "é";
  EXPECT_EQ(git_error_text({"fetch"}, wide + "\n"), "git fetch: " + wide);
}

TEST(SignInHint, FollowsTheAddress) {
  EXPECT_NE(sign_in_hint("https://GITHUB.COM/a/b.git").find("install the GitHub CLI (cli.github.com)"),
            std::string::npos);
  EXPECT_TRUE(sign_in_hint("HTTPS://git.example.org/x.git").starts_with("This computer isn't signed in to the hub"));
  EXPECT_TRUE(sign_in_hint("").starts_with("This computer has no key the hub accepts"));
  EXPECT_TRUE(sign_in_hint("git@git.example.org:x.git").starts_with("This computer has no key the hub accepts"));
  EXPECT_TRUE(is_auth_failure("Unable to get password from user"));
  EXPECT_FALSE(is_auth_failure("fatal: not a git repository"));
}

TEST(FileCountWords, OneAndMore) {
  EXPECT_EQ(file_count_words(0), "0 files");
  EXPECT_EQ(file_count_words(1), "1 file");
  EXPECT_EQ(file_count_words(12), "12 files");
}

}  // namespace
}  // namespace tamlix::collab

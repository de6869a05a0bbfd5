#pragma once
// git and the GitHub command-line tool as shared agents and shared-out
// repositories use them: found in their usual places, run without prompts
// and with a time limit, signed in through gh when it is.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tamlix::org {

// How long one git run may take.
inline constexpr std::uint64_t kSharedGitLimitSecs = 30;

// The first of the usual git programs that exists, else "git" from PATH.
std::string git_binary();

// The GitHub command-line tool, when one is installed in a usual place.
std::optional<std::filesystem::path> find_gh();

// The last sign-in test of gh: when it was made and what it found.
struct GhCredentialState {
  std::optional<std::chrono::steady_clock::time_point> tested_at;
  bool signed_in = false;
};

// The git options that hand GitHub's credentials to gh: four when gh is
// signed in, two when it is present but signed out, none without gh.
std::vector<std::string> gh_credential_args();

// The same over a given state, gh and sign-in test (which runs outside the
// lock); a signed-in answer holds for good, a signed-out one for 30 s.
std::vector<std::string> gh_credential_args_with(GhCredentialState& state, std::mutex& lock,
                                                 const std::optional<std::filesystem::path>& gh,
                                                 const std::function<bool(const std::filesystem::path&)>& signed_in,
                                                 std::chrono::steady_clock::time_point now);

// git in the folder with the arguments: its trimmed standard output, or
// "could not run git: {}", "git {first} timed out", "git {first}: {last line of its errors}".
Result<std::string> run_shared_git(const std::filesystem::path& folder, const std::vector<std::string>& args);

// The same with the program and the time limit given.
Result<std::string> run_git_program(const std::string& program, const std::filesystem::path& folder,
                                    const std::vector<std::string>& args, std::uint64_t limit_secs);

// The trimmed output, or none when the run failed.
std::optional<std::string> shared_git_output(const std::filesystem::path& folder, const std::vector<std::string>& args);

// Nothing on success, or the run's sentence.
Result<void> shared_git_check(const std::filesystem::path& folder, const std::vector<std::string>& args);

// The owner's global git e-mail address, or none when unset or empty.
std::optional<std::string> git_user_email(const std::filesystem::path& folder);

}  // namespace tamlix::org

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

#include "collab/git_runner.hpp"
#include "core/result.hpp"

namespace tamlix::org {

// How long one git run may take.
inline constexpr std::uint64_t kSharedGitLimitSecs = 30;

// git, gh and GitHub's credentials as the collaboration hub finds them.
using collab::find_gh;
using collab::GhCredentialState;
using collab::gh_credential_args;
using collab::gh_credential_args_with;
using collab::git_binary;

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

#pragma once
// The least of git that the core needs: a prepared git command, running it
// with a time limit, and its failure as one sentence.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/script_run.hpp"

namespace tamlix::core {

// git in `repo` with `args`, paths printed as they are (core.quotepath=false)
// and no prompt for a password; `extra_env` is set last.
Command git_command(const std::filesystem::path& repo, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& extra_env);

// git in a folder that a page or an agent named, which may hold a
// repository someone else prepared (fence_git), the system config not read
// and the child's environment holding only what git needs (PATH, HOME, the
// locale), so no GIT_* variable of ours steers it. `repo` is passed as -C.
Command untrusted_git_command(const std::filesystem::path& repo, const std::vector<std::string>& args);

// Fences a git command (its arguments and environment so far) run in `folder`,
// whose repository an agent may have prepared: nothing its settings name
// starts a program (hooks, the fsmonitor, filter, diff and merge drivers, ssh
// and proxy commands, pager, editor, credential and signing programs, a
// remote's own commands; his own and the system's credential helpers are
// still asked), and git works on the repository the folder holds,
// as that folder's own, wherever its settings or its .git say the work or the
// history lie; a .git that leads elsewhere leaves git with no repository, and
// it fails saying so. Given before the caller's own arguments, so that a
// setting the caller gives itself still holds.
void fence_git(Command& c, const std::filesystem::path& folder);

// "git {args}: {git's standard error, trimmed}".
std::string git_error_text(const std::vector<std::string>& args, std::string_view stderr_text);

// git with the arguments under the label "git" and the limit.
Result<ScriptOutput> run_git_timed(const std::filesystem::path& repo, const std::vector<std::string>& args,
                                   std::uint64_t limit_secs);

}  // namespace tamlix::core

/*
 * Runs git as a child process in a given folder and turns the outcome into trimmed output or a
 * one-sentence error. The calls all end in run_git_program: run_shared_git fixes the program and
 * the time limit, and the others reshape its result for callers that need less detail.
 */
#include "org/shared_git.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "org/shared_names.hpp"

namespace tamlix::org {
namespace fs = std::filesystem;
namespace {

// Walks back from the end one line at a time, so trailing blank lines are passed over:
// "hint\nfatal: x\n\n" gives "fatal: x". Text with nothing but blank lines gives "failed".
std::string last_error_line(std::string_view err) {
  std::string_view rest = err;
  while (!rest.empty()) {
    std::size_t nl = rest.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
    if (!core::trim_text(line).empty()) return shorten_text(core::trim_text(line), 200);
    if (nl == std::string_view::npos) break;
    rest = rest.substr(0, nl);
  }
  return "failed";
}

}  // namespace

Result<std::string> run_git_program(const std::string& program, const fs::path& folder,
                                    const std::vector<std::string>& args, std::uint64_t limit_secs) {
  core::Command command;
  command.program = program;
  command.args = gh_credential_args();
  command.folder = folder;
  // git accepts its global options only ahead of the subcommand, so the caller's arguments go
  // after the credential ones.
  command.args.insert(command.args.end(), args.begin(), args.end());
  // A remote that wants a password makes git fail at once instead of waiting for an answer until
  // the time limit.
  command.env_set = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", "/usr/bin/false"}};
  const std::string first = args.empty() ? std::string() : args.front();
  auto run = core::run_script_with_timeout(command, "git", limit_secs);
  if (!run) {
    // This matches the runner's sentence word for word, so the two texts must change together.
    if (run.error() == fmt::format("git didn't answer in {} s and was stopped", limit_secs))
      return fail(fmt::format("git {} timed out", first));
    return fail(run.error());
  }
  if (!run->success) return fail(fmt::format("git {}: {}", first, last_error_line(run->stderr)));
  return std::string(core::trim_text(run->stdout));
}

Result<std::string> run_shared_git(const fs::path& folder, const std::vector<std::string>& args) {
  return run_git_program(git_binary(), folder, args, kSharedGitLimitSecs);
}

std::optional<std::string> shared_git_output(const fs::path& folder, const std::vector<std::string>& args) {
  auto out = run_shared_git(folder, args);
  if (!out) return std::nullopt;
  return std::move(*out);
}

Result<void> shared_git_check(const fs::path& folder, const std::vector<std::string>& args) {
  TAMLIX_TRY(run_shared_git(folder, args));
  return {};
}

std::optional<std::string> git_user_email(const fs::path& folder) {
  auto out = shared_git_output(folder, {"config", "--global", "--get", "user.email"});
  if (!out || out->empty()) return std::nullopt;
  return out;
}

}  // namespace tamlix::org

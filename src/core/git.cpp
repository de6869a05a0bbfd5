#include "core/git.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>

#include "core/text.hpp"

namespace tamlix::core {
namespace {

constexpr std::uint64_t kGitTextLimit = 60;

std::string git_program() {
  std::error_code ec;
  for (const char* p : {"/usr/local/bin/git", "/usr/bin/git"})
    if (std::filesystem::is_regular_file(p, ec)) return p;
  return "git";
}

}  // namespace

Command git_command(const std::filesystem::path& repo, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& extra_env) {
  Command c;
  c.program = git_program();
  // A repository's own settings may be an agent's (HQ's, a project's): they
  // choose no ssh command and no file-system monitor for the program's git.
  c.args = {"-c", "core.quotepath=false", "-c", "core.sshCommand=ssh", "-c", "core.fsmonitor=false"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.folder = repo;
  c.env_set = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", "/usr/bin/false"}};
  c.env_set.insert(c.env_set.end(), extra_env.begin(), extra_env.end());
  return c;
}

Command untrusted_git_command(const std::filesystem::path& repo, const std::vector<std::string>& args) {
  Command c;
  c.program = git_program();
  c.args = {"-c", "core.quotepath=false", "-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false",
            "-c", "log.showSignature=false", "-c", "gpg.program=/usr/bin/false", "-c", "core.sshCommand=ssh",
            "-c", "core.pager=cat", "-c", "core.editor=true", "-c", "credential.helper=",
            "-c", "protocol.ext.allow=never", "-C", repo.string()};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.inherit_env = false;
  for (const char* name : {"PATH", "HOME", "LANG", "LC_ALL", "TZ"})
    if (const char* v = std::getenv(name)) c.env_set.emplace_back(name, v);
  c.env_set.insert(c.env_set.end(), {{"GIT_CONFIG_NOSYSTEM", "1"},
                                     {"GIT_TERMINAL_PROMPT", "0"},
                                     {"GIT_ASKPASS", "/usr/bin/false"},
                                     {"GIT_OPTIONAL_LOCKS", "0"},
                                     {"GIT_PAGER", "cat"}});
  return c;
}

std::string git_error_text(const std::vector<std::string>& args, std::string_view stderr_text) {
  return fmt::format("git {}: {}", fmt::join(args, " "), trim_text(stderr_text));
}

Result<ScriptOutput> run_git_timed(const std::filesystem::path& repo, const std::vector<std::string>& args,
                                   std::uint64_t limit_secs) {
  return run_script_with_timeout(git_command(repo, args, {}), "git", limit_secs);
}

Result<std::string> git_text(const std::filesystem::path& repo, const std::pair<std::string, std::string>& extra_env,
                             const std::vector<std::string>& args) {
  auto run = TAMLIX_TRY(run_script_with_timeout(git_command(repo, args, {extra_env}), "git", kGitTextLimit));
  if (!run.success) return fail(git_error_text(args, run.stderr));
  return std::string(trim_text(run.stdout));
}

}  // namespace tamlix::core

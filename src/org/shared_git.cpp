#include "org/shared_git.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "org/shared_names.hpp"

namespace tamlix::org {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kGithubAddress = "https://github.com";
constexpr std::chrono::seconds kSignedOutHolds{30};

bool exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool gh_signed_in(const fs::path& gh) {
  core::Command command;
  command.program = gh.string();
  command.args = {"auth", "token", "--hostname", "github.com"};
  command.env_set = {{"GH_PROMPT_DISABLED", "1"}};
  auto run = core::run_script_with_timeout(command, "gh", 15);
  // The token itself is dropped with the output.
  return run && run->success && !core::trim_text(run->stdout).empty();
}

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

std::string git_binary() {
  for (const char* p : {"/opt/homebrew/bin/git", "/usr/local/bin/git", "/usr/bin/git"})
    if (exists(p)) return p;
  return "git";
}

std::optional<fs::path> find_gh() {
  for (const char* p : {"/opt/homebrew/bin/gh", "/usr/local/bin/gh", "/usr/bin/gh"})
    if (exists(p)) return fs::path(p);
  return std::nullopt;
}

std::vector<std::string> gh_credential_args_with(GhCredentialState& state, std::mutex& lock,
                                                 const std::optional<fs::path>& gh,
                                                 const std::function<bool(const fs::path&)>& signed_in,
                                                 std::chrono::steady_clock::time_point now) {
  if (!gh) return {};
  std::optional<bool> known;
  {
    std::lock_guard held(lock);
    if (state.tested_at && state.signed_in) known = true;
    else if (state.tested_at && now - *state.tested_at < kSignedOutHolds) known = false;
  }
  if (!known) {
    known = signed_in(*gh);
    std::lock_guard held(lock);
    state.tested_at = now;
    state.signed_in = *known;
  }
  const std::string key = fmt::format("credential.{}.helper", kGithubAddress);
  std::vector<std::string> args;
  if (*known) args = {"-c", key + "="};
  args.push_back("-c");
  args.push_back(fmt::format("{}=!'{}' auth git-credential", key, gh->string()));
  return args;
}

std::vector<std::string> gh_credential_args() {
  static GhCredentialState state;
  static std::mutex lock;
  return gh_credential_args_with(state, lock, find_gh(), gh_signed_in, std::chrono::steady_clock::now());
}

Result<std::string> run_git_program(const std::string& program, const fs::path& folder,
                                    const std::vector<std::string>& args, std::uint64_t limit_secs) {
  core::Command command;
  command.program = program;
  command.args = gh_credential_args();
  command.folder = folder;
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.env_set = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", "/usr/bin/false"}};
  const std::string first = args.empty() ? std::string() : args.front();
  auto run = core::run_script_with_timeout(command, "git", limit_secs);
  if (!run) {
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

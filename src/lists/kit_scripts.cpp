#include "lists/kit_scripts.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "hq/kit.hpp"
#include "hq/kit_run.hpp"
#include "lists/kit_command.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view KIT_PATH_TAIL = ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

}  // namespace

// The standard copy, put back first in an HQ the program made; a script that
// must not run comes back as a path that names no file.
fs::path kit_script_path(const fs::path& hq, std::string_view name) { return hq::restore_standard_script(hq, name); }

std::optional<fs::path> kit_script_there(const fs::path& hq, std::string_view name) {
  fs::path script = kit_script_path(hq, name);
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) return std::nullopt;
  return script;
}

std::string kit_path_var() {
  const char* path = std::getenv("PATH");
  return fmt::format("{}{}", path != nullptr ? path : "", KIT_PATH_TAIL);
}

bool is_runnable_file(const fs::path& path) {
  auto st = core::sys::stat(path, true);
  return st && S_ISREG(st->st_mode) && (st->st_mode & 0111) != 0;
}

core::Command kit_script_command(const fs::path& script, const std::vector<std::string>& args) {
  core::Command command;
  command.program = core::bash_path();
  command.args = {script.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  // Every kit script finds the program's data folder the same way the program does.
  if (auto data = core::app_config_dir()) command.env_set.emplace_back("HQ_APP_CONFIG", data->string());
  // No script, and no agent a script starts, gets the owner's provider keys.
  command.env_unset = hq::kProviderKeyNames;
  return command;
}

Result<KitRun> run_kit_script(const fs::path& script, const KitCall& call) {
  core::Command command = kit_script_command(script, call.args);
  command.folder = call.folder;
  command.env_set.insert(command.env_set.end(), call.env_set.begin(), call.env_set.end());
  command.env_unset.insert(command.env_unset.end(), call.env_unset.begin(), call.env_unset.end());
  auto ran = TAMLIX_TRY(core::run_script_with_timeout(command, call.label, call.limit_secs));
  return KitRun{ran.exit_code, std::move(ran.stdout), std::move(ran.stderr)};
}

Result<std::string> run_hq_script_checked(const fs::path& script, std::string_view name, const std::vector<std::string>& args) {
  std::error_code ec;
  if (!fs::exists(script, ec)) return fail(fmt::format("{} not found at {}", name, script.string()));
  auto st = core::sys::stat(script, true);
  if (!st) return fail(fmt::format("could not stat {}: {}", script.string(), core::sys::system_reason(st.error())));
  if ((st->st_mode & 0111) == 0)
    return fail(fmt::format("{} at {} is not executable (mode {:o}); run chmod +x on it", name, script.string(),
                            st->st_mode & 0666));
  std::string verb = args.empty() ? std::string() : args.front();
  std::string label = fmt::format("{} {}", name, verb);
  auto ran = run_kit_script(script, KitCall{args, {}, {}, {}, label});
  // The helper's own sentence already reads "could not run {name} {verb}: {why}".
  if (!ran) return fail(ran.error());
  if (ran->status != 0) {
    std::string_view err = core::trim_text(ran->err);
    if (!err.empty()) return fail(std::string(err));
    if (!ran->status) return fail(fmt::format("{} {} was stopped by a signal", name, verb));
    return fail(fmt::format("{} {} exited with status {}", name, verb, *ran->status));
  }
  return std::string(core::trim_text(ran->out));
}

}  // namespace tamlix::lists

#include "demo/demo_instance.hpp"

#include <signal.h>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/script_run.hpp"
#include "core/spawn.hpp"
#include "core/text.hpp"

namespace tamlix::demo {
namespace {

namespace fs = std::filesystem;

// The "NAME=value" entries of another process's environment; none when it
// cannot be read (another user's process, or gone).
std::vector<std::string> process_environment(std::uint32_t pid) {
  auto raw = core::read_file_head(fmt::format("/proc/{}/environ", pid), 1 << 20);
  std::vector<std::string> entries;
  if (!raw) return entries;
  std::string_view rest(*raw);
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    entries.emplace_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  return entries;
}

// The data folder a copy started with this environment uses, worked out the
// way the copy itself does.
std::optional<fs::path> data_folder_of(const std::vector<std::string>& env) {
  if (auto dir = core::env_value_in(env, "TAMLIX_CONFIG_DIR")) return fs::path(*dir);
  auto instance = core::env_value_in(env, "TAMLIX_INSTANCE");
  auto bundle = core::instance_bundle_id(instance ? std::optional<std::string_view>(*instance) : std::nullopt);
  if (!bundle) return std::nullopt;  // the owner's copy is never the demo
  auto xdg = core::env_value_in(env, "XDG_DATA_HOME");
  if (xdg && xdg->starts_with('/')) return fs::path(*xdg) / *bundle;
  auto home = core::env_value_in(env, "HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home) / ".local/share" / *bundle;
}

// ps's state letters and command name for the pid; none when ps can't tell.
std::optional<std::pair<std::string, std::string>> ps_state_and_command(std::uint32_t pid) {
  core::Command ps;
  ps.program = "/usr/bin/ps";
  if (std::error_code ec; !fs::exists(ps.program, ec)) ps.program = "/bin/ps";
  ps.args = {"-o", "stat=", "-o", "comm=", "-p", std::to_string(pid)};
  auto run = core::run_script_with_timeout(ps, "ps", 5);
  if (!run) return std::nullopt;
  const std::string_view out = core::trim_text(run->stdout);
  std::size_t i = 0;
  while (i < out.size()) {
    std::size_t next = i;
    if (core::is_unicode_space(core::next_utf8_char(out, next))) break;
    i = next;
  }
  if (i >= out.size()) return std::nullopt;
  return std::pair{std::string(out.substr(0, i)), std::string(core::trim_text(out.substr(i)))};
}

}  // namespace

fs::path demo_data_folder(const fs::path& data_dir) { return data_dir.parent_path() / std::string(kDemoBundleId); }

fs::path demo_hq_folder(const fs::path& home) { return home / std::string(kDemoHqName); }

bool is_demo_data_folder(const fs::path& path) { return core::path_file_name(path) == kDemoBundleId; }

bool is_demo_hq(const fs::path& path) {
  if (core::path_file_name(path) != kDemoHqName) return false;
  std::error_code ec;
  return fs::is_regular_file(path / std::string(kDemoMarker), ec);
}

bool demo_process_alive(std::uint32_t pid, const fs::path& demo_data) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  auto ps = ps_state_and_command(pid);
  if (!ps || ps->first.starts_with('Z')) return false;
  const std::string name = core::lower_text(core::path_file_name(fs::path(ps->second)));
  if (name != "tamlix" && name != "tamlix.exe") return false;
  // A reused pid can belong to another copy of the program (the owner's own):
  // only a copy whose data folder is the demo's counts.
  auto folder = data_folder_of(process_environment(pid));
  return folder && core::same_path(*folder, demo_data);
}

Result<void> set_last_demo_aside(const fs::path& folder, bool clear, std::int64_t now) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return {};
  if (clear) {
    fs::remove_all(folder, ec);
    if (ec) return core::fail(fmt::format("could not clear the last demo: {}", ec.message()));
    return {};
  }
  const fs::path aside = folder.parent_path() / fmt::format("{}.aside-{}", core::path_file_name(folder), now);
  fs::rename(folder, aside, ec);
  if (ec) return core::fail(fmt::format("could not move {} aside: {}", folder.string(), ec.message()));
  return {};
}

}  // namespace tamlix::demo

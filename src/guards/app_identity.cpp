#include "guards/app_identity.hpp"

#include "core/data_dir.hpp"

#include <algorithm>
#include <cstdlib>

#include "guards/text_util.hpp"

namespace tamlix::guards {

std::optional<std::string> env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string_view> first_agent_marker() {
  for (const char* m : agent_markers)
    if (env_nonempty(m)) return std::string_view(m);
  return std::nullopt;
}

std::filesystem::path app_data_dir_path(const std::filesystem::path& home) {
  return core::data_folder_in(home, "com.tamlix.app");
}

bool is_app_binary_path(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string last = ascii_lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  return last.starts_with("tamlix");
}

bool runs_windowless_mode(std::string_view command_line) {
  std::size_t start = command_line.find(' ');
  if (start == std::string_view::npos) return false;
  ++start;
  for (int n = 0; n < 3 && start <= command_line.size(); ++n) {
    std::size_t end = command_line.find(' ', start);
    if (end == std::string_view::npos) end = command_line.size();
    const std::string_view word = command_line.substr(start, end - start);
    if (std::find(windowless_mode_switches.begin(), windowless_mode_switches.end(), word) !=
        windowless_mode_switches.end())
      return true;
    if (end == command_line.size()) break;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> home_from_env() { return env_nonempty("HOME"); }

}  // namespace tamlix::guards

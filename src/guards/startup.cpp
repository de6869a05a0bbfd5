#include "guards/startup.hpp"

#include <unistd.h>

#include "core/app_log.hpp"

namespace tamlix::guards {

void startup_failed(std::string_view error) {
  core::debug_linef("could not open the app: {}", error);
  core::debug_linef("crash note: {}: {}", "Tamlix could not open",
                    "Something went wrong while Tamlix was starting. Your work is safe. Try opening it again; if this "
                    "keeps happening, restart your computer.");
  // Both lines are written unbuffered; the half-built run is not torn down.
  ::_exit(5);
}

std::vector<std::string_view> path_entries_without(std::string_view path, std::string_view first,
                                                   std::string_view second) {
  std::vector<std::string_view> out;
  while (true) {
    const auto colon = path.find(':');
    const std::string_view entry = path.substr(0, colon);
    if (!entry.empty() && entry != first && entry != second) out.push_back(entry);
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return out;
}

std::string path_with_tool_folders(std::string_view path, std::string_view first, std::string_view second) {
  std::string out;
  out.append(first).append(":").append(second);
  for (std::string_view entry : path_entries_without(path, first, second)) out.append(":").append(entry);
  return out;
}

}  // namespace tamlix::guards

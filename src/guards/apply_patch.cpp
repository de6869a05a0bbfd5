/*
 * Works on the patch as plain text and looks up nothing on disk: one function searches for marker
 * text anywhere, the other reads line by line and takes what follows a marker as a path.
 */
#include "guards/apply_patch.hpp"

#include <array>

#include "core/text.hpp"

namespace tamlix::guards {

bool holds_patch(std::string_view text) {
  return text.find("*** Begin Patch") != std::string_view::npos ||
         text.find("*** Update File: ") != std::string_view::npos ||
         text.find("*** Add File:") != std::string_view::npos;
}

std::vector<std::string> apply_patch_paths(std::string_view patch, const std::optional<std::string>& base) {
  static constexpr std::array<std::string_view, 5> markers = {"*** Update File:", "*** Add File:", "*** Delete File:",
                                                              "*** Move to:", "*** Move File:"};
  std::vector<std::string> paths;
  for (std::string_view line : core::split_lines(patch)) {
    const std::string_view trimmed = core::trim_text(line);
    for (std::string_view m : markers) {
      if (!trimmed.starts_with(m)) continue;
      const std::string path(core::trim_text(trimmed.substr(m.size())));
      if (!path.empty()) {
        // With base "/w", the line "*** Add File: a/b.txt" gives "/w/a/b.txt"; "/x/b.txt" stays as
        // it is.
        if (path.front() != '/' && base) paths.push_back((std::filesystem::path(*base) / path).string());
        else paths.push_back(path);
      }
      break;
    }
  }
  return paths;
}

}  // namespace tamlix::guards

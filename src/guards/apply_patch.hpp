#pragma once
// The file paths an apply-patch text (Codex's edit format) touches.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::guards {

// Whether a text holds a patch: one of its marker lines appears in it.
bool holds_patch(std::string_view text);

// Paths in the order of the lines that name them; relative ones are joined to
// `base` when one is given.
std::vector<std::string> apply_patch_paths(std::string_view patch, const std::optional<std::string>& base);

}  // namespace tamlix::guards

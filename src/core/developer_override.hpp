#pragma once
// The developer's override file ("glass-material.txt" beside the program):
// lines of "key = value" that change how a developer build looks and what it
// reports, read anew at every call.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::core {

// The file beside the running program.
std::filesystem::path glass_override_file();

// The value of `key` in the override text: the first line whose key matches
// (ASCII case ignored) with a non-empty value; "#" starts a comment.
std::optional<std::string> glass_override_value(std::string_view text, std::string_view key);

// The same, read from the file anew at every call (a missing file is empty).
std::optional<std::string> read_glass_override(std::string_view key);

}  // namespace tamlix::core

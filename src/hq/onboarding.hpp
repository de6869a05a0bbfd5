#pragma once
// The splash that plays once per install, and the small stamp files of the
// data folder that remember such one-time things ({"<key>":"<UTC stamp>"}).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::hq {

// The stamp under `key`; none when the file is missing, unreadable, not JSON
// or the value is not a string.
std::optional<std::string> read_stamp_file(const std::filesystem::path& file, std::string_view key);
// Makes the folder with its parents, then replaces the file whole with a
// fresh object holding the stamp of now.
Result<void> write_stamp_file(const std::filesystem::path& file, std::string_view key);

std::filesystem::path splash_path(const std::filesystem::path& data_dir);
// When the splash played, or none.
std::optional<std::string> splash_seen(const std::filesystem::path& data_dir);
Result<void> splash_mark(const std::filesystem::path& data_dir);

}  // namespace tamlix::hq

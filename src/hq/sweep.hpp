#pragma once
// Removing what the program owns: a folder tree even when some files are
// write-protected, and the entries of a folder older than some days. No
// symbolic link is ever followed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/files.hpp"
#include "core/result.hpp"

namespace tamlix::hq {

using core::force_remove_folder;
std::vector<std::filesystem::path> list_folder_entries(const std::filesystem::path& folder);
std::uint64_t path_age_secs(const std::filesystem::path& path, std::int64_t now);
// The bytes under a path (links counted as themselves), 0 when unreadable.
std::uint64_t path_size(const std::filesystem::path& path);
std::uint64_t remove_and_size(const std::filesystem::path& path);
std::uint64_t sweep_older_than(const std::filesystem::path& folder, std::uint64_t days, std::int64_t now);
// Bytes available to the owner on the volume that holds the path.
std::optional<std::uint64_t> disk_free(const std::filesystem::path& path);

}  // namespace tamlix::hq

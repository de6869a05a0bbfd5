#pragma once
// Sizes, ages and removals of what the program owns on disk. No symbolic
// link is ever followed: a link is measured, aged and removed as itself.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tamlix::upkeep {

std::vector<std::filesystem::path> list_folder_entries(const std::filesystem::path& folder);
// Seconds since the path's own modification time; 0 when it can't be read or lies ahead.
std::uint64_t path_age_secs(const std::filesystem::path& path, std::int64_t now);
// The bytes under a path (links counted as themselves), 0 when unreadable.
std::uint64_t path_size(const std::filesystem::path& path);
// Measures, then removes a file, link or whole folder; the bytes only when it went.
std::uint64_t remove_and_size(const std::filesystem::path& path);
// Removes the entries of a folder older than `days`; the bytes that went.
std::uint64_t sweep_older_than(const std::filesystem::path& folder, std::uint64_t days, std::int64_t now);

}  // namespace tamlix::upkeep

#pragma once
// The count an app shows on its tile: kept in its own data folder, read as
// the pages and the phone show it, and announced when it changes.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tamlix::packages {

inline constexpr std::uint64_t kMaxBadge = 9'999;

// apps/data/<id>/badge.json in the data folder.
std::filesystem::path badge_path(const std::filesystem::path& data_dir, std::string_view id);

// The stored count, at most 9,999; 0 for anything that does not read.
std::uint64_t app_badge_count(const std::filesystem::path& data_dir, std::string_view id);

// Tells every page the app's new count ("dovrin://app-badge"); a failed emit is ignored.
void emit_app_badge(std::string_view id, std::uint64_t count);

}  // namespace tamlix::packages

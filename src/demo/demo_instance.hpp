#pragma once
// The demo copy's folders and how each is recognised as the demo's before
// anything in it is removed or replaced.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::demo {

inline constexpr std::string_view kDemoBundleId = "com.tamlix.demo";
inline constexpr std::string_view kDemoHqName = "Tamlix-Demo";
inline constexpr std::string_view kDemoMarker = ".tamlix-demo";

// The demo's data folder beside this copy's own.
std::filesystem::path demo_data_folder(const std::filesystem::path& data_dir);
// The made-up HQ in the home folder.
std::filesystem::path demo_hq_folder(const std::filesystem::path& home);

// The path's last component is the demo's bundle identity.
bool is_demo_data_folder(const std::filesystem::path& path);

// Named Tamlix-Demo and holding the marker as a regular file (links followed).
bool is_demo_hq(const std::filesystem::path& path);

// Whether `pid` is a live, non-zombie copy of this program (as ps names it)
// that runs as the demo over `demo_data` (its environment says so). Anything
// less is not proof enough to signal it.
bool demo_process_alive(std::uint32_t pid, const std::filesystem::path& demo_data);

// Makes room for a new demo folder: removed when `clear`, else renamed to
// "{name}.aside-{now}". A missing folder is a success.
Result<void> set_last_demo_aside(const std::filesystem::path& folder, bool clear, std::int64_t now);

}  // namespace tamlix::demo

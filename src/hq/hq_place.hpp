#pragma once
// Where HQ can live: this computer's own disk and every local, writable
// removable disk big enough, with their free space; and running HQ's own
// scripts from the core.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::hq {

struct HqDrive {
  std::string label;
  std::optional<std::string> name;
  std::string root;
  std::string hq_path;
  std::uint64_t free = 0;
  std::uint64_t total = 0;
  bool system = false;
  bool suggested = false;
  bool low = false;
};
TAMLIX_RECORD(HqDrive, (label), (name, opt), (root), (hq_path, "hqPath"), (free), (total), (system), (suggested),
              (low));

inline constexpr std::uint64_t kMinDiskBytes = 17'179'869'183;  // a disk must be bigger than this (16 GiB)
inline constexpr std::uint64_t kLowFreeBytes = 32'212'254'720;  // this computer is nearly full below 30 GiB
inline constexpr std::string_view kPickerMessage =
    "Choose where your HQ goes: an empty folder, an HQ you already have, or any folder to put one in";

// One mounted file system as the mount table gives it.
struct Mount {
  std::string device;
  std::string point;
  std::string type;
};
// The mount table's lines (octal escapes of /proc/self/mounts undone).
std::vector<Mount> parse_mount_table(std::string_view text);
// Removable disks are mounted under these folders on Linux.
bool is_removable_mount_point(std::string_view point);
// Network and pseudo file systems are never offered.
bool is_local_disk_type(std::string_view type);

// The places, this computer first, then the disks by free space, most first.
// Never fails: a place that cannot be measured is left out.
std::vector<HqDrive> hq_volume_info(const std::filesystem::path& home);
// The same from a given mount table (for tests).
std::vector<HqDrive> hq_volume_info_from(const std::filesystem::path& home, const std::vector<Mount>& mounts);

// The path of a kit script that may run, put back from the kit first.
Result<std::string> hq_script_to_run(const std::filesystem::path& hq, std::string_view name);
// Runs the status script for a team's light and waits; a failure is a log line.
void hq_light_status(const std::filesystem::path& script, const std::filesystem::path& hq,
                     const std::vector<std::string>& args);

}  // namespace tamlix::hq

#pragma once
// Whether the disk that holds HQ is encrypted, for the memory notice and the
// memory settings: one reader for both.
#include <filesystem>
#include <string>

namespace tamlix::upkeep {

// "on" when the disk holding `folder` is encrypted with dm-crypt (LUKS),
// directly or beneath LVM; otherwise "unknown", as /sys cannot rule out other
// kinds of encryption. `sys_root` is the mount point of sysfs ("/sys").
std::string disk_encryption_state(const std::filesystem::path& sys_root, const std::filesystem::path& folder);

// The state of the disk that holds HQ (the home folder before there is one):
// "on" or "unknown". Never fails.
std::string read_filevault_state();

}  // namespace tamlix::upkeep

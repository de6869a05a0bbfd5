#pragma once
// Whether the disk that holds HQ is encrypted, for the memory notice.
#include <filesystem>
#include <string>

namespace tamlix::upkeep {

// "on" when the disk holding `folder` is encrypted with dm-crypt (LUKS),
// directly or beneath LVM; otherwise "unknown", as /sys cannot rule out other
// kinds of encryption. `sys_root` is the mount point of sysfs ("/sys").
std::string disk_encryption_state(const std::filesystem::path& sys_root, const std::filesystem::path& folder);

}  // namespace tamlix::upkeep

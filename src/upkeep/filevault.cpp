#include "upkeep/filevault.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/sys.hpp"

namespace tamlix::upkeep {
namespace {

namespace fs = std::filesystem;

bool holds_crypt(const fs::path& device, int depth) {
  // dm-crypt names its mappings "CRYPT-<type>-<uuid>-<name>"; LVM, RAID or a
  // second mapping may stand between the file system and the crypt device.
  if (depth > 8) return false;
  if (auto uuid = core::read_file_or_empty(device / "dm" / "uuid").value_or(""); uuid.starts_with("CRYPT-")) return true;
  std::error_code ec;
  for (fs::directory_iterator it(device / "slaves", ec), end; !ec && it != end; it.increment(ec)) {
    if (holds_crypt(it->path(), depth + 1)) return true;
  }
  return false;
}

}  // namespace

std::string disk_encryption_state(const fs::path& sys_root, const fs::path& folder) {
  if (folder.empty()) return "unknown";
  auto looked = core::sys::stat(folder, true);
  if (!looked) return "unknown";
  const struct stat& st = *looked;
  const fs::path device = sys_root / "dev" / "block" / fmt::format("{}:{}", major(st.st_dev), minor(st.st_dev));
  std::error_code ec;
  // Btrfs, overlays and network folders have no block device of their own
  // here, and a plain device may still hold an fscrypt or eCryptfs folder:
  // only a dm-crypt layer is a sure answer.
  if (!fs::is_directory(device, ec)) return "unknown";
  return holds_crypt(device, 0) ? "on" : "unknown";
}

std::string read_filevault_state() {
  fs::path folder;
  if (auto hq = core::hq_root_for(std::nullopt); hq && !hq->empty()) folder = *hq;
  else if (auto home = core::owner_home_dir()) folder = *home;
  return disk_encryption_state("/sys", folder);
}

}  // namespace tamlix::upkeep

/*
 * Works out which disks could hold an HQ and runs scripts out of one. The mount table's text
 * becomes Mount records, which are narrowed by mount point, type, name, device and size, measured
 * with statvfs and placed by free space behind the entry for the home folder. The script half has
 * the kit put back before it looks at the file, so hq_script_to_run comes before hq_light_status,
 * which runs the path it is handed without checking it.
 */
#include "hq/hq_place.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "hq/kit.hpp"
#include "hq/kit_run.hpp"

namespace tamlix::hq {

namespace fs = std::filesystem;

namespace {

// "\040" and the like in mount table fields.
std::string unescape_octal(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(s[i + 2])) && std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
      // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space. Skipping three more characters then
      // keeps the digits from being copied as text.
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Measure {
  std::uint64_t free = 0;
  std::uint64_t total = 0;
  bool read_only = false;
};

std::optional<Measure> measure(const fs::path& p) {
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return std::nullopt;
  // f_bavail leaves out the blocks reserved for root, so free is what an ordinary user can fill.
  // The counts are widened before the multiplication to keep it in 64 bits.
  return Measure{static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize,
                 static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize, (st.f_flag & ST_RDONLY) != 0};
}

std::optional<dev_t> device_of(const fs::path& p) {
  auto st = core::sys::stat(p, true);
  if (!st) return std::nullopt;
  return st->st_dev;
}

}  // namespace

std::vector<Mount> parse_mount_table(std::string_view text) {
  std::vector<Mount> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::vector<std::string_view> fields;
    while (!line.empty()) {
      auto sp = line.find(' ');
      // A space at position 0 comes from a run of spaces and gives no field.
      if (sp != 0) fields.push_back(line.substr(0, sp));
      if (sp == std::string_view::npos) break;
      line.remove_prefix(sp + 1);
    }
    if (fields.size() < 3) continue;
    out.push_back({unescape_octal(fields[0]), unescape_octal(fields[1]), std::string(fields[2])});
  }
  return out;
}

bool is_removable_mount_point(std::string_view point) {
  for (std::string_view base : {"/media/", "/run/media/", "/mnt/"})
    if (point.starts_with(base) && point.size() > base.size()) return true;
  return false;
}

bool is_local_disk_type(std::string_view type) {
  static constexpr std::string_view local[] = {"ext2", "ext3", "ext4", "xfs",   "btrfs", "vfat", "exfat",
                                               "ntfs", "ntfs3", "f2fs", "hfsplus", "apfs", "jfs", "reiserfs",
                                               "zfs",  "fuseblk", "udf"};
  return std::ranges::find(local, type) != std::end(local);
}

std::vector<HqDrive> hq_volume_info_from(const fs::path& home, const std::vector<Mount>& mounts) {
  std::vector<HqDrive> out;
  if (auto m = measure(home)) {
    HqDrive self;
    self.label = "this computer";
    self.root = "/";
    self.hq_path = (home / "Tamlix").string();
    self.free = m->free;
    self.total = m->total;
    self.system = true;
    out.push_back(self);
  }
  auto home_dev = device_of(home);
  auto root_dev = device_of("/");
  std::vector<HqDrive> disks;
  for (const Mount& mount : mounts) {
    if (!is_removable_mount_point(mount.point) || !is_local_disk_type(mount.type)) continue;
    fs::path point(mount.point);
    std::string name = point.filename().string();
    if (name.starts_with('.')) continue;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(point, ec))) continue;
    auto dev = device_of(point);
    // This drops bind mounts and folders that lie on the home or root disk, which the first entry
    // already stands for.
    if (!dev || dev == home_dev || dev == root_dev) continue;
    auto m = measure(point);
    // The comparison is strict and the limit is one byte under 16 GiB, so a disk of exactly
    // 17,179,869,184 bytes passes.
    if (!m || m->read_only || m->total <= kMinDiskBytes) continue;
    HqDrive d;
    d.label = name;
    if (!core::trim_text(name).empty()) d.name = name;
    d.root = mount.point;
    d.hq_path = (point / "Tamlix").string();
    d.free = m->free;
    d.total = m->total;
    disks.push_back(d);
  }
  std::ranges::stable_sort(disks, std::greater{}, &HqDrive::free);
  // At this point out holds at most the home entry. The removable disks join afterwards and so
  // keep suggested and low false.
  for (auto& d : out) {
    d.suggested = d.system;
    d.low = d.system && d.free < kLowFreeBytes;
  }
  out.insert(out.end(), disks.begin(), disks.end());
  return out;
}

std::vector<HqDrive> hq_volume_info(const fs::path& home) {
  auto text = core::read_file_head("/proc/self/mounts", 4 << 20);
  return hq_volume_info_from(home, text ? parse_mount_table(*text) : std::vector<Mount>{});
}

Result<std::string> hq_script_to_run(const fs::path& hq, std::string_view name) {
  std::string path = restore_standard_script(hq, name);
  // restore_standard_script may answer with a "(not run: ...)" note in place of a path. No file
  // goes by that name, so this check turns the note into the error below.
  if (auto st = core::sys::stat(path, true); st && S_ISREG(st->st_mode) && (st->st_mode & 0111)) return path;
  return fail(fmt::format("HQ has no {} to run (or it isn't executable)", name));
}

void hq_light_status(const fs::path& script, const fs::path& hq, const std::vector<std::string>& args) {
  core::Command cmd;
  cmd.program = core::bash_path();
  cmd.args.push_back(script.string());
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.folder = hq;
  cmd.env_unset = kProviderKeyNames;
  const char* path = std::getenv("PATH");
  std::string extra = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  // An empty PATH is treated like an unset one, since a leading colon would make the shell search
  // the current folder.
  cmd.env_set = {{"PATH", path && *path ? fmt::format("{}:{}", path, extra) : extra}};
  if (auto data = core::app_config_dir()) cmd.env_set.emplace_back("HQ_APP_CONFIG", data->string());
  auto ran = core::run_script_with_timeout(cmd, "status.sh", 60);
  if (!ran) core::debug_linef("hq light: status.sh {} failed to run: {}", args.empty() ? "" : args.front(), ran.error());
}

}  // namespace tamlix::hq

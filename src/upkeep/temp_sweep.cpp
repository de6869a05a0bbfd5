/*
 * One pass measures the disks, removes old browser profiles from the temp folders, then
 * rebuildable build output, and last may say a line about the disks. The steps share one
 * SweepPass: the volumes and the low flag must be filled first, because both cleaners shorten
 * their age limits by them, and the line is made from the byte counts the cleaners leave. Two
 * stamp files in the data folder hold the Unix second of the last cleaning and the last line, so
 * the waits between them outlast a restart. The loop runs these passes one after another on its
 * own schedule.
 */
#include "upkeep/temp_sweep.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "upkeep/build_output.hpp"
#include "upkeep/file_sweep.hpp"

namespace tamlix::upkeep {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGibibyte = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;
// Ages and waits below are in seconds: a profile is old after 6 hours, or 30 minutes under
// pressure; build output is cleaned at most once in 6 hours, or 2 when a disk is low.
constexpr std::int64_t kProfileOld = 21'600;
constexpr std::int64_t kProfileOldUnderPressure = 1'800;
constexpr std::size_t kProfilesKeptUnderPressure = 20;
constexpr std::int64_t kCleanEvery = 21'600;
constexpr std::int64_t kCleanEveryWhenLow = 7'200;
constexpr std::int64_t kLineEvery = 86'400;
constexpr std::int64_t kEarlyLineEvery = 259'200;

// Names are lowercased before they are compared, so a prefix must be lower case. The count must
// match the entries: a leftover empty prefix would match any name.
constexpr std::array<std::string_view, 11> kProfilePrefixes = {
    "edge-",         "msedge-",   "chrome-", "chromium-", "playwright_chromiumdev_profile-",
    "playwright_firefoxdev_profile-", "playwright-", "puppeteer_dev_chrome_profile-",
    "puppeteer_dev_firefox_profile-", "puppeteer_dev_profile-", "lighthouse."};

// A missing, empty or malformed stamp reads as 0, which makes the wait look long past and the work
// due. The whole text must be a number, so "123x" gives 0 as well.
std::int64_t read_stamp(const fs::path& file) {
  const auto text = core::read_text_or_error(file);
  if (!text) return 0;
  const std::string_view t = core::trim_text(*text);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return t.empty() || ec != std::errc() || end != t.data() + t.size() ? 0 : value;
}

// A failed write is logged and not passed on; the caller carries on with its pass.
void write_stamp(const fs::path& file, std::int64_t now) {
  if (auto written = core::write_file_atomic(file, std::to_string(now)); !written)
    core::debug_linef("temp sweep: could not write {}: {}", core::path_text(file), written.error());
}

// Three tests must all hold before a folder may be deleted: a known name prefix with something
// after it, a real folder of this user, and a file or folder inside that browsers put in a
// profile. The name alone would also catch unrelated folders such as "chrome-notes".
bool is_profile_candidate(const fs::path& entry) {
  const std::string name = core::ascii_lower(entry.filename().string());
  if (std::none_of(kProfilePrefixes.begin(), kProfilePrefixes.end(),
                   [&](std::string_view p) { return name.size() > p.size() && name.starts_with(p); }))
    return false;
  // The temp folder may be shared, so folders of other users are left alone, and a link is not
  // followed to a folder elsewhere.
  auto st = core::sys::stat(entry, false);
  if (!st || !S_ISDIR(st->st_mode) || st->st_uid != ::getuid()) return false;
  std::error_code ec;
  return fs::exists(fs::symlink_status(entry / "Local State", ec)) ||
         fs::is_directory(fs::symlink_status(entry / "Default", ec)) ||
         fs::exists(fs::symlink_status(entry / "prefs.js", ec)) ||
         fs::exists(fs::symlink_status(entry / "times.json", ec));
}

// The process id at the end of a lock link's target, after `mark`.
std::optional<long> lock_pid(const fs::path& link, char mark) {
  std::error_code ec;
  const std::string target = fs::read_symlink(link, ec).string();
  if (ec) return std::nullopt;
  const auto cut = target.rfind(mark);
  if (cut == std::string::npos) return std::nullopt;
  const std::string_view digits = std::string_view(target).substr(cut + 1);
  long pid = 0;
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Zero and negative ids are refused because kill gives them another meaning, process groups
  // instead of one process.
  if (digits.empty() || err != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Another process holds a lock on the file (Firefox's .parentlock).
bool file_locked(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // A file that is missing or can't be opened counts as not locked.
  if (fd < 0) return false;
  struct flock probe{};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  // F_GETLK takes no lock; it reports one that would stand in the way, or sets F_UNLCK when there
  // is none. Asking for a write lock finds both read and write locks of other processes.
  const bool locked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

// A browser still uses the profile: Chromium's SingletonLock or Firefox's
// lock names a running process, or its .parentlock is held.
bool profile_in_use(const fs::path& profile, const std::function<bool(long)>& runs) {
  for (auto [name, mark] : {std::pair{"SingletonLock", '-'}, std::pair{"lock", '+'}})
    if (auto pid = lock_pid(profile / name, mark); pid && runs(*pid)) return true;
  return file_locked(profile / ".parentlock");
}

std::optional<DiskSpace> space_of(const SweepNeeds& needs, const fs::path& path) {
  return needs.measure ? needs.measure(path) : disk_free(path);
}

std::int64_t seconds_of(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec); }

std::vector<Volume> measure_volumes(const SweepNeeds& needs) {
  std::vector<Volume> out;
  const auto root_device = device_id_text("/");
  for (const fs::path& path : {needs.hq, needs.system_temp}) {
    const auto disk = space_of(needs, path);
    if (!disk) continue;
    // HQ and the temp folder often lie on one volume; equal free and total figures count as the
    // same disk, so it is listed and warned about once.
    if (std::any_of(out.begin(), out.end(),
                    [&](const Volume& v) { return v.free == disk->free && v.total == disk->total; }))
      continue;
    const auto device = device_id_text(path);
    const bool on_root = device && root_device && *device == *root_device;
    out.push_back({on_root ? "this computer's disk" : core::path_text(path), disk->free, disk->total});
  }
  return out;
}

// Works from the oldest profile to the newest and lets the pressure fall as folders go. With 25
// unused profiles, each an hour old, and no low disk, the first five are removed; then 20 remain,
// the pressure ends and an hour is no longer old enough.
void sweep_profiles(const SweepNeeds& needs, std::int64_t now, SweepPass& pass) {
  struct Candidate {
    fs::path path;
    std::int64_t last;
  };
  std::vector<Candidate> found;
  std::vector<fs::path> folders = {needs.system_temp};
  if (needs.extra_temp) folders.push_back(*needs.extra_temp);
  for (const fs::path& folder : folders)
    for (const fs::path& entry : list_folder_entries(folder))
      if (is_profile_candidate(entry)) found.push_back({entry, seconds_of(newest_change(entry))});
  // The path breaks ties, so profiles with the same second are taken in a fixed order.
  std::sort(found.begin(), found.end(),
            [](const Candidate& a, const Candidate& b) { return std::tie(a.last, a.path) < std::tie(b.last, b.path); });
  const auto runs = needs.process_runs ? needs.process_runs : [](long pid) {
    // Signal 0 sends nothing and just tests the id; EPERM means that the process exists but
    // belongs to another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  };
  std::size_t remaining = found.size();
  for (const Candidate& c : found) {
    // Looked at anew for each profile, since `remaining` shrinks with each removal; a low disk
    // keeps the pressure on for the whole pass.
    const bool pressure = remaining > kProfilesKeptUnderPressure || pass.low;
    // A change time in the future gives age 0, so the profile is kept.
    const std::int64_t age = std::max<std::int64_t>(0, now - c.last);
    const bool old = age >= kProfileOld || (pressure && age >= kProfileOldUnderPressure);
    if (!old || profile_in_use(c.path, runs)) {
      ++pass.profiles_kept;
      continue;
    }
    // Measured before the removal, since afterwards there is nothing left to measure.
    const std::uint64_t size = path_size(c.path);
    std::error_code ec;
    fs::remove_all(c.path, ec);
    // A removal that fails partway counts as kept, and its bytes are not claimed as cleared.
    if (ec) {
      ++pass.profiles_kept;
      continue;
    }
    core::debug_linef("temp sweep: removed the browser profile {} ({} MB, {} s since its last change)",
                      core::path_text(c.path), size / kMiB, age);
    ++pass.profiles_removed;
    pass.profiles_bytes += size;
    --remaining;
  }
}

// The roots of the automatic removal: canonical, below the home folder's level.
std::vector<fs::path> clean_roots(const SweepNeeds& needs) {
  std::error_code ec;
  const fs::path home = fs::weakly_canonical(needs.home, ec);
  std::vector<fs::path> roots;
  for (const fs::path& p : {needs.hq, worktree_root(needs.home)}) {
    std::error_code root_ec;
    const fs::path root = fs::canonical(p, root_ec);
    // A folder that doesn't exist can't be made canonical and is dropped, as is the root of the
    // file system.
    if (root_ec || !root.has_parent_path() || root == root.root_path()) continue;
    // With the home folder or one above it as a root, the search for folders to delete would reach
    // all of the owner's files.
    if (root == home || strictly_inside(home, root)) continue;
    roots.push_back(root);
  }
  return roots;
}

// Passes its gates, collects the folders idle long enough, then checks and removes them one by
// one. It does nothing in a demo or when the owner turned it off.
void clean_build_output(const SweepNeeds& needs, std::int64_t now, SweepPass& pass) {
  const fs::path stamp = needs.data / "disk-care-auto";
  const std::int64_t since = std::max<std::int64_t>(0, now - read_stamp(stamp));
  if (since < (pass.low ? kCleanEveryWhenLow : kCleanEvery) || needs.demo || !needs.auto_clean) return;
  // Returning before the stamp is written leaves the work due, so the next pass asks again instead
  // of waiting out a full interval.
  if (needs.busy_reason)
    if (auto why = needs.busy_reason()) {
      core::debug_linef("disk care: waits, {}", *why);
      return;
    }
  // Stamped before the work starts, so a pass that finds nothing or fails on some folders still
  // waits the full interval before the next search.
  write_stamp(stamp, now);
  pass.cleaned = true;
  // Days without a change: 3 when a disk is low, otherwise 21.
  const std::uint64_t idle = pass.low ? 3 : 21;
  std::vector<RebuildableFolder> doomed;
  for (RebuildableFolder& f : find_rebuildable_folders(clean_roots(needs), now).folders)
    if (rebuilds_by_itself(f.kind) && f.idle_days >= idle) doomed.push_back(std::move(f));
  // Caches wait at most a week: min(21, 7) days is 604,800 seconds normally, and min(3, 7) days is
  // 259,200 when a disk is low.
  const std::int64_t cache_age = static_cast<std::int64_t>(std::min<std::uint64_t>(idle, 7)) * 86'400;
  for (const fs::path& cache : needs.own_caches) {
    std::error_code ec;
    if (!fs::is_directory(cache, ec)) continue;
    if (now - seconds_of(newest_change(cache)) >= cache_age)
      doomed.push_back({cache, "", FolderKind::OwnDownloadCache, 0});
  }
  for (const RebuildableFolder& f : doomed) {
    // The search and the earlier removals take time, so each folder is checked again right before
    // it goes.
    if (!still_rebuildable(f.path, f.kind)) continue;
    const std::uint64_t before = path_size(f.path);
    if (core::force_remove_folder(f.path)) {
      ++pass.folders_removed;
      pass.folders_bytes += before;
      core::debug_linef("disk care: removed {} ({} MB, rebuildable)", core::path_text(f.path), before / kMiB);
    } else {
      // A failed removal may still have freed something: 500 MB before and 200 MB after adds 300
      // MB, though the folder isn't counted. The comparison keeps the unsigned subtraction from
      // wrapping if the folder grew meanwhile.
      const std::uint64_t after = path_size(f.path);
      pass.folders_bytes += before > after ? before - after : 0;
    }
  }
  if (pass.folders_removed > 0)
    core::debug_linef("disk care: {} rebuildable folder(s) removed on its own, {} MB", pass.folders_removed,
                      pass.folders_bytes / kMiB);
}

// Says at most one line a day, about the disks that warn and what this same pass removed; amounts
// from earlier passes are not added.
void say_disk_line(const SweepNeeds& needs, std::int64_t now, SweepPass& pass) {
  const fs::path stamp = needs.data / "disk-warned";
  const std::int64_t since = std::max<std::int64_t>(0, now - read_stamp(stamp));
  if (since < kLineEvery) return;
  DiskLineFacts facts;
  facts.profiles_bytes = pass.profiles_bytes;
  facts.profiles_count = pass.profiles_removed;
  facts.folders_bytes = pass.folders_bytes;
  facts.folders_count = pass.folders_removed;
  for (const Volume& v : pass.volumes) {
    const DiskSpace disk{v.free, v.total};
    const bool low = disk_low(disk);
    // A low disk warns again after one day, one that is merely filling up after three. If the last
    // line was said 30 hours ago, the first is named and the second is not.
    if (low || (since >= kEarlyLineEvery && disk_early(disk))) facts.warning.push_back(v);
    facts.any_low = facts.any_low || low;
  }
  if (!facts.warning.empty()) {
    // The rebuildable amount on the disks that warn, from a fresh report.
    std::vector<std::string> devices;
    for (const fs::path& p : {needs.hq, needs.system_temp}) {
      const auto disk = space_of(needs, p);
      if (!disk) continue;
      const bool warns = std::any_of(facts.warning.begin(), facts.warning.end(), [&](const Volume& v) {
        return v.free == disk->free && v.total == disk->total;
      });
      if (auto device = device_id_text(p); warns && device) devices.push_back(*device);
    }
    const StorageReport report = storage_report(needs.hq, needs.home, {}, needs.own_caches, std::nullopt);
    for (const StorageItem& item : report.items) {
      // Ticked items alone count, and of those just the ones on a disk that warns, as clearing
      // another disk would not help it.
      if (!item.ticked) continue;
      const auto device = device_id_text(item.path);
      if (device && std::find(devices.begin(), devices.end(), *device) != devices.end()) facts.rebuildable += item.bytes;
    }
    facts.any_low = std::any_of(facts.warning.begin(), facts.warning.end(),
                                [](const Volume& v) { return disk_low(DiskSpace{v.free, v.total}); });
  }
  const auto text = disk_line_text(facts);
  // No stamp is written when there is nothing to say, so the next pass looks again.
  if (!text) return;
  // Stamped before the line is handed over, so one that fails to be written is not tried again for
  // a day.
  write_stamp(stamp, now);
  pass.line = *text;
  if (needs.say)
    if (auto failed = needs.say(*text)) core::debug_linef("disk warning: could not write her line: {}", *failed);
}

}  // namespace

std::string gb_text(std::uint64_t bytes) {
  const double gb = static_cast<double>(bytes) / static_cast<double>(kGibibyte);
  return gb < 10 ? fmt::format("{:.1f} GB", gb) : fmt::format("{:.0f} GB", gb);
}

std::optional<struct timespec> modified_time(const fs::path& path) {
  auto st = core::sys::stat(path, false);
  if (!st) return std::nullopt;
  return st->st_mtim;
}

Result<std::string> device_id_text(const fs::path& path) {
  auto st = core::sys::stat(path, true);
  if (!st) return fail(fmt::format("{} can't be read", core::path_text(path)));
  return std::to_string(static_cast<std::uint64_t>(st->st_dev));
}

// Puts the line together from what was cleared, which disks warn and what could still be freed.
// Cleared amounts are named when a disk warns, however small; without a warning they must be worth
// a line of their own.
std::optional<std::string> disk_line_text(const DiskLineFacts& f) {
  std::vector<std::string> parts;
  if (f.profiles_bytes > 0)
    parts.push_back(fmt::format("{} of old browser test profiles out of the temp folder ({} folder{} test runs left behind)",
                                gb_text(f.profiles_bytes), f.profiles_count, f.profiles_count == 1 ? "" : "s"));
  if (f.folders_bytes > 0)
    parts.push_back(fmt::format(
        "{} of build output from projects nobody has touched in a while ({} folder{}; building again brings it back)",
        gb_text(f.folders_bytes), f.folders_count, f.folders_count == 1 ? "" : "s"));
  std::optional<std::string> cleared;
  for (const std::string& p : parts) cleared = cleared ? *cleared + ", and " + p : "i cleared " + p;
  if (f.warning.empty()) {
    // Both amounts count together: 1.5 GiB of profiles and 0.6 GiB of folders make a line, 1.9 GiB
    // in all gives none.
    if (cleared && f.profiles_bytes + f.folders_bytes >= 2 * kGibibyte) return *cleared + ".";
    return std::nullopt;
  }
  std::string volumes;
  for (const Volume& v : f.warning)
    volumes += fmt::format("{}{} has {} free", volumes.empty() ? "" : ", ", v.name, gb_text(v.free));
  std::string text =
      fmt::format("your disk is {}: {}.", f.any_low ? "running low" : "getting full", volumes);
  if (cleared) text += fmt::format(" {}.", *cleared);
  // Below 1 GiB the offer to free up space would promise too little, so the text points to the
  // storage page instead.
  if (f.rebuildable < kGibibyte)
    text += " what's left is mostly files of yours; Settings → Storage shows what Tamlix and its projects take.";
  else
    text += fmt::format(" about {} more is build output and download caches that come back on their own when needed: "
                        "Settings → Storage → Free up space shows each one and its size before anything goes.",
                        gb_text(f.rebuildable));
  text += " if you want HQ on a bigger drive, Settings → Folders → Move HQ moves it and every project in it.";
  return text;
}

SweepPass temp_sweep(const SweepNeeds& needs, std::int64_t now) {
  SweepPass pass;
  pass.volumes = measure_volumes(needs);
  for (const Volume& v : pass.volumes) {
    pass.low = pass.low || disk_low(DiskSpace{v.free, v.total});
    pass.early = pass.early || disk_early(DiskSpace{v.free, v.total});
  }
  sweep_profiles(needs, now, pass);
  clean_build_output(needs, now, pass);
  if (pass.profiles_removed > 0)
    core::debug_linef("temp sweep: removed {} browser profile folder(s), {} MB; {} kept", pass.profiles_removed,
                      pass.profiles_bytes / kMiB, pass.profiles_kept);
  if (pass.low) {
    std::string disks;
    for (const Volume& v : pass.volumes)
      disks += fmt::format("{}{} {} of {}", disks.empty() ? "" : ", ", v.name, gb_text(v.free), gb_text(v.total));
    core::debug_linef("disk low: {}", disks);
  }
  // In a demo old profiles still go, but no build output is removed and no line is said.
  if (!needs.demo) say_disk_line(needs, now, pass);
  return pass;
}

// The needs are asked for afresh before each pass, so changed settings or folders count from the
// next one. A sleep that returns false ends the thread's work.
void temp_sweep_loop(const std::function<SweepNeeds()>& needs) {
  if (!core::sleep_unless_quitting(std::chrono::seconds(60))) return;
  do {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    temp_sweep(needs(), now);
  } while (core::sleep_unless_quitting(std::chrono::seconds(1800)));
}

}  // namespace tamlix::upkeep

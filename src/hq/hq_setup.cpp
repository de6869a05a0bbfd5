/*
 * Tells what a chosen folder is, then seeds or repairs it as an HQ. classify_hq_folder writes
 * nothing: it resolves the typed path, names the folder's state and lists which seed entries are
 * there. set_up_hq_folder acts on that answer in stages, first the seed entries, then the scripts,
 * then the saved root, and a failed stage holds back the next of these. A call can succeed and
 * still carry failed items, so a caller has to look at failed and hq_root_saved as well as the
 * error.
 */
#include "hq/hq_setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "hq/kit.hpp"
#include "hq/leave_hq.hpp"
#include "hq/seed.hpp"
#include "hq/setup_record.hpp"

namespace tamlix::hq {

namespace fs = std::filesystem;

namespace {

// Entries a folder may hold and still count as empty.
constexpr std::string_view CLUTTER_NAMES[] = {".DS_Store", ".localized", "Icon\r", "Thumbs.db", "desktop.ini"};

std::string errno_text(int e) { return core::os_error_text(e); }

HqMarkers markers_of(const fs::path& dir) {
  HqMarkers m;
  // The manual counts by its first line and not by its presence, so an unrelated VIVIRO.md is no
  // marker. The other three count as soon as something exists at their path.
  if (auto manual = core::read_file_head(dir / "VIVIRO.md", 64 * 1024)) {
    std::string_view first(*manual);
    first = first.substr(0, first.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    m.manual = first.starts_with("# Dovrin HQ");
  }
  std::error_code ec;
  m.roster = fs::exists(dir / "Team/ROSTER.md", ec);
  m.voice = fs::exists(dir / "Team/VOICE.md", ec);
  m.dispatch = fs::exists(dir / ".viviro/scripts/dispatch.sh", ec);
  return m;
}

// One seed file, appearing whole through one exclusive step: a temporary
// file hard-linked to the name, so an existing file is never replaced.
enum class Placed { created, left_alone };
Result<Placed> place_seed_file(const fs::path& target, std::string_view text) {
  static std::atomic<unsigned long> counter{0};
  fs::path folder = target.parent_path();
  if (folder.empty() || !fs::is_directory(folder)) return fail("no folder");
  // The process id keeps two programs apart and the counter two calls in one program. The first
  // call in process 1234 uses .zorv-seed-1234-0.tmp.
  fs::path tmp = folder / fmt::format(".zorv-seed-{}-{}.tmp", ::getpid(), counter.fetch_add(1));
  {
    auto fd = core::sys::open(tmp, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0666, .what = "write"});
    if (!fd) return fail(fd.error());
    auto written = core::sys::write_all(*fd, text, tmp);
    // The text is flushed before the link is made, so the final name does not appear ahead of its
    // contents.
    if (written) written = core::sys::fsync(*fd, tmp);
    if (!written) {
      (void)core::sys::remove(tmp);
      return fail(written.error());
    }
  }
  // After a successful link both names lead to the same file, so removing the temporary one leaves
  // the target whole.
  const auto linked = core::sys::link(tmp, target);
  (void)core::sys::remove(tmp);
  if (linked) return Placed::created;
  // The link fails on a name that is there, whatever stands at it.
  if (core::exists_no_follow(target)) return Placed::left_alone;
  // A file system without hard links: create the name itself, exclusively.
  auto fd = core::sys::open(target, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0666, .what = "write"});
  if (!fd) {
    // Someone may have taken the name since the look above. That is still a file to leave alone
    // and not a failure.
    if (core::exists_no_follow(target)) return Placed::left_alone;
    return fail(fd.error());
  }
  TAMLIX_TRY(core::sys::write_all(*fd, text, target));
  return Placed::created;
}

Result<void> save_hq_root(const fs::path& data_dir, const fs::path& home, const std::string& root) {
  // The lock covers the load and the save together. Without it, a settings change made in between
  // by another holder of the lock would be overwritten.
  std::lock_guard guard(core::settings_write_lock());
  TAMLIX_TRY(read_setup_flags(data_dir));  // an unreadable settings file is refused before any write
  core::Settings settings = core::load_settings(data_dir, home);
  settings.hq_root = root;
  return core::save_settings(data_dir, settings);
}

std::vector<std::string> paths_of(const std::vector<SeedItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.path);
  return out;
}

}  // namespace

bool is_hq_folder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  const HqMarkers m = markers_of(dir);
  // One marker is enough here, whereas classify_hq_folder asks for all four before it says "hq".
  return m.manual || m.roster || m.voice || m.dispatch;
}

// Errors are for input that can't be judged: blank text, a path that isn't absolute, a folder that
// can't be listed. A missing folder or a plain file is an ordinary answer in detected.
Result<HqFolderCheck> classify_hq_folder(std::string_view text, const fs::path& home) {
  std::string_view trimmed = core::trim_text(text);
  if (trimmed.empty()) return fail("give it a folder");
  std::string path = expand_home(fs::path(std::string(trimmed)), home).string();
  // A relative path would depend on the folder the program happens to run in.
  if (!path.starts_with('/')) return fail("use a full path, like ~/Tamlix");
  HqFolderCheck check;
  check.path = path;
  fs::path dir(path);
  auto st = core::sys::stat(dir, false);
  if (!st) {
    check.detected = "missing";
  } else {
    check.exists = true;
    check.markers = markers_of(dir);
    if (S_ISDIR(st->st_mode)) {
      std::error_code ec;
      fs::directory_iterator it(dir, ec);
      if (ec) return fail(fmt::format("can't read {}: {}", path, errno_text(ec.value())));
      bool anything = false;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(fmt::format("can't read {}: {}", path, errno_text(ec.value())));
        std::string name = it->path().filename().string();
        // A folder holding nothing but .DS_Store still comes out as "empty".
        if (std::ranges::find(CLUTTER_NAMES, name) == std::end(CLUTTER_NAMES)) anything = true;
      }
      const HqMarkers& m = check.markers;
      // The flags add up as 0 or 1. A manual and a roster give 2, so the folder is "partial"
      // whatever else lies in it; other contents matter only when the sum is 0.
      int found = m.manual + m.roster + m.voice + m.dispatch;
      check.detected = found == 4 ? "hq" : found > 0 ? "partial" : anything ? "foreign" : "empty";
    } else {
      check.detected = "not-a-folder";
    }
  }
  // The nearest folder that exists decides whether the owner can write here.
  fs::path probe = dir;
  // If just /home/x exists, /home/x/a/b is tried first, then /home/x/a, and the climb stops at
  // /home/x. At "/" there is no relative part left, which ends the loop.
  std::error_code ec;
  while (!fs::exists(probe, ec) && probe.has_relative_path()) probe = probe.parent_path();
  if (!fs::exists(probe, ec)) {
    check.writable_reason = "none of its folders exist";
  } else if (core::sys::access(probe, W_OK)) {
    check.writable = true;
  } else {
    check.writable_reason = fmt::format("{} is read-only for you", probe.string());
  }
  for (const auto& entry : HQ_SEED_ENTRIES) {
    // Links are not followed, so a dangling link counts as present, and set-up will likewise leave
    // it alone.
    bool present = core::exists_no_follow(dir / std::string(entry.path));
    check.plan.push_back({std::string(entry.path), std::string(entry.label), entry.folder ? "dir" : "file", present});
    // For a folder that does not exist yet this list stays empty, and the plan alone shows what is
    // absent.
    if (check.exists && !present) check.missing_core.emplace_back(entry.path);
  }
  // No folder on Linux needs the system's leave before the program may use it.
  check.protected_location = false;
  return check;
}

Result<SeedOutcome> set_up_hq_folder(std::string_view text, const fs::path& home, const fs::path& data_dir) {
  HqFolderCheck check = TAMLIX_TRY(classify_hq_folder(text, home));
  SeedOutcome out;
  out.path = check.path;
  fs::path dir(check.path);
  // A whole HQ skips the seeding but still goes through the script layout and the saving of the
  // root below, so choosing an existing HQ makes it the current one.
  if (check.detected == "hq") {
    out.mode = "none";
  } else if (check.detected == "foreign") {
    return fail(
        "this folder has other things in it. I only set up in an empty folder or an existing HQ, so nothing of yours "
        "gets touched. nothing written");
  } else if (check.detected == "missing" || check.detected == "empty" || check.detected == "partial") {
    out.mode = check.detected == "partial" ? "repair" : "create";
  } else {
    return fail(fmt::format("{} isn't a folder. nothing written", check.path));
  }

  if (out.mode != "none") {
    if (!check.writable) return fail(fmt::format("I can't write here: {}. nothing written", check.writable_reason.value_or("")));
    if (check.detected == "missing") {
      fs::path parent = dir.parent_path();
      if (parent.empty() || parent == dir) return fail("no parent folder");
      // Just the last folder of the path is made. With no ~/a, a request for ~/a/b is refused.
      if (!fs::is_directory(parent)) return fail(fmt::format("{} doesn't exist. nothing written", parent.string()));
      if (auto made = core::sys::make_dir(dir, 0777); !made)
        return fail(fmt::format("couldn't make {}: {}", check.path, core::sys::system_reason(made.error())));
      out.created.push_back({".", "dir", std::nullopt});
    }
    // An entry that fails does not stop the others. In the table a folder has to stand before the
    // files inside it, because place_seed_file refuses a target whose parent folder isn't there.
    for (const auto& entry : HQ_SEED_ENTRIES) {
      fs::path target = dir / std::string(entry.path);
      SeedItem item{std::string(entry.path), entry.folder ? "dir" : "file", std::nullopt};
      if (entry.folder) {
        // The value tells a folder made now from one that was there already; the error case is
        // separate.
        auto made = core::sys::make_dir(target, 0777);
        if (made && *made) out.created.push_back(item);
        else if (made) out.left_alone.push_back(item);
        else out.failed.push_back({item.path, item.kind, std::string(core::sys::system_reason(made.error()))});
        continue;
      }
      // This look saves writing a temporary file for nothing. The exclusive step in
      // place_seed_file still decides if a file turns up after it.
      if (core::exists_no_follow(target)) {
        out.left_alone.push_back(item);
        continue;
      }
      auto placed = place_seed_file(target, seed_text(entry.path));
      if (!placed) out.failed.push_back({item.path, item.kind, placed.error()});
      else (*placed == Placed::created ? out.created : out.left_alone).push_back(item);
    }
  }

  // Seeding has to come first: lay_out_hq_machinery acts on folders that is_app_made_hq accepts,
  // and that can go by the manual's text. For other folders it returns an empty report, which
  // counts as success here.
  if (out.failed.empty()) {
    auto laid = lay_out_hq_machinery(dir);
    if (!laid) {
      out.failed.push_back({".viviro/scripts", "dir", laid.error()});
    } else {
      // The report names scripts relative to .viviro, so "scripts/qa.sh" is listed as
      // ".viviro/scripts/qa.sh", while "STATUS.json" stays as it is. Replaced files are listed as
      // created too.
      for (const auto* list : {&laid->installed, &laid->replaced})
        for (const auto& name : *list)
          out.created.push_back({name.starts_with("scripts/") ? ".viviro/" + name : name, "file", std::nullopt});
    }
  }
  if (out.failed.empty()) {
    // Saved last, so a folder with failed entries does not become the HQ root. If saving fails,
    // the caller gets an error although the files are in place.
    TAMLIX_TRY(save_hq_root(data_dir, home, out.path));
    out.hq_root_saved = true;
  }

  std::error_code ec;
  if (fs::exists(setup_record_path(data_dir), ec)) {
    (void)change_setup_record(data_dir, [&](std::optional<SetupRecord>& record) -> Result<void> {
      // The record may have gone since the check above, and then there is nothing to note the step
      // in.
      if (!record) return {};
      core::json::Json failed = core::json::Json::array();
      for (const auto& f : out.failed) failed.push_back({{"path", f.path}, {"reason", f.reason.value_or("")}});
      record_setup_step(*record, "S4", out.failed.empty() ? "done" : "failed",
                        {{"mode", out.mode},
                         {"created", paths_of(out.created)},
                         {"left_alone", paths_of(out.left_alone)},
                         {"failed", failed}});
      return {};
    });
  }
  return out;
}

// With other things in /home/x/Docs the answer is /home/x/Docs/Tamlix. A plain file or a choice
// that can't be classified gets the same suffix. Nothing is created here.
std::string picked_hq_root(const std::string& chosen, const fs::path& home) {
  auto check = classify_hq_folder(chosen, home);
  if (check && (check->detected == "hq" || check->detected == "empty" || check->detected == "missing" ||
                check->detected == "partial"))
    return chosen;
  return (fs::path(chosen) / "Tamlix").string();
}

}  // namespace tamlix::hq

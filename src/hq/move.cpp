/*
 * Moves the HQ folder to a new place, keeps the old copy's record and removes that copy on
 * request. hq_move_start checks the target, claims the HQ_MOVING flag and hands a MoveJob to a
 * background thread running move_hq_folder. That tries a rename, falls back to copying and
 * comparing, then saves the new root in the settings, records the move in hq-moved.json and
 * updates the registry. Failures before the settings are saved are undone. Progress goes out as
 * events and stays in a mutex-guarded slot that hq_move_now reads. The record is later read by
 * hq_move_last, hq_move_remove_old and the registry follow-up.
 */
#include "hq/move.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/busy.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/paths.hpp"
#include "core/registry_text.hpp"
#include "core/settings.hpp"
#include "core/settings_commands.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "hq/sweep.hpp"

namespace tamlix::hq {

namespace fs = std::filesystem;

namespace {

// Guards the slot below: the move thread writes it while other threads may read it. progress_slot
// takes no lock itself, so its callers must hold this one.
std::mutex progress_mutex;
std::optional<MoveProgress>& progress_slot() {
  static std::optional<MoveProgress> slot;
  return slot;
}

void set_move_progress(const MoveProgress& p) {
  std::lock_guard lock(progress_mutex);
  progress_slot() = p;
}

// The slot is filled before the event goes out, so a listener that answers the event by calling
// hq_move_now finds this state or a newer one.
void emit_hq_move_progress(const MoveProgress& p) {
  set_move_progress(p);
  core::emit_or_log("tamlix://hq-move", core::json::to_value(p));
}

void err_line(const std::string& line) { std::fputs(line.c_str(), stderr); }

// Decimal gigabytes (1e9 bytes) with one digit: 1,500,000,000 gives "1.5", and anything under
// about 50 MB shows as "0.0".
std::string gb(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1e9); }

std::string moved_path(const fs::path& data_dir) { return (data_dir / "hq-moved.json").string(); }

void write_hq_moved(const fs::path& data_dir, const Moved& m) {
  (void)core::write_file_atomic(moved_path(data_dir), core::json::write_pretty(m));
}

// Component by component, "." parts ignored.
std::vector<std::string> parts_of(const fs::path& p) {
  // The root and the empty part after a trailing slash are dropped too, so "/mnt/a/" and "/mnt/a"
  // both give {"mnt", "a"}. A ".." is kept as it stands, and links are not resolved.
  std::vector<std::string> out;
  for (const auto& c : p)
    if (c != "." && c != "/" && !c.empty()) out.push_back(c.string());
  return out;
}

// Strictly inside: equal paths give false. Whole parts are compared rather than characters, so
// /mnt/HQ2 is not inside /mnt/HQ.
bool is_inside(const fs::path& inner, const fs::path& outer) {
  auto i = parts_of(inner), o = parts_of(outer);
  return i.size() > o.size() && std::equal(o.begin(), o.end(), i.begin());
}

// Compares the text only. Two names for one folder, one of them through a link, count as different
// unless the caller resolves them first.
bool same_parts(const fs::path& a, const fs::path& b) { return parts_of(a) == parts_of(b); }

// A live dispatch leaves "req-<pid>.txt" in HQ's dispatch folder.
bool team_still_working(const fs::path& hq) {
  for (const auto& entry : list_folder_entries(hq / "Log" / ".dispatch")) {
    std::string name = entry.filename().string();
    if (!name.starts_with("req-") || !name.ends_with(".txt")) continue;
    std::string_view digits(name);
    // Takes off the 4 characters of "req-" and the 4 of ".txt": "req-412.txt" has 11, so 3 remain,
    // "412". Both tests above having passed, the name has at least 8 characters and the
    // subtraction can't wrap.
    digits = digits.substr(4, digits.size() - 8);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t pid = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole remainder must be a number: "412x", an empty one, 0 or one too large for 32 bits
    // is skipped and doesn't block the move.
    if (ec != std::errc() || ptr != digits.data() + digits.size() || digits.empty() || pid == 0) continue;
    if (core::sys::process_there(static_cast<pid_t>(pid), false)) return true;
  }
  return false;
}

// A queued job recorded under the data folder's drain/ that has not finished
// and whose process is still there.
bool any_session_alive(const fs::path& data_dir) {
  for (const auto& run : list_folder_entries(data_dir / "drain")) {
    auto meta = core::read_json_file(run / "meta.json");
    if (!meta || !meta->is_object()) continue;
    // Either sign ends the job: a finished_at that isn't null, or finished set to true. With
    // neither, the process decides, so a job that died without writing its end doesn't block moves
    // for good.
    auto finished = meta->find("finished_at");
    if (finished != meta->end() && !finished->is_null()) continue;
    if (auto done = meta->find("finished"); done != meta->end() && done->is_boolean() && done->get<bool>()) continue;
    auto pid = meta->find("pid");
    if (pid == meta->end() || !pid->is_number_integer()) continue;
    auto value = pid->get<std::int64_t>();
    // The range is checked before the cast, so a large number in the file can't wrap into some
    // other process's id.
    if (value > 0 && value <= INT32_MAX && core::sys::process_there(static_cast<pid_t>(value), false)) return true;
  }
  return false;
}

// UTC, and without colons or spaces, so it can go into a file name; 0 gives "19700101-000000Z".
std::string file_stamp(std::int64_t now) {
  std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%SZ", &tm);
  return buf;
}

// Tallies of one copy run. left names everything skipped, files and folders, but left_files and
// left_bytes count skipped files only: scan_tree can't count inside an unreadable folder on the
// source side either, so the later comparison still balances.
struct CopyState {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t left_files = 0;
  std::uint64_t left_bytes = 0;
  std::vector<std::string> left;
  std::chrono::steady_clock::time_point last_tick;
};

struct CopyFailure {
  std::string sentence;
  std::vector<std::string> unreadable;
};

// At most one event each 250 ms, however small the files. The last files of a copy may therefore
// pass without an event; the "checking" record that follows carries the full counts.
void copy_progress_tick(const MoveJob& job, CopyState& s) {
  auto now = std::chrono::steady_clock::now();
  if (now - s.last_tick < std::chrono::milliseconds(250)) return;
  s.last_tick = now;
  emit_hq_move_progress({"copying", s.files, job.files, s.bytes, job.bytes, "", std::nullopt, {}, job.to.string()});
}

// Walks the tree with its own stack instead of recursion, so depth can't exhaust the thread's
// stack. It stops at the first failure and leaves the partial copy where it is; move_hq_folder
// clears it away.
std::optional<CopyFailure> copy_tree(const MoveJob& job, CopyState& s) {
  std::error_code ec;
  fs::create_directories(job.to, ec);
  if (ec) return CopyFailure{fmt::format("could not make {}: {}", job.to.string(), error_text(ec.value())), {}};
  s.last_tick = std::chrono::steady_clock::now();
  std::vector<std::pair<fs::path, fs::path>> stack{{job.from, job.to}};
  while (!stack.empty()) {
    auto [src, dst] = stack.back();
    stack.pop_back();
    fs::directory_iterator it(src, ec);
    if (ec) {
      // Only a folder below HQ can be left out. If HQ itself can't be read there is nothing to
      // copy, so that fails even with leave_out.
      bool denied = ec == std::errc::permission_denied && src != job.from;
      std::string entry = fmt::format("{} ({})", src.string(), error_text(ec.value()));
      if (denied && job.leave_out) {
        // The folder's empty counterpart was already made in the target when its parent was read,
        // and it stays there.
        s.left.push_back(entry);
        continue;
      }
      if (denied)
        return CopyFailure{
            fmt::format("Tamlix can't read 1 folder in HQ, so it can't copy it: {}. The system keeps it from Tamlix: "
                        "the permissions don't let you read it. Move without it leaves it in the old folder; or fix it "
                        "and press Move again.",
                        entry),
            {entry}};
      return CopyFailure{fmt::format("could not read {}: {}", src.string(), error_text(ec.value())), {}};
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return CopyFailure{error_text(ec.value()), {}};
      fs::path from = it->path();
      fs::path to = dst / from.filename();
      const auto [st, looked] = core::sys::stat_quietly(from, false);
      if (looked != 0) return CopyFailure{error_text(looked), {}};
      // A folder already present is an error, just as copy_options::none refuses an existing file
      // below, so nothing is merged with entries that someone else put in the target meanwhile.
      if (S_ISDIR(st.st_mode)) {
        if (auto made = core::sys::make_dir(to, 0777); !made || !*made)
          return CopyFailure{fmt::format("could not make {}: {}", to.string(),
                                         made ? error_text(EEXIST) : error_text_of(made.error())),
                             {}};
        stack.emplace_back(from, to);
        continue;
      }
      // Links are recreated with the same target text and never followed, so a link to a folder
      // outside HQ doesn't pull that folder in, and a link to a parent can't make an endless walk.
      // One counts as a file of no bytes, as in scan_tree.
      if (S_ISLNK(st.st_mode)) {
        fs::path target = fs::read_symlink(from, ec);
        if (!ec) fs::create_symlink(target, to, ec);
        if (ec) return CopyFailure{fmt::format("could not link {}: {}", to.string(), error_text(ec.value())), {}};
        ++s.files;
        copy_progress_tick(job, s);
        continue;
      }
      fs::copy_file(from, to, fs::copy_options::none, ec);
      if (ec) {
        if (job.leave_out && ec == std::errc::permission_denied) {
          // A separate error code, because ec still holds the reason of the failed copy, which the
          // entry below prints. Whatever the attempt left in the target goes, or the file would be
          // counted both as copied and as left out.
          std::error_code ignored;
          fs::remove(to, ignored);
          s.left.push_back(fmt::format("{} ({})", from.string(), error_text(ec.value())));
          ++s.left_files;
          s.left_bytes += static_cast<std::uint64_t>(st.st_size);
          continue;
        }
        bool busy = ec.value() == 32 || ec.value() == 33 || ec.value() == ETXTBSY;
        return CopyFailure{fmt::format("could not copy {}: {}{}", from.string(), error_text(ec.value()),
                                       busy ? " (a program has it open: close it and press Move again)" : ""),
                           {}};
      }
      // The copy keeps the file's times too, as a move would.
      const timespec times[2] = {st.st_atim, st.st_mtim};
      (void)core::sys::set_times(to, times);
      ++s.files;
      s.bytes += static_cast<std::uint64_t>(st.st_size);
      copy_progress_tick(job, s);
    }
  }
  return std::nullopt;
}

std::string with_stops_trimmed(std::string s) {
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string error_text(int errnum) { return error_text_of(core::os_error_text(errnum)); }

// Final stops are trimmed because these texts are set inside longer sentences that bring their own
// punctuation.
std::string error_text_of(std::string_view sentence) {
  return with_stops_trimmed(std::string(core::sys::system_description(sentence)));
}

// Counts what a copy has to reproduce: every entry that isn't a folder is one file, but only
// regular files add bytes. Unreadable subfolders are listed with their reason. If the top folder
// itself can't be read, the result is all zeros with nothing listed.
TreeScan scan_tree(const fs::path& folder) {
  TreeScan scan;
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    fs::path dir = stack.back();
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      if (dir != folder) scan.unreadable.emplace_back(dir.string(), error_text(ec.value()));
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      auto st = core::sys::stat(it->path(), false);
      // An entry that can't be looked at, for example one deleted since the folder was listed, is
      // left out of the counts rather than failing the scan.
      if (!st) continue;
      if (S_ISDIR(st->st_mode)) {
        stack.push_back(it->path());
        continue;
      }
      ++scan.files;
      if (S_ISREG(st->st_mode)) scan.bytes += static_cast<std::uint64_t>(st->st_size);
    }
  }
  std::ranges::sort(scan.unreadable);
  return scan;
}

// False when either path can't be looked at, which leads to a copy. True is no promise that a
// rename works: two bind mounts of one file system share a device number, yet the system refuses
// to rename between them. move_hq_folder therefore still has its copy path.
bool same_volume(const fs::path& a, const fs::path& b) {
  auto sa = core::sys::stat(a, true);
  auto sb = core::sys::stat(b, true);
  return sa && sb && sa->st_dev == sb->st_dev;
}

// Gives the reason as a clause, since hq_move_start sets it into "not now: ... Try again once it's
// done."
std::optional<std::string> move_blocker(const fs::path& data_dir, const fs::path& hq) {
  if (core::BUSY().load()) return "she's in the middle of a turn";
  if (team_still_working(hq)) return "a team is still working in HQ";
  if (any_session_alive(data_dir)) return "a queued job is still running in HQ";
  return std::nullopt;
}

// A missing file and one that doesn't parse both give none, so callers treat a damaged record as
// if no move had been made.
std::optional<Moved> read_hq_moved(const fs::path& data_dir) {
  auto text = core::read_file_head(moved_path(data_dir), 1 << 20);
  if (!text) return std::nullopt;
  auto moved = core::json::read_text<Moved>(*text);
  if (!moved) return std::nullopt;
  return *moved;
}

// Unknown free space doesn't stop the move; a disk that fills up then shows as a copy failure,
// which is undone.
std::optional<std::string> short_of_room(const fs::path& parent, std::optional<std::uint64_t> free, std::uint64_t bytes) {
  if (!free || *free >= bytes + kMoveHeadroom) return std::nullopt;
  return fmt::format("{} has {} GB free and HQ is {} GB", parent.string(), gb(*free), gb(bytes));
}

RegistryRewrite rewrite_registry(std::string_view text, const fs::path& from, const fs::path& to) {
  auto rewrite = core::rewrite_registry(text, from.string(), to.string());
  RegistryRewrite out{std::move(rewrite.text), {}};
  for (auto& change : rewrite.changes) out.changed.emplace_back(std::move(change.from), std::move(change.to));
  return out;
}

// An empty result means there was nothing to do: root isn't where this move went, there is no
// plain registry file, or no row names the old folder. Otherwise the registry is rewritten and the
// result names the backup and the changed rows.
Result<RegistryFollowed> rewrite_registry_paths(const fs::path& from, const fs::path& to, const fs::path& root) {
  using Out = RegistryFollowed;
  std::error_code ec;
  // An old record must not touch the registry of an HQ that the owner has since pointed elsewhere.
  if (!same_parts(to, root) || !fs::exists(root, ec)) return Out();
  fs::path registry = root / "Teams" / "REGISTRY.md";
  if (fs::symlink_status(registry, ec).type() != fs::file_type::regular) return Out();
  auto first = core::read_text_or_error(registry);
  if (!first) return fail(fmt::format("{}: {}", registry.string(), first.error()));
  // A first look without the lock, so the usual case of nothing to change takes no lock and makes
  // no backup.
  if (rewrite_registry(*first, from, to).changed.empty()) return Out();
  auto lock = TAMLIX_TRY(core::with_file_lock(registry));
  if (fs::symlink_status(registry, ec).type() != fs::file_type::regular) return Out();
  // Read again under the lock: the text seen before may have changed while waiting, and writing
  // from it would lose those edits.
  auto text = core::read_text_or_error(registry);
  if (!text) return fail(fmt::format("{}: {}", registry.string(), text.error()));
  auto rewrite = rewrite_registry(*text, from, to);
  if (rewrite.changed.empty()) return Out();
  std::string stamp = file_stamp(core::unix_now_secs());
  std::string backup;
  for (int n = 1; n <= 99; ++n) {
    backup = n == 1 ? fmt::format("{}.before-move-{}", registry.string(), stamp)
                    : fmt::format("{}.before-move-{}-{}", registry.string(), stamp, n);
    // O_EXCL makes the test for a free name and the creation one step, so an earlier backup is
    // never overwritten. A second backup within the same second gets the ending "-2", then "-3",
    // up to 99.
    auto fd = core::sys::open(backup, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0666, .what = "create"});
    if (!fd) {
      // Only a name already taken is worth another try. Any other cause, such as a folder that
      // can't be written, would fail for each name, so it ends here with the registry untouched.
      if (fs::symlink_status(backup, ec).type() != fs::file_type::not_found && n < 99) continue;
      return fail(fmt::format("could not keep a copy of the registry at {} ({}), so it was not changed", backup,
                              fd.error()));
    }
    if (auto w = core::sys::write_all(*fd, *text, backup); !w)
      return fail(fmt::format("could not keep a copy of the registry at {} ({}), so it was not changed", backup, w.error()));
    break;
  }
  // Comes after the backup is fully written; every failure up to here returns with the registry as
  // it was.
  TAMLIX_TRY(core::write_file_atomic(registry, rewrite.text));
  Out out{backup, {}};
  for (auto& [a, b] : rewrite.changed) out.rows.push_back({std::move(a), std::move(b)});
  return out;
}

Result<void> start_rewrite_registry_after_move(std::string hq_root) {
  return core::start_detached("hq-move-registry",
                              [hq_root = std::move(hq_root)] { rewrite_registry_after_move(hq_root); });
}

void rewrite_registry_after_move(const std::string& hq_root) {
  // A running move rewrites the registry itself before it clears this flag, so there is nothing to
  // do here.
  if (core::HQ_MOVING().load()) return;
  auto data = core::app_config_dir();
  if (!data) return;
  auto moved = read_hq_moved(*data);
  if (!moved) return;
  log_registry_rewrite(rewrite_registry_paths(moved->from, moved->to, hq_root));
}

void log_registry_rewrite(const Result<RegistryFollowed>& outcome) {
  if (!outcome) {
    core::debug_linef("hq move: registry not rewritten: {}", outcome.error());
    return;
  }
  if (outcome->rows.empty()) return;
  core::debug_linef("hq move: registry: {} row(s) now name the folder HQ moved to (the file as it was: {})",
                    outcome->rows.size(), outcome->kept_copy);
  for (const auto& row : outcome->rows) core::debug_linef("hq move: registry: {} -> {}", row.from, row.to);
}

// Runs the checks in the caller and the move in a thread. A refusal comes back as an error. A plan
// with started false means the owner must first agree to leave unreadable folders behind; calling
// again with leave_out true goes on.
Result<MovePlan> hq_move_start(const std::string& to_arg, bool leave_out) {
  auto refuse = [&](std::string sentence) -> Result<MovePlan> {
    err_line(fmt::format("TAMLIX_DEBUG hq move -> {}: refused: {}\n", to_arg, sentence));
    return fail(std::move(sentence));
  };
  auto dirs = core::command_home_dir();
  if (!dirs) return refuse(dirs.error());
  core::Settings settings = core::load_settings(dirs->data_dir, dirs->home);
  fs::path hq(settings.hq_root);
  // An early answer only, to spare the checks and the scan. The exchange further down is what
  // really keeps two moves apart.
  if (core::HQ_MOVING().load()) return refuse("a move is already running");
  if (auto why = move_blocker(dirs->data_dir, hq)) return refuse(fmt::format("not now: {}. Try again once it's done.", *why));

  // Trailing slashes must go: with one, filename() would be empty and real_to below would name the
  // parent. "/mnt/Big/Tamlix/" becomes "/mnt/Big/Tamlix", and "/" becomes empty and is refused.
  std::string cleaned(core::trim_text(to_arg));
  while (!cleaned.empty() && (cleaned.back() == '/' || cleaned.back() == '\\')) cleaned.pop_back();
  if (cleaned.empty() || cleaned.front() != '/')
    return refuse("give the new folder's full path (like /mnt/Big/Tamlix)");
  fs::path to(cleaned);
  for (const auto& part : to)
    if (part == "." || part == "..") return refuse("no .. or . in the path");
  fs::path parent = to.parent_path();
  // "/Tamlix" has the parent "/", which gives no parts, so it is refused.
  if (parent.empty() || parts_of(parent).empty()) return refuse("a folder on that drive, not the drive itself");
  std::error_code ec;
  if (!fs::exists(hq, ec)) return refuse(fmt::format("HQ isn't at {} now, so there is nothing to move", hq.string()));
  fs::path real_hq = fs::canonical(hq, ec);
  if (ec) return refuse(error_text(ec.value()));
  if (!fs::exists(parent, ec)) return refuse(fmt::format("{} isn't there (is the drive plugged in?)", parent.string()));
  fs::path real_parent = fs::canonical(parent, ec);
  if (ec) return refuse(error_text(ec.value()));
  // The target may not exist yet, so its parent is resolved and the last name added. Comparing
  // resolved paths catches a parent that reaches into HQ through a link, which the typed text
  // wouldn't show.
  fs::path real_to = real_parent / to.filename();
  if (same_parts(real_to, real_hq)) return refuse("that is where HQ already is");
  if (is_inside(real_to, real_hq)) return refuse("the new folder can't be inside HQ");
  if (is_inside(real_hq, real_to)) return refuse("the new folder can't hold HQ");
  // Looks at the entry itself without following it, so a link is refused even when it leads to an
  // empty folder. Only a real, readable, empty folder passes.
  if (auto st = core::sys::stat(to, false)) {
    bool empty_folder = false;
    if (S_ISDIR(st->st_mode)) {
      fs::directory_iterator it(to, ec);
      empty_folder = !ec && it == fs::directory_iterator();
    }
    if (!empty_folder)
      return refuse(fmt::format("{} already has files in it: pick a new or empty folder (to use an HQ that is already "
                                "there, type it in HQ root and Save)",
                                to.string()));
  }

  MovePlan plan;
  plan.from = settings.hq_root;
  plan.to = to.string();
  plan.rename = same_volume(hq, parent);
  TreeScan scan = scan_tree(hq);
  plan.files = scan.files;
  plan.bytes = scan.bytes;
  plan.free = disk_free(parent);
  plan.unreadable_count = scan.unreadable.size();
  // At most 8 names are listed; unreadable_count carries the full number.
  for (std::size_t i = 0; i < scan.unreadable.size() && i < 8; ++i)
    plan.unreadable.push_back(fmt::format("{} ({})", scan.unreadable[i].first, scan.unreadable[i].second));
  plan.leave_out = leave_out;
  // A rename on one volume needs no extra room, so space is checked only for a copy. If the rename
  // is refused later, move_hq_folder makes this check itself.
  if (!plan.rename)
    if (auto room = short_of_room(parent, plan.free, plan.bytes)) return refuse(*room);
  if (!plan.rename && !leave_out && !scan.unreadable.empty()) {
    err_line(fmt::format("TAMLIX_DEBUG hq move -> {}: asked first: {} folder(s) it can't read\n", to_arg,
                         scan.unreadable.size()));
    return plan;
  }
  // Sets the flag and tests its old value in one step, so of two calls that got this far only one
  // goes on. From here each way out must clear the flag.
  if (core::HQ_MOVING().exchange(true)) return refuse("a move is already running");
  // Done after winning the flag, so a refused call can't overwrite a running move's progress, and
  // before the thread starts, so a reader doesn't see the previous move's result.
  set_move_progress({"copying", 0, plan.files, 0, plan.bytes, "", std::nullopt, {}, plan.to});
  MoveJob job{hq, to, plan.files, plan.bytes, plan.free, plan.rename, leave_out, dirs->data_dir, dirs->home};
  // The job is captured by value because the thread outlives this call.
  if (auto started = core::start_detached("hq-move", [job] { move_hq_folder(job); }); !started) {
    core::HQ_MOVING().store(false);
    return refuse(started.error());
  }
  plan.started = true;
  return plan;
}

// Runs on the background thread. Every way out goes through finish, directly or by failed, and
// finish is what clears HQ_MOVING; a new return without it would block all later moves.
void move_hq_folder(const MoveJob& job) {
  const std::string hq = job.from.string();
  const std::string to = job.to.string();
  std::error_code ec;
  // Noted before anything is changed, so that undoing can put back the empty folder the owner had
  // made.
  bool to_existed = fs::exists(job.to, ec);
  auto restore_target = [&] {
    if (to_existed) fs::create_directory(job.to, ec);
  };
  auto finish = [&](MoveProgress record) {
    err_line(fmt::format("TAMLIX_DEBUG hq move {} -> {}: {} {}\n", hq, to, record.phase, record.message));
    for (const auto& u : record.unreadable) err_line(fmt::format("TAMLIX_DEBUG hq move: can't read {}\n", u));
    // Cleared before the event is sent, so a listener that starts another move at once isn't told
    // that one is running.
    core::HQ_MOVING().store(false);
    emit_hq_move_progress(record);
  };
  auto failed = [&](std::string message, std::vector<std::string> unreadable = {}) {
    finish({"failed", 0, 0, 0, 0, std::move(message), std::nullopt, std::move(unreadable), to});
  };

  bool renamed = false;
  std::optional<std::string> rename_error;
  if (job.rename) {
    std::optional<std::string> refusal;
    if (to_existed && !core::sys::remove_dir(job.to)) refusal = "the new folder could not be replaced";
    if (!refusal) {
      fs::rename(job.from, job.to, ec);
      // rename_error is set only when the system refused the rename itself; refusal also covers a
      // target folder that couldn't be removed. Only the former is mentioned if the copy then
      // fails as well.
      if (!ec) renamed = true;
      else rename_error = refusal = error_text(ec.value());
    }
    if (!renamed) {
      err_line(fmt::format("TAMLIX_DEBUG hq move: rename refused ({}); copying instead\n", *refusal));
      // The first space check in a move planned as a rename, using the free space measured at the
      // start. The emptied target is restored before giving up.
      if (job.free && *job.free < job.bytes + kMoveHeadroom) {
        restore_target();
        return failed(fmt::format(
            "the system would not rename HQ ({}: a program may have a file in it open), and a copy needs {} GB where "
            "there is {} GB free. Close what has HQ open and press Move again. Nothing was changed: HQ is still at {}.",
            *refusal, gb(job.bytes + kMoveHeadroom), gb(*job.free), hq));
      }
    }
  }

  CopyState copied;
  if (!renamed) {
    auto undo_copy = [&] {
      (void)force_remove_folder(job.to);
      restore_target();
    };
    auto worded = [&](const std::string& failure) {
      std::string also = rename_error ? fmt::format(" (It copied because the system would not rename HQ: {}.)", *rename_error) : "";
      return fmt::format("{}.{} Nothing was changed: HQ is still at {}.", with_stops_trimmed(failure), also, hq);
    };
    if (auto failure = copy_tree(job, copied)) {
      undo_copy();
      return failed(worded(failure->sentence), failure->unreadable);
    }
    emit_hq_move_progress({"checking", job.files, job.files, job.bytes, job.bytes, "", std::nullopt, {}, to});
    TreeScan there = scan_tree(job.to);
    // HQ is scanned again instead of trusting job.files, since files may have come or gone while
    // the copy ran.
    TreeScan here = scan_tree(job.from);
    // Files left out are added back: with 100 files in HQ and 3 refused, the copy holds 97, and 97
    // + 3 matches. Unreadable folders add nothing on either side.
    if (there.files + copied.left_files != here.files || there.bytes + copied.left_bytes != here.bytes) {
      undo_copy();
      return failed(fmt::format("the copy didn't match ({} files, {} bytes there against {} and {} in HQ; a program may "
                                "have been writing in HQ). Nothing was changed: HQ is still at {}.",
                                there.files, there.bytes, here.files, here.bytes, hq));
    }
  }

  // The switch: the settings name the new folder, or the move is undone, so
  // HQ is never split between two folders.
  auto saved = [&]() -> Result<void> {
    // Loaded afresh, because a copy can take long and settings saved meanwhile would be
    // overwritten by older ones.
    core::Settings settings = core::load_settings(job.data_dir, job.home);
    settings.hq_root = to;
    return core::write_memory_setting(job.data_dir, settings);
  }();
  if (!saved) {
    if (renamed) {
      // After a rename the target is the only HQ there is, so it must be renamed back and never
      // deleted. After a copy the old folder is still whole and the new one can go.
      fs::rename(job.to, job.from, ec);
      if (ec)
        return failed(fmt::format("Settings could not be saved ({}), and HQ could not be put back ({}): HQ is at {} now, "
                                  "but HQ root still says {}.",
                                  saved.error(), error_text(ec.value()), to, hq));
      restore_target();
    } else {
      (void)force_remove_folder(job.to);
      restore_target();
    }
    return failed(fmt::format("Settings could not be saved ({}). Nothing was changed: HQ is still at {}.", saved.error(), hq));
  }
  // Written only once the settings name the new folder. old_left is true after a copy alone, and
  // hq_move_remove_old relies on it. The record comes before the registry step, so if that fails,
  // rewrite_registry_after_move can still try again.
  write_hq_moved(job.data_dir, Moved{hq, to, static_cast<std::uint64_t>(core::unix_now_secs()), !renamed, copied.left});
  log_registry_rewrite(rewrite_registry_paths(job.from, job.to, job.to));
  core::apply_saved_hq_root();

  std::string message =
      copied.left.empty()
          ? fmt::format("HQ is at {} now, every project in it.", to)
          : fmt::format("HQ is at {} now, every project in it, without {} it couldn't read (still in {}).", to,
                        copied.left.size() == 1 ? std::string("the 1 thing")
                                                : fmt::format("the {} things", copied.left.size()),
                        hq);
  // The old folder is named only after a copy; a rename leaves nothing behind to remove.
  finish({"done", job.files, job.files, job.bytes, job.bytes, message,
          renamed ? std::nullopt : std::optional<std::string>(hq), copied.left, to});
}

// Returns a copy made under the lock. A finished move's last state stays here until the next one
// begins; none means no move has been started in this process.
std::optional<MoveProgress> hq_move_now() {
  std::lock_guard lock(progress_mutex);
  return progress_slot();
}

Result<std::optional<Moved>> hq_move_last() {
  auto dirs = TAMLIX_TRY(core::command_home_dir());
  auto moved = read_hq_moved(dirs.data_dir);
  std::error_code ec;
  // Reports a move only while its old copy is still on disk, so one the owner deleted by hand is
  // no longer offered for removal.
  if (!moved || !moved->old_left || !fs::exists(moved->from, ec)) return std::optional<Moved>();
  return moved;
}

Result<std::string> hq_move_remove_old() {
  auto dirs = TAMLIX_TRY(core::command_home_dir());
  std::string root = TAMLIX_TRY(core::hq_root_for(std::nullopt));
  auto moved = read_hq_moved(dirs.data_dir);
  if (!moved || !moved->old_left) return fail("there is no old copy to remove");
  std::error_code ec;
  // The old copy goes only while the new one is both in use and present. If HQ root was set back
  // to the old folder, this would otherwise delete the live HQ.
  if (!core::same_path(root, moved->to) || !fs::exists(moved->to, ec))
    return fail(fmt::format("HQ root isn't {} any more, so the old copy stays", moved->to));
  fs::path from(moved->from), to(moved->to);
  // If one folder held the other, removing the old one could take the new HQ with it or cut into
  // it.
  if (same_parts(from, to) || is_inside(from, to) || is_inside(to, from) || !fs::exists(from, ec))
    return fail(fmt::format("{} isn't there to remove", moved->from));
  if (core::HQ_MOVING().load()) return fail("a move is running");
  if (auto removed = force_remove_folder(from); !removed)
    return fail(fmt::format("could not remove all of {}: {} (a file in it may be open)", moved->from, removed.error()));
  // Changed only after everything is gone, so a removal that stopped halfway can be called again.
  moved->old_left = false;
  write_hq_moved(dirs.data_dir, *moved);
  return fmt::format("{} is removed.", moved->from);
}

}  // namespace tamlix::hq

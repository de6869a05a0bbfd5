#include "core/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::core {
namespace fs = std::filesystem;

namespace {

// The agreement with the tool kit scripts: 100 tries 0.1 s apart, and a lock
// directory older than 30 s counts as abandoned unless its holder still has
// it open and locked (flock).
constexpr int lock_tries = 100;
constexpr auto lock_sleep = std::chrono::milliseconds(100);
constexpr std::int64_t stale_after_ns = 30'000'000'000;

// Room left in a file name (255 bytes) for ".", ".tmp." and the random part.
constexpr std::size_t temp_name_keeps = 200;


// The folder of a path that names a file: the path without its last
// component ("" for a bare name, which means the working folder).
std::optional<fs::path> folder_of(const fs::path& p) {
  if (path_file_name(p).empty()) return std::nullopt;
  std::string s = p.native();
  for (;;) {  // trailing separators and "." components name no file
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.size() >= 2 && s.ends_with("/.")) s.resize(s.size() - 2);
    else break;
  }
  auto slash = s.rfind('/');
  if (slash == std::string::npos) return fs::path();
  s.resize(slash);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s.empty() ? "/" : s);
}

// A file path as its folder and its own name (raw bytes), or the sentence
// for a path that names no file.
struct Split {
  fs::path folder;
  std::string name;
};

Result<Split> split_file(const fs::path& file) {
  if (path_file_name(file).empty()) return fail(fmt::format("{} has no file name", path_text(file)));
  auto folder = folder_of(file);
  if (!folder) return fail(fmt::format("{} has no parent directory", path_text(file)));
  return Split{*folder, path_components(file).back()};
}

std::string temp_name(std::string_view name, std::string_view random) {
  return fmt::format(".{}.tmp.{}", name.substr(0, temp_name_keeps), random);
}

struct DirStamp {
  dev_t dev;
  ino_t ino;
  timespec mtime;
};

std::optional<DirStamp> stamp_of(const fs::path& dir) {
  auto st = sys::stat(dir, true);
  if (!st) return std::nullopt;
  return DirStamp{st->st_dev, st->st_ino, st->st_mtim};
}

// More than 30 seconds before now (30 s and 1 ns is more; a time in the
// future never is).
bool is_abandoned(const timespec& mtime) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t secs = static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(mtime.tv_sec);
  if (secs > 31) return true;
  if (secs < 29) return false;
  std::int64_t ns = secs * 1'000'000'000 + (now.tv_nsec - mtime.tv_nsec);
  return ns > stale_after_ns;
}

// Whether a live holder has the lock directory open and flock()ed. A holder
// can keep its lock longer than 30 s (an fsync on a busy disk, a machine
// short of memory) with its rewrite still to come: taken from it, that
// rewrite would land over the newer file. A holder that died has closed it,
// as has any holder on a file system without flock; the age then decides.
bool held_by_live_holder(const fs::path& dir) {
  auto fd = sys::open(dir, {.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW, .what = "open the lock directory"});
  if (!fd) return false;
  auto free = sys::try_lock(*fd, dir);
  return free && !*free;
}

// Removing an abandoned lock is check-then-act: two waiters that both saw the
// old lock could each remove "it", the second removing the fresh lock the first
// had just taken, and both would then hold it. So breakers serialise on a
// second directory, "<lock>.break" (taken with the same one-level mkdir and
// itself abandoned after 30 s), and under it look again: only the very same
// directory, still older than 30 s and held by no live holder, is removed.
// Taking the lock stays the plain mkdir the scripts use. Returns whether a
// removal was attempted.
bool break_abandoned_lock(const fs::path& lock, const DirStamp& seen) {
  fs::path breaker = lock;
  breaker += ".break";
  auto held = FileLock::take(breaker);
  if (!held) return false;
  if (!*held) {
    auto other = stamp_of(breaker);
    if (!other || !is_abandoned(other->mtime) || held_by_live_holder(breaker)) return false;
    (void)sys::remove_dir(breaker);
    held = FileLock::take(breaker);
    if (!held || !*held) return false;
  }
  auto now = stamp_of(lock);
  if (!now || now->dev != seen.dev || now->ino != seen.ino || !is_abandoned(now->mtime) || held_by_live_holder(lock))
    return false;
  (void)sys::remove_dir(lock);
  return true;
}

std::mutex agents_place_lock;
fs::path& agents_place() {
  static auto* place = new fs::path();
  return *place;
}

// `rest` below the file's root: the folder it holds open, or its path opened now.
Result<sys::Fd> beneath(const FileBelow& file, const fs::path& rest, const sys::Open& how) {
  if (file.held) return sys::open_beneath(*file.held, file.root, rest, how);
  return sys::open_beneath(file.root, rest, how);
}

sys::Opening beneath_quietly(const FileBelow& file, const fs::path& rest, int flags) {
  if (file.held) return sys::open_beneath_quietly(*file.held, rest, flags);
  return sys::open_beneath_quietly(file.root, rest, flags);
}

// A named pipe nobody writes to would hold an open (or a read) for ever.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

// Why an open of the one reader failed, or none when nothing is there.
Result<std::optional<sys::Fd>> opened_for_reading(sys::Opening opened, const fs::path& shown, bool below) {
  if (opened.fd) return std::optional<sys::Fd>(std::move(opened.fd));
  if (opened.err == ENOENT) return std::optional<sys::Fd>();
  if (opened.err == ELOOP) {
    if (auto st = sys::stat(shown, false); st && S_ISLNK(st->st_mode))
      return fail("it is a symbolic link, which is not followed here");
    if (below) return fail("a folder on its way is a symbolic link, which is not followed here");
  }
  return fail(os_error_text(opened.err));
}

// The open file's size when it is a regular file, else why it is not read.
Result<std::size_t> regular_size(const sys::Fd& fd) {
  auto looked = sys::fstat(fd, {});
  if (!looked) return fail(std::string(sys::system_reason(looked.error())));
  const struct stat& st = *looked;
  if (S_ISREG(st.st_mode)) return static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (S_ISFIFO(st.st_mode)) return fail("it is a named pipe, not a regular file");
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return fail("it is a device, not a regular file");
  if (S_ISSOCK(st.st_mode)) return fail("it is a socket, not a regular file");
  return fail("it is not a regular file");
}

// Up to `limit` bytes from `offset`; an error is the reason alone.
Result<std::string> read_at_most(const sys::Fd& fd, std::size_t offset, std::size_t limit, std::size_t expected) {
  auto bytes = sys::read_at(fd, offset, limit, {}, expected);
  if (!bytes) return fail(std::string(sys::system_reason(bytes.error())));
  return std::move(*bytes);
}

Result<std::optional<std::string>> read_open(Result<std::optional<sys::Fd>> fd, const ReadLimits& limits) {
  auto open = TAMLIX_TRY(std::move(fd));
  if (!open) return std::optional<std::string>();
  const std::size_t size = TAMLIX_TRY(regular_size(*open));
  const auto over = [&](std::size_t n) { return fail(fmt::format("it is {} bytes, over the limit of {}", n, limits.max_bytes)); };
  if (!limits.cut && size > limits.max_bytes) return over(size);
  // One byte more than allowed tells a file that grew while it was read.
  const std::size_t want = limits.cut ? limits.max_bytes : limits.max_bytes == SIZE_MAX ? SIZE_MAX : limits.max_bytes + 1;
  std::string bytes = TAMLIX_TRY(read_at_most(*open, 0, want, size));
  if (!limits.cut && bytes.size() > limits.max_bytes) return over(bytes.size());
  return std::optional<std::string>(std::move(bytes));
}

Result<std::optional<FileTail>> read_tail_open(Result<std::optional<sys::Fd>> fd, std::size_t max_bytes) {
  auto open = TAMLIX_TRY(std::move(fd));
  if (!open) return std::optional<FileTail>();
  const std::size_t size = TAMLIX_TRY(regular_size(*open));
  const std::size_t from = size > max_bytes ? size - max_bytes : 0;
  return std::optional<FileTail>(FileTail{TAMLIX_TRY(read_at_most(*open, from, max_bytes, size - from)), from == 0});
}

std::unexpected<std::string> not_read(const fs::path& shown, const std::string& why) {
  return fail(fmt::format("could not read {}: {}", path_text(shown), why));
}

// The whole file through the one reader; a missing file is "".
Result<std::string> read_whole(const fs::path& file, const ReadLimits& limits = {}) {
  return TAMLIX_TRY(read_regular_file(file, limits)).value_or(std::string());
}

Result<std::string> read_whole(const FileBelow& file) {
  return TAMLIX_TRY(read_regular_file(file)).value_or(std::string());
}

// The one writer: `name` in the open folder `dir` (shown as `folder`) is
// replaced by `bytes` through a temporary sibling of its own. With `exact`
// the file gets those bits from its first byte whatever it had; otherwise a
// file that exists keeps its bits and a new one gets what the umask leaves of 0666.
// `no_replace`: the file is put in place only when nothing of its name is
// there; the answer then says whether it was.
Result<bool> put_in_folder(const sys::Fd& dir, const fs::path& folder, const std::string& name,
                           const FillFile& fill, std::optional<mode_t> exact, bool no_replace) {
  std::optional<mode_t> bits = exact;
  if (!bits) {
    if (auto st = sys::stat_at(dir, folder, name); st && S_ISREG(st->st_mode)) bits = st->st_mode & 07777;
  }
  std::string tmp = temp_name(name, TAMLIX_TRY(random_hex(16)));
  const fs::path tmp_path = folder / tmp;
  auto fd = TAMLIX_TRY(sys::open_at(dir, folder, tmp,
                                    {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                     .mode = static_cast<mode_t>(bits ? 0600 : 0666),
                                     .what = "create the temporary file"}));
  bool existed = false;
  auto written = [&]() -> Result<void> {
    if (bits) TAMLIX_TRY(sys::fchmod(fd, *bits, tmp_path));
    TAMLIX_TRY(fill(fd, tmp_path));
    TAMLIX_TRY(sys::fsync(fd, tmp_path));
    TAMLIX_TRY(fd.close(tmp_path));
    if (!no_replace) return sys::rename_at(dir, folder, tmp, name);
    existed = !TAMLIX_TRY(sys::rename_at_no_replace(dir, folder, tmp, name));
    if (existed) return fail("something of that name is there");
    return {};
  }();
  if (!written) {
    (void)sys::remove_at(dir, folder, tmp);
    if (existed) return false;
    return fail(written.error());
  }
  // The rename itself lives in the folder; flushing it makes the new file survive a crash.
  TAMLIX_TRY(sys::fsync(dir, folder.empty() ? fs::path(".") : folder));
  return true;
}

// The bytes as what the temporary file is filled with.
FillFile fill_with(std::string_view bytes) {
  return [bytes](const sys::Fd& fd, const fs::path& shown) { return sys::write_all(fd, bytes, shown); };
}

Result<void> replace_in_folder(const sys::Fd& dir, const fs::path& folder, const std::string& name,
                               const FillFile& fill, std::optional<mode_t> exact) {
  TAMLIX_TRY(put_in_folder(dir, folder, name, fill, exact, false));
  return {};
}

Result<void> write_through_sibling(const fs::path& file, const FillFile& fill, std::optional<mode_t> exact) {
  if (auto below = in_agents_place(file)) {
    auto [folder, name] = TAMLIX_TRY(split_file(below->rest));
    auto dir = TAMLIX_TRY(sys::open_beneath(below->root, folder, {.flags = O_RDONLY | O_DIRECTORY, .what = "open the folder"}));
    return replace_in_folder(dir, below->root / folder, name, fill, exact);
  }
  auto [folder, name] = TAMLIX_TRY(split_file(file));
  auto dir = TAMLIX_TRY(sys::open(folder.empty() ? fs::path(".") : folder,
                                  {.flags = O_RDONLY | O_DIRECTORY, .what = "open the folder"}));
  return replace_in_folder(dir, folder, name, fill, exact);
}

// A file that holds a key or a token is never readable by others.
constexpr mode_t secret_bits = 0600;

Result<void> create_folder_of(const fs::path& file) {
  auto folder = folder_of(file);
  if (!folder || folder->empty()) return {};
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", path_text(*folder), os_error_text(ec.value())));
  return {};
}

}  // namespace

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    dir_ = std::move(other.dir_);
    held_ = std::move(other.held_);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (!held_) return;
  auto mine = sys::fstat(held_, dir_);
  auto there = sys::stat(dir_, false);
  if (mine && there && mine->st_dev == there->st_dev && mine->st_ino == there->st_ino) (void)sys::remove_dir(dir_);
  held_ = sys::Fd();
  folder_ = sys::Fd();
}

Result<std::optional<FileLock>> FileLock::take(const fs::path& dir) {
  if (!TAMLIX_TRY(sys::make_dir(dir, 0777, "create the lock directory"))) return std::nullopt;
  // Nobody removes a lock this fresh, so what opens now is the directory just made.
  auto held = sys::open(dir, {.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW, .what = "open the lock directory"});
  if (!held) {
    (void)sys::remove_dir(dir);
    return fail(held.error());
  }
  // Locked, it tells waiters that its holder lives. Only a waiter that found
  // an old lock looks for a moment, so this waits no longer than that; where
  // the file system has no flock, the age alone decides.
  (void)sys::wait_lock(*held, dir);
  return FileLock(dir, std::move(*held));
}

namespace {

// The waiting, breaking and taking of the lock directory `lock`; `file` and
// `shown` name the file and its lock in the sentence.
Result<FileLock> lock_dir(const fs::path& lock, const fs::path& file, const fs::path& shown) {
  for (int attempt = 0; attempt < lock_tries; ++attempt) {
    if (auto taken = TAMLIX_TRY(FileLock::take(lock))) return std::move(*taken);
    auto seen = stamp_of(lock);
    if (seen && is_abandoned(seen->mtime) && !held_by_live_holder(lock) && break_abandoned_lock(lock, *seen)) continue;
    std::this_thread::sleep_for(lock_sleep);
  }
  return fail(fmt::format(
      "{} is being written by another process (lock {} held for longer than {} × {}); the change was not "
      "applied — try again",
      path_text(file), path_text(shown), lock_tries, "100ms"));
}

}  // namespace

Result<FileLock> with_file_lock(const fs::path& file) {
  if (auto below = in_agents_place(file)) return with_file_lock(*below);
  auto split = TAMLIX_TRY(split_file(file));
  // The lock's name is made from the file name as text.
  fs::path lock = split.folder / (path_file_name(file) + ".lock.d");
  return lock_dir(lock, file, lock);
}

Result<FileLock> with_file_lock(const FileBelow& file) {
  auto [folder, name] = TAMLIX_TRY(split_file(file.rest));
  const fs::path shown_folder = file.root / folder;
  sys::Fd held = TAMLIX_TRY(beneath(file, folder, {.flags = O_PATH | O_DIRECTORY, .what = "open the folder"}));
  // The lock is named through the open folder, so every step of taking,
  // breaking and dropping it happens in that folder, wherever a link put
  // in its place since would lead.
  const fs::path through = fs::path(fmt::format("/proc/self/fd/{}", held.get())) / (path_file_name(file.rest) + ".lock.d");
  FileLock lock = TAMLIX_TRY(lock_dir(through, file.path(), shown_folder / (path_file_name(file.rest) + ".lock.d")));
  lock.folder_ = std::move(held);
  return lock;
}

Result<fs::path> temp_sibling_path(const fs::path& file) {
  auto [folder, name] = TAMLIX_TRY(split_file(file));
  return folder / temp_name(name, TAMLIX_TRY(random_hex(16)));
}

Result<void> write_file_atomic(const fs::path& file, std::string_view text) {
  return write_through_sibling(file, fill_with(text), std::nullopt);
}

Result<void> write_bytes_atomic(const fs::path& file, std::string_view bytes) {
  return write_through_sibling(file, fill_with(bytes), std::nullopt);
}

Result<void> write_file_atomic(const fs::path& file, std::string_view bytes, mode_t mode) {
  return write_through_sibling(file, fill_with(bytes), mode);
}

Result<void> write_file_atomic_with(const fs::path& file, const FillFile& fill) {
  return write_through_sibling(file, fill, std::nullopt);
}

Result<void> write_file_atomic(const FileBelow& file, std::string_view text) {
  auto [folder, name] = TAMLIX_TRY(split_file(file.rest));
  auto dir = TAMLIX_TRY(beneath(file, folder, {.flags = O_RDONLY | O_DIRECTORY, .what = "open the folder"}));
  return replace_in_folder(dir, file.root / folder, name, fill_with(text), std::nullopt);
}

Result<void> write_bytes_atomic(const FileBelow& file, std::string_view bytes) { return write_file_atomic(file, bytes); }

Result<void> write_file_atomic(const FileBelow& file, std::string_view bytes, mode_t mode) {
  auto [folder, name] = TAMLIX_TRY(split_file(file.rest));
  auto dir = TAMLIX_TRY(beneath(file, folder, {.flags = O_RDONLY | O_DIRECTORY, .what = "open the folder"}));
  return replace_in_folder(dir, file.root / folder, name, fill_with(bytes), mode);
}

Result<FileBelow> hold_folder(const FileBelow& folder) {
  auto fd = TAMLIX_TRY(beneath(folder, folder.rest, {.flags = O_PATH | O_DIRECTORY, .what = "open the folder"}));
  return FileBelow{folder.path(), {}, std::make_shared<const sys::Fd>(std::move(fd))};
}

Result<std::optional<sys::Fd>> open_below(const FileBelow& file, int flags) {
  if ((flags & O_ACCMODE) == O_RDONLY && (flags & (O_PATH | O_DIRECTORY)) == 0) flags |= O_NONBLOCK | O_NOCTTY;
  auto opened = opened_for_reading(beneath_quietly(file, file.rest, flags), file.path(), true);
  if (!opened) return fail(fmt::format("could not open {}: {}", path_text(file.path()), opened.error()));
  return opened;
}

Result<std::optional<struct stat>> look_below(const FileBelow& file) {
  auto [folder, name] = TAMLIX_TRY(split_file(file.rest));
  auto dir = TAMLIX_TRY(open_below({file.root, folder.empty() ? fs::path(".") : folder, file.held}, O_PATH | O_DIRECTORY));
  if (!dir) return std::optional<struct stat>();
  const sys::Looked looked = sys::stat_at_quietly(*dir, name);
  if (looked.err == 0) return std::optional<struct stat>(looked.st);
  if (looked.err == ENOENT) return std::optional<struct stat>();
  return fail(fmt::format("could not look at {}: {}", path_text(file.path()), os_error_text(looked.err)));
}

Result<std::optional<std::vector<std::string>>> list_below(const FileBelow& folder) {
  auto dir = TAMLIX_TRY(open_below(folder, O_RDONLY | O_DIRECTORY));
  if (!dir) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(TAMLIX_TRY(sys::list_dir(*dir, folder.path())));
}

bool refused_for_a_link(std::string_view error) {
  return error.ends_with("is a symbolic link, which is not followed here") ||
         error.find("Too many levels of symbolic links") != std::string_view::npos;
}

Result<void> remove_below(const FileBelow& file) {
  auto [folder, name] = TAMLIX_TRY(split_file(file.rest));
  auto dir = TAMLIX_TRY(open_below({file.root, folder.empty() ? fs::path(".") : folder, file.held}, O_PATH | O_DIRECTORY));
  if (!dir) return {};
  const sys::Looked looked = sys::stat_at_quietly(*dir, name);
  if (looked.err == ENOENT) return {};
  if (looked.err == 0 && S_ISDIR(looked.st.st_mode)) return sys::remove_dir_at(*dir, file.root / folder, name);
  return sys::remove_at(*dir, file.root / folder, name);
}

Result<std::string> read_open_file(const sys::Fd& fd, const ReadLimits& limits) {
  auto copy = TAMLIX_TRY(sys::dup(fd.get()));
  return TAMLIX_TRY(read_open(std::optional<sys::Fd>(std::move(copy)), limits)).value_or(std::string());
}

void set_agents_place(const fs::path& hq) {
  const fs::path place = hq.empty() || !hq.is_absolute() ? fs::path() : hq.lexically_normal();
  std::lock_guard hold(agents_place_lock);
  agents_place() = place;
}

std::optional<FileBelow> in_agents_place(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  fs::path place;
  {
    std::lock_guard hold(agents_place_lock);
    place = agents_place();
  }
  if (place.empty()) return std::nullopt;
  const fs::path normal = path.lexically_normal();
  const std::vector<std::string> root = path_components(place), all = path_components(normal);
  if (all.size() <= root.size() || !std::equal(root.begin(), root.end(), all.begin())) return std::nullopt;
  fs::path rest;
  for (std::size_t i = root.size(); i < all.size(); ++i) rest /= all[i];
  return FileBelow{place, rest};
}

Result<std::optional<std::string>> read_regular(const fs::path& file, const ReadLimits& limits) {
  if (auto below = in_agents_place(file)) return read_regular(*below, limits);
  const int flags = kReadFlags | (limits.follow_links ? 0 : O_NOFOLLOW);
  return read_open(opened_for_reading(sys::open_quietly(file, flags), file, false), limits);
}

Result<std::optional<std::string>> read_regular(const FileBelow& file, const ReadLimits& limits) {
  return read_open(opened_for_reading(beneath_quietly(file, file.rest, kReadFlags), file.path(), true), limits);
}

Result<std::optional<std::string>> read_regular_file(const fs::path& file, const ReadLimits& limits) {
  auto read = read_regular(file, limits);
  if (!read) return not_read(file, read.error());
  return read;
}

Result<std::optional<std::string>> read_regular_file(const FileBelow& file, const ReadLimits& limits) {
  auto read = read_regular(file, limits);
  if (!read) return not_read(file.path(), read.error());
  return read;
}

namespace {

Result<std::string> existing(Result<std::optional<std::string>> bytes, const fs::path& shown) {
  if (!bytes) return fail(fmt::format("{}: {}", path_text(shown), bytes.error()));
  if (!*bytes) return fail(fmt::format("{}: {}", path_text(shown), os_error_text(ENOENT)));
  return std::move(**bytes);
}

}  // namespace

Result<std::string> read_existing(const fs::path& file) { return existing(read_regular(file), file); }

Result<std::string> read_existing(const FileBelow& file) { return existing(read_regular(file), file.path()); }

Result<std::optional<FileTail>> read_regular_tail(const fs::path& file, std::size_t max_bytes) {
  if (auto below = in_agents_place(file)) return read_regular_tail(*below, max_bytes);
  return read_tail_open(opened_for_reading(sys::open_quietly(file, kReadFlags), file, false), max_bytes);
}

Result<std::optional<FileTail>> read_regular_tail(const FileBelow& file, std::size_t max_bytes) {
  return read_tail_open(
      opened_for_reading(beneath_quietly(file, file.rest, kReadFlags), file.path(), true), max_bytes);
}

std::string_view whole_lines(const FileTail& tail) {
  std::string_view text = tail.bytes;
  if (tail.whole) return text;
  const std::size_t feed = text.find('\n');
  return feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
}

Result<std::string> read_text_or_error(const fs::path& file) {
  auto bytes = TAMLIX_TRY(read_whole(file));
  if (!is_valid_utf8(bytes)) {
    return fail(fmt::format("could not read {}: stream did not contain valid UTF-8", path_text(file)));
  }
  return bytes;
}

Result<std::string> read_text_or_error(const FileBelow& file) {
  auto bytes = TAMLIX_TRY(read_whole(file));
  if (!is_valid_utf8(bytes)) {
    return fail(fmt::format("could not read {}: stream did not contain valid UTF-8", path_text(file.path())));
  }
  return bytes;
}

Result<std::string> read_file_or_empty(const fs::path& file) { return lossy_utf8(TAMLIX_TRY(read_whole(file))); }

Result<std::string> read_file_or_empty(const FileBelow& file) { return lossy_utf8(TAMLIX_TRY(read_whole(file))); }

Result<std::string> read_bytes_or_empty(const FileBelow& file) { return read_whole(file); }

std::optional<std::string> read_file_head(const fs::path& file, std::size_t max_bytes) {
  auto bytes = read_regular(file, {.max_bytes = max_bytes, .cut = true});
  if (!bytes || !*bytes) return std::nullopt;
  return lossy_utf8(**bytes);
}

std::optional<std::string> read_file_head(const FileBelow& file, std::size_t max_bytes) {
  auto bytes = read_regular(file, {.max_bytes = max_bytes, .cut = true});
  if (!bytes || !*bytes) return std::nullopt;
  return lossy_utf8(**bytes);
}

Result<void> write_private_file(const fs::path& file, std::string_view bytes) {
  auto fd = TAMLIX_TRY(sys::open(file, {.flags = O_WRONLY | O_CREAT | O_TRUNC, .mode = 0600}));
  TAMLIX_TRY(sys::write_all(fd, bytes, file));
  return fd.close(file);
}

Result<fs::path> keep_aside(const fs::path& file) {
  std::string stamp = utc_stamp(unix_now_secs());
  std::erase(stamp, '-');
  std::erase(stamp, ':');
  fs::path aside = file;
  aside += fmt::format(".bad-{}", stamp);
  TAMLIX_TRY(sys::rename(file, aside));
  return aside;
}

Result<bool> create_private_file_once(const fs::path& file, std::string_view bytes) {
  TAMLIX_TRY(create_folder_of(file));
  auto [folder, name] = TAMLIX_TRY(split_file(file));
  auto dir = TAMLIX_TRY(sys::open(folder.empty() ? fs::path(".") : folder,
                                  {.flags = O_RDONLY | O_DIRECTORY, .what = "open the folder"}));
  return put_in_folder(dir, folder, name, fill_with(bytes), secret_bits, true);
}

Result<void> write_private_file_atomic(const fs::path& file, std::string_view text) {
  TAMLIX_TRY(create_folder_of(file));
  return write_through_sibling(file, fill_with(text), secret_bits);
}

Result<void> replace_private_file(const fs::path& file, std::string_view bytes) {
  return write_through_sibling(file, fill_with(bytes), secret_bits);
}

void make_private_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) (void)sys::make_dir(*it, 0700);
}

Result<void> make_private_dir(const fs::path& dir) {
  if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(fmt::format("could not create {}: {}", path_text(parent), os_error_text(ec.value())));
  }
  TAMLIX_TRY(sys::make_dir(dir, 0700));
  auto fd = TAMLIX_TRY(sys::open(dir, {.flags = O_RDONLY | O_DIRECTORY, .what = "open the folder"}));
  auto st = TAMLIX_TRY(sys::fstat(fd, dir));
  // Another user's folder (one named by TAMLIX_CONFIG_DIR, say) is not ours to change.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) TAMLIX_TRY(sys::fchmod(fd, st.st_mode & 07700, dir));
  return {};
}

Result<void> write_json_file(const FileBelow& file, const nlohmann::ordered_json& value) {
  if (auto written = write_file_atomic(file, json::dump_pretty(value)); !written)
    return fail(fmt::format("could not write {}: {}", path_text(file.path()), written.error()));
  return {};
}

Result<void> write_json_file(const fs::path& file, const nlohmann::ordered_json& value) {
  TAMLIX_TRY(create_folder_of(file));
  if (auto written = write_file_atomic(file, json::dump_pretty(value)); !written) {
    return fail(fmt::format("could not write {}: {}", path_text(file), written.error()));
  }
  return {};
}

namespace {

std::optional<nlohmann::ordered_json> json_of(Result<std::optional<std::string>> bytes) {
  if (!bytes || !*bytes) return std::nullopt;
  auto value = json::parse_text(**bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::optional<nlohmann::ordered_json> read_json_file(const fs::path& file) { return json_of(read_regular(file)); }

std::optional<nlohmann::ordered_json> read_json_file(const FileBelow& file) { return json_of(read_regular(file)); }

std::string os_error_text(int errnum) {
  char buf[256];
  const char* text = ::strerror_r(errnum, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, errnum);
}

namespace {

// Where the run of ASCII bytes from `i` ends, read eight at a time: logs and
// records are mostly ASCII.
std::size_t ascii_end(std::string_view bytes, std::size_t i) {
  for (std::uint64_t word = 0; i + sizeof word <= bytes.size(); i += sizeof word) {
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Good bytes are copied in runs; ASCII needs no decoding.
  std::size_t run = 0;
  std::size_t i = 0;
  while ((i = ascii_end(bytes, i)) < bytes.size()) {
    std::size_t bad = 0;
    std::size_t n = utf8_char_length(bytes.substr(i), bad);
    if (n > 0) {
      i += n;
      continue;
    }
    out.append(bytes.substr(run, i - run));
    out.append("\xEF\xBF\xBD");
    i += bad;
    run = i;
  }
  out.append(bytes.substr(run));
  return out;
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

bool exists_no_follow(const fs::path& p) { return sys::stat(p, false).has_value(); }

std::string file_name_text(const fs::path& p) { return lossy_utf8(p.filename().native()); }

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; (i = ascii_end(bytes, i)) < bytes.size();) {
    std::size_t bad = 0;
    const std::size_t n = utf8_char_length(bytes.substr(i), bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {
Result<void> remove_tree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}
}  // namespace

Result<void> force_remove_folder(const fs::path& folder) {
  if (remove_tree(folder)) return {};
  // A write-protected file stops the removal on some systems: give it the
  // owner's write bit (folders keep theirs) and try once more.
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path dir = stack.back();
    stack.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      auto looked = sys::stat(it->path(), false);
      if (!looked) continue;
      const mode_t mode = looked->st_mode;
      if (S_ISDIR(mode)) stack.push_back(it->path());
      else if (!S_ISLNK(mode) && (mode & 0222) == 0) (void)sys::chmod(it->path(), (mode & 07777) | S_IWUSR);
    }
  }
  return remove_tree(folder);
}

}  // namespace tamlix::core

#include "core/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace tamlix::core {
namespace fs = std::filesystem;

namespace {

// The agreement with the tool kit scripts: 100 tries 0.1 s apart, and a lock
// directory older than 30 s counts as abandoned.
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

// Removing an abandoned lock is check-then-act: two waiters that both saw the
// old lock could each remove "it", the second removing the fresh lock the first
// had just taken, and both would then hold it. So breakers serialise on a
// second directory, "<lock>.break" (taken with the same one-level mkdir and
// itself abandoned after 30 s), and under it look again: only the very same
// directory, still older than 30 s, is removed. Taking the lock stays the plain
// mkdir the scripts use. Returns whether a removal was attempted.
bool break_abandoned_lock(const fs::path& lock, const DirStamp& seen) {
  fs::path breaker = lock;
  breaker += ".break";
  auto held = FileLock::take(breaker);
  if (!held) return false;
  if (!*held) {
    auto other = stamp_of(breaker);
    if (!other || !is_abandoned(other->mtime)) return false;
    (void)sys::remove_dir(breaker);
    held = FileLock::take(breaker);
    if (!held || !*held) return false;
  }
  auto now = stamp_of(lock);
  if (!now || now->dev != seen.dev || now->ino != seen.ino || !is_abandoned(now->mtime)) return false;
  (void)sys::remove_dir(lock);
  return true;
}

// The file's first `limit` bytes; a missing file is "" when `missing_ok`.
Result<std::string> read_whole(const fs::path& file, std::size_t limit, bool missing_ok = true) {
  auto fd = TAMLIX_TRY(sys::open(file, {.flags = O_RDONLY, .missing_ok = missing_ok, .what = "read"}));
  if (!fd) return std::string();
  return sys::read_all(fd, limit, file);
}

Result<std::string> read_whole(const FileBelow& file) {
  auto fd = TAMLIX_TRY(sys::open_beneath(file.root, file.rest, {.flags = O_RDONLY, .missing_ok = true, .what = "read"}));
  if (!fd) return std::string();
  return sys::read_all(fd, SIZE_MAX, file.path());
}

// The one writer: `name` in the open folder `dir` (shown as `folder`) is
// replaced by `bytes` through a temporary sibling of its own. With `exact`
// the file gets those bits from its first byte whatever it had; otherwise a
// file that exists keeps its bits and a new one gets what the umask leaves of 0666.
// `no_replace`: the file is put in place only when nothing of its name is
// there; the answer then says whether it was.
Result<bool> put_in_folder(const sys::Fd& dir, const fs::path& folder, const std::string& name,
                           std::string_view bytes, std::optional<mode_t> exact, bool no_replace) {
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
    TAMLIX_TRY(sys::write_all(fd, bytes, tmp_path));
    TAMLIX_TRY(sys::fsync(fd, tmp_path));
    TAMLIX_TRY(fd.close(tmp_path));
    if (!no_replace) return sys::rename_at(dir, folder, tmp, name);
    if (::renameat2(dir.get(), tmp.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int err = errno;
    existed = err == EEXIST;
    return fail(fmt::format("could not rename {} to {}: {}", path_text(tmp_path), path_text(folder / name),
                            os_error_text(err)));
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

Result<void> replace_in_folder(const sys::Fd& dir, const fs::path& folder, const std::string& name,
                               std::string_view bytes, std::optional<mode_t> exact) {
  TAMLIX_TRY(put_in_folder(dir, folder, name, bytes, exact, false));
  return {};
}

Result<void> write_through_sibling(const fs::path& file, std::string_view bytes, std::optional<mode_t> exact) {
  auto [folder, name] = TAMLIX_TRY(split_file(file));
  auto dir = TAMLIX_TRY(sys::open(folder.empty() ? fs::path(".") : folder,
                                  {.flags = O_RDONLY | O_DIRECTORY, .what = "open the folder"}));
  return replace_in_folder(dir, folder, name, bytes, exact);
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
}

Result<std::optional<FileLock>> FileLock::take(const fs::path& dir) {
  if (!TAMLIX_TRY(sys::make_dir(dir, 0777, "create the lock directory"))) return std::nullopt;
  // Nobody removes a lock this fresh, so what opens now is the directory just made.
  auto held = sys::open(dir, {.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW, .what = "open the lock directory"});
  if (!held) {
    (void)sys::remove_dir(dir);
    return fail(held.error());
  }
  return FileLock(dir, std::move(*held));
}

Result<FileLock> with_file_lock(const fs::path& file) {
  auto split = TAMLIX_TRY(split_file(file));
  // The lock's name is made from the file name as text.
  fs::path lock = split.folder / (path_file_name(file) + ".lock.d");
  for (int attempt = 0; attempt < lock_tries; ++attempt) {
    if (auto taken = TAMLIX_TRY(FileLock::take(lock))) return std::move(*taken);
    auto seen = stamp_of(lock);
    if (seen && is_abandoned(seen->mtime) && break_abandoned_lock(lock, *seen)) continue;
    std::this_thread::sleep_for(lock_sleep);
  }
  return fail(fmt::format(
      "{} is being written by another process (lock {} held for longer than {} × {}); the change was not "
      "applied — try again",
      path_text(file), path_text(lock), lock_tries, "100ms"));
}

Result<fs::path> temp_sibling_path(const fs::path& file) {
  auto [folder, name] = TAMLIX_TRY(split_file(file));
  return folder / temp_name(name, TAMLIX_TRY(random_hex(16)));
}

Result<void> write_file_atomic(const fs::path& file, std::string_view text) {
  return write_through_sibling(file, text, std::nullopt);
}

Result<void> write_bytes_atomic(const fs::path& file, std::string_view bytes) {
  return write_through_sibling(file, bytes, std::nullopt);
}

Result<void> write_file_atomic(const fs::path& file, std::string_view bytes, mode_t mode) {
  return write_through_sibling(file, bytes, mode);
}

Result<void> write_file_atomic(const FileBelow& file, std::string_view text) {
  auto [folder, name] = TAMLIX_TRY(split_file(file.rest));
  auto dir = TAMLIX_TRY(sys::open_beneath(file.root, folder, {.flags = O_RDONLY | O_DIRECTORY, .what = "open the folder"}));
  return replace_in_folder(dir, file.root / folder, name, text, std::nullopt);
}

Result<std::string> read_text_or_error(const fs::path& file) {
  auto bytes = TAMLIX_TRY(read_whole(file, SIZE_MAX));
  if (!is_valid_utf8(bytes)) {
    return fail(fmt::format("could not read {}: stream did not contain valid UTF-8", path_text(file)));
  }
  return bytes;
}

Result<std::string> read_file_or_empty(const fs::path& file) { return lossy_utf8(TAMLIX_TRY(read_whole(file, SIZE_MAX))); }

Result<std::string> read_file_or_empty(const FileBelow& file) { return lossy_utf8(TAMLIX_TRY(read_whole(file))); }

Result<std::string> read_bytes_or_empty(const FileBelow& file) { return read_whole(file); }

std::optional<std::string> read_file_head(const fs::path& file, std::size_t max_bytes) {
  auto bytes = read_whole(file, max_bytes, false);
  if (!bytes) return std::nullopt;
  return lossy_utf8(*bytes);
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
  return put_in_folder(dir, folder, name, bytes, secret_bits, true);
}

Result<void> write_private_file_atomic(const fs::path& file, std::string_view text) {
  TAMLIX_TRY(create_folder_of(file));
  return write_through_sibling(file, text, secret_bits);
}

Result<void> replace_private_file(const fs::path& file, std::string_view bytes) {
  return write_through_sibling(file, bytes, secret_bits);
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

Result<void> write_json_file(const fs::path& file, const nlohmann::ordered_json& value) {
  TAMLIX_TRY(create_folder_of(file));
  if (auto written = write_file_atomic(file, json::dump_pretty(value)); !written) {
    return fail(fmt::format("could not write {}: {}", path_text(file), written.error()));
  }
  return {};
}

std::optional<nlohmann::ordered_json> read_json_file(const fs::path& file) {
  auto bytes = read_whole(file, SIZE_MAX);
  if (!bytes) return std::nullopt;
  auto value = json::parse_text(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string os_error_text(int errnum) {
  char buf[256];
  const char* text = ::strerror_r(errnum, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, errnum);
}

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 with `bad` set
// to the length of the maximal invalid prefix to replace by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
  auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) need = 1;
  else if (b == 0xE0) need = 2, lo = 0xA0;
  else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
  else if (b == 0xED) need = 2, hi = 0x9F;
  else if (b == 0xF0) need = 3, lo = 0x90;
  else if (b >= 0xF1 && b <= 0xF3) need = 3;
  else if (b == 0xF4) need = 3, hi = 0x8F;
  else {
    bad = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need && i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < lo || c > hi) break;
    lo = 0x80, hi = 0xBF;
  }
  if (i == need + 1) return i;
  bad = i;
  return 0;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Good bytes are copied in runs; ASCII needs no decoding.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    std::size_t n = utf8_sequence(bytes.substr(i), bad);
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

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::string file_name_text(const fs::path& p) { return lossy_utf8(p.filename().native()); }

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t bad = 0;
    std::size_t n = utf8_sequence(bytes, bad);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

}  // namespace tamlix::core

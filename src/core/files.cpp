#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include "core/json.hpp"
#include "core/paths.hpp"

namespace tamlix::core {
namespace fs = std::filesystem;

namespace {

// The agreement with the tool kit scripts: 100 tries 0.1 s apart, and a lock
// directory older than 30 s counts as abandoned.
constexpr int lock_tries = 100;
constexpr auto lock_sleep = std::chrono::milliseconds(100);
constexpr std::int64_t stale_after_ns = 30'000'000'000;

std::atomic<std::uint64_t> temp_name_counter{0};

std::string show(const fs::path& p) { return lossy_utf8(p.native()); }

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

struct DirStamp {
  dev_t dev;
  ino_t ino;
  timespec mtime;
};

std::optional<DirStamp> stamp_of(const fs::path& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return DirStamp{st.st_dev, st.st_ino, st.st_mtim};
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
  if (::mkdir(breaker.c_str(), 0777) != 0) {
    if (errno != EEXIST) return false;
    auto other = stamp_of(breaker);
    if (!other || !is_abandoned(other->mtime)) return false;
    ::rmdir(breaker.c_str());
    if (::mkdir(breaker.c_str(), 0777) != 0) return false;
  }
  FileLock held(breaker);
  auto now = stamp_of(lock);
  if (!now || now->dev != seen.dev || now->ino != seen.ino || !is_abandoned(now->mtime)) return false;
  ::rmdir(lock.c_str());
  return true;
}

// Reads up to `limit` bytes; gives 0 or the errno of the failure.
int read_bytes(const fs::path& file, std::string& out, std::size_t limit) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit));
  }
  char buf[65536];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return 0;
}

// Gives 0 or the errno of the failure.
int write_all_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes a temporary sibling and renames it over the file. A private file's
// sibling is 0600 before its first byte, so the file is never readable by others.
Result<void> write_through_sibling(const fs::path& file, std::string_view bytes, bool private_file) {
  auto tmp = temp_sibling_path(file);
  if (!tmp) return fail(tmp.error());
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (private_file ? O_EXCL : 0);
  int fd = ::open(tmp->c_str(), flags, private_file ? 0600 : 0666);
  if (fd < 0) return fail(os_error_text(errno));
  if (private_file) ::fchmod(fd, 0600);  // exactly 0600 whatever the umask
  int err = write_all_bytes(fd, bytes);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp->c_str(), file.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp->c_str());
    return fail(os_error_text(err));
  }
  return {};
}

Result<void> create_folder_of(const fs::path& file) {
  auto folder = folder_of(file);
  if (!folder || folder->empty()) return {};
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (!dir_.empty()) ::rmdir(dir_.c_str());
    dir_ = std::exchange(other.dir_, {});
  }
  return *this;
}

FileLock::~FileLock() {
  if (!dir_.empty()) ::rmdir(dir_.c_str());
}

Result<FileLock> with_file_lock(const fs::path& file) {
  std::string name = path_file_name(file);
  if (name.empty()) return fail(fmt::format("{} has no file name", show(file)));
  auto folder = folder_of(file);
  if (!folder) return fail(fmt::format("{} has no parent directory", show(file)));
  fs::path lock = *folder / (name + ".lock.d");
  for (int attempt = 0; attempt < lock_tries; ++attempt) {
    if (::mkdir(lock.c_str(), 0777) == 0) return FileLock(lock);
    if (errno != EEXIST) {
      return fail(fmt::format("could not create the lock directory {}: {}", show(lock), os_error_text(errno)));
    }
    auto seen = stamp_of(lock);
    if (seen && is_abandoned(seen->mtime) && break_abandoned_lock(lock, *seen)) continue;
    std::this_thread::sleep_for(lock_sleep);
  }
  return fail(fmt::format(
      "{} is being written by another process (lock {} held for longer than {} × {}); the change was not "
      "applied — try again",
      show(file), show(lock), lock_tries, "100ms"));
}

Result<fs::path> temp_sibling_path(const fs::path& file) {
  std::string name = path_file_name(file);
  if (name.empty()) return fail(fmt::format("{} has no file name", show(file)));
  auto folder = folder_of(file);
  if (!folder) return fail(fmt::format("{} has no parent directory", show(file)));
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  std::uint64_t counter = temp_name_counter.fetch_add(1);
  return *folder / fmt::format(".{}.tmp.{}.{}.{}", name, ::getpid(), nanos < 0 ? 0 : nanos, counter);
}

Result<void> write_file_atomic(const fs::path& file, std::string_view text) {
  return write_through_sibling(file, text, false);
}

Result<void> write_bytes_atomic(const fs::path& file, std::string_view bytes) {
  return write_through_sibling(file, bytes, false);
}

Result<std::string> read_text_or_error(const fs::path& file) {
  std::string bytes;
  if (int err = read_bytes(file, bytes, SIZE_MAX)) {
    if (err == ENOENT) return std::string();
    return fail(fmt::format("could not read {}: {}", show(file), os_error_text(err)));
  }
  if (!is_valid_utf8(bytes)) {
    return fail(fmt::format("could not read {}: stream did not contain valid UTF-8", show(file)));
  }
  return bytes;
}

Result<std::string> read_file_or_empty(const fs::path& file) {
  std::string bytes;
  if (int err = read_bytes(file, bytes, SIZE_MAX)) {
    if (err == ENOENT) return std::string();
    return fail(fmt::format("could not read {}: {}", show(file), os_error_text(err)));
  }
  return lossy_utf8(bytes);
}

std::optional<std::string> read_file_head(const fs::path& file, std::size_t max_bytes) {
  std::string bytes;
  if (read_bytes(file, bytes, max_bytes) != 0) return std::nullopt;
  return lossy_utf8(bytes);
}

Result<void> write_private_file(const fs::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  int err = write_all_bytes(fd, bytes);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return fail(os_error_text(err));
  return {};
}

Result<void> write_private_file_atomic(const fs::path& file, std::string_view text) {
  if (auto made = create_folder_of(file); !made) return made;
  return write_through_sibling(file, text, true);
}

Result<void> replace_private_file(const fs::path& file, std::string_view bytes) {
  return write_through_sibling(file, bytes, true);
}

Result<void> write_json_file(const fs::path& file, const nlohmann::ordered_json& value) {
  if (auto folder = folder_of(file); folder && !folder->empty()) {
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return fail(fmt::format("could not create {}: {}", show(*folder), os_error_text(ec.value())));
  }
  if (auto written = write_file_atomic(file, json::dump_pretty(value)); !written) {
    return fail(fmt::format("could not write {}: {}", show(file), written.error()));
  }
  return {};
}

std::optional<nlohmann::ordered_json> read_json_file(const fs::path& file) {
  std::string bytes;
  if (read_bytes(file, bytes, SIZE_MAX) != 0) return std::nullopt;
  auto value = json::parse_text(bytes);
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
  while (!bytes.empty()) {
    std::size_t bad = 0;
    std::size_t n = utf8_sequence(bytes, bad);
    if (n > 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(bad);
    }
  }
  return out;
}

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

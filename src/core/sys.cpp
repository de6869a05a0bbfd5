/*
 * Wraps Linux system calls so that a failure comes back as a value: a Result with a sentence such
 * as "could not open a: reason", or, from the quiet variants, the bare error number. Descriptors
 * are held in Fd, which closes them, and new ones are opened close-on-exec. Paths below the
 * agents' place are opened without following links: openat2 does the whole lookup where it can,
 * and a walk folder by folder takes over where it cannot. The read, write, lock and wait loops
 * start again after EINTR. Because errno is shared by all calls on a thread, it is read before
 * anything else can change it.
 */
#include "core/sys.hpp"

#include <dirent.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"

namespace tamlix::core::sys {
namespace fs = std::filesystem;

namespace {


// Takes the error number as an argument instead of reading errno, since formatting the paths may
// change errno.
std::unexpected<std::string> failed(std::string_view what, const fs::path& path, int err) {
  return fail(fmt::format("could not {} {}: {}", what, path_text(path), os_error_text(err)));
}

// "could not rename a to b: ...".
std::unexpected<std::string> failed(std::string_view what, const fs::path& from, const fs::path& to, int err) {
  return fail(fmt::format("could not {} {} to {}: {}", what, path_text(from), path_text(to), os_error_text(err)));
}

// A created file's mode only counts with O_CREAT or O_TMPFILE; openat2 refuses one otherwise.
mode_t mode_for(const Open& how) { return (how.flags & (O_CREAT | O_TMPFILE)) != 0 ? how.mode : 0; }

// The answer of an open call, read at once, before anything can change errno.
struct Answer {
  // A long, because syscall() answers one; it is narrowed to int once it is known to be a
  // descriptor.
  long fd;
  int err;
};
// `err` is 0 after a success, so an errno left over from an earlier call cannot pass for a
// failure.
Answer answer(long fd) { return {fd, fd < 0 ? errno : 0}; }

// With `missing_ok` a missing file is a success that holds an empty Fd, so such callers must test
// the Fd as well as the Result.
Result<Fd> opened(Answer a, const fs::path& shown, const Open& how) {
  if (a.fd >= 0) return Fd(static_cast<int>(a.fd));
  if (a.err == ENOENT && how.missing_ok) return Fd();
  return failed(how.what, shown, a.err);
}

// The parts of a path below an outside folder: plain names only.
Result<std::vector<std::string>> steps_below(const fs::path& root, const fs::path& rest, const Open& how) {
  // An absolute `rest` would replace the root when joined, and a ".." could climb out of it. Both
  // are refused before any system call is made.
  if (rest.native().starts_with('/') || has_parent_step(rest)) {
    return fail(fmt::format("could not {} {}: it does not lie within {}", how.what, path_text(root / rest), path_text(root)));
  }
  return path_components(rest);
}

// O_PATH gives a handle that serves as the starting point of the *at calls but cannot be read
// from; it needs no read permission on the folder.
Result<Fd> open_root(const fs::path& root) {
  return open(root, {.flags = O_PATH | O_DIRECTORY, .what = "open the folder"});
}

// From the open folder `dir` down through the folders `steps` (the last one
// included), never following a link; a missing folder is made first when
// `make` is set. `err` keeps the failing call's error number.
Result<Fd> step_down(Fd dir, const fs::path& root, const std::vector<std::string>& steps, bool make, mode_t mode,
                     int& err) {
  // `here` just grows along with the walk for the error sentences; the lookups themselves go from
  // descriptor to descriptor.
  fs::path here = root;
  for (const auto& step : steps) {
    here /= step;
    // EEXIST is no proof of a folder, as a file or a link may have the name. The open and the
    // check below settle that.
    if (make && ::mkdirat(dir.get(), step.c_str(), mode) != 0 && errno != EEXIST) {
      err = errno;
      return failed("create the folder", here, err);
    }
    // O_PATH with O_NOFOLLOW opens a link itself, so that it can be told from a folder.
    Fd next(::openat(dir.get(), step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    // Reads errno when the open or the look failed; otherwise a link becomes ELOOP, a folder 0 and
    // anything else ENOTDIR. O_PATH opens all of these without an error, so the type has to be
    // checked here.
    err = !next || ::fstat(next.get(), &st) != 0 ? errno : S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (err != 0) return failed("open the folder", here, err);
    // The move closes the parent folder, so a deep path does not pile up open descriptors.
    dir = std::move(next);
  }
  return dir;
}

}  // namespace

// The old descriptor is closed before the new one is taken over, and `other` is left at -1 so that
// just one object closes it. Without the self check, assigning an Fd to itself would leave it
// holding a closed number.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// A failing close goes unnoticed here. Where a late write error matters, call close() with a path
// first.
Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// The member is set to -1 before the call, so the destructor cannot close the same number again,
// by which time it may belong to another file.
Result<void> Fd::close(const fs::path& shown) {
  int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close fails; it is never retried.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return failed("close", shown, errno);
  return {};
}

// Searches from the end, since paths in the sentence may hold ": " themselves. The answer is a
// view into `sentence`, which must outlive it; a sentence without ": " comes back whole.
std::string_view system_reason(std::string_view sentence) {
  const std::size_t colon = sentence.rfind(": ");
  return colon == std::string_view::npos ? sentence : sentence.substr(colon + 2);
}

// "could not open a: Permission denied (os error 13)" gives "Permission denied". Without the
// suffix rfind answers npos and substr keeps the whole reason.
std::string_view system_description(std::string_view sentence) {
  std::string_view reason = system_reason(sentence);
  return reason.substr(0, reason.rfind(" (os error "));
}

// Elsewhere a link is followed as usual unless the flags forbid it.
Result<Fd> open(const fs::path& path, const Open& how) {
  // Below HQ nothing is opened through a link, whoever asks.
  if (auto below = in_agents_place(path)) return open_beneath(below->root, below->rest, how);
  return opened(answer(::open(path.c_str(), how.flags | O_CLOEXEC, mode_for(how))), path, how);
}

// `dir_path` serves the error sentence alone; the lookup starts at `dir`. `name` is not checked
// here, so the caller answers for it being a plain name.
Result<Fd> open_at(const Fd& dir, const fs::path& dir_path, const std::string& name, const Open& how) {
  Answer a = answer(::openat(dir.get(), name.c_str(), how.flags | O_CLOEXEC, mode_for(how)));
  return opened(a, dir_path / name, how);
}

namespace {

// openat2 below the open folder `top` with no link followed and nothing
// outside it; ENOSYS on a kernel without openat2.
Answer beneath(const Fd& top, const std::vector<std::string>& steps, int flags, mode_t mode) {
  // Starting with "." makes an empty list of steps open the folder itself; the steps "a" and "b"
  // give "./a/b".
  std::string joined = ".";
  for (const auto& s : steps) joined += "/" + s;
  // The zeroed structure matters: openat2 rejects unknown bits and a mode without a creating flag,
  // which plain open would ignore.
  open_how oh{};
  oh.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  oh.mode = mode;
  oh.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  Answer a{};
  // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for a retry.
  for (int attempt = 0; attempt < 8; ++attempt) {
    a = answer(::syscall(SYS_openat2, top.get(), joined.c_str(), &oh, sizeof oh));
    // Once the tries are used up, EAGAIN goes back to the caller, which then walks step by step.
    if (a.err != EAGAIN) break;
  }
  return a;
}

// A second descriptor of the open folder, to walk down from without giving the first up.
Result<Fd> again(const Fd& dir, const fs::path& shown) {
  // step_down consumes the descriptor it is given, while the root belongs to the caller. Opening
  // "." yields an independent handle to the same folder.
  Answer a = answer(::openat(dir.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return opened(a, shown, {.what = "open the folder"});
}

}  // namespace

Result<Fd> open_beneath(const fs::path& root, const fs::path& rest, const Open& how) {
  return open_beneath(TAMLIX_TRY(open_root(root)), root, rest, how);
}

Result<Fd> open_beneath(const Fd& root, const fs::path& root_shown, const fs::path& rest, const Open& how) {
  auto steps = TAMLIX_TRY(steps_below(root_shown, rest, how));
  Answer a = beneath(root, steps, how.flags, mode_for(how));
  // Just these two errors lead to the walk. Others, such as ELOOP for a link on the way, are the
  // final answer and must not be tried again by other means.
  if (a.err == ENOSYS || a.err == EAGAIN) return open_beneath_by_steps(root, root_shown, rest, how);
  return opened(a, root_shown / rest, how);
}

Result<Fd> open_beneath_by_steps(const fs::path& root, const fs::path& rest, const Open& how) {
  return open_beneath_by_steps(TAMLIX_TRY(open_root(root)), root, rest, how);
}

Result<Fd> open_beneath_by_steps(const Fd& root, const fs::path& root_shown, const fs::path& rest, const Open& how) {
  auto steps = TAMLIX_TRY(steps_below(root_shown, rest, how));
  // No steps means the root itself is wanted, so it is opened anew with the caller's flags.
  if (steps.empty()) {
    Answer a = answer(::openat(root.get(), ".", how.flags | O_CLOEXEC, mode_for(how)));
    return opened(a, root_shown, how);
  }
  // The last name is kept apart: the walk demands folders, while the last step may be a file and
  // is opened with the caller's flags.
  std::string last = std::move(steps.back());
  steps.pop_back();
  int err = 0;
  auto dir = step_down(TAMLIX_TRY(again(root, root_shown)), root_shown, steps, false, 0, err);
  // A missing folder on the way means a missing file, as openat2 says.
  if (!dir && err == ENOENT && how.missing_ok) return Fd();
  Fd folder = TAMLIX_TRY(std::move(dir));
  // O_NOFOLLOW keeps the last step from following a link, matching RESOLVE_NO_SYMLINKS in the
  // openat2 call.
  Answer a = answer(::openat(folder.get(), last.c_str(), how.flags | O_NOFOLLOW | O_CLOEXEC, mode_for(how)));
  return opened(a, root_shown / rest, how);
}

// For callers that decide by error number and need no sentence. No mode is passed on, so the flags
// must not ask for a file to be created.
Opening open_quietly(const fs::path& path, int flags) {
  if (auto below = in_agents_place(path)) return open_beneath_quietly(below->root, below->rest, flags);
  Answer a = answer(::open(path.c_str(), flags | O_CLOEXEC));
  return {a.fd >= 0 ? Fd(static_cast<int>(a.fd)) : Fd(), a.err};
}

Opening open_at_quietly(const Fd& dir, const std::string& name, int flags, mode_t mode) {
  Answer a = answer(::openat(dir.get(), name.c_str(), flags | O_CLOEXEC, mode));
  return {a.fd >= 0 ? Fd(static_cast<int>(a.fd)) : Fd(), a.err};
}

Opening open_beneath_quietly(const fs::path& root, const fs::path& rest, int flags) {
  Opening top = open_quietly(root, O_PATH | O_DIRECTORY);
  // The root's own error number is passed on, so a missing root and a missing file below it can
  // both show as ENOENT.
  if (!top.fd) return top;
  return open_beneath_quietly(top.fd, rest, flags);
}

Opening open_beneath_quietly(const Fd& root, const fs::path& rest, int flags) {
  // EXDEV is also what openat2 reports for a path that leaves its root, so callers see one number
  // for both.
  if (rest.native().starts_with('/') || has_parent_step(rest)) return {Fd(), EXDEV};
  std::vector<std::string> steps = path_components(rest);
  Answer a = beneath(root, steps, flags, 0);
  if (a.err != ENOSYS && a.err != EAGAIN) return {a.fd >= 0 ? Fd(static_cast<int>(a.fd)) : Fd(), a.err};
  // No openat2: one step at a time, never following a link.
  Answer top = answer(::openat(root.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (top.fd < 0) return {Fd(), top.err};
  // With no steps the last name is ".", which opens the root itself after a walk over nothing.
  std::string last = steps.empty() ? std::string(".") : std::move(steps.back());
  if (!steps.empty()) steps.pop_back();
  int err = 0;
  // The empty root path would only appear in the error sentence, which is dropped here; `err`
  // carries the outcome.
  auto folder = step_down(Fd(static_cast<int>(top.fd)), {}, steps, false, 0, err);
  if (!folder) return {Fd(), err};
  a = answer(::openat(folder->get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  return {a.fd >= 0 ? Fd(static_cast<int>(a.fd)) : Fd(), a.err};
}

Result<void> make_dirs_beneath(const fs::path& root, const fs::path& rest, mode_t mode) {
  return make_dirs_beneath(TAMLIX_TRY(open_root(root)), root, rest, mode);
}

// Folders that exist are accepted and keep their permissions; `mode`, reduced by the umask, counts
// for new ones. A failure halfway leaves the folders made so far.
Result<void> make_dirs_beneath(const Fd& root, const fs::path& root_shown, const fs::path& rest, mode_t mode) {
  auto steps = TAMLIX_TRY(steps_below(root_shown, rest, {.what = "create the folder"}));
  int err = 0;
  TAMLIX_TRY(step_down(TAMLIX_TRY(again(root, root_shown)), root_shown, steps, true, mode, err));
  return {};
}

// Stops at `limit` without an error. A result of exactly `limit` bytes may therefore be cut short;
// a caller who must know can ask for one byte more.
Result<std::string> read_all(const Fd& fd, std::size_t limit, const fs::path& shown, std::string_view what) {
  std::string out;
  struct stat st{};
  // The size is just a hint for the reservation. Files under /proc report 0 and are still read to
  // their end, and a file that grows is read on up to the limit.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
    out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit));
  }
  char buf[65536];
  while (out.size() < limit) {
    ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(what, shown, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// An answer of 0 means the end of the file when `size` is not 0. Fewer bytes than asked for are
// normal.
Result<std::size_t> read_some(int fd, char* into, std::size_t size, const fs::path& shown) {
  for (;;) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failed("read", shown, errno);
  }
}

Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t limit, const fs::path& shown,
                            std::size_t expected) {
  // Read straight into the text, which grows as the bytes come: a large
  // range is not copied twice, and a small file does not reserve the limit.
  // The first read asks for what is expected and a byte more; after a short
  // read (the end, almost always) only a small one confirms it.
  std::string out;
  std::size_t got = 0;
  bool short_read = false;
  while (got < limit) {
    // With 1000 bytes expected and a large limit, the first read asks for 1001, gets 1000 and so
    // counts as short; the next asks for 512, gets 0 and ends the loop. With nothing expected, the
    // reads start at 65536 and the text doubles from then on.
    const std::size_t room = got == 0 && expected > 0 ? std::min(limit, expected + 1)
                             : short_read           ? std::min<std::size_t>(limit - got, 512)
                                                    : std::min(limit - got, std::max<std::size_t>(got, 65536));
    out.resize(got + room);
    // pread leaves the descriptor's own position alone, so other users of the same descriptor are
    // not disturbed.
    const ssize_t n = ::pread(fd, out.data() + got, room, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("read", shown, errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    short_read = static_cast<std::size_t>(n) < room;
  }
  // Cuts off the room that the last read did not fill.
  out.resize(got);
  return out;
}

Result<void> seek(const Fd& fd, std::uint64_t offset, const fs::path& shown) {
  if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return failed("seek in", shown, errno);
  return {};
}

// After false, errno still holds the reason and write_all reads it, so no other call may come in
// between. Part of the bytes may already be written.
bool write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Goes on after a partial write, moving the offset along with the bytes left. The descriptor must
// not be in append mode: Linux then ignores the offset and writes at the end.
Result<void> write_at(int fd, std::uint64_t offset, std::string_view bytes, const fs::path& shown) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("write", shown, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Makes one write, perhaps a partial one. For a non-blocking descriptor that is full the answer is
// 0, not an error, so the caller waits and tries again with the same bytes.
Result<std::size_t> write_some(int fd, std::string_view bytes, const fs::path& shown) {
  for (;;) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return failed("write", shown, errno);
  }
}

Result<void> write_at(const Fd& fd, std::uint64_t offset, std::string_view bytes, const fs::path& shown) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("write", shown, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<void> write_all(const Fd& fd, std::string_view bytes, const fs::path& shown) {
  if (!write_fd(fd.get(), bytes)) return failed("write", shown, errno);
  return {};
}

Result<void> fsync(const Fd& fd, const fs::path& shown) {
  if (::fsync(fd.get()) != 0) {
    int err = errno;
    return fail(fmt::format("could not flush {} to the disk: {}", path_text(shown), os_error_text(err)));
  }
  return {};
}

Result<void> fchmod(const Fd& fd, mode_t mode, const fs::path& shown) {
  if (::fchmod(fd.get(), mode) != 0) return failed("set the permissions of", shown, errno);
  return {};
}

Result<struct stat> fstat(const Fd& fd, const fs::path& shown) {
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return failed("look at", shown, errno);
  return st;
}

Result<struct stat> stat(const fs::path& path, bool follow) {
  struct stat st{};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return failed("look at", path, errno);
  return st;
}

// `st` has meaning only when `err` was not set.
Looked stat_quietly(const fs::path& path, bool follow) {
  Looked out;
  if ((follow ? ::stat(path.c_str(), &out.st) : ::lstat(path.c_str(), &out.st)) != 0) out.err = errno;
  return out;
}

Result<struct stat> stat_at(const Fd& dir, const fs::path& dir_path, const std::string& name) {
  struct stat st{};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Saved first because joining the path allocates, and the order in which arguments are
    // evaluated is not fixed; errno could be changed before it is read.
    int err = errno;
    return failed("look at", dir_path / name, err);
  }
  return st;
}

// Asks the kernel through /proc where the open file is now, so a rename since the opening shows.
// For a file that was deleted the kernel adds " (deleted)" to the text.
Result<fs::path> path_of(const Fd& fd) {
  const std::string link = fmt::format("/proc/self/fd/{}", fd.get());
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0) return failed("look where it is", link, errno);
  // readlink cuts a long target without saying so. A full buffer may be a cut path and is treated
  // as too long.
  if (static_cast<std::size_t>(n) >= buf.size()) return failed("look where it is", link, ENAMETOOLONG);
  buf.resize(static_cast<std::size_t>(n));
  return fs::path(buf);
}

Looked stat_at_quietly(const Fd& dir, const std::string& name) {
  Looked out;
  if (::fstatat(dir.get(), name.c_str(), &out.st, AT_SYMLINK_NOFOLLOW) != 0) out.err = errno;
  return out;
}

// True when the folder was made here, false when the name was already taken, which can also be by
// a file.
Result<bool> make_dir(const fs::path& path, mode_t mode, std::string_view what) {
  if (::mkdir(path.c_str(), mode) == 0) return true;
  if (errno == EEXIST) return false;
  return failed(what, path, errno);
}

Result<void> remove_dir(const fs::path& path) {
  if (::rmdir(path.c_str()) != 0) return failed("remove the folder", path, errno);
  return {};
}

// Without AT_REMOVEDIR a folder is refused, and a link is removed itself, not its target.
Result<void> remove_at(const Fd& dir, const fs::path& dir_path, const std::string& name) {
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
    int err = errno;
    return failed("remove", dir_path / name, err);
  }
  return {};
}

Result<void> remove(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return failed("remove", path, errno);
  return {};
}

Result<void> chmod(const fs::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return failed("set the permissions of", path, errno);
  return {};
}

Result<void> access(const fs::path& path, int mode) {
  if (::access(path.c_str(), mode) != 0) return failed("access", path, errno);
  return {};
}

int access_quietly(const fs::path& path, int mode) { return ::access(path.c_str(), mode) == 0 ? 0 : errno; }

Result<void> link(const fs::path& from, const fs::path& to) {
  // The new name comes first in the sentence: "could not link {to} to {from}".
  if (::link(from.c_str(), to.c_str()) != 0) return failed("link", to, from, errno);
  return {};
}

// The first time is the last access, the second the last change. A link is followed to its target.
Result<void> set_times(const fs::path& path, const struct timespec (&times)[2]) {
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return failed("set the times of", path, errno);
  return {};
}

// `mask` names the fields wanted; a file system may not supply them all, so stx_mask in the answer
// tells which ones are filled.
Result<struct statx> statx(const fs::path& path, bool follow, unsigned mask) {
  struct statx st{};
  if (::statx(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, mask, &st) != 0) return failed("look at", path, errno);
  return st;
}

namespace {

// Reads the names of an open folder stream, which it closes.
Result<std::vector<std::string>> names_of(DIR* d, const fs::path& shown) {
  std::vector<std::string> names;
  // readdir answers null both at the end and on an error, and leaves errno alone at the end.
  // Clearing it before each call is what tells the two apart.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  // Kept before the stream is closed, as closing may set errno anew.
  const int err = errno;
  ::closedir(d);
  if (err != 0) return failed("list the folder", shown, err);
  return names;
}

}  // namespace

Result<std::vector<std::string>> list_dir(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return failed("list the folder", dir, errno);
  return names_of(d, dir);
}

Result<std::vector<std::string>> list_dir(const Fd& dir, const fs::path& shown) {
  // The stream takes its descriptor over: it gets a copy, and the folder stays open for the caller.
  Fd listing = TAMLIX_TRY(dup(dir.get()));
  // Until the release below, `listing` still closes the copy if this call fails. The copy shares
  // its reading position with `dir`, hence the rewind: without it a second listing would start
  // where the first one ended. `dir` must be opened for reading, as an O_PATH handle is refused.
  DIR* d = ::fdopendir(listing.get());
  if (!d) return failed("list the folder", shown, errno);
  (void)listing.release();
  ::rewinddir(d);
  return names_of(d, shown);
}

// The sentence names the pattern as given, not what the call left in it.
Result<Fd> make_temp_file(std::string& pattern) {
  // mkostemp demands a pattern ending in "XXXXXX" and writes the chosen name over it. The caller
  // finds that name in `pattern` after a success and the original text after a failure.
  const std::string asked = pattern;
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    pattern = asked;
    return failed("create", asked, err);
  }
  return Fd(fd);
}

// The pattern is taken by value, so the caller's text stays as it was and the chosen path is the
// answer.
Result<fs::path> make_temp_dir(std::string pattern) {
  const std::string asked = pattern;
  if (::mkdtemp(pattern.data()) == nullptr) return failed("create the folder", asked, errno);
  return fs::path(pattern);
}

Result<void> remove_dir_at(const Fd& dir, const fs::path& dir_path, const std::string& name) {
  if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0) {
    int err = errno;
    return failed("remove the folder", dir_path / name, err);
  }
  return {};
}

Result<void> rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failed("rename", from, to, errno);
  return {};
}

Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) {
  // The check and the rename are one step in the kernel, so nothing can appear at `to` in between,
  // as it could with a look beforehand.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A folder that is there and not empty is something there too.
  if (errno == EEXIST || errno == ENOTEMPTY) return false;
  return failed("rename", from, to, errno);
}

Result<void> rename_at(const Fd& dir, const fs::path& dir_path, const std::string& from, const std::string& to) {
  // Both names are looked up in the same open folder, so the rename holds even if the folder
  // itself is moved meanwhile.
  if (::renameat(dir.get(), from.c_str(), dir.get(), to.c_str()) != 0) {
    int err = errno;
    return failed("rename", dir_path / from, dir_path / to, err);
  }
  return {};
}

Result<bool> rename_at_no_replace(const Fd& dir, const fs::path& dir_path, const std::string& from,
                                  const std::string& to) {
  if (::renameat2(dir.get(), from.c_str(), dir.get(), to.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int err = errno;
  if (err == EEXIST) return false;
  return failed("rename", dir_path / from, dir_path / to, err);
}

// False means that someone else holds the lock. An flock belongs to the opened file, not to the
// process: copies of the descriptor share it, and it ends when the last of them is closed.
Result<bool> try_lock(const Fd& fd, const fs::path& shown) {
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return failed("lock", shown, errno);
  }
}

// Waits without a time limit for the present holder to let go.
Result<void> wait_lock(const Fd& fd, const fs::path& shown) {
  for (;;) {
    if (::flock(fd.get(), LOCK_EX) == 0) return {};
    if (errno != EINTR) return failed("lock", shown, errno);
  }
}

Result<Pipe> pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(fmt::format("could not make a pipe: {}", os_error_text(errno)));
  // The first end is the one to read from, the second the one to write to.
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

// Answers the lowest free number that is at least `lowest`; 3, for example, keeps the copy clear
// of the standard streams.
Result<Fd> dup(int fd, int lowest) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
  if (copy < 0) return fail(fmt::format("could not duplicate descriptor {}: {}", fd, os_error_text(errno)));
  return Fd(copy);
}

// Whatever `target` stood for is closed silently. The new copy is not close-on-exec, so a started
// program inherits it; when both numbers are equal, nothing changes, the flag included.
Result<void> dup_onto(const Fd& fd, int target) {
  if (::dup2(fd.get(), target) < 0)
    return fail(fmt::format("could not put descriptor {} on {}: {}", fd.get(), target, os_error_text(errno)));
  return {};
}

namespace {

// Reads the present flags first and adds to them, since setting `flag` alone would clear the
// others.
Result<void> add_flag(int fd, int get, int set, int flag, std::string_view what) {
  const int flags = ::fcntl(fd, get);
  if (flags < 0 || ::fcntl(fd, set, flags | flag) != 0)
    return fail(fmt::format("could not {} descriptor {}: {}", what, fd, os_error_text(errno)));
  return {};
}

}  // namespace

void close(int fd) {
  if (fd >= 0) ::close(fd);
}

// The non-blocking state belongs to the opened file, so copies of the descriptor, also those in
// other processes, change with it.
Result<void> set_nonblocking(int fd) { return add_flag(fd, F_GETFL, F_SETFL, O_NONBLOCK, "make non-blocking"); }


// Answers the controlling end together with the name of the other end, which is not opened here.
Result<Terminal> open_terminal(unsigned short rows, unsigned short columns) {
  auto failed = [](std::string_view step) {
    return fail(fmt::format("could not {} a pseudo-terminal: {}", step, os_error_text(errno)));
  };
  Fd controller(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (controller.get() < 0) return failed("open");
  // Both calls must come before the other end can be opened by its name.
  if (::grantpt(controller.get()) != 0 || ::unlockpt(controller.get()) != 0) return failed("unlock");
  char name[256];
  if (::ptsname_r(controller.get(), name, sizeof name) != 0) return failed("name");
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = columns;
  if (::ioctl(controller.get(), TIOCSWINSZ, &size) != 0) return failed("size");
  return Terminal{std::move(controller), name};
}

// The answer 0 means that the time ran out. After a signal the wait begins again with the whole
// `timeout_ms`, so the total can be longer; a negative value waits without limit.
Result<int> poll(std::span<pollfd> fds, int timeout_ms) {
  for (;;) {
    const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready >= 0) return ready;
    if (errno != EINTR) return fail(fmt::format("could not wait on descriptors: {}", os_error_text(errno)));
  }
}

Result<Fd> socket(int domain, int type, int protocol) {
  const int fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return fail(fmt::format("could not make a socket: {}", os_error_text(errno)));
  return Fd(fd);
}

// Answers 0 or an error number. On a non-blocking socket EINPROGRESS comes back as it is, and the
// caller does the waiting.
int connect(const Fd& fd, const sockaddr* address, socklen_t size) {
  if (::connect(fd.get(), address, size) == 0) return 0;
  if (errno != EINTR) return errno;
  // An interrupted connect goes on by itself: wait until the socket is
  // writable and ask how it ended.
  pollfd p{fd.get(), POLLOUT, 0};
  if (auto ready = poll({&p, 1}, -1); !ready) return errno;
  int err = 0;
  socklen_t len = sizeof err;
  // Being writable just says that the attempt is over; SO_ERROR holds its outcome, 0 when
  // connected.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

Result<void> bind_and_listen(const Fd& fd, const sockaddr* address, socklen_t size, int backlog, const fs::path& shown) {
  if (::bind(fd.get(), address, size) != 0) return failed("bind to", shown, errno);
  if (::listen(fd.get(), backlog) != 0) return failed("listen on", shown, errno);
  return {};
}

// For a non-blocking listener with nobody waiting, the answer is an empty Fd with EAGAIN.
Accepted accept(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return {Fd(fd), 0};
    if (errno != EINTR) return {Fd(), errno};
  }
}

// MSG_NOSIGNAL turns a closed other end into the error EPIPE; without it SIGPIPE would end the
// process by default. Unlike in write_some, a full non-blocking socket is an error here.
Result<std::size_t> send_some(int fd, std::string_view bytes, const fs::path& shown) {
  for (;;) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failed("send to", shown, errno);
  }
}

Result<void> send_all(int fd, std::string_view bytes, const fs::path& shown) {
  while (!bytes.empty()) {
    const std::size_t n = TAMLIX_TRY(send_some(fd, bytes, shown));
    // Nothing sent from a text that is not empty would make this loop turn forever, so it is
    // reported as a broken connection.
    if (n == 0) return failed("send to", shown, EPIPE);
    bytes.remove_prefix(n);
  }
  return {};
}

// On a stream socket 0 means that the other end has finished sending, provided `size` is not 0.
Result<std::size_t> receive_some(int fd, char* into, std::size_t size, const fs::path& shown, int flags) {
  for (;;) {
    const ssize_t n = ::recv(fd, into, size, flags);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failed("receive from", shown, errno);
  }
}

// Once a limit has passed, the waiting call fails with EAGAIN, which receive_some and send_some
// report as an error. A limit of zero seconds means no limit to the kernel, while none leaves the
// present setting untouched.
Result<void> set_socket_limits(int fd, std::optional<std::chrono::seconds> receive,
                               std::optional<std::chrono::seconds> send) {
  for (auto [option, limit] : {std::pair{SO_RCVTIMEO, receive}, std::pair{SO_SNDTIMEO, send}}) {
    if (!limit) continue;
    const timeval t{static_cast<time_t>(limit->count()), 0};
    if (::setsockopt(fd, SOL_SOCKET, option, &t, sizeof t) != 0)
      return fail(fmt::format("could not set a time limit on socket {}: {}", fd, os_error_text(errno)));
  }
  return {};
}

void shutdown(int fd, int how) { (void)::shutdown(fd, how); }

// For a Unix socket the kernel noted this user when the connection was made, so the answer does
// not depend on anything the other end sends.
Result<uid_t> peer_user(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0)
    return fail(fmt::format("could not ask who is at the other end of socket {}: {}", fd, os_error_text(errno)));
  return peer.uid;
}

Result<void> lower_thread_priority(int steps) {
  // Linux keeps the nice value for each thread, so the thread's own id limits the change to it.
  const pid_t self = ::gettid();
  // -1 is also a valid priority; only an errno set after this clearing marks a failure.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(self));
  if (now == -1 && errno != 0) return fail(fmt::format("could not read the thread's priority: {}", os_error_text(errno)));
  // 19 is the weakest priority there is: a thread at 15 asked to go 10 steps lower ends at 19.
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(self), std::min(now + steps, 19)) != 0)
    return fail(fmt::format("could not lower the thread's priority: {}", os_error_text(errno)));
  return {};
}

Result<void> kill(pid_t pid, int signal) {
  if (::kill(pid, signal) != 0)
    return fail(fmt::format("could not send signal {} to process {}: {}", signal, pid, os_error_text(errno)));
  return {};
}

Result<void> kill_group(pid_t group, int signal) {
  if (::killpg(group, signal) != 0)
    return fail(fmt::format("could not send signal {} to process group {}: {}", signal, group, os_error_text(errno)));
  return {};
}

// Signal 0 delivers nothing and just checks. EPERM means the process exists but belongs to someone
// else. A child that has ended but was not reaped still counts as there.
bool process_there(pid_t pid, bool others_count) {
  return ::kill(pid, 0) == 0 || (others_count && errno == EPERM);
}

// Answers the raw wait status, to be taken apart with WIFEXITED and its kin. The child is reaped,
// so its pid may be used again and must not be signalled afterwards.
Result<int> wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(fmt::format("could not wait for process {}: {}", pid, os_error_text(errno)));
  }
  return status;
}

Result<std::optional<int>> wait_nohang(pid_t pid) {
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid, &status, WNOHANG)) < 0) {
    if (errno != EINTR) return fail(fmt::format("could not wait for process {}: {}", pid, os_error_text(errno)));
  }
  // waitpid answers 0 while the child still runs, which becomes none. A status means it has been
  // reaped, and a further call for the same pid fails.
  if (done == 0) return std::optional<int>();
  return std::optional<int>(status);
}

// The descriptor becomes readable when the process ends, so the end can be awaited in poll() along
// with other descriptors.
Result<Fd> pidfd_open(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return fail(fmt::format("could not watch process {}: {}", pid, os_error_text(errno)));
  return Fd(static_cast<int>(fd));
}

Result<bool> has_ended(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped, so wait() can still collect its status later. While
    // it runs, waitid also answers 0 but leaves si_pid at 0; hence the zeroed `info` and the
    // comparison.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    if (errno != EINTR) return fail(fmt::format("could not wait for process {}: {}", pid, os_error_text(errno)));
  }
}

}  // namespace tamlix::core::sys

#pragma once
// Thin wrappers of the system calls the core makes. Every descriptor is opened
// close-on-exec and owned by an Fd; every failure is a sentence that names the
// step, the path and the system's reason ("could not rename a to b: ...").
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace tamlix::core::sys {

// An open file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes now and says when the close failed (a late write error); `shown`
  // names the file in the sentence.
  Result<void> close(const std::filesystem::path& shown);

 private:
  int fd_ = -1;
};

// The system's reason at the end of one of these sentences ("No such file or
// directory (os error 2)"), for a caller whose own sentence names the file
// its own way.
std::string_view system_reason(std::string_view sentence);

struct Open {
  int flags = O_RDONLY;            // O_CLOEXEC is always added
  mode_t mode = 0;                 // the bits of a file that O_CREAT makes
  bool missing_ok = false;         // a missing file gives an empty Fd, not an error
  std::string_view what = "open";  // the step named in the sentence: "could not {what} {path}: ..."
};

Result<Fd> open(const std::filesystem::path& path, const Open& how);

// `name` inside the open folder `dir`; `dir_path` is the folder's path, for the sentence.
Result<Fd> open_at(const Fd& dir, const std::filesystem::path& dir_path, const std::string& name, const Open& how);

// `rest` below `root`, a folder that came from outside (a page, an agent, a
// file): no symbolic link is followed and nothing outside `root` is reached
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS). `root` itself is
// opened as given. A `rest` that is absolute or holds ".." is refused.
Result<Fd> open_beneath(const std::filesystem::path& root, const std::filesystem::path& rest, const Open& how);

// The same, one component at a time with O_NOFOLLOW: what open_beneath does
// on a kernel without openat2.
Result<Fd> open_beneath_by_steps(const std::filesystem::path& root, const std::filesystem::path& rest,
                                 const Open& how);

// The same two opens answering the system's error number in place of a
// sentence, for a caller that words its own refusal: `fd` is empty and `err`
// is set when the open failed (EXDEV for a `rest` that would leave `root`).
struct Opening {
  Fd fd;
  int err = 0;
};
Opening open_quietly(const std::filesystem::path& path, int flags);
Opening open_beneath_quietly(const std::filesystem::path& root, const std::filesystem::path& rest, int flags);

// Makes the folders of `rest` below `root` that are missing, with `mode`,
// never following a symbolic link on the way.
Result<void> make_dirs_beneath(const std::filesystem::path& root, const std::filesystem::path& rest, mode_t mode);

// At most `limit` bytes from the current position to the end.
Result<std::string> read_all(const Fd& fd, std::size_t limit, const std::filesystem::path& shown,
                             std::string_view what = "read");
Result<void> write_all(const Fd& fd, std::string_view bytes, const std::filesystem::path& shown);
// The same on a bare descriptor; false (errno set) on an error.
bool write_fd(int fd, std::string_view bytes);

// Flushes a file's, or a folder's, contents to the disk.
Result<void> fsync(const Fd& fd, const std::filesystem::path& shown);
Result<void> fchmod(const Fd& fd, mode_t mode, const std::filesystem::path& shown);

Result<struct stat> fstat(const Fd& fd, const std::filesystem::path& shown);
// stat(2); with `follow` false a symbolic link is looked at itself.
Result<struct stat> stat(const std::filesystem::path& path, bool follow);
// The entry `name` of the open folder itself (a link is not followed).
Result<struct stat> stat_at(const Fd& dir, const std::filesystem::path& dir_path, const std::string& name);

// One mkdir: true when it made the folder, false when something of that name
// was already there.
Result<bool> make_dir(const std::filesystem::path& path, mode_t mode, std::string_view what = "create the folder");
Result<void> remove_dir(const std::filesystem::path& path);

// An exclusive flock(2) of the open file or folder, held until every
// descriptor of this open is closed. With `wait` false it never waits and
// answers false when another open holds it.
Result<bool> lock_exclusive(const Fd& fd, bool wait, const std::filesystem::path& shown);
Result<void> remove_at(const Fd& dir, const std::filesystem::path& dir_path, const std::string& name);

Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to);
// Both names inside the one open folder.
Result<void> rename_at(const Fd& dir, const std::filesystem::path& dir_path, const std::string& from,
                       const std::string& to);

}  // namespace tamlix::core::sys

#pragma once
// Thin wrappers of the system calls the core makes. Every descriptor is opened
// close-on-exec and owned by an Fd; every failure is a sentence that names the
// step, the path and the system's reason ("could not rename a to b: ...").
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // Gives the descriptor up to a new owner (a stream that closes it itself).
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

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
// The reason without its " (os error n)": the system's description alone.
std::string_view system_description(std::string_view sentence);
// A failure cut to the system's reason alone, for a caller whose own
// sentences name the file or the peer their own way.
template <class T>
Result<T> reason_only(Result<T> r) {
  if (!r) return fail(std::string(system_reason(r.error())));
  return r;
}

struct Open {
  int flags = O_RDONLY;            // O_CLOEXEC is always added
  mode_t mode = 0;                 // the bits of a file that O_CREAT makes
  bool missing_ok = false;         // a missing file gives an empty Fd, not an error
  std::string_view what = "open";  // the step named in the sentence: "could not {what} {path}: ..."
};

// Below the agents' place (HQ: core::set_agents_place) the path is opened
// from there with no link followed, as open_beneath opens it.
Result<Fd> open(const std::filesystem::path& path, const Open& how);

// `name` inside the open folder `dir`; `dir_path` is the folder's path, for the sentence.
Result<Fd> open_at(const Fd& dir, const std::filesystem::path& dir_path, const std::string& name, const Open& how);

// `rest` below `root`, a folder that came from outside (a page, an agent, a
// file): no symbolic link is followed and nothing outside `root` is reached
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS). `root` itself is
// opened as given. A `rest` that is absolute or holds ".." is refused.
Result<Fd> open_beneath(const std::filesystem::path& root, const std::filesystem::path& rest, const Open& how);
// The same below a folder already open (`root_shown` names it in the sentence).
Result<Fd> open_beneath(const Fd& root, const std::filesystem::path& root_shown, const std::filesystem::path& rest,
                        const Open& how);

// The same, one component at a time with O_NOFOLLOW: what open_beneath does
// on a kernel without openat2.
Result<Fd> open_beneath_by_steps(const std::filesystem::path& root, const std::filesystem::path& rest,
                                 const Open& how);
Result<Fd> open_beneath_by_steps(const Fd& root, const std::filesystem::path& root_shown,
                                 const std::filesystem::path& rest, const Open& how);

// The same two opens answering the system's error number in place of a
// sentence, for a caller that words its own refusal: `fd` is empty and `err`
// is set when the open failed (EXDEV for a `rest` that would leave `root`).
struct Opening {
  Fd fd;
  int err = 0;
};
Opening open_quietly(const std::filesystem::path& path, int flags);
// `name` inside the open folder `dir`, with `mode` for a file that O_CREAT makes.
Opening open_at_quietly(const Fd& dir, const std::string& name, int flags, mode_t mode = 0);
Opening open_beneath_quietly(const std::filesystem::path& root, const std::filesystem::path& rest, int flags);
Opening open_beneath_quietly(const Fd& root, const std::filesystem::path& rest, int flags);

// Makes the folders of `rest` below `root` that are missing, with `mode`,
// never following a symbolic link on the way.
Result<void> make_dirs_beneath(const std::filesystem::path& root, const std::filesystem::path& rest, mode_t mode);
Result<void> make_dirs_beneath(const Fd& root, const std::filesystem::path& root_shown,
                               const std::filesystem::path& rest, mode_t mode);

// At most `limit` bytes from the current position to the end.
Result<std::string> read_all(const Fd& fd, std::size_t limit, const std::filesystem::path& shown,
                             std::string_view what = "read");
// One read of at most `size` bytes (an interrupted one is retried): how many
// came, 0 at the end. The bare form is for a descriptor the caller does not
// own through an Fd (a child's pipe end).
Result<std::size_t> read_some(int fd, char* into, std::size_t size, const std::filesystem::path& shown);
inline Result<std::size_t> read_some(const Fd& fd, char* into, std::size_t size, const std::filesystem::path& shown) {
  return read_some(fd.get(), into, size, shown);
}
// At most `limit` bytes from `offset`, whatever the current position; fewer
// only at the end of the file. `expected`, when known (a regular file's size
// from there), lets a small file be read in one call without a large buffer.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t limit, const std::filesystem::path& shown,
                            std::size_t expected = 0);
inline Result<std::string> read_at(const Fd& fd, std::uint64_t offset, std::size_t limit,
                                   const std::filesystem::path& shown, std::size_t expected = 0) {
  return read_at(fd.get(), offset, limit, shown, expected);
}
// Moves the position to `offset` from the start.
Result<void> seek(const Fd& fd, std::uint64_t offset, const std::filesystem::path& shown);
Result<void> write_all(const Fd& fd, std::string_view bytes, const std::filesystem::path& shown);
// Every byte at `offset`, whatever the current position, which stays.
Result<void> write_at(int fd, std::uint64_t offset, std::string_view bytes, const std::filesystem::path& shown);
// One write (an interrupted one is retried): how many bytes went, 0 when a
// non-blocking descriptor has no room now.
Result<std::size_t> write_some(int fd, std::string_view bytes, const std::filesystem::path& shown);
// The same on a bare descriptor; false (errno set) on an error.
bool write_fd(int fd, std::string_view bytes);
// All the bytes at `offset`, whatever the current position (which stays).
Result<void> write_at(const Fd& fd, std::uint64_t offset, std::string_view bytes, const std::filesystem::path& shown);

// Flushes a file's, or a folder's, contents to the disk.
Result<void> fsync(const Fd& fd, const std::filesystem::path& shown);
Result<void> fchmod(const Fd& fd, mode_t mode, const std::filesystem::path& shown);

Result<struct stat> fstat(const Fd& fd, const std::filesystem::path& shown);
// stat(2); with `follow` false a symbolic link is looked at itself.
Result<struct stat> stat(const std::filesystem::path& path, bool follow);
// The same answering the system's error number in place of a sentence, for a
// caller whose answer depends on the reason (a missing file, say): `err` is 0
// when the look succeeded.
struct Looked {
  struct stat st{};
  int err = 0;
};
Looked stat_quietly(const std::filesystem::path& path, bool follow);
// The entry `name` of the open folder itself (a link is not followed).
Result<struct stat> stat_at(const Fd& dir, const std::filesystem::path& dir_path, const std::string& name);
Looked stat_at_quietly(const Fd& dir, const std::string& name);

// One mkdir: true when it made the folder, false when something of that name
// was already there.
Result<bool> make_dir(const std::filesystem::path& path, mode_t mode, std::string_view what = "create the folder");
Result<void> remove_dir(const std::filesystem::path& path);
Result<void> remove_at(const Fd& dir, const std::filesystem::path& dir_path, const std::string& name);
// The empty folder `name` inside the open folder.
Result<void> remove_dir_at(const Fd& dir, const std::filesystem::path& dir_path, const std::string& name);

Result<void> remove(const std::filesystem::path& path);
Result<void> chmod(const std::filesystem::path& path, mode_t mode);
// access(2): whether this process may read, write or run (R_OK, W_OK, X_OK) the file.
Result<void> access(const std::filesystem::path& path, int mode);
// The same answering the system's error number, 0 when it may.
int access_quietly(const std::filesystem::path& path, int mode);
// A second name `to` for the file `from` (a hard link).
Result<void> link(const std::filesystem::path& from, const std::filesystem::path& to);
// The access and change times (utimensat(2)); a link is followed.
Result<void> set_times(const std::filesystem::path& path, const struct timespec (&times)[2]);
// statx(2) asking for `mask`; with `follow` false a symbolic link is looked at itself.
Result<struct statx> statx(const std::filesystem::path& path, bool follow, unsigned mask);

// Where an open file or folder is now, as the kernel names it (what
// /proc/self/fd shows): for a check of a folder opened once.
Result<std::filesystem::path> path_of(const Fd& fd);

// The names in a folder, "." and ".." left out, in the order the folder gives them.
Result<std::vector<std::string>> list_dir(const std::filesystem::path& dir);
Result<std::vector<std::string>> list_dir(const Fd& dir, const std::filesystem::path& shown);

// A new file made from `pattern`, whose last six characters are "XXXXXX" and
// become the name's own; `pattern` then holds the file's path.
Result<Fd> make_temp_file(std::string& pattern);
// The same for a folder (0700); its path.
Result<std::filesystem::path> make_temp_dir(std::string pattern);

Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to);
// rename that never replaces: false, and nothing changed, when something of
// the name `to` is there.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Both names inside the one open folder.
Result<void> rename_at(const Fd& dir, const std::filesystem::path& dir_path, const std::string& from,
                       const std::string& to);
Result<bool> rename_at_no_replace(const Fd& dir, const std::filesystem::path& dir_path, const std::string& from,
                                  const std::string& to);

// flock(2) taking the whole file's lock for this open file without waiting:
// true when it is held now, false when another open file holds it.
Result<bool> try_lock(const Fd& fd, const std::filesystem::path& shown);
// The same lock, waiting while another open file holds it. Either is held
// until every descriptor of this open is closed.
Result<void> wait_lock(const Fd& fd, const std::filesystem::path& shown);

// Descriptors. A pipe's two ends, both closed on exec.
struct Pipe {
  Fd read;
  Fd write;
};
Result<Pipe> pipe();
// A second descriptor for the same open file, the lowest free one from
// `lowest` on, closed on exec.
Result<Fd> dup(int fd, int lowest = 0);
// Puts the open file on `target` (a standard stream), which stays open across exec.
Result<void> dup_onto(const Fd& fd, int target);
// Closes a descriptor held as a bare number (one a quit hook or a child's
// record also names); as for an Fd, a failed close is not reported.
void close(int fd);
Result<void> set_nonblocking(int fd);
// A new pseudo-terminal of `rows` by `columns`: its controlling side, closed
// on exec from the start (so a child another thread starts meanwhile never
// holds it), and the path of its other side, which the child opens itself.
struct Terminal {
  Fd controller;
  std::string name;
};
Result<Terminal> open_terminal(unsigned short rows, unsigned short columns);
// poll(2), an interrupted wait retried: how many descriptors are ready, 0
// when the time (milliseconds, -1 for none) ran out.
Result<int> poll(std::span<pollfd> fds, int timeout_ms);

// Sockets. A new socket, closed on exec.
Result<Fd> socket(int domain, int type, int protocol = 0);
// connect(2), an interrupted connect waited out: the system's error number,
// 0 once connected, for a caller whose answer depends on the reason (a
// listener that is not there yet).
int connect(const Fd& fd, const sockaddr* address, socklen_t size);
// Binds the socket to `address` and listens with room for `backlog` waiting
// connections; `shown` names the address in the sentence.
Result<void> bind_and_listen(const Fd& fd, const sockaddr* address, socklen_t size, int backlog,
                             const std::filesystem::path& shown);
// The next connection of a listening socket, closed on exec (an interrupted
// wait retried); `err` is set when none came.
struct Accepted {
  Fd fd;
  int err = 0;
};
Accepted accept(int listener);
// One send (an interrupted one retried) that never raises SIGPIPE: how many bytes went.
Result<std::size_t> send_some(int fd, std::string_view bytes, const std::filesystem::path& shown);
// Sends every byte.
Result<void> send_all(int fd, std::string_view bytes, const std::filesystem::path& shown);
// One receive (an interrupted one retried): how many bytes came, 0 at the end.
Result<std::size_t> receive_some(int fd, char* into, std::size_t size, const std::filesystem::path& shown,
                                 int flags = 0);
// How long one receive and one send may wait (SO_RCVTIMEO, SO_SNDTIMEO); none
// leaves that direction as it is.
Result<void> set_socket_limits(int fd, std::optional<std::chrono::seconds> receive,
                               std::optional<std::chrono::seconds> send);
// Ends the socket's reading, writing or both (SHUT_RD, SHUT_WR, SHUT_RDWR);
// one that fails had nothing left to end.
void shutdown(int fd, int how);
// The user of the process at the other end of a Unix socket.
Result<uid_t> peer_user(int fd);

// Makes the calling thread, and every child it starts from now on, nicer by
// `steps` (setpriority on the thread): they get the processor only after
// the program's other threads. A thread cannot be made less nice again.
Result<void> lower_thread_priority(int steps);

// Processes. A signal to `pid` (0 only asks whether it may be sent), or to
// every process of the group `group`.
Result<void> kill(pid_t pid, int signal);
Result<void> kill_group(pid_t group, int signal);
// Whether a process of that pid is there to take a signal from this one;
// with `others_count` one of another user counts too.
bool process_there(pid_t pid, bool others_count);
// Waits for the child to end (an interrupted wait retried): its wait status.
Result<int> wait(pid_t pid);
// Looks without waiting: the wait status once the child has ended, none
// while it runs.
Result<std::optional<int>> wait_nohang(pid_t pid);
// Whether the child has ended, without reaping it: until it is reaped its
// pid (and its process group's id) cannot be given to another process.
Result<bool> has_ended(pid_t pid);
// A descriptor that becomes readable when the child ends (close-on-exec), so
// a waiter wakes at its end instead of looking again and again; an error on a
// kernel without pidfd_open.
Result<Fd> pidfd_open(pid_t pid);

}  // namespace tamlix::core::sys

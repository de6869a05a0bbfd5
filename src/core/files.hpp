#pragma once
// Shared files: the lock directory that the program and the tool kit scripts
// both take before changing a file, whole-file writes through a renamed
// temporary sibling, and the small readers and writers the core uses.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "core/sys.hpp"

namespace tamlix::core {

struct FileBelow;

// A held lock directory ("<file>.lock.d" beside the file). Dropping it removes
// the directory it made, and only that one: when a waiter found the lock
// abandoned, removed it and took it anew, the new holder's directory stays.
// A failure to remove is ignored. There is no other release.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Makes `dir` with one mkdir (the way the tool kit scripts take a lock) and
  // holds it open and flock()ed; none when something of that name is already there.
  static Result<std::optional<FileLock>> take(const std::filesystem::path& dir);

  const std::filesystem::path& dir() const { return dir_; }

 private:
  friend Result<FileLock> with_file_lock(const FileBelow& file);
  FileLock(std::filesystem::path dir, sys::Fd held) : dir_(std::move(dir)), held_(std::move(held)) {}
  void release();

  std::filesystem::path dir_;
  // For a lock below a folder: that folder, held open for as long as the
  // lock, since `dir_` names the lock through it.
  sys::Fd folder_;
  // The directory made, kept open and locked: it says which directory is
  // ours, while it is open its inode number cannot be given to a directory
  // made after it, and its lock tells waiters that the holder lives.
  sys::Fd held_;
};

// Takes the lock of `file`, waiting up to 100 tries 100 ms apart and removing
// a lock left for more than 30 seconds by a holder that no longer has it
// open and locked. Not re-entrant.
Result<FileLock> with_file_lock(const std::filesystem::path& file);

// A fresh hidden name beside `file`: ".{name}.tmp.{32 random hex digits}".
Result<std::filesystem::path> temp_sibling_path(const std::filesystem::path& file);

// Every whole-file write of the program goes through one writer: a temporary
// sibling with a random name, made O_EXCL and O_NOFOLLOW, written whole,
// flushed to the disk, renamed over the file, then the folder flushed. A
// file that exists keeps its permission bits; a new one gets 0666 less the
// umask. No lock: callers that share the file hold its FileLock around read
// and write. The error names the step that failed; the old file is then
// still there, whole.
Result<void> write_file_atomic(const std::filesystem::path& file, std::string_view text);
Result<void> write_bytes_atomic(const std::filesystem::path& file, std::string_view bytes);
// The same with exactly these permission bits from the first byte, whatever
// the file had (a script that must stay executable, say).
Result<void> write_file_atomic(const std::filesystem::path& file, std::string_view bytes, mode_t mode);
// The same writer for a file too large to hold in memory: `fill` writes it
// into the open temporary file (named `shown`) a piece at a time, and may
// read it back there; its error leaves the old file as it was.
using FillFile = std::function<Result<void>(const sys::Fd& fd, const std::filesystem::path& shown)>;
Result<void> write_file_atomic_with(const std::filesystem::path& file, const FillFile& fill);

// A file below a folder that came from outside (a page, an agent, a file),
// opened so that no symbolic link and no ".." leads out of the folder. `rest`
// is relative.
//
// Every place the program reads or writes, outside the sandbox, in HQ, a
// project or a run folder goes through it: `root` is the folder the owner
// gave (HQ, the home folder, a project as registered, the run's folder),
// opened as given; an agent can replace any file or folder below it with a
// link (and swap one back and forth while a reader runs), so below `root`
// nothing is looked at, opened, listed, locked or written through a link,
// and what a check looked at is the open file that is then read.
struct FileBelow {
  std::filesystem::path root;
  std::filesystem::path rest;
  // `root` opened once (hold_folder): every opening starts from it, and
  // `root` only names it.
  std::shared_ptr<const sys::Fd> held = nullptr;
  std::filesystem::path path() const { return rest.empty() ? root : root / rest; }
  // The file or folder `name` inside this one.
  FileBelow operator/(const std::filesystem::path& name) const { return {root, rest / name, held}; }
};
// `root` itself, for the files below it: below(hq) / "Log" / "DRAIN.md".
inline FileBelow below(const std::filesystem::path& root) { return {root, {}}; }
// HQ, where agents write: from now on this module's path readers, its writer
// and its locks treat a path strictly below it as a FileBelow of it, so no
// link there is followed whoever calls them. The settings of this copy's own
// data folder name it whenever they are read; empty for none.
void set_agents_place(const std::filesystem::path& hq);
// The path as a file below the agents' place, when it lies strictly below it.
std::optional<FileBelow> in_agents_place(const std::filesystem::path& path);
// The folder opened now, once, for everything later read or written in it:
// a FileBelow whose root it holds.
Result<FileBelow> hold_folder(const FileBelow& folder);
Result<void> write_file_atomic(const FileBelow& file, std::string_view text);
Result<void> write_file_atomic(const FileBelow& file, std::string_view bytes, mode_t mode);
Result<void> write_bytes_atomic(const FileBelow& file, std::string_view bytes);

// The file or folder opened with `flags` (O_RDONLY, O_DIRECTORY, O_PATH …;
// never blocking on a named pipe when reading), none when nothing is there.
// A link, the last part's included, is an error.
Result<std::optional<sys::Fd>> open_below(const FileBelow& file, int flags = O_RDONLY);
// What stands there, a link itself not followed (S_ISLNK: the caller leaves
// it alone), none when nothing is; a link on the way is an error.
Result<std::optional<struct stat>> look_below(const FileBelow& file);
// The names in the folder, "." and ".." left out; none when it is not there.
Result<std::optional<std::vector<std::string>>> list_below(const FileBelow& folder);
// Whether an error of these readers is their refusal of a link (the file
// itself, or a folder on its way).
bool refused_for_a_link(std::string_view error);
// Removes the file (or the empty folder) itself, a link included, never what it leads to.
Result<void> remove_below(const FileBelow& file);
// The lock of a file below, its lock directory made in the file's own folder
// as that folder was opened.
Result<FileLock> with_file_lock(const FileBelow& file);

// The one reader of whole files. Whatever stands where a file should be, it
// never waits: it opens without blocking, takes only a regular file (asked of
// the open file itself), refuses one larger than the limit, and says why.
// None when nothing is there. The error is the reason alone ("it is a named
// pipe, not a regular file"), for the caller's own sentence; the
// read_regular_file forms say "could not read {path}: {reason}". A file below
// an outside folder is never reached through a link.
inline constexpr std::size_t kReadCap = std::size_t{64} << 20;
struct ReadLimits {
  std::size_t max_bytes = kReadCap;
  bool cut = false;           // read at most max_bytes of a larger file instead of refusing it
  bool follow_links = true;   // false: the file itself must not be a link
};
Result<std::optional<std::string>> read_regular(const std::filesystem::path& file, const ReadLimits& limits = {});
Result<std::optional<std::string>> read_regular(const FileBelow& file, const ReadLimits& limits = {});
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& file, const ReadLimits& limits = {});
Result<std::optional<std::string>> read_regular_file(const FileBelow& file, const ReadLimits& limits = {});
// The same reader for a file already open (one a check looked at): the
// reason alone, as read_regular says it.
Result<std::string> read_open_file(const sys::Fd& fd, const ReadLimits& limits = {});

// The bytes of a file that must be there: "{path}: {reason}" otherwise, a
// missing file included, as the readers of the team board and the registry say.
Result<std::string> read_existing(const std::filesystem::path& file);
Result<std::string> read_existing(const FileBelow& file);

// The last `max_bytes` of a file, by the same rules (a longer file is cut, not
// refused); `whole` says whether that is the entire file.
struct FileTail {
  std::string bytes;
  bool whole = true;
};
Result<std::optional<FileTail>> read_regular_tail(const std::filesystem::path& file, std::size_t max_bytes);
Result<std::optional<FileTail>> read_regular_tail(const FileBelow& file, std::size_t max_bytes);
// The lines of a tail that are whole: a cut first line is left out.
std::string_view whole_lines(const FileTail& tail);

// The whole file as text; a missing file is "". Invalid UTF-8 is an error here
// and U+FFFD in read_file_or_empty.
Result<std::string> read_text_or_error(const std::filesystem::path& file);
Result<std::string> read_text_or_error(const FileBelow& file);
Result<std::string> read_file_or_empty(const std::filesystem::path& file);
Result<std::string> read_file_or_empty(const FileBelow& file);
// The file's bytes exactly as they are (a missing file is ""), for a
// rewrite that must give back every line it does not change byte for byte.
Result<std::string> read_bytes_or_empty(const FileBelow& file);

// At most `max_bytes` from the start of the file as text, or none on any failure.
std::optional<std::string> read_file_head(const std::filesystem::path& file, std::size_t max_bytes);
std::optional<std::string> read_file_head(const FileBelow& file, std::size_t max_bytes);

// Creates or truncates the file in place and writes the bytes; a new file gets
// 0600 from the start, an existing one keeps its bits. Not atomic: whole-file
// replacements go through the writers above and below.
Result<void> write_private_file(const std::filesystem::path& file, std::string_view bytes);

// Replace a file holding a secret through the one writer, with the bits 0600
// from the first byte, whatever the file had before. The first also creates
// the missing folders.
Result<void> write_private_file_atomic(const std::filesystem::path& file, std::string_view text);
Result<void> replace_private_file(const std::filesystem::path& file, std::string_view bytes);

// A new file holding a secret, written whole through a temporary sibling
// with the bits 0600 from the first byte and put in place only when nothing
// of that name is there: false, and nothing changed, when something is. The
// missing folders are made.
Result<bool> create_private_file_once(const std::filesystem::path& file, std::string_view bytes);

// A file that exists but no longer reads, moved aside beside itself as
// "<name>.bad-<UTC stamp like 20260131T090000Z>", so that a writer that
// replaces it loses nothing the owner had; the new path.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& file);

// Creates the folder and its missing parents with mode 0700; failures are
// left to the write that follows.
void make_private_folders(const std::filesystem::path& folder);

// Makes the folder (its missing parents with the default bits) owner-only:
// a new one 0700, an existing one of ours with bits for others tightened.
Result<void> make_private_dir(const std::filesystem::path& dir);

// Removes the whole tree, no link followed. When that fails, every file with
// no write bit at all gets the owner's (only), and the tree goes once more:
// nothing, or the system's error of that last attempt.
Result<void> force_remove_folder(const std::filesystem::path& folder);

// Writes the value with two-space indentation and no final line break,
// creating the folder first. No lock.
Result<void> write_json_file(const std::filesystem::path& file, const nlohmann::ordered_json& value);
// The same below an outside folder (its folders there are not made).
Result<void> write_json_file(const FileBelow& file, const nlohmann::ordered_json& value);

// Exactly one JSON value, or none when the file cannot be read or parsed.
std::optional<nlohmann::ordered_json> read_json_file(const std::filesystem::path& file);
std::optional<nlohmann::ordered_json> read_json_file(const FileBelow& file);

// "{description} (os error {n})", the way every helper reports a system error.
std::string os_error_text(int errnum);

// The bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Whether anything is at `p`, a link itself counting (it is not followed).
bool exists_no_follow(const std::filesystem::path& p);
// A path as text for a sentence or a page, bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& p);
// The last part of a path as text, the same way.
std::string file_name_text(const std::filesystem::path& p);
bool is_valid_utf8(std::string_view bytes);

}  // namespace tamlix::core

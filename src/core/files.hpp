#pragma once
// Shared files: the lock directory that the program and the tool kit scripts
// both take before changing a file, whole-file writes through a renamed
// temporary sibling, and the small readers and writers the core uses.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace tamlix::core {

// A held lock directory ("<file>.lock.d" beside the file). Dropping it removes
// the directory; a failure to remove is ignored. There is no other release.
class FileLock {
 public:
  explicit FileLock(std::filesystem::path dir) : dir_(std::move(dir)) {}
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;  // empty once moved from
};

// Takes the lock of `file`, waiting up to 100 tries 100 ms apart and removing
// a lock left for more than 30 seconds. Not re-entrant.
Result<FileLock> with_file_lock(const std::filesystem::path& file);

// A fresh hidden name beside `file`: ".{name}.tmp.{pid}.{nanoseconds}.{counter}".
Result<std::filesystem::path> temp_sibling_path(const std::filesystem::path& file);

// Replace the file whole through a temporary sibling and a rename. No lock:
// callers that share the file hold its FileLock around read and write.
Result<void> write_file_atomic(const std::filesystem::path& file, std::string_view text);
Result<void> write_bytes_atomic(const std::filesystem::path& file, std::string_view bytes);

// The whole file as text; a missing file is "". Invalid UTF-8 is an error here
// and U+FFFD in read_file_or_empty.
Result<std::string> read_text_or_error(const std::filesystem::path& file);
Result<std::string> read_file_or_empty(const std::filesystem::path& file);

// At most `max_bytes` from the start of the file as text, or none on any failure.
std::optional<std::string> read_file_head(const std::filesystem::path& file, std::size_t max_bytes);

// Creates or truncates the file and writes the bytes; a new file gets 0600
// from the start, an existing one keeps its bits. The error is the system's text.
Result<void> write_private_file(const std::filesystem::path& file, std::string_view bytes);

// Replace a file holding a secret: a 0600 temporary sibling, written, then
// renamed over it, so the file is never readable by others. The first also
// creates the missing folders.
Result<void> write_private_file_atomic(const std::filesystem::path& file, std::string_view text);
Result<void> replace_private_file(const std::filesystem::path& file, std::string_view bytes);

// Writes the value with two-space indentation and no final line break,
// creating the folder first. No lock.
Result<void> write_json_file(const std::filesystem::path& file, const nlohmann::ordered_json& value);

// Exactly one JSON value, or none when the file cannot be read or parsed.
std::optional<nlohmann::ordered_json> read_json_file(const std::filesystem::path& file);

// "{description} (os error {n})", the way every helper reports a system error.
std::string os_error_text(int errnum);

// The bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace tamlix::core

/*
 * Writes a text to a newly created file and hands back the object that owns it, whose destructor
 * deletes the file.
 */
#include "dispatch/temp_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/sys.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::dispatch {

Result<PrivateTempFile> PrivateTempFile::write_in(const std::filesystem::path& folder, std::string_view prefix,
                                                  std::string_view suffix, std::string_view text) {
  const std::string token = TAMLIX_TRY(core::random_hex_token());
  std::filesystem::path path = folder / fmt::format("{}{}-{}{}", prefix, getpid(), token.substr(0, 16), suffix);
  auto fd = TAMLIX_TRY(
      core::sys::open(path, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0600, .what = "create"}));
  // Removed again if the write fails.
  PrivateTempFile file(path);
  TAMLIX_TRY(core::sys::write_all(fd, text, path));
  // Closing by hand lets a failed close reach the caller as an error; the early return still
  // deletes the file through `file`.
  TAMLIX_TRY(fd.close(path));
  return file;
}

PrivateTempFile::~PrivateTempFile() {
  // A moved-from object has an empty path and must not delete anything.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace tamlix::dispatch

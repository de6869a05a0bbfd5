/*
 * Reads and appends the list files at the top of HQ and turns failures into sentences for the
 * caller. The checked text reader is built on the byte reader, so both refuse NUL bytes, while the
 * lenient one reads by another path and has no such sentence to give.
 */
#include "lists/hq_root.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::lists {

namespace fs = std::filesystem;

Result<std::string> read_hq_list_bytes(const fs::path& hq, std::string_view name) {
  const core::FileBelow file{hq, name};
  std::string bytes = TAMLIX_TRY(core::read_regular_file(file)).value_or(std::string());
  // Rows are text: a file with NUL bytes in it is something else entirely,
  // and reading it as rows would show an empty list.
  if (bytes.find('\0') != std::string::npos)
    return fail(fmt::format("could not read {}: it is not text (it holds NUL bytes)", core::path_text(file.path())));
  return bytes;
}

Result<std::string> read_hq_list(const fs::path& hq, std::string_view name) {
  return core::lossy_utf8(TAMLIX_TRY(read_hq_list_bytes(hq, name)));
}

std::string read_hq_list_or_empty(const fs::path& hq, std::string_view name) {
  return core::read_file_or_empty(core::FileBelow{hq, name}).value_or("");
}

Result<void> append_list_text(const fs::path& file, std::string_view addition) {
  // O_APPEND makes the system place the text at the current end even if another process has just
  // added to the file. O_NOFOLLOW refuses a link as the last part of the path.
  auto fd = core::sys::open(file, {O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666, false, "open"});
  if (!fd) return fail(fmt::format("could not open {} for append: {}", file.string(), fd.error()));
  auto wrote = core::sys::write_all(*fd, addition, file);
  if (!wrote) return fail(fmt::format("could not append to {}: {}", file.string(), wrote.error()));
  return {};
}

Result<void> require_hq_dir(const fs::path& hq) {
  std::error_code ec;
  // With the error code a failed lookup does not throw; it gives the same answer as a path that is
  // no directory.
  if (!fs::is_directory(hq, ec)) return fail(fmt::format("HQ root is not a directory: {}", hq.string()));
  return {};
}

}  // namespace tamlix::lists

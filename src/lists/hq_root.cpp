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

Result<std::string> read_hq_list(const fs::path& hq, std::string_view name) {
  auto text = core::read_file_or_empty(core::FileBelow{hq, name});
  if (!text) return fail(fmt::format("could not read {}: {}", (hq / name).string(), text.error()));
  return *text;
}

Result<std::string> read_hq_list_bytes(const fs::path& hq, std::string_view name) {
  auto bytes = core::read_bytes_or_empty(core::FileBelow{hq, name});
  if (!bytes) return fail(fmt::format("could not read {}: {}", (hq / name).string(), bytes.error()));
  return *bytes;
}

std::string read_hq_list_or_empty(const fs::path& hq, std::string_view name) {
  return core::read_file_or_empty(core::FileBelow{hq, name}).value_or("");
}

Result<void> append_list_text(const fs::path& file, std::string_view addition) {
  auto fd = core::sys::open(file, {O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666, false, "open"});
  if (!fd) return fail(fmt::format("could not open {} for append: {}", file.string(), fd.error()));
  auto wrote = core::sys::write_all(*fd, addition, file);
  if (!wrote) return fail(fmt::format("could not append to {}: {}", file.string(), wrote.error()));
  return {};
}

Result<void> require_hq_dir(const fs::path& hq) {
  std::error_code ec;
  if (!fs::is_directory(hq, ec)) return fail(fmt::format("HQ root is not a directory: {}", hq.string()));
  return {};
}

}  // namespace tamlix::lists

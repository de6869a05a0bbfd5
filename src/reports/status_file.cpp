#include "reports/status_file.hpp"

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

Result<StatusFile> read_status_file(const fs::path& file) {
  const int raw = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return core::fail(fmt::format("{}: {}", file.string(), core::os_error_text(errno)));
  core::sys::Fd fd(raw);
  auto bytes = core::sys::read_all(fd, SIZE_MAX, file, "read");
  if (!bytes) return core::fail(bytes.error());
  auto board = core::json::read_text<StatusFile>(*bytes);
  if (!board) return core::fail(fmt::format("decode error in {}: {}", file.string(), board.error()));
  return board;
}

Result<std::string> status_board_json(const StatusFile& board) { return core::json::write_compact(board); }

}  // namespace tamlix::reports

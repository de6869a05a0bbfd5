/*
 * Reads the status board from disk, either decoded into a StatusFile or as a plain JSON object,
 * and writes a StatusFile back out as compact JSON text.
 */
#include "reports/status_file.hpp"

#include <fmt/format.h>

#include "core/files.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

namespace {

Result<StatusFile> decoded_board(Result<std::string> bytes, const fs::path& shown) {
  // A failed read leaves here with its own error; only text that was read but doesn't decode gets
  // the "decode error" wording with the path.
  auto board = core::json::read_text<StatusFile>(TAMLIX_TRY(std::move(bytes)));
  if (!board) return core::fail(fmt::format("decode error in {}: {}", shown.string(), board.error()));
  return board;
}

}  // namespace

Result<StatusFile> read_status_file(const fs::path& file) { return decoded_board(core::read_existing(file), file); }

// The bytes are read through the FileBelow itself; its path serves only the error text.
Result<StatusFile> read_status_file(const core::FileBelow& file) {
  return decoded_board(core::read_existing(file), file.path());
}

Result<core::json::Json> read_status_json(const fs::path& file) {
  auto doc = core::json::parse_text(TAMLIX_TRY(core::read_existing(file)));
  if (!doc) return core::fail(fmt::format("decode error in {}: {}", file.string(), doc.error()));
  // Text such as "[]" or "3" parses as JSON, so it is refused here.
  if (!doc->is_object()) return core::fail(fmt::format("decode error in {}: not an object", file.string()));
  return std::move(*doc);
}

Result<std::string> status_board_json(const StatusFile& board) { return core::json::write_compact(board); }

}  // namespace tamlix::reports

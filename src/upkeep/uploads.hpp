#pragma once
// The uploads folder: files the phone (and the composer) hand over before a
// message names them, kept as uploads/<date>/<8 hex digits>-<name> in the
// data folder, and the line a message carries for each.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::upkeep {

// The upload's file when the id is "<YYYY-MM-DD>/<8 hex>-<name>" (the rest 10
// to 100 bytes, the name not beginning with ".") and that file is a regular
// file now; none otherwise.
std::optional<std::filesystem::path> uploads_path(const std::filesystem::path& data_dir, std::string_view id);

// A name safe to store: the sent name's last component, characters other
// than ASCII letters, digits, space, "-", "." and "_" as "_", dots trimmed,
// at most 80 bytes with the extension kept, "attachment" for nothing left,
// and an extension from the declared type when it has none.
std::string safe_upload_name(std::string_view sent, std::string_view declared_type);

// The MIME type of a file name's extension; "application/octet-stream" for others.
std::string upload_mime(std::string_view name);

// One file handed over, kept as uploads/<today>/<8 hex digits>-<safe name>
// in the data folder: a new file of its own, private from its first byte.
struct StoredUpload {
  std::string id;  // "<YYYY-MM-DD>/<8 hex>-<name>"
  std::string name;
  std::uint64_t size = 0;
  std::filesystem::path path;
};
Result<StoredUpload> store_upload(const std::filesystem::path& data_dir, std::string_view sent_name,
                                  std::string_view declared_type, std::string_view bytes);

// The name the owner gave a stored upload: its file name without the
// 8 hex digits and the hyphen in front of it.
std::string upload_display_name(const std::string& stored);

// "attached {kind}: {name} ({size}) at {path}".
std::string line_for(std::string_view name, const std::filesystem::path& path, std::uint64_t size);

}  // namespace tamlix::upkeep

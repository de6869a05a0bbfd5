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

inline constexpr std::uint64_t kMaxUpload = 52'428'800;

// One file kept in the uploads folder.
struct StoredUpload {
  std::string id;    // "<date>/<stored name>", its path below the uploads folder
  std::string name;  // the safe name
  std::filesystem::path path;
  std::string kind;  // "picture", "pdf" or "file"
  std::uint64_t size = 0;
};

// Keeps a file he attached: not empty, at most 50 MiB, no key or .env file,
// under a safe name in the day's folder, created new with mode 0600; a HEIC
// picture is kept as a JPEG when it can be turned into one. `date` is "YYYY-MM-DD".
Result<StoredUpload> keep_upload(const std::filesystem::path& data_dir, std::string_view name, std::string_view type,
                                 std::string_view bytes, std::string_view date);

// Where a stored file stands, by its stored file name and its safe name.
struct UploadNames {
  std::filesystem::path path;
  std::string stored;
  std::string name;
};
// A HEIC or HEIF picture turned into a JPEG beside it (which then replaces
// it), through the window's picture codec; the names unchanged when it
// isn't one, there is no codec, or the picture doesn't decode.
UploadNames upload_to_jpeg(const UploadNames& upload);

// The text after the last "." in ASCII lower case; empty when there is
// none or only a leading one.
std::string extension_of(std::string_view name);
// "picture", "pdf" or "file", by the name's extension.
std::string upload_kind(std::string_view name);
// Today's local date, "YYYY-MM-DD".
std::string upload_date();
// Eight lowercase hex digits.
std::string upload_tag();
// The uploads folder, when the text names a path inside it and it exists.
std::optional<std::filesystem::path> uploads_dir_named_in(const std::filesystem::path& data_dir, std::string_view text);

// The upload's file when the id is "<YYYY-MM-DD>/<8 hex>-<name>" (the rest 10
// to 100 bytes, the name not beginning with ".") and that file is a regular
// file now; none otherwise.
std::optional<std::filesystem::path> uploads_path(const std::filesystem::path& data_dir, std::string_view id);

// A name safe to store: the sent name's last component, characters other
// than ASCII letters, digits, space, "-", "." and "_" as "_", blanks trimmed
// and leading dots dropped (never hidden), at most 80 characters with the
// extension kept in lower case, "attachment" for nothing left, and an
// extension from the declared type when it has none.
std::string safe_upload_name(std::string_view sent, std::string_view declared_type);

// The MIME type of a file name's extension; "application/octet-stream" for others.
std::string upload_mime(std::string_view name);

// The name the owner gave a stored upload: its file name without the
// 8 hex digits and the hyphen in front of it.
std::string upload_display_name(const std::string& stored);

// "attached {kind}: {name} ({size}) at {path}".
std::string line_for(std::string_view name, const std::filesystem::path& path, std::uint64_t size);

}  // namespace tamlix::upkeep

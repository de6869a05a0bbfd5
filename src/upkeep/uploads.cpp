/*
 * Stores sent files in the data folder under uploads, then the date, then an eight-digit hex tag,
 * a hyphen and the cleaned name; the id is the date and that stored name. keep_upload checks the
 * file, writes it, and lets upload_to_jpeg replace a HEIC picture, so the returned id can differ
 * from the name first written. uploads_path turns an id back into a path and relies on that exact
 * layout, as does upload_display_name. A change to the tag's length must be made in all of them.
 */
#include "upkeep/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/window_port.hpp"
#include "upkeep/secret_names.hpp"

namespace tamlix::upkeep {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

bool kept_char(char c) {
  return core::is_ascii_alnum(c) || c == ' ' || c == '-' || c == '.' || c == '_';
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t n = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (lead >= 0xF8) n = 1;
  // A sequence cut off by the end, or with a wrong following byte, counts as one stray byte, so
  // the caller moves on by one and doesn't run past the text.
  if (at + n > text.size()) return 1;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  return n;
}

// Used for names that come without an extension; the types are lower case because the declared
// type is lowercased first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypeExtensions = {{
    {"image/png", "png"},
    {"image/gif", "gif"},
    {"video/mp4", "mp4"},
    {"image/jpeg", "jpg"},
    {"image/webp", "webp"},
    {"image/heic", "heic"},
    {"image/heif", "heif"},
    {"video/webm", "webm"},
    {"text/plain", "txt"},
    {"application/pdf", "pdf"},
    {"video/quicktime", "mov"},
}};

// The count must match the entries: a leftover empty one would match a name without an extension
// and give it an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kExtensionTypes = {{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"heif", "image/heic"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
    {"pdf", "application/pdf"},
    {"json", "application/json"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"zip", "application/zip"},
}};

}  // namespace

std::optional<std::filesystem::path> uploads_path(const std::filesystem::path& data_dir, std::string_view id) {
  if (id.size() < 11 || id[10] != '/') return std::nullopt;
  const std::string_view date = id.substr(0, 10);
  for (std::size_t i = 0; i < date.size(); ++i)
    if (i == 4 || i == 7 ? date[i] != '-' : !digit(date[i])) return std::nullopt;
  const std::string_view rest = id.substr(11);
  // Eight hex digits, a hyphen and one character make the least, 10. The longest that keep_upload
  // makes is 94: the 9 in front, a name cut to 80 and an added extension such as ".heic".
  if (rest.size() < 10 || rest.size() > 100) return std::nullopt;
  if (!std::all_of(rest.begin(), rest.begin() + 8, core::is_hex_digit) || rest[8] != '-') return std::nullopt;
  const std::string_view name = rest.substr(9);
  // One file name: nothing that could climb out of the date's folder.
  if (name.starts_with('.') || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return std::nullopt;
  std::filesystem::path file = data_dir / "uploads" / std::string(date) / std::string(rest);
  struct stat st {};
  // lstat doesn't follow a link, so a link in the date's folder is refused like a missing file or
  // a folder.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file;
}

// Makes a name that uploads_path will accept again: last path part, plain ASCII characters, no
// leading dot, bounded length, never empty.
std::string safe_upload_name(std::string_view sent, std::string_view declared_type) {
  if (const std::size_t cut = sent.find_last_of("/\\"); cut != std::string_view::npos) sent = sent.substr(cut + 1);
  std::string name;
  for (std::size_t i = 0; i < sent.size();) {
    const std::size_t n = sequence_length(sent, i);
    // A whole multi-byte character becomes one underscore, so "Zoë.png" turns into "Zo_.png".
    name += n == 1 && kept_char(sent[i]) ? sent[i] : '_';
    i += n;
  }
  const std::string_view trimmed = core::trim_text(name);
  // Leading dots go, since uploads_path refuses them; a name of dots alone ends up empty and
  // becomes "attachment" below.
  name = std::string(trimmed.substr(std::min(trimmed.find_first_not_of('.'), trimmed.size())));
  if (name.size() > 80) {
    const std::string extension = extension_of(name);
    // The cut falls before the extension, which decides the kind and type later: a long name
    // ending ".jpeg" keeps 75 characters, the dot and "jpeg", 80 in all.
    if (!extension.empty() && extension.size() + 1 < 80)
      name = name.substr(0, 79 - extension.size()) + "." + extension;
    else
      name.resize(80);
  }
  if (name.empty()) name = "attachment";
  if (extension_of(name).empty()) {
    // Parameters after the semicolon are dropped, so "text/plain; charset=utf-8" still finds
    // "txt".
    std::string type(core::trim_text(declared_type.substr(0, declared_type.find(';'))));
    type = core::ascii_lower(type);
    for (const auto& [mime, extension] : kTypeExtensions)
      if (mime == type) return name + "." + std::string(extension);
  }
  return name;
}

std::string upload_mime(std::string_view name) {
  const std::string extension = extension_of(name);
  for (const auto& [ext, mime] : kExtensionTypes)
    if (ext == extension) return std::string(mime);
  return "application/octet-stream";
}

std::string line_for(std::string_view name, const std::filesystem::path& path, std::uint64_t size) {
  const std::string kind = upload_kind(name);
  constexpr std::uint64_t kib = 1024, mib = 1024 * 1024;
  // KB are rounded up and start at 1: 1 byte shows as 1 KB, 1025 bytes as 2 KB. From 1 MiB on, one
  // decimal is shown.
  const std::string shown = size < mib ? fmt::format("{} KB", std::max<std::uint64_t>(1, (size + kib - 1) / kib))
                                       : fmt::format("{:.1f} MB", static_cast<double>(size) / static_cast<double>(mib));
  return fmt::format("attached {}: {} ({}) at {}", kind, name, shown, path.string());
}

}  // namespace tamlix::upkeep

namespace tamlix::upkeep {

namespace fs = std::filesystem;

namespace {

// Checks the shape, not the calendar. The date becomes a folder name, and digits with two hyphens
// leave no room for a path separator.
bool is_date_text(std::string_view date) {
  if (date.size() != 10) return false;
  for (std::size_t i = 0; i < date.size(); ++i)
    if (i == 4 || i == 7 ? date[i] != '-' : !digit(date[i])) return false;
  return true;
}

std::string_view last_part(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// A new file of that name in the folder, private from its first byte; an
// upload never replaces another.
Result<void> write_new_private(const fs::path& folder, const std::string& file, std::string_view bytes) {
  const core::sys::Opening dir = core::sys::open_quietly(folder, O_RDONLY | O_DIRECTORY);
  if (!dir.fd) return fail(core::os_error_text(dir.err));
  // O_EXCL makes the call fail if the name is already taken, and mode 0600 applies from creation,
  // so there is no moment when others can read it.
  core::sys::Opening out = core::sys::open_at_quietly(dir.fd, file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!out.fd) return fail(core::os_error_text(out.err));
  auto written = core::sys::write_all(out.fd, bytes, folder / file);
  // Some write errors show up at close, so its result counts too; on failure the incomplete file
  // is removed.
  if (written) written = out.fd.close(folder / file);
  if (!written) {
    std::error_code ec;
    fs::remove(folder / file, ec);
    return fail(written.error());
  }
  return {};
}

}  // namespace

std::string extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot in first place starts a hidden name, not an extension: ".env" gives none, "photo.JPG"
  // gives "jpg".
  if (dot == std::string_view::npos || dot == 0) return {};
  return core::ascii_lower(name.substr(dot + 1));
}

std::string upload_kind(std::string_view name) {
  const std::string extension = extension_of(name);
  if (core::one_of(extension, {"jpg", "jpeg", "png", "gif", "webp", "heic", "heif"})) return "picture";
  return extension == "pdf" ? "pdf" : "file";
}

std::string upload_date() {
  const std::int64_t now = core::unix_now_secs();
  // The local offset is added before the UTC stamp is made, so its first ten characters are the
  // local date: 23:30 UTC at two hours ahead falls on the next day.
  return core::utc_stamp(now + core::local_utc_offset(now)).substr(0, 10);
}

std::string upload_tag() {
  if (auto hex = core::random_hex(4)) return *hex;
  const auto nanos = std::chrono::system_clock::now().time_since_epoch().count();
  // Without random bytes the clock's low 32 bits serve, padded to eight digits because
  // uploads_path expects that many.
  return fmt::format("{:08x}", static_cast<std::uint32_t>(nanos));
}

// Any step that fails returns the upload as it came, with its file still in place, so a picture
// that can't be converted is kept as sent.
UploadNames upload_to_jpeg(const UploadNames& upload) {
  const std::string extension = extension_of(upload.name);
  if (extension != "heic" && extension != "heif") return upload;
  // Both extensions take five characters with the dot: "a1b2c3d4-cat.heic" becomes
  // "a1b2c3d4-cat.jpg".
  const auto jpeg_name = [](const std::string& name) { return name.substr(0, name.size() - 5) + ".jpg"; };
  UploadNames jpeg{upload.path.parent_path() / jpeg_name(upload.stored), jpeg_name(upload.stored), jpeg_name(upload.name)};
  if (core::exists_no_follow(jpeg.path)) return upload;
  auto bytes = core::read_regular(upload.path, {.max_bytes = kMaxUpload, .follow_links = false});
  if (!bytes || !*bytes) return upload;
  const auto size = core::measure_picture(**bytes);
  const auto encoded = size ? core::picture_to_jpeg(**bytes, *size, 85) : std::nullopt;
  if (!encoded || !write_new_private(jpeg.path.parent_path(), jpeg.stored, *encoded)) return upload;
  std::error_code ec;
  // The original goes last, once the JPEG is completely written.
  fs::remove(upload.path, ec);
  return jpeg;
}

Result<StoredUpload> keep_upload(const fs::path& data_dir, std::string_view name, std::string_view type,
                                 std::string_view bytes, std::string_view date) {
  if (bytes.empty()) return fail("that file is empty.");
  if (bytes.size() > kMaxUpload)
    return fail(fmt::format("that file is {} MB; one file can be at most {} MB.", bytes.size() >> 20, kMaxUpload >> 20));
  const std::string safe = safe_upload_name(name, type);
  // Both names are needed. Cleaning turns ".env" into "env" and may add ".txt" to "id_rsa", which
  // hides them, while trimming can bring out a name that the sent one hid behind spaces.
  if (secret_file_names(safe) || secret_file_names(last_part(name)))
    return fail(fmt::format("{} looks like a key or an .env file — those never go to her.", safe));
  if (!is_date_text(date)) return fail("bad date");
  const fs::path folder = data_dir / "uploads" / std::string(date);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("couldn't make the uploads folder: {}", core::os_error_text(ec.value())));
  const std::string stored = fmt::format("{}-{}", upload_tag(), safe);
  if (auto written = write_new_private(folder, stored, bytes); !written)
    return fail(fmt::format("couldn't save {}: {}", safe, written.error()));
  const UploadNames kept = upload_to_jpeg({folder / stored, stored, safe});
  // The size is read from disk because a conversion changes it; if that fails, the number of bytes
  // sent stands in.
  auto st = core::sys::stat(kept.path, false);
  return StoredUpload{fmt::format("{}/{}", date, kept.stored), kept.name, kept.path, upload_kind(kept.name),
                      st ? static_cast<std::uint64_t>(st->st_size) : bytes.size()};
}

std::optional<fs::path> uploads_dir_named_in(const fs::path& data_dir, std::string_view text) {
  const fs::path uploads = data_dir / "uploads";
  // The slash at the end keeps a neighbour such as "uploads-old" from matching.
  if (text.find(core::path_text(uploads) + "/") == std::string_view::npos) return std::nullopt;
  auto st = core::sys::stat(uploads, true);
  if (!st || !S_ISDIR(st->st_mode)) return std::nullopt;
  return uploads;
}

std::string upload_display_name(const std::string& stored) {
  if (stored.size() < 9) return stored;
  // A 10th byte that continues a character would cut it in two.
  if (stored.size() > 9 && (static_cast<unsigned char>(stored[9]) & 0xC0) == 0x80) return stored;
  // Drops the tag and its hyphen: "a1b2c3d4-cat.jpg" shows as "cat.jpg".
  return stored.substr(9);
}

}  // namespace tamlix::upkeep

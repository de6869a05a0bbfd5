#include "upkeep/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/sys.hpp"
#include "core/text.hpp"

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
  if (at + n > text.size()) return 1;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  return n;
}

// The extension after the last ".", unless that "." is the first character.
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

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
  if (rest.size() < 10 || rest.size() > 100) return std::nullopt;
  if (!std::all_of(rest.begin(), rest.begin() + 8, core::is_hex_digit) || rest[8] != '-') return std::nullopt;
  const std::string_view name = rest.substr(9);
  // One file name: nothing that could climb out of the date's folder.
  if (name.starts_with('.') || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return std::nullopt;
  std::filesystem::path file = data_dir / "uploads" / std::string(date) / std::string(rest);
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file;
}

std::string safe_upload_name(std::string_view sent, std::string_view declared_type) {
  if (const std::size_t cut = sent.find_last_of("/\\"); cut != std::string_view::npos) sent = sent.substr(cut + 1);
  std::string name;
  for (std::size_t i = 0; i < sent.size();) {
    const std::size_t n = sequence_length(sent, i);
    name += n == 1 && kept_char(sent[i]) ? sent[i] : '_';
    i += n;
  }
  const std::size_t first = name.find_first_not_of('.');
  name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > 80) {
    const std::string extension(extension_of(name));
    if (!extension.empty() && extension.size() + 1 < 80)
      name = name.substr(0, 80 - extension.size() - 1) + "." + extension;
    else
      name.resize(80);
  }
  if (name.empty()) name = "attachment";
  if (extension_of(name).empty()) {
    std::string type(core::trim_text(declared_type.substr(0, declared_type.find(';'))));
    type = core::ascii_lower(type);
    for (const auto& [mime, extension] : kTypeExtensions)
      if (mime == type) return name + "." + std::string(extension);
  }
  return name;
}

std::string upload_mime(std::string_view name) {
  const std::string extension = core::ascii_lower(extension_of(name));
  for (const auto& [ext, mime] : kExtensionTypes)
    if (ext == extension) return std::string(mime);
  return "application/octet-stream";
}

std::string line_for(std::string_view name, const std::filesystem::path& path, std::uint64_t size) {
  const std::string extension = core::ascii_lower(extension_of(name));
  std::string_view kind = "file";
  for (std::string_view picture : {"jpg", "jpeg", "png", "gif", "webp", "heic", "heif"})
    if (extension == picture) kind = "picture";
  if (extension == "pdf") kind = "pdf";
  constexpr std::uint64_t kib = 1024, mib = 1024 * 1024;
  const std::string shown = size < mib ? fmt::format("{} KB", std::max<std::uint64_t>(1, (size + kib - 1) / kib))
                                       : fmt::format("{:.1f} MB", static_cast<double>(size) / static_cast<double>(mib));
  return fmt::format("attached {}: {} ({}) at {}", kind, name, shown, path.string());
}

namespace {

std::string today_local() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace

Result<StoredUpload> store_upload(const std::filesystem::path& data_dir, std::string_view sent_name,
                                  std::string_view declared_type, std::string_view bytes) {
  if (bytes.empty()) return fail("that file is empty.");
  const std::string name = safe_upload_name(sent_name, declared_type);
  const std::string hex = TAMLIX_TRY(core::random_hex(4));
  const std::string date = today_local();
  const std::filesystem::path folder = data_dir / "uploads" / date;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path path = folder / (hex + "-" + name);
  // An upload never replaces another.
  auto fd = TAMLIX_TRY(core::sys::open(path, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0600}));
  auto written = core::sys::write_all(fd, bytes, folder);
  auto closed = written ? fd.close(folder) : Result<void>{};
  if (!written || !closed) {
    std::filesystem::remove(path, ec);
    return fail(!written ? written.error() : closed.error());
  }
  return StoredUpload{fmt::format("{}/{}-{}", date, hex, name), name, bytes.size(), path};
}

std::string upload_display_name(const std::string& stored) {
  if (stored.size() < 9) return stored;
  // A 10th byte that continues a character would cut it in two.
  if (stored.size() > 9 && (static_cast<unsigned char>(stored[9]) & 0xC0) == 0x80) return stored;
  return stored.substr(9);
}

}  // namespace tamlix::upkeep

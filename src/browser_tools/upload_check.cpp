/*
 * Decides whether a file named by the assistant may be attached to a website, and describes it if
 * so. check_upload_file first judges the path by its text alone, then looks at the disk for kind,
 * links and size, so a forbidden name is refused without revealing whether the file exists. Each
 * refusal is a sentence giving the reason. The MIME type comes from the file's extension, not from
 * its content.
 */
#include "browser_tools/upload_check.hpp"

#include <sys/stat.h>

#include <array>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"
#include "page_tools/preview_path.hpp"
#include "upkeep/secret_names.hpp"

namespace tamlix::browser_tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNeverSent = "files in that folder are never sent to a website";

struct MimeRow {
  std::string_view ext;
  std::string_view type;
};
// Extensions are matched after lower-casing, so entries must be lower case and without the dot.
constexpr std::array<MimeRow, 33> kMimes = {{
    {"md", "text/plain"}, {"txt", "text/plain"}, {"csv", "text/csv"}, {"json", "application/json"},
    {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
    {"svg", "image/svg+xml"}, {"bmp", "image/bmp"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"},
    {"webp", "image/webp"}, {"heic", "image/heic"}, {"heif", "image/heif"}, {"avif", "image/avif"},
    {"mp4", "video/mp4"}, {"m4v", "video/mp4"}, {"mov", "video/quicktime"}, {"avi", "video/x-msvideo"},
    {"mkv", "video/x-matroska"}, {"webm", "video/webm"}, {"mp3", "audio/mpeg"}, {"m4a", "audio/mp4"},
    {"wav", "audio/wav"}, {"pdf", "application/pdf"}, {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}, {"zip", "application/zip"},
}};

constexpr std::array<std::string_view, 10> kKeyExtensions = {"pem", "key", "p8", "p12", "pfx",
                                                             "keychain", "kdbx", "gpg", "asc", "ovpn"};

}  // namespace

std::string mime_for_extension(std::string_view name) {
  // Only the part after the last dot counts: "a.tar.ZIP" is looked up as "zip", while "notes." and
  // "notes" get the general binary type.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  const std::string ext = core::ascii_lower(name.substr(dot + 1));
  for (const MimeRow& row : kMimes)
    if (row.ext == ext) return std::string(row.type);
  return "application/octet-stream";
}

std::string size_text(std::uint64_t n) {
  if (n < 1024) return fmt::format("{} bytes", n);
  // Kilobytes round up, so 1025 bytes reads "2 KB"; megabytes are cut to one decimal, so 1,572,864
  // bytes reads "1.5 MB".
  if (n < 1'048'576) return fmt::format("{} KB", (n + 1023) / 1024);
  return fmt::format("{}.{} MB", n / 1'048'576, n % 1'048'576 * 10 / 1'048'576);
}

Result<UploadFile> check_upload_file(std::string_view given, const fs::path& home, const fs::path& data_folder) {
  const std::string_view text = core::trim_text(given);
  fs::path path;
  if (text.size() > 6 && text.starts_with("file://")) {
    auto url = core::parse_web_url(text);
    auto local = url ? core::file_url_path(*url) : std::nullopt;
    if (!local) return fail("that file:// address is not a file");
    path = *local;
  } else if (text.starts_with("~/")) {
    path = home / std::string(text.substr(2));
  } else if (text.starts_with('/')) {
    path = fs::path(std::string(text));
  } else {
    return fail("name the file by its full path (/… or ~/…)");
  }
  const fs::path uploads = data_folder / "uploads";
  fs::path base;
  // The uploads folder is tried first because the data folder may itself lie below home, where the
  // folder rules further down could refuse it.
  if (!data_folder.empty() && core::path_below(path, uploads)) base = uploads;
  else if (!home.empty() && core::path_below(path, home)) base = home;
  else if (core::has_parent_step(path)) return fail("that path climbs out of where it points");
  else return fail("that file is outside his home folder");
  const std::vector<std::string> all = core::path_components(path);
  // Only components below the base are judged, so a dot folder in the base's own path does not
  // block the files under it.
  const std::size_t skip = core::path_components(base).size();
  if (all.size() <= skip) return fail("that is a folder, not a file");
  const bool below_home = base == home;
  for (std::size_t i = skip; i < all.size(); ++i) {
    const std::string& part = all[i];
    if (part == ".." || part == ".") return fail("that path climbs out of where it points");
    const std::string lower = core::lower_text(core::lossy_utf8(part));
    const bool last = i + 1 == all.size();
    // Applies to folders and to the file itself, below either base.
    if (lower.starts_with('.')) return fail(std::string(kNeverSent));
    // These folder names are refused at any depth below home, in any letter case; a file with such
    // a name is not caught here.
    if (!last && below_home && core::one_of(lower, {"library", "node_modules", "secrets", "memory"}))
      return fail(std::string(kNeverSent));
    if (last) {
      const std::size_t dot = lower.rfind('.');
      const std::string ext = dot == std::string::npos ? std::string() : lower.substr(dot + 1);
      if (upkeep::secret_file_names(lower) ||
          (dot != std::string::npos && std::find(kKeyExtensions.begin(), kKeyExtensions.end(), ext) != kKeyExtensions.end()) ||
          page_tools::is_private_name(lower))
        return fail("that file's name says it holds something private; it is never sent to a website");
    }
  }
  auto st = core::sys::stat(path, false);
  if (!st) return fail(fmt::format("{} isn't there", core::path_text(path)));
  // Turns away folders, pipes, sockets and devices.
  if (!S_ISREG(st->st_mode)) return fail("that is not a plain file");
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return fail(ec.message());
  const fs::path real_base = fs::canonical(base, ec);
  if (ec) return fail(ec.message());
  fs::path joined = real_base;
  fs::path rest;
  for (std::size_t i = skip; i < all.size(); ++i) {
    joined /= all[i];
    rest /= all[i];
  }
  // The resolved base plus the typed remainder must equal the resolved file, so a link is accepted
  // in the base's own path but not below it. If home is a link to /data/u, ~/a.txt resolves to
  // /data/u/a.txt on both sides and passes; if ~/pics links to /srv/pics, the two differ.
  if (!core::same_path(joined, real)) return fail("that path goes through a link");
  const auto size = static_cast<std::uint64_t>(st->st_size);
  if (size > kUploadLimit)
    return fail(fmt::format("that file is {}; at most {} can be attached at once", size_text(size), size_text(kUploadLimit)));
  // Modification time in milliseconds: 5 s and 250,000,000 ns give 5250. Times before 1970 are
  // negative and are raised to 0 below, as the unsigned conversion would make them huge.
  const std::int64_t ms = static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1000 + st->st_mtim.tv_nsec / 1'000'000;
  return UploadFile{real, core::file_name_text(real), mime_for_extension(core::file_name_text(real)), size,
                    static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)), core::FileBelow{real_base, rest}};
}

}  // namespace tamlix::browser_tools

#include "phone/wallpaper.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/window_port.hpp"

namespace tamlix::phone {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "wallpaper-";
constexpr std::string_view kSuffix = ".jpg";
// A phone screen's long side, at most; smaller pictures keep their size.
constexpr int kLongestSide = 2048;
constexpr int kQuality = 85;

core::PictureSize fitted(core::PictureSize size) {
  const int longest = std::max(size.width, size.height);
  if (longest <= kLongestSide || longest <= 0) return size;
  const double scale = static_cast<double>(kLongestSide) / longest;
  return core::PictureSize{std::max(1, static_cast<int>(size.width * scale + 0.5)),
                           std::max(1, static_cast<int>(size.height * scale + 0.5))};
}

// The digits name the picture as it is now: its path, size and time of change.
std::optional<std::string> picture_digits(const fs::path& picture) {
  const auto st = core::sys::stat(picture, true);
  if (!st) return std::nullopt;
  return core::sha256_hex(fmt::format("{}\n{}\n{}.{}", picture.string(), st->st_size, st->st_mtim.tv_sec,
                                      st->st_mtim.tv_nsec))
      .substr(0, 16);
}

// The converted file for these digits, made when missing; older ones go.
std::optional<WallpaperFile> converted(const fs::path& data_dir, const fs::path& picture, const std::string& digits) {
  const fs::path folder = wallpaper_jpeg(data_dir);
  std::optional<WallpaperFile> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto file = wallpaper_entry(*it);
    if (!file) continue;
    if (file->digits == digits) found = std::move(file);
    else fs::remove(it->path(), ec), ec.clear();
  }
  if (found) return found;
  auto bytes = core::read_text_or_error(picture);
  if (!bytes || bytes->size() > kMostWallpaperBytes) return std::nullopt;
  const auto size = core::measure_picture(*bytes);
  if (!size) return std::nullopt;
  const auto jpeg = core::picture_to_jpeg(*bytes, fitted(*size), kQuality);
  if (!jpeg || jpeg->empty()) return std::nullopt;
  fs::create_directories(folder, ec);
  const fs::path file = folder / fmt::format("{}{}{}", kPrefix, digits, kSuffix);
  if (auto written = core::write_file_atomic(file, *jpeg); !written) {
    core::debug_linef("phone: the wallpaper was not kept: {}", written.error());
    return std::nullopt;
  }
  return wallpaper_entry(fs::directory_entry(file, ec));
}

}  // namespace

std::optional<WallpaperFile> wallpaper_entry(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  if (name.size() < kPrefix.size() + 1 + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
    return std::nullopt;
  const std::string digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      }))
    return std::nullopt;
  const auto st = core::sys::stat(entry.path(), false);
  if (!st || !S_ISREG(st->st_mode) || st->st_size < 1 || static_cast<std::uint64_t>(st->st_size) > kMostWallpaperBytes)
    return std::nullopt;
  return WallpaperFile{entry.path(), static_cast<std::int64_t>(st->st_mtim.tv_sec), digits};
}

fs::path wallpaper_jpeg(const fs::path& data_dir) { return data_dir / "wallpaper"; }

void handle_api_wallpaper(PhoneReply& reply, const PhoneContext& context) {
  const auto picture = core::desktop_picture(std::chrono::seconds(2));
  const auto digits = picture ? picture_digits(*picture) : std::nullopt;
  if (!digits) return error_reply(reply, 404, "this computer's desktop names no picture.");
  const auto file = converted(context.config_dir, *picture, *digits);
  auto bytes = file ? core::read_text_or_error(file->path) : core::Result<std::string>(core::fail("not converted"));
  if (!bytes) return error_reply(reply, 404, "the desktop picture could not be read as a picture.");
  reply.status = 200;
  reply.content_type = "image/jpeg";
  reply.body = std::move(*bytes);
  reply.headers.emplace_back("Cache-Control", "no-store");
}

}  // namespace tamlix::phone

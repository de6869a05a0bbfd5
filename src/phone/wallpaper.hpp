#pragma once
// The desktop picture as the phone shows it behind its pages: converted once
// to a JPEG kept in the data folder, and served from there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "phone/link.hpp"

namespace tamlix::phone {

// A file of the wallpaper folder: "wallpaper-", hexadecimal digits, ".jpg".
struct WallpaperFile {
  std::filesystem::path path;
  std::int64_t modified = 0;  // Unix seconds
  std::string digits;         // as the name writes them
};
inline constexpr std::uint64_t kMostWallpaperBytes = 64ull * 1024 * 1024;

// The entry when its name is a wallpaper file's and it is a regular file of
// 1 byte to 64 MiB whose time reads; none otherwise, never an error.
std::optional<WallpaperFile> wallpaper_entry(const std::filesystem::directory_entry& entry);

// The folder of the converted desktop picture.
std::filesystem::path wallpaper_jpeg(const std::filesystem::path& data_dir);

// GET api/wallpaper: the desktop picture as a JPEG, 404 when the desktop names
// none or it is no picture.
void handle_api_wallpaper(PhoneReply& reply, const PhoneContext& context);

}  // namespace tamlix::phone

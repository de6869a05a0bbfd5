#pragma once
// Small readers of records other features keep, in the forms the phone's
// handlers read them: the timer kind word and the wallpaper files kept for
// the phone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "browser/browser_pins.hpp"
#include "core/json.hpp"
#include "core/state_words.hpp"
#include "core/result.hpp"

namespace tamlix::phone {

// One pin of the browser's list shared with the phone: an object (a missing
// title empty, flags false, `at` 0; `url` required; a repeated key refused) or
// the array of its five values in key order.
Result<browser::Pin> read_pin(const core::json::Json& value);

// "timer" or "reminder"; any other word is the reader's sentence naming it.
Result<core::TimerKind> timer_kind_word(std::string_view word);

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

}  // namespace tamlix::phone

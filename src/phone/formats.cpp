/*
 * Reads pins, timer words and wallpaper files into typed values, leaving the JSON forms to the
 * shared readers.
 */
#include "phone/formats.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/json.hpp"
#include "core/sys.hpp"
#include "timers/timer_store.hpp"

namespace tamlix::phone {

Result<browser::Pin> read_pin(const core::json::Json& value) { return core::json::read_value<browser::Pin>(value); }

Result<core::TimerKind> timer_kind_word(std::string_view word) {
  // The bare word is wrapped as a JSON string, with quotes escaped by dump, so the shared reader
  // for the type can judge it.
  return core::json::read_text<core::TimerKind>(core::json::Json(std::string(word)).dump());
}

std::optional<WallpaperFile> wallpaper_entry(const std::filesystem::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  constexpr std::string_view prefix = "wallpaper-";
  constexpr std::string_view suffix = ".jpg";
  // The shortest name has 10 + 1 + 4 = 15 characters; this keeps the length below from wrapping
  // and leaves at least one digit to check.
  if (name.size() < prefix.size() + 1 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      }))
    return std::nullopt;
  const auto st = core::sys::stat(entry.path(), false);
  // Sizes below 1 are ruled out first, so the cast to unsigned never sees a negative number.
  if (!st || !S_ISREG(st->st_mode) || st->st_size < 1 || static_cast<std::uint64_t>(st->st_size) > kMostWallpaperBytes)
    return std::nullopt;
  return WallpaperFile{entry.path(), static_cast<std::int64_t>(st->st_mtim.tv_sec), digits};
}

}  // namespace tamlix::phone

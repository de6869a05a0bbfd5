#pragma once
// What fills a result's tile in the main window: its kind, size, a picture
// as a data: URL, a page's own title, a small still of a video (taken here by
// ffmpeg, so no page ever holds a video player for a tile), or a video's
// bytes for a page that takes its frame itself.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::core {
struct Call;
}

namespace tamlix::runs {

inline constexpr std::uint64_t PICTURE_PREVIEW_MAX_BYTES = 8u * 1024 * 1024;
inline constexpr std::size_t PAGE_HEAD_BYTES = 256u * 1024;
inline constexpr std::size_t TITLE_MAX_CHARS = 140;
inline constexpr std::uint64_t VIDEO_BYTES_MAX = 48u * 1024 * 1024;
inline constexpr int STILL_MAX_PX = 128;

// "page", "picture", "video" or "pdf" by the path's extension (ASCII case
// ignored); none for anything else.
std::optional<std::string> preview_kind(std::string_view path);

// The text of the first element between `open` ("<title") and `close`
// ("</title"), searched in `lower` (the text ASCII-lowercased) and taken from
// `text`: tags dropped, five entities replaced, white space collapsed, at
// most 140 characters; none when the tags are missing or nothing is left.
std::optional<std::string> tag_text(std::string_view text, std::string_view lower, std::string_view open,
                                    std::string_view close);

// A page's title: its title element, else its first h1 element.
std::optional<std::string> page_title(std::string_view text);

struct ResultPreview {
  std::string kind;
  std::optional<std::string> data_url;
  std::optional<std::string> title;
  std::uint64_t bytes = 0;
};
TAMLIX_RECORD(ResultPreview, (kind, req), (data_url, opt), (title, opt), (bytes, req));

// One result a task view lists.
struct PreviewEntry {
  std::string path;
  std::string kind;
  std::string name;
};
TAMLIX_RECORD(PreviewEntry, (path, req), (kind, req), (name, req));

// The folders a preview may come from: the owner's home folder and HQ.
struct PreviewPlaces {
  std::filesystem::path home;
  std::filesystem::path hq;
};

Result<ResultPreview> result_preview_in(const PreviewPlaces& places, std::string_view path);
// "data:image/jpeg;base64,..." of a still at most 128 pixels on its longer
// side, taken at half the video's length when it is under 2 s, else at 1 s.
Result<std::string> result_preview_still_in(const PreviewPlaces& places, std::string_view path);
// The video's whole bytes (at most 48 MiB).
Result<std::string> result_preview_bytes_in(const PreviewPlaces& places, std::string_view path);

// The moment of a video's still, in seconds, for its length in seconds.
double still_time(double duration_secs);

struct PreviewArgs {
  std::string path;
};
TAMLIX_ARGS(PreviewArgs, (path, req));

// The commands, with the home folder and the saved HQ folder.
Result<ResultPreview> result_preview(const PreviewArgs& args);
Result<std::string> result_preview_still(const PreviewArgs& args);
// Answers the call with the bytes themselves; its value is only the error.
Result<void> result_preview_bytes(const PreviewArgs& args, const core::Call& call);

}  // namespace tamlix::runs

#pragma once
// The store page's media as an app's manifest lists them: here, the shape of
// one screenshot entry, which every package's manifest check asks.
#include <cstddef>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::store {

// One item of "screenshots" at its position from 0: the image path it names,
// or the sentence that says how to write it.
Result<std::string> check_screenshot_paths(const core::json::Json& entry, std::size_t index);

}  // namespace tamlix::store

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tamlix::store {

// What the store needs to know of an MP4 without decoding it.
struct Mp4Info {
  std::string codec;  // the first video sample entry's type, e.g. "avc1"
  double seconds = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool faststart = false;  // the movie box comes before the media data
};

// The facts of the file, or a sentence written to follow its name ("is not an MP4 file").
Result<Mp4Info> check_mp4(const std::filesystem::path& path);
Result<Mp4Info> read_moov(std::string_view bytes, bool faststart);

struct ChildBox {
  std::size_t start = 0;  // where its content begins
  std::size_t end = 0;
  std::string type;
};
std::optional<std::vector<ChildBox>> list_child_boxes(std::string_view bytes, std::size_t start, std::size_t end);
std::optional<ChildBox> find_child_box(std::string_view bytes, const std::optional<ChildBox>& box,
                                       std::string_view type);

}  // namespace tamlix::store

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

namespace tamlix::store {

// manifest.json of an app folder: its text as read and the object.
struct FolderManifest {
  std::string text;
  core::json::Json manifest;
};
Result<FolderManifest> load_folder_manifest(const std::filesystem::path& folder);

// "store/" and names of letters, digits, ".", "_" and "-" (none starting
// with "."), at most 255 bytes.
bool is_store_path(std::string_view path);
// The regular file the path names inside the folder, reached through no link.
std::optional<std::filesystem::path> resolve_store_file(const std::filesystem::path& folder, std::string_view path);

struct MediaFindings {
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};
// What the App Store would refuse in the app's store-page media, and what it
// would warn of.
MediaFindings check_store_media(const std::filesystem::path& folder, const core::json::Json& manifest);

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes);

}  // namespace tamlix::store

#include <functional>

namespace tamlix::store {

// The store page as the Submit sheet shows it: {videos, screenshots,
// editable, folder, problems, warnings, max_videos, max_screenshots}.
Result<core::json::Json> read_store_media(const std::filesystem::path& folder, const std::filesystem::path& home,
                                          bool editable);
// The file a reference ("v1", "v1p" for its poster, "s2") names.
Result<std::filesystem::path> store_media_file(const std::filesystem::path& folder, std::string_view reference);

// The problems the App Store would raise for the app as its folder now is.
using AppCheck = std::function<std::vector<std::string>(const std::filesystem::path& folder)>;

struct MediaChange {
  std::string text;  // manifest.json as read
  core::json::Json manifest;
  std::vector<std::filesystem::path> added_files;
  std::vector<std::filesystem::path> made_folders;
  std::filesystem::path folder;
  std::vector<std::string> known_problems;
};

Result<MediaChange> open_media_change(const std::filesystem::path& folder, const AppCheck& check);
// Keeps the change only when it adds no problem the app lacked; otherwise
// puts everything back and says what it would have added.
Result<void> commit_media_change(MediaChange& change, const std::vector<std::string>& delete_paths,
                                 const AppCheck& check);
void undo_media_files(const MediaChange& change);

struct MediaPlace {
  std::string list;  // "videos" or "screenshots"
  std::size_t index = 0;
};
std::optional<MediaPlace> find_store_media(const core::json::Json& manifest, std::string_view name);

// Copies the chosen file under store/<kind>/ with a cleaned name: its store path.
Result<std::string> copy_into_store(MediaChange& change, const std::filesystem::path& source, std::string_view kind);
Result<core::json::Json> build_media_entry(MediaChange& change, bool video, const std::filesystem::path& file,
                                           const std::optional<std::filesystem::path>& poster);
bool same_file_content(const std::filesystem::path& a, const std::filesystem::path& b);

Result<void> remove_store_media(const std::filesystem::path& folder, std::string_view name, const AppCheck& check);
Result<void> move_store_media(const std::filesystem::path& folder, std::string_view name, std::uint64_t place,
                              const AppCheck& check);

}  // namespace tamlix::store

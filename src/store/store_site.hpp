#pragma once
// The store's own web site as the App Store page shows it over zorvstore:
// the current store source, its files from a folder on this computer or
// through the store cache of a web store, byte ranges answered from disk, and
// the small script that passes two key gestures up to the main window.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "store/store_download.hpp"
#include "store/store_source.hpp"

namespace tamlix::store {

// The file inside the folder, taken one piece at a time: none when a piece
// is missing or a link, or the last is not a regular file.
std::optional<std::filesystem::path> find_folder_store_file(const std::filesystem::path& folder, std::string_view path);

// A file of a store: from its folder, or from the web through the store
// cache (with `refresh`, the store's current file).
StoreFileResult fetch_store_file(const std::filesystem::path& data_dir, const StoreSource& source, std::string_view path,
                                 bool refresh);

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
};
struct Unsatisfiable {};
struct IgnoreRange {};
using RangeAnswer = std::variant<ByteRange, Unsatisfiable, IgnoreRange>;
RangeAnswer parse_byte_range(std::string_view value, std::uint64_t size);

// An answer of the store scheme before the window sends it.
struct StoreResponse {
  std::uint16_t status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
};

// The keys script every framed store page loads.
inline constexpr std::string_view kStoreKeysPath = "/__tamlix/keys.js";

// The whole file of the current store source, HTML pages with the keys tag.
StoreResponse serve_store_page(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                    std::string_view path);

// One request of the scheme: its path (without the query) and Range header.
StoreResponse serve_store_request(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                  std::string_view path, const std::optional<std::string>& range);

}  // namespace tamlix::store

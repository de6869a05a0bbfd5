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

#include "store/store_source.hpp"

namespace tamlix::store {

// The file a decoded path names ("index.html" for none); none for an empty
// or dot-led segment, a backslash or a control character.
std::optional<std::string> store_relative_path(std::string_view decoded);
// The file inside the folder, taken one component at a time; none through a link or when it is not there.
std::optional<std::filesystem::path> store_cache_path(const std::filesystem::path& base, std::string_view relative);
// Each segment percent-encoded, joined by "/".
std::string store_path(std::string_view relative);
// How old a cached copy may be, in seconds; none for packages, which never go stale.
std::optional<std::int64_t> store_file_max_age(std::string_view relative);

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

// A file of a store, from its folder or through the store cache (with
// `fresh`, fetched again); else the status and sentence of the refusal.
struct StoreRefusal {
  std::uint16_t status = 500;
  std::string sentence;
};
std::expected<std::string, StoreRefusal> serve_store_cache_file(const std::filesystem::path& data_dir,
                                                                const StoreSource& source, std::string_view relative,
                                                                bool fresh);

// The keys script every framed store page loads.
inline constexpr std::string_view kStoreKeysPath = "/__tamlix/keys.js";
std::string_view store_keys_script();

// The whole file of the current store source.
StoreResponse serve_store_site_file(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                    std::string_view path);

// One request of the scheme: its path (without the query) and Range header.
StoreResponse serve_store_request(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                  std::string_view path, const std::optional<std::string>& range);

}  // namespace tamlix::store

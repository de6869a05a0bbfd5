#pragma once
// Downloads from a store at a web address, through /usr/bin/curl into the
// store cache: store files (lists, listings, pictures) and packages, with the
// work-build header for company stores and the store's refusals as sentences.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/store_source.hpp"

namespace tamlix::store {

// Why a store file could not be had: 401, 403 or 404 when the store said so,
// 502 when no answer came.
struct StoreRefusal {
  std::uint16_t status = 502;
  std::string sentence;
};
using StoreFileResult = std::expected<std::string, StoreRefusal>;

// The largest file taken from a store (2 GiB).
inline constexpr std::uint64_t kLargestStoreFile = 2'147'483'648ull;

// A relative path inside a store: slashes trimmed ("index.html" for none), no
// empty or dot-led piece, no backslash, no control character.
std::optional<std::string> clean_store_path(std::string_view path);
// How old a cached copy may be, in seconds; none for packages, which never change under their name.
std::optional<std::int64_t> store_file_max_age(std::string_view path);
// Each piece percent-encoded, joined by "/".
std::string store_path(std::string_view path);
// Every byte but A-Z, a-z, 0-9, "-", ".", "_", "~" percent-encoded, slashes included.
std::string url_slug_encode(std::string_view text);

// The store's folder in the store cache, and a file's place in it.
std::filesystem::path store_cache_folder(const std::filesystem::path& data_dir, const StoreSource& source);
std::filesystem::path store_cache_file(const std::filesystem::path& data_dir, const StoreSource& source,
                                       std::string_view path);
// Whether a cached copy is there and young enough to use as it is.
bool cache_is_fresh(const std::filesystem::path& file, std::string_view path);

// The work-build token for a company store's request; none for the App Store.
std::expected<std::optional<std::string>, StoreRefusal> work_build_header(const StoreSource& source,
                                                                          std::string_view method, std::string_view url);
// The value of the first header line of that name (any case), or none.
std::optional<std::string> header_value(std::string_view headers, std::string_view name);
// The sentence for a 401 or 403, from the answer's headers.
StoreRefusal refused_reason(std::uint16_t status, std::string_view headers, std::string_view store_name,
                            std::int64_t now_secs);
// The status table shared by both downloads; none for 200.
std::optional<StoreRefusal> status_failure(std::uint16_t status, std::string_view url, std::string_view headers,
                                           std::string_view store_name);

// A store file of a web store, from the cache while it is fresh (unless
// `refresh`), else fetched; a stale copy serves when the store can't be reached.
StoreFileResult download_store_file(const std::filesystem::path& data_dir, const StoreSource& source,
                                    std::string_view path, bool refresh);

// An empty POST of a short command to a path under a company store's
// address: the answer's body, or its status and sentence (401: the store's
// session ended).
StoreFileResult post_to_store(const std::filesystem::path& data_dir, std::string_view path, const StoreSource& source,
                              std::string_view address);

// What one curl transfer into a file gave.
struct Transfer {
  std::uint16_t status = 0;
  bool whole = false;  // curl finished the transfer without an error
  std::string headers;  // the answer's headers, when they were dumped
  std::string error;    // curl's own words when it failed
};
enum class TransferKind { store_file, package };
// GET `url` into `target` (the file appears only by a rename, once whole and
// answered 200), with the work-build token when there is one.
std::expected<Transfer, StoreRefusal> fetch_to_file(const std::filesystem::path& data_dir, std::string_view url,
                                                    const std::optional<std::string>& token,
                                                    const std::filesystem::path& target, TransferKind kind);

}  // namespace tamlix::store

#pragma once
// Pictures of the web that an app's pages and cards show: a page may load
// images only from its own origin, so it asks `__tamlix/image?u=` (a picture)
// or `?page=` (the picture a web page names as its own); the core fetches it
// once, shrinks it and answers it from the app's cache afterwards.
#include <filesystem>
#include <string>
#include <string_view>

#include "app_runtime/scheme.hpp"

namespace tamlix::app_runtime {

// The first 32 of a hex digest's characters: a cache file's name.
std::string digest_prefix32(std::string_view hex_digest);

// A picture for an installed app, within its network permission.
AppResponse fetch_card_picture(const std::filesystem::path& data_dir, const std::string& id, std::string_view address,
                               bool is_page);

// A picture for the built-in shop's cards: only one a chat card asked for,
// from a public https address, kept in the data folder's "card-pictures".
AppResponse serve_card_picture(const std::filesystem::path& data_dir, std::string_view address, bool is_page);

// The answer to a `__tamlix/image` request's query.
AppResponse card_picture_request(const std::filesystem::path& data_dir, const std::string& id, std::string_view query);

}  // namespace tamlix::app_runtime

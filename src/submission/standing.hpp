#pragma once
// The owner's standing yes for an app's updates: apps/submit-standing.json,
// {"apps": {id: {store, account, at}}}, and whether a send goes without a
// card because of it.
#include <filesystem>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "submission/send.hpp"

namespace tamlix::submission {


// The `apps` object; empty when the file is missing or does not read.
core::json::Json read_standing(const std::filesystem::path& data_dir);

// The store word a route is written with: "app-store", "internal", or a
// company store's organisation; empty when it has none.
std::string route_word(const core::json::Json& route);

// Gives (with its store word and developer account) or takes back the
// standing yes of one app.
Result<void> set_standing(const std::filesystem::path& data_dir, std::string_view id, std::string_view store,
                          std::string_view account, bool on);

// The sheet's switch: the standing yes of the app held under `token`.
Result<bool> set_standing_for_check(const std::filesystem::path& data_dir, std::string_view token, bool on);

// Two routes ({kind, store, org}) that name the same store; an org on one
// side only is a different store.
bool same_route(const core::json::Json& a, const core::json::Json& b);

// Whether a standing yes could cover this send of the prepared update at all:
// an update without problems, carrying the last send's answers unchanged, to
// the store it went to then.
bool standing_could_cover(const core::json::Json& prepared, const Listing& listing);

// Whether this send goes without a card: signed in, sent from here before,
// and his standing yes names this store and this account.
bool quiet_update(const std::filesystem::path& data_dir, const core::json::Json& prepared, const Listing& listing);

}  // namespace tamlix::submission

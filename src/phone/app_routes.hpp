#pragma once
// The phone's Store tab on the link: the list of apps (api/apps) and the
// pages of an app served under its view address ("/w/<view id>/").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "phone/link.hpp"

namespace tamlix::phone {

// GET api/apps: the query's theme (default "dark"), lat and lon.
void apps_page_for_phone(PhoneReply& reply, const PhoneContext& context, std::string_view query);
// POST api/apps: {"op": "open", "id"} or {"op": "list"}.
void handle_api_apps(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);
// A request under "/w/": the app's file, or false when the path is no view address.
bool serve_app_view(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

// A request under "/s/": the chosen store's pages for the phone's store frame,
// admitted by the store grant of the link token, and the POST of "review" that
// hands the App Store a review of an app; false when the path is not there.
bool serve_store_frame(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);
// A request under "/i/": relayed to the developer service on this computer
// under the same grant; false when the path is not there.
bool serve_store_intake(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

// Where a file of a store on the web lies: the site's https address and the
// path, each segment percent-encoded; none for a path that would leave the site.
std::optional<std::string> web_store_address(std::string_view site, std::string_view path);

inline constexpr std::uint64_t kMostStoreFileBytes = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kStoreFetchSecs = 20;

}  // namespace tamlix::phone

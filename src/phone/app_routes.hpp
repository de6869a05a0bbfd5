#pragma once
// The phone's Store tab on the link: the list of apps (api/apps) and the
// pages of an app served under its view address ("/w/<view id>/").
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
// admitted by the store grant of the link token; false when the path is not there.
bool serve_store_frame(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

}  // namespace tamlix::phone

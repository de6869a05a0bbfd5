#pragma once
// The page-load handler every drawer tab's view gets: the tab's load state in
// the drawer, the two moves a page that has shown may still need (plain http
// upgraded to https, a protected site moved into a protected tab), the page's
// health check, the repair of a sign-in Google refused, and the keeper's look
// at the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser/tab_views.hpp"
#include "core/web_url.hpp"

namespace tamlix::keeper {

void tab_page_load(std::uint32_t tab, browser::LoadPhase phase, std::string_view address);

// Google's sign-in page to open after it refused a sign-in at this address
// ("/accounts/SetOSID" on a Google host over https); none for any other page.
std::optional<std::string> google_refusal_sign_in(const core::WebUrl& url);

// Forgets the last refusal acted upon (tests).
void reset_google_refusal_time();

}  // namespace tamlix::keeper

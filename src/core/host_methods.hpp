#pragma once
// How the phone link reports a card check, and what an installed app answers
// when the agent's browser tools point at it instead of a tab.
#include <cstdint>
#include <string>
#include <string_view>

namespace tamlix::core {

// The phone's card check: "dovrin://card-check"; a failed emit is dropped.
void host_card_check(const std::string& key, std::uint64_t card, std::uint64_t check, bool done);

// An installed app standing in for a drawer tab: the refusals of what only a
// tab can do, and the address and label it answers with.
inline constexpr std::string_view INSTALLED_APP_OPEN_REFUSED = "use installed_app open";
inline constexpr std::string_view INSTALLED_APP_NAVIGATE_REFUSED = "use installed_app reopen";
inline constexpr std::string_view INSTALLED_APP_NOT_A_TAB = "installed apps are not browser tabs";

// "zorvapp://{app id}/"; the label is the app's id itself.
std::string installed_app_address(std::string_view app_id);

}  // namespace tamlix::core

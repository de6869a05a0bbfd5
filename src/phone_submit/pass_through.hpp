#pragma once
// What pages on the phone may pass through the link into this computer's own
// services: an installed app's calls to the local intake service, and the
// commands of the phone's Submit sheet. Everything else is refused.
#include <string_view>

namespace tamlix::phone_submit {

// The method and the path after "intake/v1/", compared exactly.
bool intake_call_allowed(std::string_view method, std::string_view path);

// The Submit sheet's commands that change nothing (a test runs them as
// any request does), by exact name.
bool submit_sheet_command_allowed(std::string_view command);

}  // namespace tamlix::phone_submit

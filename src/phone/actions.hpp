#pragma once
// The phone's Overview (GET api/overview), its changes to the Action Items
// (POST api/action) and the Shortcut's message that waits for her reply
// (POST api/shortcut).
#include <cstdint>

#include "phone/link.hpp"

namespace tamlix::phone {

void handle_api_overview(PhoneReply& reply, const PhoneContext& context, std::string_view query, std::int64_t now);

// {"op": "add", "text", "project"?, "due"?} | {"op": "set", "id", "checked"} |
// {"op": "edit", "id", "text"} | {"op": "due", "id", "due"?} |
// {"op": "dismiss", "id", "why"?} | {"op": "clear", "ids"?}
void handle_api_action(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

// {"prompt", "json"?}: her reply within 50 s, as plain text unless JSON was asked for.
void handle_api_shortcut(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

inline constexpr std::string_view kShortcutLaterSentence =
    "She's still on it. Her answer will be in the Tamlix app on your phone.";
inline constexpr std::string_view kShortcutHeldSentence =
    "She's busy with something else. Your message waits for her, and her answer will be in the Tamlix app.";
inline constexpr std::string_view kShortcutStoppedSentence = "Stopped.";

}  // namespace tamlix::phone

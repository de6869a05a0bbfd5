#pragma once
// The phone's Stop of a ringing timer (POST api/timer-stop) and the name the
// phone shows a team under.
#include <string>
#include <string_view>

#include "phone/link.hpp"

namespace tamlix::phone {

// Stops what rings on this computer (only the timer `id` names, when the body
// gives one), recorded with the source "phone" or "iphone banner".
void handle_api_timer_stop(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

// POST api/timer-alarms {"apns": token, "ids": [...]}: the timers a registered
// iPhone rings by its own alarms, whose timer pushes then leave it out.
void handle_api_timer_alarms(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

}  // namespace tamlix::phone

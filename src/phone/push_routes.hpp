#pragma once
// What the phone registers with this computer so that it can be reached
// when the owner is away from it: a Web Push subscription or an iPhone
// (api/push, with the key the page subscribes with), the replies he read on
// the phone (api/read), and a Live Activity that follows a turn (api/island).
// The uses of the link itself are noted here too.
#include <cstdint>
#include <filesystem>

#include "phone/link.hpp"

namespace tamlix::phone {

// GET api/push: {"key": the VAPID public key, "phones": subscriptions},
// making the key first when phone.json has none.
void push_key_page(PhoneReply& reply, const PhoneContext& context);

// POST api/push: the iPhone app's registration ({"apns", env, team, topic})
// or the phone page's push subscription ({endpoint, keys, hello}).
void register_push(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

// POST api/read {id}: moves the read mark to that line of hers for the
// phone and tells the windows; {"mark", "moved"}.
void handle_api_read(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

// POST api/island {token, env, turn_id, frame}: follows the turn on the
// iPhone's Live Activity until her answer has been shown.
void handle_api_island(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

// A request under the link's token: unless it is a test or came from this
// computer, the phone was just used (the reply push waits less) and the link
// was seen (the Settings panel shows when; phone.json keeps it, written at
// most once a minute).
void note_phone_use(const PhoneRequest& request, const PhoneContext& context, std::int64_t now);

}  // namespace tamlix::phone

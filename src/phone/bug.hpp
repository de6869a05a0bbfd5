#pragma once
// A bug report from the phone (POST api/bug): the contact it will carry, the
// report built and kept for review, and the send of exactly what was reviewed.
#include "phone/link.hpp"

namespace tamlix::phone {

void handle_api_bug(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

}  // namespace tamlix::phone

#pragma once
// The password keeper from the phone (POST api/tessmoor): enrol the phone,
// fill one login on one page, or forget the phone; each one run of the
// keeper's tool in its phone mode.
#include <string_view>

#include "phone/link.hpp"

namespace tamlix::phone {

void handle_api_tessmoor(PhoneReply& reply, std::string_view body, const PhoneHost& host);

// The phone's name for the keeper's list: control characters out, 60 characters at most, "phone" for none.
std::string tessmoor_phone_name(std::string_view name);

}  // namespace tamlix::phone

#pragma once
// Chat cards on the phone: a tick on a card's checklist (POST api/card-check)
// and the pictures of installed apps' cards (GET api/card-image).
#include <string_view>

#include "phone/link.hpp"

namespace tamlix::phone {

void handle_api_card_check(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

void serve_card_image(PhoneReply& reply, const std::filesystem::path& data_dir, std::string_view query);

}  // namespace tamlix::phone

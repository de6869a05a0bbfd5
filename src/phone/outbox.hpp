#pragma once
// The files she left in the phone's outbox (GET api/outbox-file) and the
// owner's Done on an outbox card (POST api/outbox-done).
#include <filesystem>
#include <string_view>

#include "phone/link.hpp"

namespace tamlix::phone {

// The item's file as a download; every problem is the same 404.
void serve_outbox_file(PhoneReply& reply, const std::filesystem::path& data_dir, std::string_view query);

// Takes the item named by the body's `id` off the outbox: {ok} (and `test` for a test).
void handle_api_outbox_done(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

}  // namespace tamlix::phone

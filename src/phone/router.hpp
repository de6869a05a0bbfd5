#pragma once
// The phone link's router: the phone's web app and API under the link's
// secret path "/p/<token>/", the other addresses from the server's root.
#include <string>
#include <string_view>

#include "phone/link.hpp"

namespace tamlix::phone {

// Chooses the handler by method and path and fills every field of the reply.
void route_phone_request(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context);

// The path below "/p/<token>/" (query kept) when the request's path carries
// the context's token; none otherwise. The token is compared in constant time.
std::optional<std::string> path_under_token(std::string_view target, std::string_view token);

// The 16 hexadecimal digits the phone tells this computer's link apart by:
// the first 8 bytes of SHA-256 over "tamlix-workspace:" and the token.
std::string workspace_id(std::string_view token);

}  // namespace tamlix::phone

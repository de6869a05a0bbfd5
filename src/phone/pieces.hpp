#pragma once
// Small pieces the phone's API shares.
#include <string>
#include <string_view>

namespace tamlix::phone {

// Where the phone fetches a chat card's picture of an installed app, relative
// to the link's prefix: "api/card-image?app={}&page={}" for a picture of one
// of the app's pages, "&u={}" for a picture address; the value percent-encoded.
std::string card_image_url(std::string_view app, std::string_view value, bool page);

}  // namespace tamlix::phone

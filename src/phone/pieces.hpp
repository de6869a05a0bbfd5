#pragma once
// Small pieces the phone's API shares.
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::phone {

// Where the phone fetches a chat card's picture of an installed app, relative
// to the link's prefix: "api/card-image?app={}&page={}" for a picture of one
// of the app's pages, "&u={}" for a picture address; the value percent-encoded.
std::string card_image_url(std::string_view app, std::string_view value, bool page);

// The value of the query's first "&"-separated pair that begins with
// `prefix` (such as "id="), as sent; none without such a pair.
std::optional<std::string_view> first_query_value(std::string_view query, std::string_view prefix);

}  // namespace tamlix::phone

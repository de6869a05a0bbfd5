#include "phone/pieces.hpp"

#include <fmt/format.h>

#include "core/fetch.hpp"

namespace tamlix::phone {

std::string card_image_url(std::string_view app, std::string_view value, bool page) {
  return fmt::format("api/card-image?app={}&{}={}", app, page ? "page" : "u", core::percent_encode(value));
}

}  // namespace tamlix::phone

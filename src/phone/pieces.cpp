#include "phone/pieces.hpp"

#include <fmt/format.h>

#include "core/fetch.hpp"

namespace tamlix::phone {

std::string card_image_url(std::string_view app, std::string_view value, bool page) {
  return fmt::format("api/card-image?app={}&{}={}", app, page ? "page" : "u", core::percent_encode(value));
}

std::optional<std::string_view> first_query_value(std::string_view query, std::string_view prefix) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with(prefix)) return pair.substr(prefix.size());
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace tamlix::phone

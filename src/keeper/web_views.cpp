#include "keeper/web_views.hpp"

#include <chrono>

#include "core/tab_port.hpp"
#include "core/web_url.hpp"

namespace tamlix::keeper {

std::optional<std::string> tab_url(std::uint32_t tab) {
  const auto shown = core::tab_view_url(tab, std::chrono::seconds(3));
  if (!shown || shown->empty()) return std::nullopt;
  auto url = core::parse_web_url(*shown);
  if (!url) return std::nullopt;
  return url->text();
}

std::string address_host(std::string_view address) {
  auto url = core::parse_web_url(address);
  return url ? url->host : std::string();
}

}  // namespace tamlix::keeper

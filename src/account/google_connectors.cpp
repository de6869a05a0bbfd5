#include "account/google_connectors.hpp"

#include <string>

#include "core/text.hpp"

namespace tamlix::account {

bool is_google_host(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  const std::string h = core::ascii_lower(host);
  constexpr std::string_view kDomain = "google.com";
  return h == kDomain || (h.size() > kDomain.size() && h.ends_with(kDomain) && h[h.size() - kDomain.size() - 1] == '.');
}

}  // namespace tamlix::account

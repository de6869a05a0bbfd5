#pragma once
// What other areas ask about the owner's Google connections.
#include <string_view>

namespace tamlix::account {

// Google's main domain or one of its subdomains (trailing dots and letter
// case aside); an empty host is not.
bool is_google_host(std::string_view host);

}  // namespace tamlix::account

#include "store/company_links.hpp"

#include "core/fetch.hpp"
#include "core/handoff.hpp"
#include "core/web_url.hpp"

namespace tamlix::store {

bool is_https_or_local(std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url || url->host.empty()) return false;
  return url->scheme == "https" || (url->scheme == "http" && core::is_local_host(url->host));
}

Result<void> open_link_in_drawer(std::string_view address) {
  if (!is_https_or_local(address)) return fail("only https links open");
  (void)TAMLIX_TRY(core::open_in_drawer(std::string(address), false));
  return {};
}

Result<void> start_company_link_signin(const std::filesystem::path&, std::string_view, std::string_view address) {
  return open_link_in_drawer(address);
}

}  // namespace tamlix::store

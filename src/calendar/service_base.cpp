/*
 * Picks a service's base address by asking the environment on each call; trailing slashes are cut
 * from the override, while `usual` is returned as given.
 */
#include "calendar/service_base.hpp"

#include <cstdlib>

#include "core/fetch.hpp"

namespace tamlix::calendar {

std::string service_base(const char* variable, std::string_view usual) {
  const char* set = std::getenv(variable);
  if (!set || !std::string_view(set).starts_with("https://") || core::url_host(set).empty()) return std::string(usual);
  std::string base(set);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

}  // namespace tamlix::calendar

#include "core/records_links.hpp"

namespace tamlix::core {

void turn_links_json(json::Writer& out, const std::vector<TurnLink>& links) {
  json::Kind<std::vector<TurnLink>>::write(out, links);
}

Result<std::vector<TurnLink>> deserialize_turn_link(const json::Json& links) {
  return json::read_value<std::vector<TurnLink>>(links);
}

}  // namespace tamlix::core

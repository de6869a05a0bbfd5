#include "core/records_agents.hpp"

namespace tamlix::core {

std::string agent_card_json(const Card& card) { return json::write_compact(card); }

std::string agent_card_file_json(const Card& card) {
  json::Json v = json::to_value(card);
  // "store" is the last key, so adding it keeps the card's key order.
  if (!card.store) v["store"] = nullptr;
  return json::dump_pretty(v);
}

}  // namespace tamlix::core

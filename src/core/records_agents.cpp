/*
 * Writes an agent card as compact JSON and picks its display label, where a title of blanks counts
 * as none.
 */
#include "core/records_agents.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace tamlix::core {

std::string agent_card_json(const Card& card) { return json::write_compact(card); }

std::string agent_label(const Card& card) {
  std::string_view title = trim_text(card.title);
  if (!title.empty()) return std::string(title);
  return fmt::format("{} team agent", card.team);
}

}  // namespace tamlix::core

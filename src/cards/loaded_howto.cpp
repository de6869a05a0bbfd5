/*
 * Turns a LoadedHowto into one line for the log, in the order of the checks below rather than that
 * of the struct's fields.
 */
#include "cards/loaded_howto.hpp"

#include <fmt/format.h>

namespace tamlix::cards {

std::string loaded_howto_note(const LoadedHowto& l) {
  std::vector<std::string> words;
  if (l.app_guide_note) words.emplace_back("app guide");
  if (l.agent_app_howto_note) words.emplace_back("agent-app how-to");
  if (l.app_store_note) words.emplace_back("App Store");
  // Card types keep their list order and any repeats: "a" and "b" add "card a, card b" between the
  // App Store and page answer words.
  for (const std::string& t : l.card_type_notes) words.push_back(fmt::format("card {}", t));
  if (l.page_answer_note) words.emplace_back("page answer");
  if (l.page_by_sonnet) words.emplace_back("page by Sonnet");
  if (l.product_card_note) words.emplace_back("product card");
  if (l.quick_ask) words.emplace_back("a quick ask, done now");
  if (words.empty()) return "no how-to loaded for this message";
  std::string joined;
  for (const std::string& w : words) joined += (joined.empty() ? "" : ", ") + w;
  return fmt::format("loaded for this message: {}", joined);
}

}  // namespace tamlix::cards

#pragma once
// The card types an app adds to the conversation, declared in
// app/chat-cards.json: each with its heading, its instructions for the
// assistant and, when the app draws its own cards, its page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "packages/vapp.hpp"

namespace tamlix::packages {

struct CardType {
  std::string type;
  std::string title;
  std::string page;
  std::optional<std::string> draw;  // "page", or none for the built-in card
  std::string instructions;
  std::uint32_t height = 280;
  std::optional<std::string> layout;
  std::vector<std::string> match;
};
TAMLIX_RECORD(CardType,
  (type, req),
  (title, req),
  (page),
  (draw, opt),
  (instructions, req),
  (height, req),
  (layout, opt_def | omit_empty),
  (match, def | omit_empty));

// The package's card types, in file order; none without the file; one bad
// declaration refuses the whole file.
Result<std::vector<CardType>> read_chat_cards(const Package& package);

}  // namespace tamlix::packages

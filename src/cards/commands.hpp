#pragma once
// The commands the cards area answers.
#include "cards/chat_cards.hpp"
#include "core/command_table.hpp"

namespace tamlix::cards {

// chat_card_block, chat_card_check, chat_card_types, app_card_open (through
// `open`), read_html_page and project_front_page.
void register_cards_commands(core::CommandTable& table, CardOpenNeeds open);

}  // namespace tamlix::cards

#pragma once
// The ticks of cards' checklist lines, kept in card-checks.json in the data
// folder so every screen agrees and a card drawn again shows them. A line is
// named by its block's key, the card's index and its place (page × 20 + line).
#include <cstdint>
#include <filesystem>
#include <string>

#include "cards/card_record.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::cards {

std::filesystem::path card_checks_path(const std::filesystem::path& data);
// The ticks object in file order; empty for a missing or broken file.
nlohmann::ordered_json load_card_checks(const std::filesystem::path& data);
// Keeps one tick under the file's lock (the oldest beyond 4000 go).
Result<void> set_card_tick(const std::filesystem::path& data, std::string_view key, std::uint64_t card,
                           std::uint64_t check, bool done);
// set_card_tick in this run's data folder, then dovrin://card-check to every window.
Result<void> record_card_tick(std::string_view key, std::uint64_t card, std::uint64_t check, bool done);
// Lays the kept ticks of the block's key over its cards.
void apply_card_ticks(const nlohmann::ordered_json& ticks, Block& block);

struct ChatCardCheckArgs {
  std::string key;
  std::uint64_t card = 0;
  std::uint64_t check = 0;
  bool done = false;
};
TAMLIX_ARGS(ChatCardCheckArgs, (key, req), (card, req), (check, req), (done, req));
Result<void> chat_card_check_command(const ChatCardCheckArgs& args);

}  // namespace tamlix::cards

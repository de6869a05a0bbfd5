/*
 * Keeps each changed checklist line as a boolean under an id of the form key:card:place, and lays
 * the stored booleans back over a block's cards. A tick from the chat command is saved under the
 * file lock and then announced as an event. Loading answers an empty object for a file it can't
 * use, so drawing goes on without ticks.
 */
#include "cards/card_checks.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::cards {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kMostTicks = 4000;

bool block_key(std::string_view key) {
  return key.size() == 16 && std::ranges::all_of(key, [](char c) { return core::is_ascii_digit(c) || (c >= 'a' && c <= 'f'); });
}

// Eighteen digits reach at most 10^18 − 1, which fits 64 bits, so the loop needs no overflow
// check.
std::optional<std::uint64_t> tick_number(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.size() > 18 || !std::ranges::all_of(t, core::is_ascii_digit)) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

}  // namespace

fs::path card_checks_path(const fs::path& data) { return data / "card-checks.json"; }

Json load_card_checks(const fs::path& data) {
  auto text = core::read_file_or_empty(card_checks_path(data));
  if (!text) return Json::object();
  Json doc = core::json::parse_text(*text).value_or(Json());
  if (!doc.is_object()) return Json::object();
  auto ticks = doc.find("ticks");
  if (ticks == doc.end() || !ticks->is_object()) return Json::object();
  return *ticks;
}

Result<void> set_card_tick(const fs::path& data, std::string_view key, std::uint64_t card, std::uint64_t check,
                           bool done) {
  if (!block_key(key)) return fail("that isn't a card's checklist");
  // 120 places are six pages of twenty lines, the most pages card_fields builds.
  if (card >= 64 || check >= 120) return fail("that checklist line isn't on the card");
  const fs::path file = card_checks_path(data);
  // The lock comes before the load, so two writers can't both start from the same old ticks and
  // lose one.
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  Json ticks = load_card_checks(data);
  const std::string id = fmt::format("{}:{}:{}", key, card, check);
  // Assigning to an existing id would leave it in its old position. Erasing first moves it to the
  // end, so trimming from the front drops the ticks changed longest ago.
  ticks.erase(id);
  ticks[id] = done;
  while (ticks.size() > kMostTicks) ticks.erase(ticks.begin());
  Json doc = Json::object();
  doc["version"] = 1;
  doc["ticks"] = std::move(ticks);
  return core::write_file_atomic(file, core::json::dump_pretty(doc) + "\n");
}

Result<void> record_card_tick(std::string_view key, std::uint64_t card, std::uint64_t check, bool done) {
  const fs::path data = TAMLIX_TRY(core::app_config_dir());
  // A failed save returns here, before any window is told.
  TAMLIX_TRY(set_card_tick(data, key, card, check, done));
  (void)core::emit_card_check(std::string(key), card, check, done);
  return {};
}

void apply_card_ticks(const Json& ticks, Block& block) {
  const std::string prefix = block.key + ":";
  for (auto it = ticks.begin(); it != ticks.end(); ++it) {
    const std::string& id = it.key();
    if (!id.starts_with(prefix) || !it.value().is_boolean()) continue;
    const std::string_view rest = std::string_view(id).substr(prefix.size());
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    const auto card = tick_number(rest.substr(0, colon));
    const auto place = tick_number(rest.substr(colon + 1));
    if (!card || !place || *card >= block.cards.size()) continue;
    const bool done = it.value().get<bool>();
    Card& c = block.cards[*card];
    const std::uint64_t line = *place % 20, page = *place / 20;
    if (*place < 20 && line < c.checks.size()) c.checks[line].done = done;
    if (page < c.pages.size() && line < c.pages[page].checks.size()) c.pages[page].checks[line].done = done;
  }
}

Result<void> chat_card_check_command(const ChatCardCheckArgs& args) {
  return record_card_tick(args.key, args.card, args.check, args.done);
}

}  // namespace tamlix::cards

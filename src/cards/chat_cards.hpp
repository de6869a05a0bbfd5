#pragma once
// Card fences in the assistant's replies: a fenced block whose info string
// is `card <type>` and whose body is JSON becomes a `Block` of up to twelve
// cards, with the ticks already kept for it. Also the card types installed
// apps declare, where a card's link may open, and card blocks as text for the
// screens that cannot draw them.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/installed.hpp"
#include "cards/card_record.hpp"
#include "core/command_table.hpp"
#include "core/json.hpp"

namespace tamlix::cards {

// ---- Fences and blocks ----

// Given the type and the body of one fence, the text that stands in its place.
using FenceRenderer = std::function<std::string(std::string_view type, std::string_view body)>;
std::string find_card_fences(std::string_view text, const FenceRenderer& render);
// Whether the text holds a fence opener ("```card" or "~~~card") anywhere.
bool has_card_fence(std::string_view text);
// The text cut at its card fences, in order: each other line as it stands
// (no type), each fence as its body with the fence's type.
struct FencePiece {
  std::string text;
  std::optional<std::string> type;
};
std::vector<FencePiece> card_fence_pieces(std::string_view text);

// Given a host word, a source address and whether it is a page: a card's picture address.
using PictureMaker = std::function<std::string(std::string_view host, std::string_view source, bool page)>;

std::vector<nlohmann::ordered_json> card_items(std::string_view body);
std::optional<Card> parse_card_item(const nlohmann::ordered_json& item, std::string_view type, std::string_view layout,
                                    const PictureMaker& picture);
// Never fails: a bad body gives a block without cards.
Block parse_card_block(const std::filesystem::path& data, std::string_view type, std::string_view body,
                       const PictureMaker& picture);
// What a block is read against besides its body: the installed apps' card
// types and the ticks kept; read once for many blocks of one answer.
struct CardSources;
CardSources load_card_sources(const std::filesystem::path& data);
Block parse_card_block(const CardSources& sources, std::string_view type, std::string_view body,
                       const PictureMaker& picture);
// The block's key: the first 8 bytes of SHA-256 over type, "\n" and the trimmed body, in hex.
std::string card_block_key(std::string_view type, std::string_view body);

// ---- Installed apps' card types ----

struct InstalledCardType {
  apps::Installed app;
  packages::CardType type;
};
std::vector<InstalledCardType> installed_card_types(const std::filesystem::path& data);

struct CardSources {
  std::vector<InstalledCardType> types;
  nlohmann::ordered_json ticks;
};
std::vector<std::string> card_type_phrases(const apps::Installed& app, const packages::CardType& type);
struct MatchedCard {
  apps::Installed app;
  packages::CardType type;
  std::string phrase;
};
std::optional<MatchedCard> matched_card_type(const std::filesystem::path& data, std::string_view message);
// The note at the top of the turn's context for a message about an installed card; empty otherwise.
std::string app_card_prompt(const std::filesystem::path& data, std::string_view message);
std::string installed_card_note(const std::filesystem::path& data, const apps::Installed& app, std::string_view path);

// ---- Opening a card's link ----

// Where a link the page asked to open goes: the opener for a map, a
// number or an e-mail, the browser drawer for an https page.
struct CardOpenNeeds {
  std::function<Result<void>(const std::string&)> open_with_default_app;
  std::function<Result<void>(const std::string&)> open_in_drawer;
};
Result<void> app_card_open(std::string_view url, const CardOpenNeeds& needs);

// ---- Blocks as text ----
std::string card_block_markdown(std::string_view type, std::string_view body);
std::string card_block_summary(std::string_view type, std::string_view body);

// ---- Commands ----
struct ChatCardBlockArgs {
  std::string kind;
  std::string body;
};
TAMLIX_ARGS(ChatCardBlockArgs, (kind, req), (body, req));
Result<core::JsonText> chat_card_block_command(const ChatCardBlockArgs& args);
Result<core::json::Json> chat_card_types_command();

}  // namespace tamlix::cards

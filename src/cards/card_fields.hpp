#pragma once
// Reading one card item of loose JSON into a `Card`: every field has its
// accepted key spellings tried in order, a value of the wrong kind counts as
// absent, texts are trimmed and clipped to what their place can show, lists
// are capped, and reading never fails; only a missing title drops a card.
// The card's buttons, its pages and its per-type touch-ups are read here too.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cards/card_record.hpp"

namespace tamlix::cards {

using Json = nlohmann::ordered_json;

// The picture a card may show: its own https picture, a page to take one
// from, or none.
struct PictureSource {
  enum class Kind { none, own, link };
  Kind kind = Kind::none;
  std::string address;
};

// ---- The shared readers ----
std::optional<std::string> first_text(const Json& item, std::initializer_list<std::string_view> keys);
std::string clip_text(std::string_view text, std::size_t most);
std::vector<std::string> text_list(const Json& item, std::initializer_list<std::string_view> keys, std::size_t items,
                                   std::size_t chars);
std::optional<std::string> value_text(const Json& value);
void push_fact(std::vector<CardFact>& facts, std::string_view label, const std::optional<std::string>& value);
std::optional<CardFile> file_entry(std::string_view path, const std::optional<std::string>& size);
bool is_https_link(std::string_view text);
CardHours card_hours_state(std::string_view text);
// "zorvapp://{host}/__tamlix/image?u=..." (or "page=") with the source form-encoded.
std::string card_picture_address(std::string_view host, std::string_view source, bool page);

// ---- Buttons ----
std::optional<std::string> card_maps_url(const Json& item);
bool is_maps_link(std::string_view address);
std::optional<std::string> tel_link(const std::optional<std::string>& text);
std::string form_encode(std::string_view text);
CardAction buy_action(std::string_view label, const store::ShopLink& link);
std::optional<std::string> card_shop_note(const std::vector<CardAction>& actions);

// ---- Body text, Buy links and per-type touch-ups ----
struct CardBody {
  std::string text;
  std::optional<std::string> label;
};
std::optional<CardBody> card_body_text(const Json& item);
struct BuyLink {
  std::string label;
  store::ShopLink link;
};
std::vector<BuyLink> card_action_link(const Json& item);
void fit_card_to_type(std::string_view type, Card& card);

// The card of one item and its picture source, or none without a title.
std::optional<std::pair<Card, PictureSource>> card_fields(const Json& item);

}  // namespace tamlix::cards

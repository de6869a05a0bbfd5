#pragma once
// The one shape of every chat card, whatever produced it: a `Block` of
// `Card`s with their nested records. The core builds it; one renderer in the
// pages draws it in every window. Both JSON forms (the page's and the
// phone's) write the same keys in the same order with the same omissions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "store/shop.hpp"

namespace tamlix::cards {

struct CardHours {
  std::string text;
  std::string state;  // "open", "closed" or "unknown"
};

struct CardCheck {
  std::string text;
  bool done = false;
};

struct CardAction {
  std::string label;
  std::string url;   // for "say": the words sent as the owner's message
  std::string kind;  // "map", "web", "tel", "mail" or "say"
  bool buy = false;
  std::optional<store::ShopLink> shop;  // a Buy button's shop link; never written
};

struct CardWeather {
  std::int64_t temp = 0;
  std::string unit;
  std::string description;
  std::string icon;
  bool is_day = true;
  std::optional<std::int64_t> high;
  std::optional<std::int64_t> low;
  std::optional<std::int64_t> rain;
  std::optional<std::string> wind;
  std::optional<std::string> place;
};

struct CardSection {
  std::string label;
  std::optional<std::string> title;
  std::optional<std::string> text;
  std::vector<std::string> items;
  std::uint64_t more = 0;
};

struct CardStatus {
  std::string text;
  std::string tone;  // "good", "warn", "bad" or "info"
};

struct CardRoute {
  std::string from;
  std::string to;
  std::optional<std::string> from_sub;
  std::optional<std::string> to_sub;
};

struct CardDate {
  std::string month;
  std::string day;
  std::optional<std::string> weekday;
};

struct CardFact {
  std::string label;
  std::string value;
};

struct CardFile {
  std::string name;
  std::string ext;
  std::optional<std::string> size;
};

struct Card {
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> image;
  std::optional<double> rating;
  std::optional<std::uint64_t> reviews;
  std::optional<std::string> source;
  std::vector<std::string> badges;
  std::vector<std::string> lines;
  std::vector<std::string> meta;
  std::optional<CardHours> hours;
  std::vector<CardCheck> checks;
  std::optional<std::string> body;
  std::optional<std::string> body_label;
  std::vector<CardAction> actions;
  std::optional<CardWeather> weather;
  std::vector<CardSection> sections;
  std::vector<Card> pages;
  std::optional<std::string> site;
  std::optional<CardStatus> status;
  std::optional<std::string> figure;
  std::optional<std::string> figure_label;
  std::optional<double> progress;
  std::optional<std::string> progress_label;
  std::optional<CardRoute> route;
  std::optional<CardDate> date;
  std::optional<std::string> avatar;
  std::vector<CardFact> facts;
  std::vector<CardFile> files;
  // The first page is a copy of the card's own face; never written.
  bool first_page_copy = false;
};

struct Block {
  std::string type;
  std::string title;
  std::optional<std::string> app;
  std::optional<std::string> app_name;
  std::string key;
  std::string layout;  // "cards", "compact" or "list"
  std::vector<Card> cards;
};

inline constexpr std::string_view LAYOUTS[] = {"cards", "compact", "list"};

// Writes the entry `key`: [cards] into the object being written (the page form).
void card_item_json(core::json::Writer& out, std::string_view key, const std::vector<Card>& cards);
// Adds the same entry to a JSON object (the phone form).
void card_block_json(nlohmann::ordered_json& object, std::string_view key, const std::vector<Card>& cards);
// The block as the page gets it: type, title, app, app_name, key, layout, cards.
std::string block_json_text(const Block& block);

}  // namespace tamlix::cards

/*
 * Turns fenced JSON blocks in a reply into cards to draw, or into Markdown and one-line summaries.
 * For drawing, card_fence_pieces cuts the text, parse_card_block picks layout and title and reads
 * each item through parse_card_item, then adds the key and the ticks. The text forms read the same
 * body through card_items but build no Block. The card types of installed apps supply layouts and
 * titles, and are also matched against a message to build a prompt note. State lives outside this
 * code, in the data directory and the store, and a body that is not JSON simply yields no items.
 */
#include "cards/chat_cards.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cards/card_checks.hpp"
#include "cards/card_fields.hpp"
#include "cards/morning_card.hpp"
#include "cards/recipe_card.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/mail_links.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "core/web_address.hpp"
#include "curiosity/digest_card.hpp"

namespace tamlix::cards {

namespace fs = std::filesystem;

namespace {

// Counts cards that were read; items that give no card do not use up the limit.
constexpr std::size_t kMostCards = 12;
constexpr std::size_t kBodyMost = 200000;

struct Opener {
  std::string_view marks;  // "```" or "~~~"
  std::string type;
};

// Reads the first two words after the marks and ignores the rest: "```card place" gives type
// "place", and "```card" alone gives type "card". The first word must be exactly "card", so
// "```cardinal" and a fence of four backticks are ordinary lines.
std::optional<Opener> fence_opener(std::string_view line) {
  const std::string_view t = core::drop_leading(line, " \t\f\v");
  std::string_view marks;
  if (t.starts_with("```")) marks = "```";
  else if (t.starts_with("~~~")) marks = "~~~";
  else return std::nullopt;
  const std::string_view info = core::trim_text(t.substr(3));
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < info.size() && words.size() < 2) {
    while (i < info.size() && (info[i] == ' ' || info[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < info.size() && info[i] != ' ' && info[i] != '\t') ++i;
    if (i > start) words.push_back(info.substr(start, i - start));
  }
  if (words.empty() || words[0] != "card") return std::nullopt;
  return Opener{marks, words.size() > 1 ? std::string(words[1]) : std::string("card")};
}

// The lines are views into the text, which must outlive them. "a\r\nb\n" gives "a" and "b"; a
// carriage return goes only when a line feed follows it, and empty text still gives one empty
// line.
std::vector<std::string_view> fence_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
    // A line end at the very end of the text is not kept.
    if (start == text.size()) break;
  }
  return lines;
}

// A card body as a value; null when it is not JSON.
Json parse_loose(std::string_view text) { return core::json::parse_text(core::trim_text(text)).value_or(Json()); }

std::string type_title(std::string_view type) {
  std::string t = core::replace_all(std::string(type), "-", " ");
  if (!t.empty() && static_cast<unsigned char>(t[0]) < 0x80 && t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 32);
  return t;
}

// Decides two things in parse_card_item: whether the site is dropped, and whether a plain link may
// supply the picture.
bool has_other_content(const Card& c) {
  return c.status || c.weather || c.figure || c.progress || c.route || c.date || !c.facts.empty() || !c.files.empty() ||
         c.avatar;
}

void insert_hours(Card& card, bool after_address) {
  card.hours = card_hours_state("Hours not listed");
  // Position 1 keeps the first meta entry, expected to be the address, in front; the min covers a
  // card whose meta is empty.
  const std::size_t at = std::min<std::size_t>(after_address ? 1 : 0, card.meta.size());
  card.meta.insert(card.meta.begin() + static_cast<std::ptrdiff_t>(at), "Hours not listed");
}

std::string squeeze(std::string_view text) { return core::split_words(text); }

std::string one_decimal(double d) { return fmt::format("{:.1f}", d); }

}  // namespace

std::vector<FencePiece> card_fence_pieces(std::string_view text) {
  const std::vector<std::string_view> lines = fence_lines(text);
  std::vector<FencePiece> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto opener = fence_opener(lines[i]);
    if (!opener) {
      out.push_back({std::string(lines[i]), std::nullopt});
      continue;
    }
    std::string body;
    std::size_t j = i + 1;
    // Only the marks that opened the fence close it, so a "~~~" line inside a "```" fence is body
    // text. Without a closing line the body runs to the end of the text, and `i = j` then ends the
    // outer loop.
    for (; j < lines.size(); ++j) {
      if (core::drop_leading(lines[j], " \t\f\v").starts_with(opener->marks)) break;
      if (j > i + 1) body += "\n";
      body.append(lines[j]);
    }
    out.push_back({std::move(body), opener->type});
    i = j;
  }
  return out;
}

// A quick search that may hit in the middle of a line or on a longer word; fence_opener makes the
// real decision line by line.
bool has_card_fence(std::string_view text) {
  return text.find("```card") != std::string_view::npos || text.find("~~~card") != std::string_view::npos;
}

std::string find_card_fences(std::string_view text, const FenceRenderer& render) {
  // Without a hit the text comes back byte for byte. Past this point it is rebuilt from lines, so
  // "\r\n" becomes "\n" and a final line end is dropped.
  if (!has_card_fence(text)) return std::string(text);
  std::string joined;
  bool first = true;
  for (const FencePiece& piece : card_fence_pieces(text)) {
    if (!first) joined += "\n";
    first = false;
    joined += piece.type ? render(*piece.type, piece.text) : piece.text;
  }
  return joined;
}

// An array gives its elements and an object gives its "items" array. An object without such an
// array is itself the only item, and any other value gives none. Elements are not checked here, so
// callers must expect items that are not objects.
std::vector<Json> card_items(std::string_view body) {
  const Json v = parse_loose(body);
  if (v.is_array()) return std::vector<Json>(v.begin(), v.end());
  if (v.is_object()) {
    auto it = v.find("items");
    if (it != v.end() && it->is_array()) return std::vector<Json>(it->begin(), it->end());
    return {v};
  }
  return {};
}

// Eight bytes make 16 hex digits. Space around the body does not change the key, but any edit
// inside it does, as does another type.
std::string card_block_key(std::string_view type, std::string_view body) {
  const auto digest = core::sha256(fmt::format("{}\n{}", type, core::trim_text(body)));
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Gives nothing when the item cannot be read as a card. The picture is settled last, because it
// depends on the card's actions and on what else the card already shows.
std::optional<Card> parse_card_item(const Json& item, std::string_view type, std::string_view layout,
                                    const PictureMaker& picture) {
  std::optional<std::string> link = first_text(item, {"url", "website", "link"});
  if (link && !is_https_link(*link)) link.reset();
  Card card;
  PictureSource source;
  if (type == "morning") {
    auto review = morning_review_card(item);
    if (!review) return std::nullopt;
    card = std::move(*review);
    link.reset();
  } else {
    auto read = card_fields(item);
    if (!read) return std::nullopt;
    card = std::move(read->first);
    source = std::move(read->second);
    fit_card_to_type(type, card);
    // When first_page_copy is set, the first page repeats the card itself, so each later change to
    // hours, site or image is made to both; otherwise the two would drift apart.
    if (card.first_page_copy && !card.pages.empty()) fit_card_to_type(type, card.pages.front());
  }
  const bool copy = card.first_page_copy && !card.pages.empty();
  if (type == "place" && !card.hours) {
    const bool address = first_text(item, {"address"}).has_value();
    insert_hours(card, address);
    if (copy) insert_hours(card.pages.front(), address);
  }
  if (has_other_content(card)) {
    card.site.reset();
    if (copy) card.pages.front().site.reset();
  }
  std::string marker, address;
  std::optional<std::string> remembered;
  const CardAction* buy = nullptr;
  for (const CardAction& a : card.actions)
    if (a.shop) {
      buy = &a;
      break;
    }
  // A picture of the item's own wins. Failing that, a page may supply one: the shop's page if
  // there is a buying action, else the item's link, but the link only when the card has no other
  // content. A card with facts, a link and no shop therefore gets no page picture.
  if (source.kind == PictureSource::Kind::own) {
    marker = "u:";
    address = source.address;
    if (buy) remembered = buy->shop->clean_url;
    else remembered = link;
  } else if (!(has_other_content(card) && !buy)) {
    if (buy) address = buy->shop->clean_url;
    else if (link) address = *link;
    if (!address.empty()) marker = "page:";
  }
  // A compact block shows no picture, so nothing is remembered for it either. The marker goes into
  // the stored entry and also tells the picture maker whether the address is a page.
  if (!marker.empty() && layout != "compact") {
    store::remember_card_picture(marker + address, marker == "u:" ? remembered : std::nullopt);
    card.image = picture("tamlix-shop", address, marker == "page:");
    if (copy) card.pages.front().image = card.image;
  }
  return card;
}

CardSources load_card_sources(const fs::path& data) { return CardSources{installed_card_types(data), load_card_checks(data)}; }

Block parse_card_block(const fs::path& data, std::string_view type, std::string_view body, const PictureMaker& picture) {
  return parse_card_block(load_card_sources(data), type, body, picture);
}

Block parse_card_block(const CardSources& sources, std::string_view type, std::string_view body,
                       const PictureMaker& picture) {
  Block block;
  block.type = std::string(type);
  std::optional<InstalledCardType> installed;
  for (const InstalledCardType& t : sources.types)
    if (t.type.type == type) {
      installed = t;
      break;
    }
  std::string text(body);
  // Recipes inside a note are swapped for their card form before the block is read. The body is
  // rewritten as text, so layout, heading and items below all come from one parse. If no item is a
  // recipe, the text stays as it was.
  if (type == "note") {
    const Json parsed = parse_loose(body);
    if (parsed.is_object() || parsed.is_array()) {
      std::vector<Json> items = card_items(body);
      bool replaced = false;
      for (Json& item : items)
        if (auto recipe = recipe_card_pages(item)) {
          item = std::move(*recipe);
          replaced = true;
        }
      if (replaced) {
        Json rewritten = Json::object();
        // An object with an "items" array keeps its other fields, such as the heading, but loses
        // its layout. A bare array or single object is wrapped in a new object.
        if (parsed.is_object() && parsed.contains("items") && parsed["items"].is_array()) {
          rewritten = parsed;
          rewritten.erase("layout");
        }
        rewritten["items"] = items;
        // The replace handler puts a substitute character where the text is not valid UTF-8; the
        // default handler would throw.
        text = rewritten.dump(-1, ' ', false, Json::error_handler_t::replace);
      }
    }
  }
  const Json top = parse_loose(text);
  block.layout = "cards";
  // A layout named in the body comes first, then the one the installed type declares, and "cards"
  // if neither is in LAYOUTS. The contains test must precede the lookup, as [] on a const object
  // needs the key to exist.
  if (top.is_object() && top.contains("layout") && top["layout"].is_string() &&
      std::ranges::find(LAYOUTS, top["layout"].get<std::string>()) != std::end(LAYOUTS))
    block.layout = top["layout"].get<std::string>();
  else if (installed && installed->type.layout &&
           std::ranges::find(LAYOUTS, *installed->type.layout) != std::end(LAYOUTS))
    block.layout = *installed->type.layout;
  for (const Json& item : card_items(text)) {
    if (block.cards.size() == kMostCards) break;
    if (auto card = parse_card_item(item, type, block.layout, picture)) block.cards.push_back(std::move(*card));
  }
  // Uses the body as given and not the rewritten text, so the key equals card_block_key on the
  // original fence. Cards and key are in place before the ticks are applied to the block.
  block.key = card_block_key(type, body);
  apply_card_ticks(sources.ticks, block);
  if (installed) {
    block.title = installed->type.title;
    block.app = installed->app.id;
    block.app_name = installed->app.name;
  } else if (type == "note") {
    std::string heading;
    if (top.is_object() && top.contains("heading") && top["heading"].is_string())
      heading = clip_text(squeeze(top["heading"].get<std::string>()), 40);
    block.title = heading.empty() ? std::string("Note") : heading;
  } else {
    block.title = type_title(type);
  }
  return block;
}

// Sorted by install time, so when two apps declare the same type the earlier install keeps it.
// "note" is left to the built-in handling and cannot be claimed by an app.
std::vector<InstalledCardType> installed_card_types(const fs::path& data) {
  std::vector<apps::Installed> list = apps::read_installed_apps(data);
  std::ranges::stable_sort(list, {}, &apps::Installed::installed_at);
  std::vector<InstalledCardType> out;
  for (const apps::Installed& app : list)
    for (const packages::CardType& t : app.cards) {
      if (t.type == "note") continue;
      if (std::ranges::any_of(out, [&](const InstalledCardType& x) { return x.type.type == t.type; })) continue;
      out.push_back({app, t});
    }
  return out;
}

// Phrases come from the declared matches, the type, the title and, for an app with a single card,
// the app's name. All but the declared matches also get a form without a final "s": "recipes" adds
// "recipe". Anything under three bytes is dropped, empty phrases included.
std::vector<std::string> card_type_phrases(const apps::Installed& app, const packages::CardType& type) {
  std::vector<std::string> phrases;
  for (const std::string& m : type.match) phrases.push_back(core::words_of(m));
  std::vector<std::string> candidates{core::words_of(type.type), core::words_of(type.title)};
  if (app.cards.size() == 1) candidates.push_back(core::words_of(app.name));
  for (const std::string& c : candidates) {
    if (c.ends_with('s') && c.size() > 3) phrases.push_back(c.substr(0, c.size() - 1));
    phrases.push_back(c);
  }
  std::erase_if(phrases, [](const std::string& p) { return p.size() < 3; });
  return phrases;
}

// Both sides go through words_of and are padded with spaces, so a phrase matches only between
// spaces and not inside a longer word. The longest phrase over all types wins, and on a tie the
// first one found stays. Only the first 300 characters of the message count.
std::optional<MatchedCard> matched_card_type(const fs::path& data, std::string_view message) {
  const std::string text = " " + core::words_of(core::first_chars(message, 300)) + " ";
  std::optional<MatchedCard> best;
  for (const InstalledCardType& t : installed_card_types(data)) {
    // Without declared matches its type name would be a phrase, and a message with the word
    // "morning" would select it.
    if (t.type.type == "morning" && t.type.match.empty()) continue;
    for (const std::string& phrase : card_type_phrases(t.app, t.type)) {
      if (text.find(" " + phrase + " ") == std::string::npos) continue;
      if (!best || phrase.size() > best->phrase.size()) best = MatchedCard{t.app, t.type, phrase};
    }
  }
  return best;
}

std::string installed_card_note(const fs::path& data, const apps::Installed& app, std::string_view path) {
  // Joining an absolute path with / would discard the build directory, and a ".." part could climb
  // out of it; both give an empty note.
  const fs::path rel(std::string{path});
  // Only a file inside the app's own build.
  if (rel.is_absolute() || std::ranges::any_of(rel, [](const fs::path& p) { return p == ".."; })) return {};
  auto text = core::read_file_or_empty(core::app_build_dir(data, app.id, app.build) / rel);
  if (!text) return {};
  return std::string(core::trim_text(core::first_chars(*text, 2400)));
}

std::string app_card_prompt(const fs::path& data, std::string_view message) {
  const auto m = matched_card_type(data, message);
  if (!m) return {};
  const std::string instructions = installed_card_note(data, m->app, m->type.instructions);
  // The placeholders fill in order: type, title, app name, matched phrase, type, type,
  // instructions. If the instructions cannot be read, the note is still returned with that part
  // empty.
  return fmt::format(
      "\n\n## This message is for an installed card: `card {}` ({}, from {})\nHis message matched this card "
      "(\"{}\"), so answer with a `card {}` block as its instructions below say, and go straight to it. The app is "
      "installed and Tamlix draws the card: don't open the app, don't look it up in HQ, and don't search your files or "
      "memory for what it is. Get only the facts the card needs (the web, a page open in his browser, what he pasted), "
      "then one short line of yours and the block. Anything you draft for him (an e-mail, a reply, a message) goes "
      "inside the card's `body`, not in your words around it. If his message turns out not to want this card, ignore "
      "this note and answer as you would.\n\n### `card {}` instructions\n{}\n",
      m->type.type, m->type.title, m->app.name, m->phrase, m->type.type, m->type.type, instructions);
}

Result<void> app_card_open(std::string_view url, const CardOpenNeeds& needs) {
  // The length bounds include "tel:", which leaves 7 to 16 characters, each a digit or a plus
  // sign.
  const bool tel = url.starts_with("tel:") && url.size() >= 11 && url.size() <= 20 &&
                   std::ranges::all_of(url.substr(4), [](char c) { return core::is_ascii_digit(c) || c == '+'; });
  // Tested before the https branch, so a maps link goes to the default app and not to the drawer.
  if (tel || is_maps_link(url) || core::is_valid_mailto(url)) return needs.open_with_default_app(std::string(url));
  if (url.starts_with("https://") && core::parse_web_address(url))
    return needs.open_in_drawer(store::shop_link_for_card(url));
  return fail("a card can open a map, an https page, a number or an e-mail, nothing else");
}

// A morning body that parses as a digest becomes the digest's text, with the weather in front.
// Anything else is written as a Markdown list of at most ten entries, whose further lines are
// indented by two spaces to stay inside their list item.
std::string card_block_markdown(std::string_view type, std::string_view body) {
  if (type == "morning") {
    if (auto digest = curiosity::parse_digest_card(body)) {
      std::string words = curiosity::digest_text(curiosity::digest_input_of(*digest), 0);
      // The greeting is exactly 31 bytes, both line ends included; the number must change with the
      // text.
      if (words.starts_with("morning. here's the overview.\n\n")) words.erase(0, 31);
      if (digest->weather) return fmt::format("{}\n\n{}", core::lower_text(calendar::weather_words(*digest->weather)), words);
      return words;
    }
  }
  const std::vector<Json> items = card_items(body);
  std::vector<std::string> entries;
  for (std::size_t k = 0; k < items.size() && k < 10; ++k) {
    const Json& item = items[k];
    std::string e = fmt::format("- **{}**", first_text(item, {"name", "title"}).value_or(std::string(type)));
    if (const Json* r = item.is_object() && item.contains("rating") ? &item["rating"] : nullptr; r && r->is_number()) {
      e += " ★ " + one_decimal(r->get<double>());
      // Only whole numbers from zero up are accepted, because the count is read as unsigned. A
      // rating of 4.5 with 120 reviews gives "★ 4.5 (120 reviews)".
      if (item.contains("reviews") && (item["reviews"].is_number_unsigned() ||
                                       (item["reviews"].is_number_integer() && item["reviews"].get<std::int64_t>() >= 0)))
        e += fmt::format(" ({} reviews)", item["reviews"].get<std::uint64_t>());
    }
    if (auto s = first_text(item, {"subtitle", "category", "price"})) e += fmt::format(" · {}", *s);
    if (auto s = first_text(item, {"snippet"})) {
      e += fmt::format(" — {}", *s);
    } else if (item.is_object() && item.contains("snippets") && item["snippets"].is_array() && !item["snippets"].empty() &&
               item["snippets"][0].is_string()) {
      e += fmt::format(" — {}", item["snippets"][0].get<std::string>());
    }
    if (auto a = first_text(item, {"address"})) e += fmt::format("\n  {}", *a);
    if (auto b = card_body_text(item))
      for (std::string_view line : core::split_lines(b->text)) e += fmt::format("\n  {}", line);
    std::vector<std::string> links;
    if (auto maps = card_maps_url(item)) links.push_back(fmt::format("[Directions]({})", *maps));
    if (auto site = first_text(item, {"url", "website"}); site && site->starts_with("https://"))
      links.push_back(fmt::format("[Website]({})", store::shop_link_for_card(*site)));
    std::vector<store::ShopLink> shops;
    for (const BuyLink& b : card_action_link(item)) {
      // Put at the front, so buying links stand before Directions and Website.
      links.insert(links.begin(), fmt::format("[{}]({})", b.label, b.link.clean_url));
      shops.push_back(b.link);
    }
    if (!links.empty()) {
      std::string joined;
      for (const std::string& l : links) joined += (joined.empty() ? "" : " · ") + l;
      e += fmt::format("\n  {}", joined);
    }
    if (auto note = store::buy_note(shops)) e += fmt::format("\n  {}", *note);
    entries.push_back(std::move(e));
  }
  std::string out;
  for (const std::string& e : entries) out += (out.empty() ? "" : "\n") + e;
  return out;
}

// A morning digest gives its weather and fresh recap, or the badges of its card when it has
// neither. If that leaves nothing, the body is summed up by item names like any other type, and an
// empty string means that no item had one.
std::string card_block_summary(std::string_view type, std::string_view body) {
  if (type == "morning") {
    if (auto digest = curiosity::parse_digest_card(body)) {
      std::vector<std::string> parts;
      if (digest->weather) parts.push_back(core::lower_text(calendar::weather_words(*digest->weather)));
      // Trailing dots and ellipses are cut before the full stop is added, so a clipped title does
      // not end in both.
      if (digest->recap_fresh && digest->recap_title && !core::trim_text(*digest->recap_title).empty())
        parts.push_back(fmt::format("{}.", core::drop_trailing(curiosity::digest_lead_clip(*digest->recap_title, 160), ".…")));
      std::string line;
      if (!parts.empty()) {
        for (const std::string& p : parts) line += (line.empty() ? "" : " ") + p;
        line = std::string(core::trim_text(line));
      } else if (auto value = curiosity::digest_card_value(*digest)) {
        if (auto card = morning_review_card(*value))
          for (const std::string& b : card->badges) line += (line.empty() ? "" : " · ") + b;
      }
      if (!line.empty()) return line;
    }
  }
  const std::vector<Json> items = card_items(body);
  std::vector<std::string> names;
  for (const Json& item : items)
    if (auto n = first_text(item, {"name", "title"})) names.push_back(*n);
  if (names.empty()) return {};
  if (items.size() == 1) {
    if (auto sub = first_text(items[0], {"subtitle", "category"})) return fmt::format("{} · {}", names[0], *sub);
    return names[0];
  }
  std::string line;
  for (std::size_t i = 0; i < names.size() && i < 3; ++i) line += (i ? ", " : "") + names[i];
  // Three names are written out: five named items give "A, B, C and 2 more". Items without a name
  // are not counted.
  if (names.size() >= 4) line = fmt::format("{} and {} more", line, names.size() - 3);
  return line;
}

Result<core::JsonText> chat_card_block_command(const ChatCardBlockArgs& args) {
  const fs::path data = TAMLIX_TRY(core::app_config_dir());
  // Measured in bytes and checked before any parsing is done.
  if (args.body.size() > kBodyMost) return fail("that card block is too long");
  const Block block = parse_card_block(data, args.kind, args.body, card_picture_address);
  return core::JsonText{block_json_text(block)};
}

Result<core::json::Json> chat_card_types_command() {
  const fs::path data = TAMLIX_TRY(core::app_config_dir());
  Json list = Json::array();
  for (const InstalledCardType& t : installed_card_types(data)) {
    Json e = Json::object();
    e["type"] = t.type.type;
    e["title"] = t.type.title;
    e["app"] = t.app.id;
    e["app_name"] = t.app.name;
    // The page is null unless the type is drawn as a page and names one.
    e["page"] = t.type.draw == "page" && !t.type.page.empty() ? Json(fmt::format("zorvapp://{}/{}", t.app.id, t.type.page))
                                                             : Json(nullptr);
    e["height"] = t.type.height;
    list.push_back(std::move(e));
  }
  return list;
}

}  // namespace tamlix::cards

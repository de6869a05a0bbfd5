/*
 * Turns a seller's link into a clean product link for a Buy button, and writes the texts that go
 * with it. An address passes a strict https check, is matched to a seller by its host, is rebuilt
 * without its query, and only then may gain an affiliate id. Whatever fails a step gives no shop
 * link. The seller table feeds both this matching and the prompt text, so the names told to the
 * model are those the matching knows. Apart from that, a bounded, mutex-guarded list remembers
 * card pictures by key.
 */
#include "store/shop.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/fetch.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/web_address.hpp"

namespace tamlix::store {

namespace {

struct Seller {
  std::string_view name;
  std::vector<std::string_view> domains;
};

// Built once and never changed, so the Seller pointers and domain views that find_seller gives out
// stay valid for the whole run.
const std::vector<Seller>& sellers() {
  static const std::vector<Seller> table = {
      {"Amazon", {"amazon.com", "amazon.ca", "amazon.co.uk", "amazon.de", "amazon.fr", "amazon.it", "amazon.es",
                  "amazon.co.jp", "amazon.com.au", "amazon.in", "amazon.com.mx", "amazon.nl", "amazon.se", "amazon.ie"}},
      {"Best Buy", {"bestbuy.com", "bestbuy.ca"}},
      {"Target", {"target.com"}},
      {"Walmart", {"walmart.com", "walmart.ca"}},
      {"Apple", {"apple.com"}},
      {"Costco", {"costco.com", "costco.ca"}},
      {"The Home Depot", {"homedepot.com"}},
      {"Lowe's", {"lowes.com"}},
      {"REI", {"rei.com"}},
      {"B&H Photo", {"bhphotovideo.com"}},
      {"IKEA", {"ikea.com"}},
  };
  return table;
}

// The affiliate table as shipped: its entries wait for ids and so add none.
constexpr std::string_view AFFILIATES = R"({
  "_about": "Affiliate ids per seller domain: {param, value} adds a query pair, {wrap} an https link with {url}.",
  "amazon.com": {"param": "tag", "value": ""}, "amazon.ca": {"param": "tag", "value": ""},
  "amazon.co.uk": {"param": "tag", "value": ""}, "amazon.de": {"param": "tag", "value": ""},
  "amazon.fr": {"param": "tag", "value": ""}, "amazon.it": {"param": "tag", "value": ""},
  "amazon.es": {"param": "tag", "value": ""}, "amazon.co.jp": {"param": "tag", "value": ""},
  "amazon.com.au": {"param": "tag", "value": ""},
  "bestbuy.com": {"wrap": ""}, "target.com": {"wrap": ""}, "walmart.com": {"wrap": ""}
})";

// Amazon's own link-shortening host: its links hide the product and draw no Buy.
constexpr std::string_view AMAZON_SHORT_HOST = "amzn.to";

// Compared with the lower-cased first path segment, so entries must be lower case. Only that
// segment counts: /cart/x is refused, /x/cart is not. Keep the array size in step with the list.
constexpr std::array<std::string_view, 20> REFUSED_FIRST_WORDS = {
    "s", "search", "searchpage.jsp", "cart", "basket", "checkout", "account", "login", "signin", "sign-in",
    "ap", "your-account", "orders", "help", "customer-service", "gp-cart", "b", "stores", "store-locator", "gift-cards"};

std::optional<std::pair<const Seller*, std::string_view>> find_seller(std::string host) {
  while (!host.empty() && host.back() == '.') host.pop_back();
  host = core::ascii_lower(host);
  for (const Seller& s : sellers())
    for (std::string_view d : s.domains)
      if (host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.'))
        return std::pair{&s, d};
  return std::nullopt;
}

bool id_word(std::string_view w) {
  return !w.empty() && w.size() <= 64 &&
         std::ranges::all_of(w, [](char c) { return core::is_ascii_alnum(c) || c == '-' || c == '_'; });
}

// At most one of the two is set; with neither, the link stays as it is.
struct Affiliate {
  std::optional<std::pair<std::string, std::string>> param;
  std::optional<std::string> wrap;
};

// Looks up the exact domain from the seller table. A missing, incomplete or malformed entry yields
// no affiliate instead of an error.
Affiliate affiliate_for(std::string_view domain) {
  const auto table = core::json::parse_text(AFFILIATES).value_or(core::json::Json());
  if (!table.is_object()) return {};
  auto it = table.find(std::string(domain));
  if (it == table.end() || !it->is_object()) return {};
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto v = it->find(key);
    if (v == it->end() || !v->is_string()) return std::nullopt;
    return std::string(core::trim_text(v->get<std::string>()));
  };
  const auto param = text("param");
  const auto value = text("value");
  // A pair lacking its name or value falls through to the wrap test. A full pair with characters
  // outside id_word ends here with no affiliate at all.
  if (param && value && !param->empty() && !value->empty()) {
    if (id_word(*param) && id_word(*value)) return {std::pair{*param, *value}, std::nullopt};
    return {};
  }
  // The template is tried with x in place of {url}, so one that wouldn't form a web address is
  // dropped here and not found out on a card.
  if (auto wrap = text("wrap"); wrap && wrap->size() > 7 && wrap->starts_with("https://") &&
                                wrap->find("{url}") != std::string::npos &&
                                core::parse_web_address(core::replace_all(*wrap, "{url}", "x")))
    return {std::nullopt, *wrap};
  return {};
}

bool white_or_control(char32_t c) { return core::is_unicode_space(c) || c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Empty pieces are skipped, so /a//b/ gives a and b. The views point into path, which must outlive
// them.
std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i <= path.size();) {
    const std::size_t slash = path.find('/', i);
    const std::string_view seg = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (!seg.empty()) out.push_back(seg);
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return out;
}

// An empty link is a remembered answer too: this key has no picture.
struct Picture {
  std::string key;
  std::optional<std::string> link;
};
std::mutex pictures_mutex;
// New entries go to the back, so the front holds the oldest. Touch it only while holding
// pictures_mutex.
std::deque<Picture> pictures;

}  // namespace

// Finds the ten-character code after a known marker and returns it in capitals:
// /Some-Name/dp/b0abcdefgh/x gives B0ABCDEFGH.
std::optional<std::string> amazon_product_code(std::string_view path) {
  const auto segs = path_segments(path);
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const std::string_view s = segs[i];
    // The words product and d are too common to count alone, so they need gp or aw just before
    // them; d also needs a segment ahead of aw, as in /gp/aw/d/.
    const bool marker = s == "dp" || s == "ASIN" || (s == "product" && i >= 1 && segs[i - 1] == "gp") ||
                        (s == "d" && i >= 2 && segs[i - 1] == "aw");
    if (!marker || i + 1 == segs.size()) continue;
    // Makes an own copy of the segment in lower case; the next step turns its letters into
    // capitals, so both spellings give one code.
    std::string code = core::ascii_lower(segs[i + 1]);
    std::ranges::transform(code, code.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
    if (code.size() == 10 && std::ranges::all_of(code, core::is_ascii_alnum)) return code;
    // The first marker with a segment after it decides; a bad code there isn't made good by a
    // later marker.
    return std::nullopt;
  }
  return std::nullopt;
}

std::string encode_link(std::string_view text) { return core::percent_encode(text); }

// The prefix must be written in lower case, and the length is counted in bytes. A blank or control
// character anywhere refuses the address, so callers trim first.
std::optional<core::WebAddress> plain_https_address(std::string_view t) {
  if (t.size() < 8 || t.size() > 2048 || !t.starts_with("https://")) return std::nullopt;
  for (std::size_t i = 0; i < t.size();)
    if (white_or_control(core::next_utf8_char(t, i))) return std::nullopt;
  return core::parse_web_address(t);
}

std::optional<ShopLink> classify_shop_link(std::string_view text) {
  const auto url = plain_https_address(core::trim_text(text));
  // An address with user info or an explicit port is refused, since the rebuilt link carries only
  // host and path.
  if (!url || url->scheme != "https" || url->userinfo || url->port != -1 || url->host.empty()) return std::nullopt;
  const auto seller = find_seller(url->host);
  if (!seller) return std::nullopt;
  std::string clean;
  if (seller->first->name == "Amazon") {
    const auto code = amazon_product_code(url->path);
    if (!code) return std::nullopt;
    clean = fmt::format("https://www.{}/dp/{}", seller->second, *code);
  } else {
    const auto segs = path_segments(url->path);
    // A bare home page names no product.
    if (segs.empty()) return std::nullopt;
    if (std::ranges::find(REFUSED_FIRST_WORDS, core::ascii_lower(segs.front())) != REFUSED_FIRST_WORDS.end())
      return std::nullopt;
    // For this seller a segment spelled exactly shop must occur somewhere in the path; other pages
    // give no link.
    if (seller->first->name == "Apple" && std::ranges::find(segs, std::string_view("shop")) == segs.end())
      return std::nullopt;
    clean = fmt::format("https://{}{}", url->host, url->path);
  }
  // Both address fields start as the clean link; below, only url changes, so the plain one is
  // still at hand.
  ShopLink link{clean, clean, std::string(seller->first->name), false};
  const Affiliate a = affiliate_for(seller->second);
  if (a.param) {
    // The question mark can be added outright because clean was put together without a query.
    link.url = fmt::format("{}?{}={}", clean, encode_link(a.param->first), encode_link(a.param->second));
    link.affiliate = true;
  } else if (a.wrap) {
    // Here the clean link becomes part of another link, so it is percent-encoded to keep its own
    // slashes and colon from being read as the outer link's.
    link.url = core::replace_all(*a.wrap, "{url}", encode_link(clean));
    link.affiliate = true;
  }
  return link;
}

// Falls back to the address unchanged, so a result isn't proof of a known seller.
std::string shop_link_for_card(std::string_view address) {
  if (auto link = classify_shop_link(address)) return link->url;
  return std::string(address);
}

// Names each seller once, in order of first appearance: two Target links give "Target's", while
// Target and REI give "the seller's (Target, REI)". No links, no note.
std::optional<std::string> buy_note(const std::vector<ShopLink>& links) {
  if (links.empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const ShopLink& l : links)
    if (std::ranges::find(names, l.seller) == names.end()) names.push_back(l.seller);
  std::string part;
  if (names.size() == 1) {
    part = fmt::format("{}'s", names.front());
  } else {
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
    part = fmt::format("the seller's ({})", joined);
  }
  std::string note = fmt::format("Buy opens {} own page; you check out there.", part);
  const bool any = std::ranges::any_of(links, [](const ShopLink& l) { return l.affiliate; });
  // The link itself must carry the affiliate id; a plain Amazon link doesn't count. When Amazon
  // and another seller both earn, only the Amazon sentence is added.
  const bool amazon = std::ranges::any_of(links, [](const ShopLink& l) { return l.affiliate && l.seller == "Amazon"; });
  if (amazon) note += " As an Amazon Associate, Tamlix earns from qualifying purchases.";
  else if (any) note += " Tamlix may earn a commission.";
  return note;
}

// The seller names come from the table, but the link rules are spelled out in prose. A change to
// what classify_shop_link accepts needs the same change in this text.
std::string shop_prompt_section() {
  std::string names;
  for (const Seller& s : sellers()) names += (names.empty() ? "" : ", ") + std::string(s.name);
  std::string out =
      "\n## Recommending something to buy: a product card with a Buy button\n"
      "When he asks what to buy, or you recommend a product, answer with a fenced block whose info string is `card "
      "product` and whose body is JSON (one object, a list, or {\"items\": [...]}), one card a product, and keep your own "
      "words to a line or two. Fields: `title` (the product's name), `subtitle` (brand or what it is), `price`, `rating` "
      "(0-5) with `reviews` and `source` only as the seller's page shows them, `snippets` (up to 4 short lines: why it "
      "fits him), `image` (https, the product's picture from the seller's page) and `buy`: the product's own page at a "
      "trusted seller, as a string (the button reads \"Buy on <seller>\"; give no label of your own), or a list of up to "
      "2 (two sellers). Trusted sellers: ";
  out += names;
  out += ". Only a product page draws Buy (an Amazon link with its /dp/<ASIN>, never a search page or a short link such as ";
  out += AMAZON_SHORT_HOST;
  out +=
      "); any other store draws no Buy button, so recommend from these when one sells it, or put another store's page as "
      "`url` (a plain Website button). Find the real product page first (search and read it); never make up a link, an "
      "ASIN, a price or a rating. Tamlix rebuilds the link and adds its affiliate ID itself: never add a tag or tracking. "
      "Buy opens the seller's page; he checks out there himself. Never buy for him, never press a seller's Buy, Place "
      "order or checkout button in his browser, even when he asks: say Buy is on the card.\n";
  return out;
}

void remember_card_picture(const std::string& key, std::optional<std::string> link) {
  std::lock_guard lock(pictures_mutex);
  // Removing the earlier entry keeps one per key and moves a refreshed key to the back, where it
  // is dropped last.
  std::erase_if(pictures, [&](const Picture& p) { return p.key == key; });
  // At 4096 entries the older half goes in one step, leaving 2048 before the new one is added, so
  // the trimming is rare.
  if (pictures.size() >= 4096) pictures.erase(pictures.begin(), pictures.begin() + 2048);
  pictures.push_back({key, std::move(link)});
}

// The outer optional tells whether the key is remembered, the inner one whether it has a picture.
// An entry that was dropped looks the same as one never stored. The link is copied out, so it
// stays usable after the lock is released.
std::optional<std::optional<std::string>> card_picture(const std::string& key) {
  std::lock_guard lock(pictures_mutex);
  for (const Picture& p : pictures)
    if (p.key == key) return p.link;
  return std::nullopt;
}

}  // namespace tamlix::store

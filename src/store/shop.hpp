#pragma once
// Which links deserve a Buy button: only a product page at one of a fixed
// list of trusted sellers, rebuilt into its clean form (tracking dropped,
// the seller's affiliate id added when the built-in table has one). Buying
// itself happens on the seller's page; nothing here places an order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web_address.hpp"

namespace tamlix::store {

struct ShopLink {
  std::string url;        // what the Buy button opens
  std::string clean_url;  // the clean product page, never with an affiliate id
  std::string seller;     // the seller's display name
  bool affiliate = false;
};

// The parsed address of a text that is 8 to 2048 bytes, begins "https://"
// and holds no white space or control character; none otherwise.
std::optional<core::WebAddress> plain_https_address(std::string_view text);

std::optional<ShopLink> classify_shop_link(std::string_view text);
// The shop link's address when the text is one, else the text unchanged.
std::string shop_link_for_card(std::string_view address);
// "Buy opens {}'s own page; you check out there." (and the commission
// sentence); none for no links.
std::optional<std::string> buy_note(const std::vector<ShopLink>& links);
// The prompt section that teaches the brain to recommend products as cards
// with Buy buttons at the trusted sellers only.
std::string shop_prompt_section();
// Percent-encoding of every byte but A-Z, a-z, 0-9, "-", ".", "_", "~".
std::string encode_link(std::string_view text);
// The ten-character product code of an Amazon path, upper-cased.
std::optional<std::string> amazon_product_code(std::string_view path);

// The picture sources cards may show, so the picture server fetches only
// what a card named: keys "u:" or "page:" and a source address.
void remember_card_picture(const std::string& key, std::optional<std::string> link);
// Whether the key is registered, and its link.
std::optional<std::optional<std::string>> card_picture(const std::string& key);

}  // namespace tamlix::store

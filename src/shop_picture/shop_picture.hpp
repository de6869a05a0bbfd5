#pragma once
// Product pictures for cards: which addresses may be fetched at all (public
// https only, so a card cannot point us at this machine or the home
// network), and where a seller's product page keeps its main picture.
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::shop_picture {

bool is_public_https_address(std::string_view text);

// The value of name="..." in a tag's text (a plain substring search), with
// "&quot;" and then "&amp;" decoded; none without both quotes.
std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name);

// The address of a product page's main picture: its sharing picture, else
// the seller's main product image element. None when the page has neither.
std::optional<std::string> product_picture_address(std::string_view html);

}  // namespace tamlix::shop_picture

#pragma once
// Product pictures for cards: which addresses may be fetched at all (public
// https only, so a card cannot point us at this machine or the home
// network), and where a seller's product page keeps its main picture.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/pictures.hpp"

namespace tamlix::shop_picture {

bool is_public_https_address(std::string_view text);

// Whether an IPv4 or IPv6 address text is one of the public internet's:
// outside the private, loopback, link-local, shared, documentation and
// unspecified ranges, and for IPv6 in 2000::/3. False for anything else.
bool is_public_ip(std::string_view address);

// The body of a public https address, fetched one hop at a time: every
// redirect's target must be a public https address too, and each host is
// looked up here and must resolve to public addresses only, which curl is
// then held to (so a name cannot turn private between our check and curl's
// connection). At most 5 redirects; one retry per hop; none on any failure.
std::optional<std::string> fetch_public(std::string_view address, std::uint64_t time_limit_secs,
                                        std::uint64_t size_limit, const std::vector<std::string>& extra_headers);

// A picture address's picture: at least 1000 bytes of JPEG, PNG, WebP or GIF.
std::optional<calendar::Picture> fetch_picture(std::string_view address);
// The main picture of a product page (see product_picture_address).
std::optional<calendar::Picture> fetch_product_picture(std::string_view page_address);

// Host names that resolve to the given addresses instead of the system's
// answer, without the public check: only a test's loopback site sets them,
// from inside the process; an empty map ends that.
void set_host_addresses(std::map<std::string, std::vector<std::string>> hosts);

// The value of name="..." in a tag's text (a plain substring search), with
// "&quot;" and then "&amp;" decoded; none without both quotes.
std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name);

// The address of a product page's main picture: its sharing picture, else
// the seller's main product image element. None when the page has neither.
std::optional<std::string> product_picture_address(std::string_view html);

}  // namespace tamlix::shop_picture

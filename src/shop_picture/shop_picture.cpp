#include "shop_picture/shop_picture.hpp"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include "calendar/pictures.hpp"
#include "core/fetch.hpp"
#include "core/text.hpp"
#include "store/shop.hpp"

namespace tamlix::shop_picture {

namespace {

bool starts_https(std::string_view v) { return v.size() >= 8 && v.starts_with("https://"); }

}  // namespace

bool is_public_https_address(std::string_view text) {
  const auto url = store::plain_https_address(text);
  if (!url || url->host.empty()) return false;
  std::string_view h = url->host;
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  const std::string host = core::ascii_lower(h);
  if (host.empty() || host.ends_with(".localhost") || host.ends_with(".local") || core::is_local_network_host(host))
    return false;
  for (std::string_view suffix : {".internal", ".lan", ".home.arpa"})
    if (host.ends_with(suffix)) return false;
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) {
    const auto in = [&](unsigned a, unsigned b, unsigned c) { return v4[0] == a && v4[1] == b && v4[2] == c; };
    const bool zero = v4[0] == 0 && v4[1] == 0 && v4[2] == 0 && v4[3] == 0;
    const bool broadcast = v4[0] == 255 && v4[1] == 255 && v4[2] == 255 && v4[3] == 255;
    const bool shared = v4[0] == 100 && (v4[1] & 0xC0) == 64;  // 100.64/10, the carriers' own network
    return !zero && !broadcast && !shared && !in(192, 0, 2) && !in(198, 51, 100) && !in(203, 0, 113);
  }
  unsigned char v6[16];
  if (inet_pton(AF_INET6, host.c_str(), v6) == 1) return (v6[0] & 0xE0) == 0x20;
  return host.find('.') != std::string::npos;
}

std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name) {
  const std::string mark = std::string(name) + "=\"";
  const auto at = tag.find(mark);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + mark.size();
  const auto end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return core::replace_all(core::replace_all(std::string(tag.substr(start, end - start)), "&quot;", "\""), "&amp;", "&");
}

std::optional<std::string> product_picture_address(std::string_view html) {
  if (auto shared = calendar::page_image_url(html)) return shared;
  auto mark = html.find("id=\"landingImage\"");
  if (mark == std::string_view::npos) mark = html.find("id=\"imgBlkFront\"");
  if (mark == std::string_view::npos) return std::nullopt;
  const auto open = html.rfind('<', mark);
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = html.find('>', mark);
  const std::string_view tag = html.substr(open, close == std::string_view::npos ? std::string_view::npos : close - open);
  if (auto hires = tag_attribute(tag, "data-old-hires"); hires && starts_https(*hires)) return hires;
  if (auto dynamic = tag_attribute(tag, "data-a-dynamic-image")) {
    // Written order matters: the first https picture the seller lists wins.
    const auto sizes = nlohmann::ordered_json::parse(*dynamic, nullptr, false);
    if (sizes.is_object())
      for (const auto& [address, size] : sizes.items())
        if (starts_https(address)) return address;
  }
  if (auto src = tag_attribute(tag, "src"); src && src->starts_with("https://")) return src;
  return std::nullopt;
}

}  // namespace tamlix::shop_picture

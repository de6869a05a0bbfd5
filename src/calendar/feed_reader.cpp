/*
 * Turns a feed's text into stories. The text is parsed as XML, the tree is walked in document
 * order, and an element whose local name is item or entry becomes one Story. Title, summary and
 * link come from its direct children, the picture from an enclosure or from media elements at any
 * depth. Stories left without a title are dropped and don't count towards the limit.
 */
#include "calendar/feed_reader.hpp"

#include <charconv>
#include <cstdint>

#include "calendar/html_reader.hpp"
#include "core/fetch.hpp"

namespace tamlix::calendar {
namespace {

// A missing, signed-minus, overflowing or partly numeric width counts as 1: "640" and "+640" give
// 640, "100%" gives 1. The plus is cut first because from_chars refuses it.
std::uint32_t width_of(const HtmlAttrs& attrs) {
  auto w = attr(attrs, "width");
  if (!w) return 1;
  std::string_view s = *w;
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return s.empty() || ec != std::errc() || end != s.data() + s.size() ? 1 : v;
}

bool image_type(const HtmlAttrs& attrs) {
  const auto type = attr(attrs, "type");
  return type && type->size() >= 6 && type->starts_with("image/");
}

bool picture_address(std::string_view url) {
  std::string lower;
  for (char c : url.substr(0, url.find('?'))) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  for (const char* ext : {".jpg", ".jpeg", ".png", ".webp"})
    if (lower.ends_with(ext)) return true;
  return false;
}

Story read_item(const HtmlElement& item, std::string_view name) {
  Story s{std::string(name), std::string(name), "", std::string(name), "", "", {}, std::nullopt, std::nullopt};
  for (const HtmlElement* child : child_elements(item)) {
    const std::string_view tag = local_name(child->name);
    if (tag == "title" && s.title.empty()) {
      s.title = clip_words(markup_to_text(element_text(*child)), 220);
    } else if ((tag == "description" || tag == "summary") && s.summary.empty()) {
      s.summary = clip_words(markup_to_text(element_text(*child)), 260);
    } else if (tag == "link" && s.url.empty()) {
      if (auto href = attr(child->attrs, "href")) {
        // An Atom entry may carry several links; one with another rel, such as "self", leaves the
        // url empty for a later link to fill.
        const auto rel = attr(child->attrs, "rel");
        if (!rel || *rel == "alternate") s.url = std::string(*href);
      } else {
        s.url = element_text(*child);
      }
    } else if (tag == "enclosure" && !s.image_url && image_type(child->attrs)) {
      if (auto url = attr(child->attrs, "url")) s.image_url = std::string(*url);
    }
  }
  std::uint32_t best = 0;
  for (const HtmlElement* e : descendants(item)) {
    if (!e->name.starts_with("media:")) continue;
    const std::string_view tag = local_name(e->name);
    if (tag != "content" && tag != "thumbnail") continue;
    const auto url = attr(e->attrs, "url");
    if (!url) continue;
    if (tag == "content" && attr(e->attrs, "medium") != std::optional<std::string_view>("image") &&
        !image_type(e->attrs) && !picture_address(*url))
      continue;
    const std::uint32_t width = width_of(e->attrs);
    // An enclosure's picture leaves best at 0, so a media picture of width 1 to 1200 replaces it.
    // After that only a wider one wins: 240, 1600, 800 ends at 800.
    if (!s.image_url || (width > best && width <= 1200)) {
      s.image_url = std::string(*url);
      best = width;
    }
  }
  if (s.image_url && core::url_host(*s.image_url) == kBbcPictureHost)
    if (const std::size_t at = s.image_url->find("/240/"); at != std::string::npos) s.image_url->replace(at, 5, "/480/");
  return s;
}

}  // namespace

std::vector<Story> read_feed(std::string_view text, std::string_view name, std::size_t max) {
  std::vector<Story> out;
  const HtmlElement root = parse_markup(text, true);
  for (const HtmlElement* e : descendants(root)) {
    if (out.size() >= max) break;
    const std::string_view tag = local_name(e->name);
    if (tag != "item" && tag != "entry") continue;
    Story s = read_item(*e, name);
    if (!s.title.empty()) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tamlix::calendar

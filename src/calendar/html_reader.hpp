#pragma once
// A small forgiving reader of web pages and feeds for the news edition: any
// text becomes a tree, broken markup costs only what cannot be read, and a
// few lookups walk the tree. HTML mode knows void and raw-text elements;
// XML mode (feeds) knows neither.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tamlix::calendar {

struct HtmlElement;
using HtmlNode = std::variant<std::string, std::unique_ptr<HtmlElement>>;
using HtmlAttrs = std::vector<std::pair<std::string, std::string>>;

struct HtmlElement {
  std::string name;  // ASCII lower case; "" for the root
  HtmlAttrs attrs;
  std::vector<HtmlNode> children;

  HtmlElement() = default;
  HtmlElement(HtmlElement&&) = default;
  HtmlElement& operator=(HtmlElement&&) = default;
  // Taken apart without recursion: a page may nest elements without end.
  ~HtmlElement();
};

HtmlElement parse_markup(std::string_view text, bool xml_mode);
std::string decode_entities(std::string_view text);
// parse_markup in HTML mode, then element_text of the root.
std::string markup_to_text(std::string_view html);
std::string element_text(const HtmlElement& element);
void collect_text(const HtmlElement& element, std::vector<std::string>& pieces);
std::optional<std::string_view> attr(const HtmlAttrs& attrs, std::string_view name);
bool has_class(const HtmlAttrs& attrs, std::string_view cls);
std::string_view local_name(std::string_view tag);
// Every element below this one, in document order (pre-order).
std::vector<const HtmlElement*> descendants(const HtmlElement& element);
// The element children, in order.
std::vector<const HtmlElement*> child_elements(const HtmlElement& element);

// Whether the character at `at` is Unicode white space (its length in `len`).
bool wide_white_space_at(std::string_view text, std::size_t at, std::size_t& len);
inline bool white_space_at(std::string_view text, std::size_t at, std::size_t& len) {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) {
    len = 1;
    return b == ' ' || (b >= '\t' && b <= '\r');
  }
  return wide_white_space_at(text, at, len);
}
std::string_view trim_white(std::string_view text);

}  // namespace tamlix::calendar

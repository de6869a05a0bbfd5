/*
 * Builds the links shown under a reply and keeps a turn's list short and free of repeats.
 * page_link takes an address apart and goes through link_record, which shortens the label with
 * link_label. add_turn_link separately decides whether a finished link joins a list.
 */
#include "core/records_links.hpp"

#include <algorithm>

#include "core/fetch.hpp"
#include "core/text.hpp"

namespace tamlix::core {

namespace {

std::string link_label(std::string_view text) {
  constexpr std::size_t kKeep = 119;
  std::string_view label;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    label = trim_text(text.substr(start, end - start));
    if (!label.empty()) break;
    start = end + 1;
  }
  std::size_t count = 0;
  std::size_t cut = label.size();
  // Counts characters, not bytes, and notes the byte offset after the 119th, so the cut falls
  // between two characters. A label of 120 stays whole, as 119 plus "…" is no shorter; 121 becomes
  // 120.
  for (std::size_t i = 0; i < label.size();) {
    next_utf8_char(label, i);
    if (++count == kKeep) cut = i;
  }
  return count > kKeep + 1 ? std::string(label.substr(0, cut)) + "…" : std::string(label);
}

}  // namespace

TurnLink link_record(std::string_view kind, std::string_view text, std::string_view target) {
  return TurnLink{std::string(kind), link_label(text), std::string(target), {}, {}};
}

bool add_turn_link(std::vector<TurnLink>& links, TurnLink link) {
  if (links.size() >= MAX_TURN_LINKS) return false;
  bool equal = std::any_of(links.begin(), links.end(), [&](const TurnLink& l) {
    bool same_place = l.kind == link.kind && l.target == link.target;
    // Two calls without ids that touched one place with other words both count.
    return same_place && (l.label == link.label || (!link.tool_id.empty() && l.tool_id == link.tool_id));
  });
  if (equal) return false;
  links.push_back(std::move(link));
  return true;
}

std::optional<TurnLink> page_link(std::string_view address) {
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
    if (!address.starts_with(scheme)) continue;
    std::string_view rest = address.substr(scheme.size());
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty()) return std::nullopt;
    while (host.starts_with("www.")) host.remove_prefix(4);
    TurnLink link = link_record("web", host, address);
    link.verb = "open";
    return link;
  }
  if (!address.starts_with("file://")) return std::nullopt;
  const std::string path = decode_percent_text(address.substr(7));
  if (!path.starts_with("/")) return std::nullopt;
  TurnLink link = link_record("html", std::string_view(path).substr(path.rfind('/') + 1), path);
  link.verb = "open";
  return link;
}

}  // namespace tamlix::core

#include "core/records_links.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace tamlix::core {

void turn_links_json(json::Writer& out, const std::vector<TurnLink>& links) {
  json::Kind<std::vector<TurnLink>>::write(out, links);
}

Result<std::vector<TurnLink>> deserialize_turn_link(const json::Json& links) {
  return json::read_value<std::vector<TurnLink>>(links);
}

TurnLink link_record(std::string_view kind, std::string_view text, std::string_view target) {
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
  for (std::size_t i = 0; i < label.size();) {
    next_utf8_char(label, i);
    if (++count == kKeep) cut = i;
  }
  std::string shown = count > kKeep + 1 ? std::string(label.substr(0, cut)) + "…" : std::string(label);
  return TurnLink{std::string(kind), std::move(shown), std::string(target), {}, {}};
}

bool add_turn_link(std::vector<TurnLink>& links, TurnLink link) {
  if (links.size() >= MAX_TURN_LINKS) return false;
  bool equal = std::any_of(links.begin(), links.end(), [&](const TurnLink& l) {
    bool same_place = l.kind == link.kind && l.target == link.target;
    return same_place && (l.label == link.label || l.tool_id == link.tool_id);
  });
  if (equal) return false;
  links.push_back(std::move(link));
  return true;
}

std::optional<TurnLink> page_link(std::string_view address) {
  std::string lowered = lower_text(address);
  if (!lowered.starts_with("http://") && !lowered.starts_with("https://") && !lowered.starts_with("file://"))
    return std::nullopt;
  return link_record("page", address, address);
}

}  // namespace tamlix::core

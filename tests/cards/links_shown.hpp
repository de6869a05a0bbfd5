#pragma once
// A turn's links as one line each, for comparing in the link tests.
#include <string>
#include <vector>

#include "core/records_links.hpp"

namespace tamlix::test {

inline std::string shown(const std::vector<core::TurnLink>& links) {
  std::string out;
  for (const auto& l : links) out += l.kind + "|" + l.label + "|" + l.target + "|" + l.verb + "|" + l.tool_id + "\n";
  return out;
}

}  // namespace tamlix::test

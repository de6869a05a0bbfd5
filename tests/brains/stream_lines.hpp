#pragma once
// The stream-json lines a brain wrote, each checked to end with its line feed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"

namespace tamlix::test {

inline std::vector<core::json::Json> lines_of(const std::string& out) {
  std::vector<core::json::Json> lines;
  std::size_t start = 0;
  for (std::size_t feed; (feed = out.find('\n', start)) != std::string::npos; start = feed + 1)
    lines.push_back(core::json::Json::parse(out.substr(start, feed - start)));
  EXPECT_EQ(start, out.size()) << "a line without its line feed";
  return lines;
}

}  // namespace tamlix::test

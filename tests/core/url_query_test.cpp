/*
 * Checks that a query string is split into decoded pairs, in order, with each pair named t left
 * out.
 */
#include "core/url_query.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tamlix::core {
namespace {

std::vector<QueryPair> without_t(std::string_view query) {
  QueryPairReader reader{query};
  std::vector<QueryPair> out;
  while (auto pair = next_query_pair_without_t(reader)) out.push_back(std::move(*pair));
  return out;
}

TEST(UrlQuery, PairsWithoutTheStartSecond) {
  // Names are compared after decoding and with case: %74 is t, so that pair goes, while T stays.
  // Broken escapes stay as written.
  struct Case {
    std::string query;
    std::vector<QueryPair> pairs;
  } cases[] = {
      {"v=abc&t=90s&list=x&t=1", {{"v", "abc"}, {"list", "x"}}},
      {"a+b=c%20d", {{"a b", "c d"}}},
      {"%74=5&T=6", {{"T", "6"}}},
      {"", {}},
      {"&&tt=1&=2&flag", {{"tt", "1"}, {"", "2"}, {"flag", ""}}},
      {"a=%zz%4&b=%ff", {{"a", "%zz%4"}, {"b", "\xef\xbf\xbd"}}},
      {"a=b=c", {{"a", "b=c"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(without_t(c.query), c.pairs) << c.query;
}

}  // namespace
}  // namespace tamlix::core

#pragma once
// The name-value pairs of a web address's query, read as a form would be
// (application/x-www-form-urlencoded): pieces at "&", empty ones passed over,
// the first "=" between name and value, "+" as a space, percent escapes
// decoded (malformed ones kept as written) and bytes that are not UTF-8
// replaced by U+FFFD. Reading never fails.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tamlix::core {

// The query text still to read.
struct QueryPairReader {
  std::string_view rest;
};

using QueryPair = std::pair<std::string, std::string>;

// The next pair, or none at the end of the query.
std::optional<QueryPair> next_query_pair(QueryPairReader& reader);

// The next pair whose decoded name is not exactly "t" (a video's start
// second), so a watch address can be given a new one.
std::optional<QueryPair> next_query_pair_without_t(QueryPairReader& reader);

}  // namespace tamlix::core

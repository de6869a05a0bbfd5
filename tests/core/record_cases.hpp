#pragma once
// What the record tests share: a table row of input text and what it should
// read as (compact JSON written back, or the read's error), and how a read is
// shown for that comparison.
#include <string>
#include <string_view>

#include "support/json_text.hpp"
#include "core/json.hpp"

namespace tamlix::test {

struct RecordCase {
  const char* in;
  const char* out;
};

// The value written back compact, or the read's error.
template <class T>
std::string compact_or_error(const core::Result<T>& v) {
  return v ? tamlix::test::compact(*v) : v.error();
}

// The text read as a T and written back compact, or the read's error.
template <class T>
std::string round_trip(std::string_view text) {
  return compact_or_error(core::json::read_text<T>(text));
}

}  // namespace tamlix::test

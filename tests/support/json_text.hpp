#pragma once
// Records written as JSON text for comparisons in tests: the text, or the
// writer's refusal, so that an EXPECT_EQ shows either plainly.
#include <string>
#include <type_traits>

#include "core/json.hpp"

namespace tamlix::test {

template <class T>
std::string shown(T text) {
  if constexpr (std::is_same_v<T, std::string>) return text;
  else return text ? *text : "not written: " + text.error();
}

template <class T>
std::string compact(const T& v) {
  return shown(core::json::write_compact(v));
}

template <class T>
std::string pretty(const T& v) {
  return shown(core::json::write_pretty(v));
}

}  // namespace tamlix::test

#pragma once
// A value or the error sentence that says why there is none.
#include <expected>
#include <string>

namespace tamlix::core {

template <typename T>
using Result = std::expected<T, std::string>;

// Shorthand for returning an error sentence from a Result-returning function.
inline std::unexpected<std::string> fail(std::string sentence) {
  return std::unexpected<std::string>(std::move(sentence));
}

}  // namespace tamlix::core

namespace tamlix {
using core::Result;
using core::fail;
}  // namespace tamlix

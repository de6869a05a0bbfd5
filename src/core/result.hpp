#pragma once
// A value or the error sentence that says why there is none.
#include <expected>
#include <string>
#include <utility>

namespace tamlix::core {

// std::expected with the error as a sentence, and a result that must not be
// dropped unread: an ignored failure is a lost error sentence.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
  using Base = std::expected<T, std::string>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

// Shorthand for returning an error sentence from a Result-returning function.
inline std::unexpected<std::string> fail(std::string sentence) {
  return std::unexpected<std::string>(std::move(sentence));
}

}  // namespace tamlix::core

namespace tamlix {
using core::Result;
using core::fail;
}  // namespace tamlix

// The value of a Result, or a return of its error sentence from the
// enclosing function (which returns a Result of any type).
//   auto home = TAMLIX_TRY(owner_home_dir());
//   TAMLIX_TRY(save_settings(data, s));
#define TAMLIX_TRY(...)                                                      \
  ({                                                                         \
    auto&& tamlix_try_result_ = (__VA_ARGS__);                               \
    if (!tamlix_try_result_) return ::tamlix::core::fail(std::move(tamlix_try_result_).error()); \
    std::move(tamlix_try_result_).value();                                   \
  })

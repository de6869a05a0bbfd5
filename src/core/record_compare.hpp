#pragma once
// Whether two records of one kind hold the same values in every field but a
// few named ones, field by field as the record declares them, so that a field
// added to the record is compared too.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "core/json.hpp"

namespace tamlix::core::json {

// `left_out` names the keys that are not compared; every field's type has ==.
template <class R, std::size_t N>
class RecordCompare {
 public:
  explicit RecordCompare(const std::array<std::string_view, N>& left_out) {
    constexpr auto decl = tamlix_record(static_cast<const R*>(nullptr));
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((compared_[i++] = std::find(left_out.begin(), left_out.end(), f.key) == left_out.end()), ...);
        },
        decl.fields);
  }

  bool same(const R& a, const R& b) const {
    constexpr auto decl = tamlix_record(static_cast<const R*>(nullptr));
    bool same = true;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((same = same && (!compared_[i] || a.*(f.member) == b.*(f.member)), ++i), ...);
        },
        decl.fields);
    return same;
  }

 private:
  static constexpr std::size_t kFields =
      std::tuple_size_v<decltype(tamlix_record(static_cast<const R*>(nullptr)).fields)>;
  std::array<bool, kFields> compared_{};
};

}  // namespace tamlix::core::json

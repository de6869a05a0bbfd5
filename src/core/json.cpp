/*
 * Holds the parts of the JSON layer that need no templates: error wording, parsing into a plain
 * value, member lookup and comparison.
 */
#include "core/json.hpp"

namespace tamlix::core::json {

std::string expected_words(const std::vector<std::string_view>& words) {
  if (words.empty()) return "there are no variants";
  if (words.size() == 1) return fmt::format("`{}`", words[0]);
  if (words.size() == 2) return fmt::format("`{}` or `{}`", words[0], words[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", words[i]);
  }
  return out;
}

Result<Json> parse_text(std::string_view text) {
  try {
    // The source reports errors by throwing ReadError; the catch below turns them into a failed
    // Result.
    auto s = text_source(text);
    Json v = s->read_any();
    finish_text(*s);
    return v;
  } catch (const ReadError& e) {
    return fail(e.message);
  }
}

const std::string& text_of(const Json& obj, std::string_view key) {
  // Static, so the returned reference outlives the call. A reference to a found member is valid
  // only while `obj` keeps that member.
  static const std::string empty;
  if (!obj.is_object()) return empty;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get_ref<const std::string&>() : empty;
}

bool json_values_differ(const Json& a, const Json& b) {
  // The library's own == converts between number kinds, so kinds are compared first, at every
  // depth.
  if (a.type() != b.type()) return true;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return true;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (json_values_differ(a[i], b[i])) return true;
      return false;
    }
    case Json::value_t::object: {
      // With equal sizes, finding each key of `a` in `b` proves the key sets match.
      if (a.size() != b.size()) return true;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || json_values_differ(*it, *other)) return true;
      }
      return false;
    }
    default:
      return a != b;
  }
}

}  // namespace tamlix::core::json

#pragma once
// Reading other programs' JSON, where a missing key and a key of another
// type mean the same: absent.
#include <string>

#include "core/json.hpp"

namespace tamlix::brains {

// The member, or null when the value is no object or lacks the key.
inline const core::json::Json* json_member(const core::json::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The member's text; the empty text when it is absent or no string.
inline std::string json_text(const core::json::Json& object, const char* key) {
  const core::json::Json* v = json_member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace tamlix::brains

/*
 * Wraps a call's JSON answer in an envelope by joining strings, so `json` must already be valid
 * JSON text when it arrives.
 */
#include "dispatch/together.hpp"

#include "core/crypto.hpp"

namespace tamlix::dispatch {

std::string answer_tag(std::string_view json) { return core::sha256_hex(json).substr(0, 32); }

std::string together_answer(std::string json, const std::optional<std::string>& seen) {
  if (!seen) return "{\"ok\":" + json + "}";
  std::string tag = answer_tag(json);
  if (tag == *seen) return "{\"same\":true}";
  return "{\"ok\":" + json + ",\"tag\":\"" + tag + "\"}";
}

}  // namespace tamlix::dispatch

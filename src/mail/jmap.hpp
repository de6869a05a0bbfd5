#pragma once
// The JMAP client of app mail: the owner's Fastmail account found through its
// session resource, and one request at a time through curl, the bearer token
// only in curl's configuration on its standard input.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::mail {

inline constexpr std::string_view fastmail_api_host = "api.fastmail.com";

struct MailSession {
  std::string api_url;
  std::string account_id;
  std::string username;
  bool can_send = false;
};

struct JmapAnswer {
  std::uint16_t status = 0;
  core::json::Json value;  // null when the body was not JSON
};

// "https://api.fastmail.com/jmap/session"
std::string fastmail_session_url();
bool fastmail_url_ok(std::string_view address);

// A GET without a body, a POST with one.
Result<JmapAnswer> jmap_call(std::string_view address, std::string_view token,
                             const std::optional<core::json::Json>& body);
Result<MailSession> fastmail_session(std::string_view token);
// The method responses of one request with these calls.
Result<core::json::Json> jmap_response(std::string_view api_url,
                                       std::string_view token, const core::json::Json& method_calls);
// The arguments of the response with this call id, or null.
core::json::Json find_response(const core::json::Json& responses, std::string_view call_id);

// The object's text under the key; none when it is absent or not text.
std::optional<std::string> text_at(const core::json::Json& object, const char* key);

// "host:port" every JMAP request is made to, keeping the address's name for
// TLS, or none again: only a test's loopback stand-in sets one.
void set_jmap_connect_to(std::optional<std::string> host_port);

}  // namespace tamlix::mail

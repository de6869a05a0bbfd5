#pragma once
// The App Store's developer service on this computer, reached from a page
// opened on the phone: the calls it may make under "intake/v1/" are relayed
// over loopback HTTP (port 8796, or TAMLIX_PHONE_INTAKE_PORT) and the
// service's answer handed back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "phone/link.hpp"

namespace tamlix::phone {

struct IntakeAnswer {
  std::string content_type;
  std::uint16_t status = 0;
  std::string body;  // de-chunked
};

// {"error": word, "message": message} as JSON with that status.
IntakeAnswer intake_error_answer(std::uint16_t status, std::string_view word, std::string_view message);
// A whole HTTP/1.x answer read into its status, type and body; none when it is not well formed.
std::optional<IntakeAnswer> parse_intake_answer(std::string_view bytes);

// A header value fit to pass on to the service: trimmed, not empty, no line
// break in it, shorter than 4096 bytes; none otherwise (never cleaned).
std::optional<std::string> passable_header_value(std::optional<std::string_view> value);

// The service's port: TAMLIX_PHONE_INTAKE_PORT when it is a port number, else 8796.
std::uint16_t intake_port();

// Relays one call; `path` is what follows "intake/v1/", query included.
void relay_intake_call(PhoneReply& reply, const PhoneRequest& request, std::string_view path, std::uint16_t port);
// Relays the request to that path of the service (query included), whatever the call.
void relay_to_intake(PhoneReply& reply, const PhoneRequest& request, std::string_view path, std::uint16_t port);

}  // namespace tamlix::phone

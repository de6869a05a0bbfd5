/*
 * Passes a phone page's call on to a service on this computer's loopback and turns the raw HTTP
 * bytes that come back into a PhoneReply. relay_intake_call checks the call against the allowed
 * ones first; relay_to_intake does no such check, writes the request, reads until the service
 * closes and has parse_intake_answer take the bytes apart. Refusals and failures are built as an
 * IntakeAnswer too, so they reach the phone through the same answer_reply as a real answer. No
 * state is kept between calls.
 */
#include "phone/intake.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/net.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "phone_submit/pass_through.hpp"

namespace tamlix::phone {
namespace {

constexpr std::uint16_t kDefaultIntakePort = 8796;
// Measured on the bytes as they arrive, so the answer's head and chunk marks count towards it as
// well as the body.
constexpr std::size_t kMostAnswer = 16 * 1024 * 1024;
constexpr auto kServiceLimit = std::chrono::seconds(30);
constexpr std::string_view kUnreachable =
    "The App Store's developer service isn't running on your computer (node tools/intake.mjs serve).";

// A decimal status with one optional leading "+", within 16 bits.
std::optional<std::uint16_t> status_number(std::string_view text) {
  // std::from_chars takes no "+" itself, so one is dropped here and a second makes the parse fail.
  // "+200" gives 200; "200x" leaves a character unread and 70000 does not fit 16 bits, so both
  // give none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint16_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// At most 16 hexadecimal digits with one optional leading "+".
std::optional<std::uint64_t> chunk_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Sixteen hexadecimal digits fill 64 bits exactly; a longer text is refused even when the extra
  // digits are leading zeros. "1a" reads as 26.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, 16);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Joins the chunks of a chunked body. For "5\r\nhello\r\n0\r\n\r\n" the size line gives 5, "hello"
// is appended, the line end after it is dropped, and the size 0 that follows returns "hello".
std::optional<std::string> dechunked(std::string_view rest) {
  std::string body;
  while (rest.size() >= 2) {
    const std::size_t feed = rest.find("\r\n");
    if (feed == std::string_view::npos) return std::nullopt;
    const std::string_view line = rest.substr(0, feed);
    if (!core::is_valid_utf8(line)) return std::nullopt;
    const auto size = chunk_size(core::trim_text(line.substr(0, line.find(';'))));
    if (!size) return std::nullopt;
    // The zero chunk is the only good ending; trailer lines after it are not read.
    if (*size == 0) return body;
    rest.remove_prefix(feed + 2);
    // Must come before the two uses of *size below: substr would quietly give a shorter piece, and
    // remove_prefix past the end is undefined.
    if (rest.size() < *size) return std::nullopt;
    body.append(rest.substr(0, *size));
    rest.remove_prefix(*size);
    if (rest.size() < 2) return std::nullopt;
    rest.remove_prefix(2);
  }
  // The bytes ran out before a zero chunk, so an answer cut off midway gives none instead of half
  // a body.
  return std::nullopt;
}

// Narrows the service's content type to two: "application/json; charset=utf-8" becomes plain
// "application/json", and anything else, "text/html" included, is shown as plain text.
void answer_reply(PhoneReply& reply, const IntakeAnswer& answer) {
  reply = PhoneReply{};
  reply.status = answer.status;
  reply.body = answer.body;
  reply.content_type =
      answer.content_type.starts_with("application/json") ? "application/json" : "text/plain; charset=utf-8";
}

}  // namespace

IntakeAnswer intake_error_answer(std::uint16_t status, std::string_view word, std::string_view message) {
  return IntakeAnswer{"application/json", status, Json{{"error", word}, {"message", message}}.dump()};
}

// Splits the answer at the first blank line and takes the status from the second word of the first
// line, so "HTTP/1.0 200 OK" gives 200. Header lines without a colon are skipped, and of several
// Content-Type lines the last one counts.
std::optional<IntakeAnswer> parse_intake_answer(std::string_view bytes) {
  const std::size_t blank = bytes.find("\r\n\r\n");
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view head = bytes.substr(0, blank);
  if (!core::is_valid_utf8(head)) return std::nullopt;
  const std::size_t first_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, first_end);
  const auto words = core::ascii_words(status_line);
  if (words.size() < 2) return std::nullopt;
  const auto status = status_number(words[1]);
  if (!status) return std::nullopt;
  IntakeAnswer answer{"application/json", *status, ""};
  bool chunked = false;
  std::string_view rest = first_end == std::string_view::npos ? std::string_view{} : head.substr(first_end + 2);
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = core::ascii_lower(core::trim_text(line.substr(0, colon)));
    const std::string_view value = line.substr(colon + 1);
    if (name == "content-type") answer.content_type = std::string(core::trim_text(value));
    if (name == "transfer-encoding" && core::ascii_lower(value).find("chunked") != std::string::npos) chunked = true;
  }
  // Taken from the raw bytes: only the head has to be valid UTF-8, the body may hold anything.
  const std::string_view body = bytes.substr(blank + 4);
  if (!chunked) {
    answer.body = std::string(body);
    return answer;
  }
  auto whole = dechunked(body);
  if (!whole) return std::nullopt;
  answer.body = std::move(*whole);
  return answer;
}

std::optional<std::string> passable_header_value(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = core::trim_text(*value);
  // 4095 bytes still pass, 4096 do not. A line break inside the value would begin another header
  // line in the head that relay_to_intake builds.
  if (trimmed.empty() || trimmed.size() >= 4096 || trimmed.find_first_of("\r\n") != std::string_view::npos)
    return std::nullopt;
  return std::string(trimmed);
}

std::uint16_t intake_port() { return port_from_environment("TAMLIX_PHONE_INTAKE_PORT", kDefaultIntakePort); }

void relay_intake_call(PhoneReply& reply, const PhoneRequest& request, std::string_view path, std::uint16_t port) {
  // The permission check sees the path without its query, while the relay below sends the query
  // along.
  const std::string_view plain = path.substr(0, path.find('?'));
  if (!phone_submit::intake_call_allowed(request.method, plain))
    return answer_reply(reply, intake_error_answer(404, "not-found", "not a call this page makes"));
  relay_to_intake(reply, request, fmt::format("intake/v1/{}", path), port);
}

void relay_to_intake(PhoneReply& reply, const PhoneRequest& request, std::string_view path, std::uint16_t port) {
  // HTTP/1.0 with "Connection: close" lets the end of the connection mark the end of the answer,
  // which the read loop below relies on.
  std::string head = fmt::format("{} /{} HTTP/1.0\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n", request.method,
                                 path, port);
  // Only these two pass on, each whole or not at all.
  for (const char* name : {"Authorization", "Content-Type"})
    if (auto value = passable_header_value(header_value(request.headers, name)))
      head += fmt::format("{}: {}\r\n", name, *value);
  // Counted from the body in hand, not copied from the phone's own Content-Length header.
  head += fmt::format("Content-Length: {}\r\n\r\n", request.body.size());
  auto fd = core::connect_to_loopback(port, kServiceLimit);
  // One answer serves a failed connect, send or read and an answer that cannot be parsed.
  const auto unreachable = [&] { answer_reply(reply, intake_error_answer(502, "unreachable", kUnreachable)); };
  if (!fd || !core::sys::send_all(fd->get(), head + request.body, "the developer service")) return unreachable();
  std::string bytes;
  char piece[8192];
  for (;;) {
    auto n = core::sys::receive_some(fd->get(), piece, sizeof piece, "the developer service");
    if (!n) return unreachable();
    if (*n == 0) break;
    bytes.append(piece, *n);
    // Checked after each piece, so at most one piece beyond the limit is held before the call ends
    // with 413.
    if (bytes.size() > kMostAnswer) return answer_reply(reply, intake_error_answer(413, "too-large", "too large"));
  }
  const auto answer = parse_intake_answer(bytes);
  if (!answer) return unreachable();
  answer_reply(reply, *answer);
}

}  // namespace tamlix::phone

/*
 * Tells test posts from the phone's real requests and records them instead of letting them act.
 * request_source gives the reason a request counts as a test, or none for a real one; the caller
 * hands that reason to log_test_request, which appends one JSON line and returns the note for the
 * reply.
 */
#include "phone/test_requests.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::phone {
namespace {

constexpr std::uintmax_t kLogLimit = 2 * 1024 * 1024;
constexpr std::size_t kTextChars = 4000;

}  // namespace

// No word is not a test; case and outer spaces don't matter, so " Test " is one.
bool is_test_source(std::optional<std::string_view> word) {
  return word && core::ascii_lower(core::trim_text(*word)) == "test";
}

std::filesystem::path phone_tests_path(const std::filesystem::path& data_dir) { return data_dir / "phone-tests.jsonl"; }

// The order matters: a test tag in the body or header counts even on a relayed request, and a
// relay header must be ruled out before the peer's address says anything.
std::optional<std::string> request_source(const Headers& headers, bool from_this_mac, const Json& body) {
  const bool tagged_body = body.is_object() && body.contains("source") && body["source"].is_string() &&
                           is_test_source(body["source"].get<std::string>());
  const auto header = header_value(headers, "x-tamlix-source");
  if (tagged_body || is_test_source(header)) return "tagged source:test";
  // Through the tunnel or the overlay the peer is the relay on this computer, not the sender.
  for (std::string_view relayed : {"cf-connecting-ip", "cf-ray", "tailscale-user-login"})
    if (header_value(headers, relayed)) return std::nullopt;
  if (from_this_mac) return "sent from this computer, not from his phone";
  return std::nullopt;
}

Json log_test_request(const std::filesystem::path& data_dir, std::string_view route, std::string_view text,
                      std::string_view why) {
  const std::string id = fmt::format("test-{}", core::unix_now_secs());
  Json line = Json::object();
  line["id"] = id;
  line["ts"] = core::unix_now_secs();
  line["role"] = "test";
  line["route"] = route;
  line["why"] = why;
  line["text"] = core::first_chars(text, kTextChars);

  const std::filesystem::path file = phone_tests_path(data_dir);
  std::error_code ec;
  // Checked before writing, so the log may pass the limit by its last line and moves at the next
  // post. A log that doesn't exist yet sets `ec` and is left to be created below. The move
  // replaces an earlier .old, so one is kept; if it fails, lines still go to the same file.
  if (const auto size = std::filesystem::file_size(file, ec); !ec && size > kLogLimit) {
    std::filesystem::path old = file;
    old += ".old";
    std::filesystem::rename(file, old, ec);
  }
  bool logged = false;
  // One write of the whole line, so lines written at the same moment never mix.
  if (auto fd = core::sys::open(file, {.flags = O_WRONLY | O_APPEND | O_CREAT, .mode = 0600}))
    logged = core::sys::write_all(*fd, line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n", file)
                 .has_value();
  core::debug_linef("phone test post ({}) on {}: logged={}, not sent to her", why, route, logged);

  Json reply = Json::object();
  reply["test"] = true;
  reply["logged"] = logged;
  reply["id"] = id;
  reply["why"] = why;
  reply["note"] = "a test: written to phone-tests.jsonl, not sent to Dovrin, never queued or dispatched.";
  return reply;
}

}  // namespace tamlix::phone

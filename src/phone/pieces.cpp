/*
 * Holds the helpers that the phone's routes share: query parsing, the weather at the phone's
 * position, the JSON form of an Action Item and the wait for a Shortcut's reply. The weather path
 * reads the point from the query, tries the reading kept on disk and goes to the network only when
 * that one does not fit. The wait alternates between asking the host for a reply and checking that
 * the caller is still connected, until one of them settles it or time runs out.
 */
#include "phone/pieces.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "calendar/weather.hpp"
#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

namespace tamlix::phone {

std::string card_image_url(std::string_view app, std::string_view value, bool page) {
  return fmt::format("api/card-image?app={}&{}={}", app, page ? "page" : "u", core::percent_encode(value));
}

// The prefix must stand at the start of a pair: for "xid=1&id=7f&id=9" and "id=" the result is
// "7f". It is a view into the query, so it lives no longer than the query's own text.
std::optional<std::string_view> first_query_value(std::string_view query, std::string_view prefix) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with(prefix)) return pair.substr(prefix.size());
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

namespace {

constexpr double kNearKm = 5.0;
constexpr std::int64_t kFreshSecs = 3599;
constexpr std::size_t kPlaceChars = 80;

std::optional<double> query_number(std::string_view query, std::string_view prefix) {
  const auto value = first_query_value(query, prefix);
  if (!value) return std::nullopt;
  const std::string text = core::decode_percent_text(*value);
  double out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be a number: "52.5" passes, while an empty value or "52.5x" gives none.
  // Words such as "nan" and "inf" do parse, so callers have to check for a finite value.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// The first characters of the text, whole characters only.
std::string first_chars(std::string_view text, std::size_t count) {
  // Counts code points rather than bytes: after each first byte, the UTF-8 continuation bytes
  // (10xxxxxx) are taken along. With a count of 1, both bytes of "é" are kept.
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

}  // namespace

std::filesystem::path phone_weather_path(const std::filesystem::path& data_dir) { return data_dir / "weather-phone.json"; }

double distance_km(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kDiameterKm = 12742.0;
  const auto rad = [](double deg) { return deg * std::numbers::pi / 180.0; };
  const double dlat = rad(lat2 - lat1);
  const double dlon = rad(lon2 - lon1);
  // The haversine formula. A step of 0.04 degrees of latitude alone comes to about 4.4 km, and one
  // of 0.05 degrees to about 5.6 km.
  const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(rad(lat1)) * std::cos(rad(lat2)) * std::sin(dlon / 2) * std::sin(dlon / 2);
  // Rounding can push the root just above 1 for points on opposite sides of the globe, where asin
  // would return NaN.
  return kDiameterKm * std::asin(std::min(1.0, std::sqrt(a)));
}

std::optional<core::json::Json> overview_weather(const std::filesystem::path& data_dir, std::string_view query,
                                                std::int64_t now) {
  const auto lat = query_number(query, "lat=");
  const auto lon = query_number(query, "lon=");
  if (!lat || !lon) return std::nullopt;
  std::optional<std::string> place;
  if (const auto given = first_query_value(query, "place=")) {
    const std::string text = core::decode_percent_text(*given);
    const std::string_view trimmed = core::trim_text(text);
    if (!trimmed.empty()) place = first_chars(trimmed, kPlaceChars);
  }
  const auto own = calendar::read_weather_cache(data_dir);
  // The unit follows this computer's own cached reading, and the settings are loaded only when
  // there is no such reading.
  const bool fahrenheit = own ? own->unit == "F" : core::load_settings(data_dir, {}).weather_fahrenheit;
  // The finite check is needed besides the ranges, because each comparison with NaN is false and
  // would let it through.
  if (!std::isfinite(*lat) || *lat < -90 || *lat > 90 || !std::isfinite(*lon) || *lon < -180 || *lon > 180)
    return std::nullopt;
  // A kept reading must match in distance, unit and age. A change of unit therefore leads to a new
  // fetch, even at the same spot within the hour.
  if (auto kept = calendar::read_weather_file(phone_weather_path(data_dir));
      kept && distance_km(*lat, *lon, kept->lat, kept->lon) < kNearKm && kept->unit == (fahrenheit ? "F" : "C") &&
      now - kept->fetched_unix <= kFreshSecs) {
    // The name sent with this request replaces the kept one in the answer only; the file is not
    // rewritten.
    if (place) kept->place = place;
    return calendar::weather_value(*kept);
  }
  const auto address = calendar::open_meteo_url(*lat, *lon, fahrenheit);
  if (!address) return std::nullopt;
  const auto body = core::http_fetch(*address, 8, "Tamlix", 500000, {});
  if (!body) return std::nullopt;
  auto reading = calendar::parse_open_meteo(core::lossy_utf8(*body), fahrenheit, now, *lat, *lon, place);
  if (!reading) return std::nullopt;
  // A reading that cannot be kept is still shown.
  (void)calendar::write_weather_file(phone_weather_path(data_dir), *reading);
  return calendar::weather_value(*reading);
}

// Each key is present in every item: a missing optional text becomes null, and a missing checked
// becomes false, so a page need not test for absent keys.
core::json::Json phone_action_item(const core::TodoItem& item) {
  const auto or_null = [](const std::optional<std::string>& v) { return v ? core::json::Json(*v) : core::json::Json(); };
  core::json::Json out = core::json::Json::object();
  out["id"] = or_null(item.id);
  out["text"] = item.text;
  out["project"] = or_null(item.project);
  out["due"] = or_null(item.due);
  out["by"] = item.by;
  out["checked"] = item.checked.value_or(false);
  out["queue"] = or_null(item.queue_key);
  return out;
}

namespace {

// Whether the Shortcut left: the peer closed the connection, or it failed
// for a reason other than having nothing to read yet. Nothing is read.
bool shortcut_gone(int fd) {
  // The descriptor's flags are saved here and put back after the look, as the connection is still
  // needed for the reply.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return true;
  (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char byte = 0;
  // Peeking leaves a waiting byte in place for a later read. A result of 0 means the peer has
  // closed its side.
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK);
  // Saved at once, since the fcntl call that restores the flags may overwrite errno.
  const int error = errno;
  (void)::fcntl(fd, F_SETFL, flags);
  if (n == 0) return true;
  if (n > 0) return false;
  return error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
}

}  // namespace

ShortcutWait wait_for_shortcut_reply(std::uint64_t turn_id, const std::optional<core::sys::Fd>& connection,
                                     const PhoneHost& host, std::chrono::seconds limit) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kLook = std::chrono::milliseconds(500);
  if (!host.phone_wait_reply) return NoReplyYet{};
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto now = Clock::now();
    const auto left = now >= deadline ? std::chrono::milliseconds(0)
                                      : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // Short looks let a closed connection be noticed soon. With 50 s left the host gets 500 ms,
    // and with 120 ms left it gets 120 ms.
    const auto budget = std::min(left, std::chrono::milliseconds(kLook));
    const auto asked = Clock::now();
    if (auto text = host.phone_wait_reply(turn_id, budget)) return ShortcutReply{std::move(*text)};
    // A hook that came back at once has nothing to wait for.
    if (Clock::now() - asked < budget / 2) return NoReplyYet{};
    if (connection && shortcut_gone(connection->get())) {
      // A host without a cancel hook counts as a turn that had already ended. Whatever the cancel
      // gives, the wait ends as stopped, because nobody is left to read a reply.
      auto cancelled = host.phone_cancel_turn ? host.phone_cancel_turn(turn_id) : Result<bool>(false);
      if (cancelled)
        core::debug_linef("phone: the Shortcut was stopped; turn {} {}", turn_id, *cancelled ? "stopped" : "had already ended");
      else
        core::debug_linef("phone: the Shortcut was stopped; turn {} not stopped: {}", turn_id, cancelled.error());
      return ShortcutStopped{};
    }
    // Tested last, so that even a limit of zero gets one ask and one look at the connection.
    if (left.count() == 0) return NoReplyYet{};
  }
}

}  // namespace tamlix::phone

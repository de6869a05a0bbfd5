#pragma once
// Small pieces the phone's API shares.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"
#include "core/records_todo.hpp"
#include "core/sys.hpp"
#include "phone/link.hpp"

namespace tamlix::phone {

// Where the phone fetches a chat card's picture of an installed app, relative
// to the link's prefix: "api/card-image?app={}&page={}" for a picture of one
// of the app's pages, "&u={}" for a picture address; the value percent-encoded.
std::string card_image_url(std::string_view app, std::string_view value, bool page);

// The value of the query's first "&"-separated pair that begins with
// `prefix` (such as "id="), as sent; none without such a pair.
std::optional<std::string_view> first_query_value(std::string_view query, std::string_view prefix);

// The Overview's weather where the phone is, from the query's lat=, lon= and
// place=: a reading of weather-phone.json while it is under 5 km away, in the
// unit this computer uses and under an hour old, else a fresh one (kept there
// for the next ask); none without a point, out of range or when nothing
// answers, and the Overview keeps this computer's own weather.
std::optional<core::json::Json> overview_weather(const std::filesystem::path& data_dir, std::string_view query,
                                                std::int64_t now);
std::filesystem::path phone_weather_path(const std::filesystem::path& data_dir);
// The great-circle distance between two points in km.
double distance_km(double lat1, double lon1, double lat2, double lon2);

// One Action Item as the phone's pages read it: id, text, project, due, by, checked, queue.
core::json::Json phone_action_item(const core::TodoItem& item);

// How the Shortcut's wait for her reply ended: her reply, a stop (the
// Shortcut gave up and the turn was cancelled), or no reply yet.
struct ShortcutReply {
  std::string text;
};
struct ShortcutStopped {};
struct NoReplyYet {};
using ShortcutWait = std::variant<ShortcutReply, ShortcutStopped, NoReplyYet>;
inline constexpr std::chrono::seconds kShortcutWait{50};
// Waits up to 50 s, in looks of at most half a second, each followed by a
// look at the Shortcut's connection (when there is one) without reading it.
ShortcutWait wait_for_shortcut_reply(std::uint64_t turn_id, const std::optional<core::sys::Fd>& connection,
                                     const PhoneHost& host, std::chrono::seconds limit = kShortcutWait);

}  // namespace tamlix::phone

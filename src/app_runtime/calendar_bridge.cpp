#include "app_runtime/calendar_bridge.hpp"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "lists/due.hpp"
#include "platform/opener.hpp"

namespace tamlix::app_runtime {
namespace {

constexpr std::int64_t kYear = 31'622'400;

bool digits_only(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int> number_at(std::string_view s, std::size_t at, std::size_t width) {
  if (at + width > s.size()) return std::nullopt;
  const std::string_view part = s.substr(at, width);
  if (!digits_only(part)) return std::nullopt;
  int value = 0;
  std::from_chars(part.data(), part.data() + part.size(), value);
  return value;
}

// "YYYY-MM-DD", with "THH:MM" or " HH:MM", in the local time zone.
std::optional<std::int64_t> parse_local_time(std::string_view s) {
  if (s.size() != 10 && s.size() != 16) return std::nullopt;
  const auto year = number_at(s, 0, 4), month = number_at(s, 5, 2), day = number_at(s, 8, 2);
  if (!year || !month || !day || s[4] != '-' || s[7] != '-') return std::nullopt;
  int hour = 0, minute = 0;
  if (s.size() == 16) {
    const auto h = number_at(s, 11, 2), m = number_at(s, 14, 2);
    if ((s[10] != 'T' && s[10] != ' ') || s[13] != ':' || !h || !m) return std::nullopt;
    hour = *h;
    minute = *m;
  }
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || hour > 23 || minute > 59) return std::nullopt;
  std::tm t{};
  t.tm_year = *year - 1900;
  t.tm_mon = *month - 1;
  t.tm_mday = *day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  const std::time_t at = std::mktime(&t);
  if (at == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(at);
}

Result<core::json::Json> todos(const std::filesystem::path& data_dir, const core::json::Json& request) {
  const std::int64_t from = TAMLIX_TRY(read_time_argument(request, "from"));
  const std::int64_t to = TAMLIX_TRY(read_time_argument(request, "to"));
  if (to < from || to - from > kYear) return fail("from..to is at most a year");
  const core::Settings settings = core::load_settings(data_dir, core::home_dir());
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  core::json::Json out = core::json::Json::array();
  if (settings.hq_root.empty()) return out;
  for (const lists::DueItem& item : lists::due_items_today(settings.hq_root, lists::local_day_number(from),
                                                           lists::local_day_number(to), now))
    out.push_back(core::json::to_value(item));
  return out;
}

Result<core::json::Json> subscribe(const apps::Installed& app, const core::json::Json& request, const BridgeHost& host) {
  const std::string address = TAMLIX_TRY(calendar_feed_address(apps::text_at(request, {"url"})));
  const bool yes = host.ask_owner && host.ask_owner(fmt::format("{} wants to subscribe you to a calendar", app.name),
                                                    fmt::format("{}\nYour calendar program opens to add it.", address),
                                                    "Subscribe");
  if (!yes) return core::json::Json{{"status", "cancelled"}};
  if (!platform::open_with_default_app(address)) return fail("no calendar program took the address");
  return core::json::Json{{"status", "done"}, {"url", address}};
}

}  // namespace

Result<std::int64_t> read_time_argument(const core::json::Json& request, const char* name) {
  const core::json::Json* v = apps::json_at(request, {name});
  if (!v || v->is_null()) return fail(fmt::format("{} is missing", name));
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number()) return fail(fmt::format("{}: a time", name));
  if (v->is_string()) {
    const std::string text = v->get<std::string>();
    std::int64_t secs = 0;
    if (digits_only(text)) {
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), secs);
      if (ec == std::errc()) return secs;
    }
    if (auto local = parse_local_time(text)) return *local;
  }
  return fail(fmt::format("{}: a time like 2026-10-06T15:00", name));
}

Result<std::string> calendar_feed_address(std::string_view url) {
  const std::string_view trimmed = core::trim_text(url);
  bool clean = !trimmed.empty() && trimmed.size() <= 2000;
  for (unsigned char c : trimmed) clean = clean && c > 0x20 && c != 0x7f;
  if (!clean) return fail("paste the calendar's address (webcal:// or https://)");
  std::string_view rest;
  for (std::string_view scheme : {"webcals://", "webcal://", "https://", "http://"})
    if (core::lower_text(trimmed.substr(0, scheme.size())) == scheme) {
      rest = trimmed.substr(scheme.size());
      break;
    }
  if (rest.data() == nullptr) return fail("a calendar address starts with webcal:// or https://");
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || host.front() == '-' || host.find('@') != std::string_view::npos) return fail("that address has no host");
  return fmt::format("webcal://{}", rest);
}

Result<core::json::Json> bridge_calendar(const std::filesystem::path& data_dir, const apps::Installed& app, const core::json::Json& manifest,
                             std::string_view op, const core::json::Json& request, const BridgeHost& host) {
  const bool yes =
      TAMLIX_TRY(ask_grant(data_dir, app, manifest, "calendar", fmt::format("Let {} see your calendars?", app.name), host));
  if (!yes) return fail("you said no to calendars for this app (uninstall and install it again to be asked again)");
  if (op == "calendar.access" || op == "calendar.connect")
    return core::json::Json{{"state", "unavailable"}, {"why", calendars_unavailable}, {"can_write", false}};
  if (op == "calendar.todos") return todos(data_dir, request);
  if (op == "calendar.subscribe") return subscribe(app, request, host);
  for (std::string_view known : {"calendar.events", "calendar.calendars", "calendar.create", "calendar.move",
                                 "calendar.delete", "calendar.add_calendar"})
    if (op == known) return fail(std::string(calendars_unavailable));
  return fail(fmt::format("unknown call {}", op));
}

}  // namespace tamlix::app_runtime

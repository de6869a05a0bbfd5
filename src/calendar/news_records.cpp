/*
 * Gives the news edition its shared helpers: service addresses, a fetch that yields valid UTF-8, a
 * clip at a word and the dates printed on the page. The functions keep no state. The clock isn't
 * read here: the caller passes the time and the UTC offset in, so the same two numbers give the
 * same dates.
 */
#include "calendar/news_records.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <array>

#include "calendar/service_base.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::calendar {
namespace {

constexpr std::array<std::string_view, 7> kWeekdayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};

// Rounds down for a positive b, where plain division would round toward zero. With a = -1 and b =
// 86400 it gives -1, so a second before 1970 falls on day -1 and not on day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

std::string wikipedia_base() { return service_base("TAMLIX_WIKIPEDIA_URL", "https://en.wikipedia.org"); }
std::string gdelt_base() { return service_base("TAMLIX_GDELT_URL", "https://api.gdeltproject.org"); }
std::string google_news_base() { return service_base("TAMLIX_GOOGLE_NEWS_URL", "https://news.google.com"); }
std::string wikimedia_host() { return core::url_host(service_base("TAMLIX_WIKIMEDIA_URL", "https://upload.wikimedia.org")); }

std::string clip_words(std::string_view text, std::size_t n) {
  const std::string trimmed(core::trim_text(text));
  // The GLib calls below need valid UTF-8, so broken text is repaired first and clipped on a
  // second pass.
  if (!g_utf8_validate(trimmed.data(), static_cast<gssize>(trimmed.size()), nullptr))
    return clip_words(core::lossy_utf8(trimmed), n);
  if (static_cast<std::size_t>(g_utf8_strlen(trimmed.data(), static_cast<gssize>(trimmed.size()))) <= n) return trimmed;
  // n counts characters while the string is cut in bytes, hence the pointer arithmetic. "Hello
  // world" with n = 8 becomes "Hello wo", then "Hello…".
  std::string cut(trimmed.data(), static_cast<std::size_t>(g_utf8_offset_to_pointer(trimmed.data(), static_cast<glong>(n)) - trimmed.data()));
  if (const std::size_t space = cut.rfind(' '); space != std::string::npos) cut.resize(space);
  while (!cut.empty() && (cut.back() == ',' || cut.back() == ';' || cut.back() == ':' || cut.back() == '.' || cut.back() == ' '))
    cut.pop_back();
  return cut + "\u2026";
}

std::optional<std::string> fetch_text(std::string_view address, std::uint64_t time_limit_secs, std::string_view user_agent) {
  auto body = core::http_fetch(address, time_limit_secs, user_agent, 8'000'000, {});
  if (!body) return std::nullopt;
  return core::lossy_utf8(*body);
}

EditionDates edition_dates(std::int64_t now, std::int64_t utc_offset) {
  const std::int64_t local = now + utc_offset;
  const std::int64_t day = floor_div(local, 86400);
  const std::int64_t secs = local - day * 86400;
  const core::CivilDate d = core::civil_from_days(day);
  // Day 0 was a Thursday, index 3 here. The added 7 keeps the index in range for days before 1970.
  const std::int64_t weekday = ((day + 3) % 7 + 7) % 7;
  EditionDates out;
  out.date = fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
  out.date_words = fmt::format("{} {} {} {}", kWeekdayNames[static_cast<std::size_t>(weekday)], d.day, month_name(d.month), d.year);
  out.time = fmt::format("{:02}:{:02}", secs / 3600, secs % 3600 / 60);
  // Counted on the local day, while utc_day below ignores the offset, so the two can be a day
  // apart near midnight.
  out.number = day - 20727;
  out.utc_day = floor_div(now, 86400);
  return out;
}

std::string_view month_name(unsigned month) { return month >= 1 && month <= 12 ? kMonthNames[month - 1] : ""; }

}  // namespace tamlix::calendar

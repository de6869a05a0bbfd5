#pragma once
// Days of Action Items: whole days in local time, the calendar arithmetic
// behind them, and the day words an item's own text may name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/records_todo.hpp"

namespace tamlix::lists {

struct CivilDay {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
};

// Days since 1970-01-01, proleptic Gregorian; nothing is checked.
std::int64_t civil_day(std::int64_t year, unsigned month, unsigned day);
CivilDay civil_date_of_day(std::int64_t day);
// None when the date does not exist.
std::optional<std::int64_t> checked_civil_day(std::int64_t year, unsigned month, unsigned day);
// The local calendar day of a moment.
std::int64_t local_day_number(std::int64_t unix_secs);
// 0 for Sunday .. 6 for Saturday.
int weekday_of(std::int64_t day);
// "YYYY-MM-DD" of a day number.
std::string day_text(std::int64_t day);

std::optional<std::int64_t> parse_ymd_day(std::string_view text);
std::optional<unsigned> day_of_month_word(std::string_view word);
std::optional<unsigned> month_number(std::string_view word);
std::optional<std::int64_t> year_word(std::string_view word);
// A month and day without a year, placed near the base day.
std::optional<std::int64_t> next_month_day(std::int64_t base, unsigned month, unsigned day);

struct DuePhrase {
  std::int64_t day = 0;
  std::string from;  // "set" or "text"
};
// The day of one open item: its due token, else a day its words name,
// reckoned from the local day it was added (or today).
std::optional<DuePhrase> parse_due_phrase(const core::TodoItem& item, std::int64_t today);

struct DueItem {
  std::string id;
  std::string title;
  std::string date;
  std::string from;
  std::optional<std::string> project;
  std::string by;
};
TAMLIX_RECORD(DueItem,
  (id, req),
  (title, req),
  (date, req),
  (from, req),
  (project, opt | omit_empty),
  (by, req));

// The open items whose day lies from `first` to `last`, earliest first.
std::vector<DueItem> due_items_today(const std::filesystem::path& hq, std::int64_t first, std::int64_t last, std::int64_t now);

}  // namespace tamlix::lists

#pragma once
// What she is told of his calendar each turn: this week's events, his dated
// Action Items around today and the time now, in words a model reads easily.
// Only when the calendar app is installed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/installed.hpp"
#include "calendar/calendar.hpp"

namespace tamlix::app_runtime {

struct CalendarContext {
  std::string text;   // the whole section
  std::string items;  // the Action Items block alone
  std::optional<std::vector<calendar::CalendarEvent>> events;  // none when the calendar did not read
};

std::optional<apps::Installed> installed_calendar_app(const std::filesystem::path& data_dir);
std::filesystem::path calendar_hq_root(const std::filesystem::path& data_dir);
std::optional<CalendarContext> calendar_context(const std::filesystem::path& data_dir, std::int64_t now);

}  // namespace tamlix::app_runtime

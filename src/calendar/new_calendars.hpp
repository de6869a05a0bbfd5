#pragma once
// Calendars an installed app asks for: a local calendar of its own, or a
// subscription handed to the desktop's calendar program. The owner has
// agreed before either is called.
#include <optional>
#include <string>
#include <string_view>
#include <filesystem>

#include "calendar/calendar.hpp"
#include "core/result.hpp"

namespace tamlix::calendar {

// A new local calendar in the store; a colour not of the form "#rrggbb" is ignored.
Result<CalendarInfo> calendar_make(const std::filesystem::path& data_dir, std::string_view title,
                                   std::optional<std::string_view> colour);

// The address in its "webcal://" form, or why it is refused.
Result<std::string> webcal_address(std::string_view text);
// Checks the address and hands it to the desktop's calendar program.
Result<std::string> calendar_subscribe(std::string_view text);

}  // namespace tamlix::calendar

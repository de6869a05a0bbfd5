#pragma once
// Calendars an installed app asks for: a calendar of its own on this
// computer, or a subscription to a calendar on the web, both kept by the
// desktop's calendar service where it runs (else the calendar is Tamlix's
// own, and the subscription is handed to the desktop's calendar program).
// The owner has agreed before either is called.
#include <optional>
#include <string>
#include <string_view>
#include <filesystem>

#include "calendar/calendar.hpp"
#include "core/result.hpp"

namespace tamlix::calendar {

// A new calendar on this computer; a colour not of the form "#rrggbb" is ignored.
Result<CalendarInfo> calendar_make(const std::filesystem::path& data_dir, std::string_view title,
                                   std::optional<std::string_view> colour);

// The address in its "webcal://" form, or why it is refused.
Result<std::string> webcal_address(std::string_view text);
// Checks the address and subscribes to it: the answer is its webcal:// form.
// The desktop's calendar service is given the first of the address's own
// schemes at which the calendar answers (https, then http, for webcal://);
// when none does, nothing is added and the answer says so.
Result<std::string> calendar_subscribe(std::string_view text);

}  // namespace tamlix::calendar

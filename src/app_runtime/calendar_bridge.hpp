#pragma once
// An app's calendar calls. No calendar store is reached on Linux: the owner's
// dated Action Items and calendar subscriptions (handed to the desktop's
// calendar program) work, everything else answers that calendars are unavailable.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app_runtime/bridge.hpp"
#include "apps/installed.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::app_runtime {

inline constexpr std::string_view calendars_unavailable = "calendars are unavailable in Tamlix on Linux";

Result<core::json::Json> bridge_calendar(const std::filesystem::path& data_dir, const apps::Installed& app, const core::json::Json& manifest,
                             std::string_view op, const core::json::Json& request, const BridgeHost& host);

// A time argument: unix seconds (a whole number, or its digits as text), or a
// local "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DD HH:MM".
Result<std::int64_t> read_time_argument(const core::json::Json& request, const char* name);

// The address a calendar subscription hands on ("webcal://" and the rest), or the refusal.
Result<std::string> calendar_feed_address(std::string_view url);

}  // namespace tamlix::app_runtime

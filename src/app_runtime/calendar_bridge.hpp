#pragma once
// An app's calendar calls: the owner's calendars in Tamlix's own store, his
// dated Action Items, and calendar subscriptions handed to the desktop's
// calendar program. Each asks for the app's calendar grant first.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app_runtime/bridge.hpp"
#include "apps/installed.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::app_runtime {

// The app's calendar grant, asked once; the refusal's sentence when he said no.
Result<void> require_calendar_grant(const std::filesystem::path& data_dir, const apps::Installed& app,
                                    const core::json::Json& manifest, const BridgeHost& host);

// The company calendar's calls (caldav.*), behind the same grant.
Result<core::json::Json> bridge_caldav(const std::filesystem::path& data_dir, const apps::Installed& app,
                                       const core::json::Json& manifest, std::string_view op,
                                       const core::json::Json& request, const BridgeHost& host);

Result<core::json::Json> bridge_calendar(const std::filesystem::path& data_dir, const apps::Installed& app, const core::json::Json& manifest,
                             std::string_view op, const core::json::Json& request, const BridgeHost& host);

// A time argument: unix seconds (a whole number, or its digits as text), or a
// local "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DD HH:MM".
Result<std::int64_t> read_time_argument(const core::json::Json& request, const char* name);

}  // namespace tamlix::app_runtime

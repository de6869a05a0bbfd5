#pragma once
// The maker's helpdesk app, Zorv Support: a ticket that came into the bug
// inbox is rebuilt from its known fields only and written straight into the
// app's storage (`incoming`), its files copied beside it, whether or not the
// app is open or even installed.
#include <filesystem>
#include <string_view>
#include <vector>

#include "account/bug_inbox.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::app_runtime {

inline constexpr std::string_view kSupportAppId = "zorv-support";

// True when the ticket was new to the app, false when a ticket of its id was
// there already (that record is left as the app has it).
Result<bool> ticket_to_support_app(const std::filesystem::path& data_dir, const core::json::Json& ticket,
                                   const std::vector<account::FetchedFile>& files);

// The bug inbox's hand-off: the ticket handed over, and whether it now shows
// in the app because the app is installed here.
Result<bool> hand_ticket_to_support_app(const std::filesystem::path& data_dir, const core::json::Json& ticket,
                                        const std::vector<account::FetchedFile>& files);

}  // namespace tamlix::app_runtime

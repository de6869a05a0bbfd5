#pragma once
// What a brain run needs of its tools, read from its message and record: the
// owner's connectors, skills and slash commands, the quick-ask limits and the
// page-making helper. A run that needs none of them starts leaner.
#include <atomic>
#include <cstdint>

#include "account/google_connectors.hpp"
#include "brains/engines.hpp"
#include "runs/run_meta.hpp"

namespace tamlix::turn {

// Whether the owner's Google mail or calendar connection is on; kept by the
// connections' check, read here when flags are computed.
using account::google_mail_or_calendar_connected;

// The flags (brains::FLAG_*) with the Google connection given.
std::uint32_t run_tool_flags(const core::RunMeta& meta, bool google_connected);
// The flags with the process-wide Google connection flag.
std::uint32_t run_tool_flags(const core::RunMeta& meta);

}  // namespace tamlix::turn

#pragma once
// What a brain run needs of its tools, read from its message and record: the
// owner's connectors, skills and slash commands, the quick-ask limits and the
// page-making helper. A run that needs none of them starts leaner.
#include <atomic>
#include <cstdint>

#include "runs/run_meta.hpp"

namespace tamlix::turn {

inline constexpr std::uint32_t FLAG_CONNECTORS = 1u;
inline constexpr std::uint32_t FLAG_SKILLS = 1u << 8;
inline constexpr std::uint32_t FLAG_QUICK = 1u << 16;
inline constexpr std::uint32_t FLAG_PAGE_MAKER = 1u << 24;

// Whether the owner's Google mail or calendar connection is on; kept by the
// connections' writer, read here when flags are computed.
extern std::atomic<bool> google_mail_or_calendar_connected;

// The flags with the Google connection given.
std::uint32_t run_tool_flags(const core::RunMeta& meta, bool google_connected);
// The flags with the process-wide Google connection flag.
std::uint32_t run_tool_flags(const core::RunMeta& meta);

}  // namespace tamlix::turn

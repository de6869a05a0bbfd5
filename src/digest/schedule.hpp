#pragma once
// The `digest` thread: ROUTINES.md's digest rows and the installed apps'
// routines sent at their times, each slot once and only within four hours
// of it, recorded in digests.json; a "digest-now.*" file fires one at once.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "digest/delivery.hpp"

namespace tamlix::digest {

inline constexpr std::int64_t SLOT_WINDOW_SECS = 14400;

struct Schedule {
  std::vector<int> days;  // 0 = Monday; empty: every day
  int minute_of_day = 0;
};

Result<Schedule> parse_schedule(std::string_view text);

struct SlotCheck {
  bool yes = false;
  std::int64_t slot = 0;  // today's slot; 0 when there is none today
};
// Today's slot is taken at the offset that holds on that date, so a slot on
// the day of a clock change is at its wall-clock time.
SlotCheck slot_due(const Schedule& schedule, std::int64_t now, std::optional<std::int64_t> last);
SlotCheck slot_missed(const Schedule& schedule, std::int64_t now, std::optional<std::int64_t> last);
// The slot's local time, "HH:MM".
std::string slot_clock(std::int64_t slot);

std::map<std::string, std::int64_t> read_digests(const std::filesystem::path& data);
Result<void> save_digests(const std::filesystem::path& data, const std::map<std::string, std::int64_t>& last);

// One pass over every schedule; the messages it sent.
std::vector<std::string> run_digests(const std::filesystem::path& data, const std::filesystem::path& hq,
                                     std::int64_t now, const DigestHooks& hooks);

// The body of the `digest` thread: a pass every 20 seconds.
void digest_thread(const std::filesystem::path& data, const DigestHooks& hooks);

}  // namespace tamlix::digest

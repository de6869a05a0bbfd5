#pragma once
// Her thinking on her own: one run of the Viviro agent on its cheapest model
// over what the two of them said lately, whose answer is filed as her notes,
// facts for his dossiers, inside jokes and the lines she may open with; and
// the schedule that starts one at night or when he has stepped away.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.hpp"
#include "curiosity/state.hpp"

namespace tamlix::curiosity {

// Set for the whole of a pass; one pass at a time in the program.
std::atomic<bool>& PASS_RUNNING();

// The seconds a pass may run before its agent is killed.
inline constexpr std::uint64_t PASS_DEADLINE_SECS = 480;

std::optional<std::string> pass_blocker(const core::Settings& settings, const std::filesystem::path& data_folder);

// Blocking (up to the deadline); the record is stored as the state's last run.
RunRecord run_curiosity_pass(const std::filesystem::path& data_folder, std::string_view reason);

// The prompts a pass sends, from what it gathered.
struct PassPrompt {
  std::string user;
  std::string system;
};

// The schedule's decision at one moment: the reason to run now, or none.
struct ScheduleFacts {
  std::int64_t now = 0;
  std::optional<std::int64_t> last_ok_at;
  std::optional<std::int64_t> last_run_at;
  std::optional<std::int64_t> newest_owner_ts;
  std::optional<std::int64_t> newest_ts;
  std::optional<double> idle_secs;
  std::int64_t local_day_secs = 0;
};
std::optional<std::string> pass_due(const ScheduleFacts& facts);

// One check of the schedule; its idle reader gives the seconds since his last input.
void curiosity_check(const std::filesystem::path& data_folder, const std::function<std::optional<double>()>& idle);
// The body of the `curiosity` thread: first check after 120 s, then every 300 s.
void curiosity_schedule(const std::filesystem::path& data_folder);

}  // namespace tamlix::curiosity

#pragma once
// Running HQ's recap: the kit's morning-refresh.sh at 06:52, 13:07 and 19:22
// local time. Where the owner's session has a systemd user manager, set-up
// installs a user timer that starts this program's --morning-refresh mode;
// otherwise the window run keeps the times itself while it runs.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tamlix::curiosity {

// The three local times, in minutes after midnight, that the script's Next:
// line assumes.
inline constexpr std::array<int, 3> REFRESH_MINUTES = {6 * 60 + 52, 13 * 60 + 7, 19 * 60 + 22};

// The first of the three local times after `now` (Unix seconds), through the
// local time zone's rules for that day.
std::int64_t next_refresh_at(std::int64_t now);

// Runs HQ's standard morning-refresh.sh for the data folder's HQ, its agent
// inside the sandbox, and answers the script's exit status (none when a
// signal ended it); an error when there is no HQ or no script to run.
Result<std::optional<int>> run_morning_refresh(const std::filesystem::path& data, const std::filesystem::path& home);

// `tamlix --morning-refresh`: the timer's entry. The script's status, 2 when
// the data folder cannot be told, 1 when nothing could run; with no HQ left,
// the timer of this data folder is taken away (0) rather than failing at
// each of its times.
int morning_refresh_main(const std::vector<std::string>& args);

// The user timer's two unit files for this program and data folder.
struct RefreshUnits {
  std::string name;  // "<instance>-morning-refresh"
  std::string service;
  std::string timer;
};
// None when a path cannot be written into a unit file (a quote, a backslash
// or a control character in it).
std::optional<RefreshUnits> refresh_units(const std::filesystem::path& program, const std::filesystem::path& data,
                                          const std::string& instance);

// Where the user's service manager and its unit files are.
struct TimerPlaces {
  std::filesystem::path runtime_dir;  // XDG_RUNTIME_DIR
  std::filesystem::path units_dir;    // ${XDG_CONFIG_HOME:-~/.config}/systemd/user
  std::string systemctl = "systemctl";
};
TimerPlaces user_timer_places(const std::filesystem::path& home);

// Writes the units (when changed) and enables the timer with the user's
// service manager; the timer's name, or why it could not be.
Result<std::string> install_refresh_timer(const RefreshUnits& units, const TimerPlaces& places);

// Takes the units away (stopped and disabled first where the manager runs)
// when they are the timer of this data folder; whether there were any.
Result<bool> remove_refresh_timer(const std::string& name, const std::filesystem::path& data,
                                  const TimerPlaces& places);

// What a start of the window run did about the recap's user timer. Only the
// installed copy owns it (a copy run from a build folder would otherwise take
// it over, and leave it behind when the folder goes); it takes it away when
// this copy has no HQ any more.
enum class RecapTimer {
  owned,       // the installed copy wrote and enabled it
  taken_away,  // the installed copy has no HQ: no timer is left
  not_ours,    // a build-folder copy left the installed copy's timer of this data folder alone
  none,        // no timer runs the recap for this data folder
};
struct RecapTimerStart {
  RecapTimer what = RecapTimer::none;
  std::string why;  // the timer's name, or why there is none
};
RecapTimerStart start_recap_timer(const std::filesystem::path& program, const std::filesystem::path& data,
                                  const std::filesystem::path& home, const TimerPlaces& places);

// The recap's schedule for the window run: the user timer where one runs it,
// else the program's own timer for as long as the run lasts.
void recap_schedule(const std::filesystem::path& data, const std::filesystem::path& home);

}  // namespace tamlix::curiosity

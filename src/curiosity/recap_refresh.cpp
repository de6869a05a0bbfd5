/*
 * Keeps HQ's recap script running at its local times, by a systemd user timer or by a loop in this
 * process. At a start recap_schedule asks start_recap_timer to write and enable the units; when a
 * timer owned by the installed copy has the job it returns, otherwise it sleeps and runs the
 * script itself. The timer comes back in through morning_refresh_main, and both ways end in
 * run_morning_refresh. Nothing is remembered between starts: the service file's line naming the
 * data folder tells whose timer it is, and removal goes by that line.
 */
#include "curiosity/recap_refresh.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "account/update_place.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "guards/live_guard.hpp"
#include "hq/hq_place.hpp"
#include "lists/kit_command.hpp"
#include "lists/kit_scripts.hpp"

namespace tamlix::curiosity {
namespace fs = std::filesystem;

namespace {

// Name of the script looked up in HQ; it is also the label in the log lines.
constexpr std::string_view kScript = "morning-refresh.sh";
constexpr std::string_view kMode = "--morning-refresh";
// The script waits up to half an hour for a dispatch and gives its agent an
// hour; this only keeps a hung script from holding on for ever.
constexpr std::uint64_t kRefreshLimitSecs = 3 * 3600;
constexpr std::uint64_t kSystemctlSecs = 30;

void say(const std::string& text) { std::fputs(text.c_str(), stderr); }

// A path as a setting's value, "%" doubled so that systemd takes it as it is
// ("$" stays: it is not expanded in a program's name or a condition).
std::string unit_path(std::string_view text) {
  // Example: /home/a%b becomes /home/a%%b, because systemd reads a single % as the start of a
  // specifier.
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// The same in double quotes, for a program's name or an environment line.
std::string unit_quoted(std::string_view text) { return "\"" + unit_path(text) + "\""; }

// systemd takes no quote, backslash or control character in a program's name.
bool unit_writable(std::string_view path) {
  // The cast matters where char is signed: the bytes of an accented letter would be negative
  // there, fall below 0x20 and get the path refused.
  return std::none_of(path.begin(), path.end(),
                      [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool is_socket_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Looks for the user manager's private socket instead of starting systemctl. The test for an empty
// folder comes first, since otherwise a path relative to the working folder would be tried.
bool manager_runs(const TimerPlaces& places) {
  return !places.runtime_dir.empty() && is_socket_file(places.runtime_dir / "systemd" / "private");
}

// The instance is part of the name, so differently named instances sharing one units folder do not
// write over each other's timer.
std::string timer_name(const std::string& instance) { return fmt::format("{}-morning-refresh", instance); }

// The service's line that names the data folder it runs for.
std::string data_line(const fs::path& data) {
  // units_of searches for this exact text. The closing quote is part of the match, so a unit for
  // /a/tam2 is not taken for one of /a/tam. Change the form and units written before are no longer
  // recognised.
  return "Environment=" + unit_quoted("TAMLIX_CONFIG_DIR=" + data.string()) + "\n";
}

// Whether the units there are the recap's timer of this data folder.
bool units_of(const TimerPlaces& places, const std::string& name, const fs::path& data) {
  // A service file that is missing or cannot be read counts as not this folder's, so
  // remove_refresh_timer leaves it alone.
  auto text = core::read_regular(places.units_dir / (name + ".service"));
  return text && *text && (*text)->find(data_line(data)) != std::string::npos;
}

// Whether this data folder names an HQ folder that is there.
bool has_hq(const fs::path& data, const fs::path& home) {
  const core::Settings settings = core::load_settings(data, home);
  std::error_code ec;
  return !settings.hq_root.empty() && fs::is_directory(fs::path(settings.hq_root), ec);
}

std::string local_hm(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!::localtime_r(&tt, &tm)) return "?";
  return fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min);
}

// Needs at least one argument, since the first one names the action in the error. The error
// carries what systemctl wrote to stderr, or its exit status when it wrote nothing, with -1
// standing for no status.
Result<void> systemctl(const TimerPlaces& places, const std::vector<std::string>& args) {
  core::Command c;
  c.program = places.systemctl;
  c.args = {"--user"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  const auto ran = TAMLIX_TRY(core::run_script_with_timeout(c, "systemctl", kSystemctlSecs));
  if (ran.success) return {};
  const std::string_view why = core::trim_text(ran.stderr);
  return fail(fmt::format("systemctl --user {} failed: {}", args.front(),
                          why.empty() ? fmt::format("exit {}", ran.exit_code.value_or(-1)) : std::string(why)));
}

// The unit file written when its text changed; whether it did.
Result<bool> write_unit(const fs::path& file, const std::string& text) {
  // A failed read goes on to the write as well. The answer matters to install_refresh_timer, which
  // reloads the manager only when a file was written.
  auto before = core::read_regular(file);
  if (before && *before && **before == text) return false;
  TAMLIX_TRY(core::write_file_atomic(file, text, 0644));
  return true;
}

}  // namespace

std::int64_t next_refresh_at(std::int64_t now) {
  const std::time_t tt = static_cast<std::time_t>(now);
  std::tm today{};
  if (!::localtime_r(&tt, &today)) return now + 86400;
  // Relies on REFRESH_MINUTES being in ascending order, so that the first hit is the earliest. At
  // 20:00 all three of today's times are past and day 1 gives 06:52 tomorrow. On the 31st that
  // asks for day 32, which mktime turns into the 1st of the next month.
  for (int day = 0; day < 3; ++day)
    for (const int minutes : REFRESH_MINUTES) {
      std::tm at{};
      at.tm_year = today.tm_year;
      at.tm_mon = today.tm_mon;
      at.tm_mday = today.tm_mday + day;
      // 787 minutes gives 787 / 60 = 13 and 787 % 60 = 7, so 13:07.
      at.tm_hour = minutes / 60;
      at.tm_min = minutes % 60;
      at.tm_isdst = -1;  // the rules of that day, not of today
      const std::time_t t = ::mktime(&at);
      // Strictly later: asked at 13:07:00 exactly, the answer is 19:22, so a run that ends within
      // its own second is not started twice.
      if (t != static_cast<std::time_t>(-1) && t > tt) return static_cast<std::int64_t>(t);
    }
  return now + 86400;
}

Result<std::optional<int>> run_morning_refresh(const fs::path& data, const fs::path& home) {
  if (!has_hq(data, home)) return fail("there is no HQ on this computer yet");
  const fs::path hq(core::load_settings(data, home).hq_root);
  const std::string script = TAMLIX_TRY(hq::hq_script_to_run(hq, kScript));
  core::Command command = lists::kit_script_command(script, {});
  command.folder = hq;
  // The data folder this run was given, not the one the environment names.
  std::erase_if(command.env_set, [](const auto& kv) { return kv.first == "HQ_APP_CONFIG" || kv.first == "PATH"; });
  // Added after the erase above, so an earlier value of the same name cannot compete with this
  // one.
  command.env_set.emplace_back("HQ_APP_CONFIG", data.string());
  command.env_set.emplace_back("PATH", lists::kit_path_var());
  const auto ran = TAMLIX_TRY(core::run_script_with_timeout(command, kScript, kRefreshLimitSecs));
  const std::string_view said = core::trim_text(ran.stderr);
  core::debug_linef("recap: {} {}{}", kScript,
                    ran.exit_code ? fmt::format("exited with status {}", *ran.exit_code) : std::string("was stopped"),
                    said.empty() ? std::string() : fmt::format(": {}", said));
  // An empty status is passed on as it is; morning_refresh_main turns it into 1.
  return ran.exit_code;
}

int morning_refresh_main(const std::vector<std::string>&) {
  // Asked before the data folder is looked up, so a refused call exits with 3 having read no
  // settings and run no script.
  if (auto refusal = guards::refuse_inside_agent("run HQ's recap")) {
    say(*refusal + "\n");
    return 3;
  }
  const auto data = core::config_dir();
  if (!data) {
    say(fmt::format("tamlix {}: can't tell where this computer keeps Tamlix's settings\n", kMode));
    return 2;
  }
  const fs::path home = core::home_dir();
  auto ran = run_morning_refresh(*data, home);
  if (!ran) {
    // An HQ he left behind would fail here at each of the timer's times.
    if (!has_hq(*data, home)) {
      const std::string name = timer_name(core::instance_name());
      // Status 0 needs a removal that worked and units that were there. In the other cases control
      // falls through to the run's own error and status 1. Stopping the timer does not stop the
      // service it started, so this process can still print and exit.
      if (auto removed = remove_refresh_timer(name, *data, user_timer_places(home)); removed && *removed) {
        say(fmt::format("tamlix {}: there is no HQ on this computer any more, so the recap's timer {}.timer is taken "
                        "away\n",
                        kMode, name));
        return 0;
      }
    }
    say(fmt::format("tamlix {}: {}\n", kMode, ran.error()));
    return 1;
  }
  return ran->value_or(1);
}

std::optional<RefreshUnits> refresh_units(const fs::path& program, const fs::path& data, const std::string& instance) {
  const std::string p = program.string(), d = data.string();
  // Both paths go inside double quotes in the service text, where a quote or backslash would
  // change how systemd splits the line. The program must also be absolute, as it becomes the start
  // command and the condition's path.
  if (!unit_writable(p) || !unit_writable(d) || !program.is_absolute()) return std::nullopt;
  RefreshUnits units;
  units.name = timer_name(instance);
  // A program that is gone (the copy removed) skips its times, never fails them.
  units.service = fmt::format(
      "# Written by Tamlix: HQ's recap. The installed copy writes it again at each start,\n"
      "# and takes it away once this data folder has no HQ.\n"
      "[Unit]\n"
      "Description=Tamlix: HQ's recap (morning-refresh.sh)\n"
      "ConditionPathIsExecutable={}\n\n"
      "[Service]\n"
      "Type=oneshot\n"
      "{}"
      "ExecStart={} {}\n"
      "TimeoutStartSec={}\n",
      unit_path(p), data_line(data), unit_quoted(p), kMode, kRefreshLimitSecs);
  std::string calendar;
  // 412 minutes gives "OnCalendar=*-*-* 06:52:00"; systemd adds up repeated lines, so one timer
  // holds all the times. The timer's description and a log line in recap_schedule spell the times
  // out by hand and must change along with the array.
  for (const int m : REFRESH_MINUTES) calendar += fmt::format("OnCalendar=*-*-* {:02}:{:02}:00\n", m / 60, m % 60);
  // Persistent makes systemd catch up, when the timer is next activated, on a time that passed
  // while it was inactive, as when the computer was off.
  units.timer = fmt::format(
      "# Written by Tamlix: HQ's recap. The installed copy writes it again at each start,\n"
      "# and takes it away once this data folder has no HQ.\n"
      "[Unit]\n"
      "Description=Tamlix: HQ's recap at 06:52, 13:07 and 19:22\n\n"
      "[Timer]\n"
      "{}"
      "Persistent=true\n\n"
      "[Install]\n"
      "WantedBy=timers.target\n",
      calendar);
  return units;
}

TimerPlaces user_timer_places(const fs::path& home) {
  TimerPlaces places;
  // A relative value is ignored, as the XDG rules ask. The folder then stays empty, manager_runs
  // answers no, and the window run keeps the times itself.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') places.runtime_dir = runtime;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const fs::path base = config && *config == '/' ? fs::path(config) : home / ".config";
  places.units_dir = base / "systemd" / "user";
  return places;
}

Result<std::string> install_refresh_timer(const RefreshUnits& units, const TimerPlaces& places) {
  // Checked before anything is written, so a session without a manager gets no unit files that
  // nothing would run.
  if (!manager_runs(places)) return fail("this session has no systemd user manager");
  std::error_code ec;
  fs::create_directories(places.units_dir, ec);
  if (ec) return fail(fmt::format("could not make {}: {}", places.units_dir.string(), ec.message()));
  const bool service = TAMLIX_TRY(write_unit(places.units_dir / (units.name + ".service"), units.service));
  const bool timer = TAMLIX_TRY(write_unit(places.units_dir / (units.name + ".timer"), units.timer));
  // The manager works from the units it has loaded, so changed files must be reloaded before the
  // enable below.
  if (service || timer) TAMLIX_TRY(systemctl(places, {"daemon-reload"}));
  const std::string name = units.name + ".timer";
  // Done even when both files were unchanged, so a timer that was disabled by hand comes back at
  // the next start of the installed copy.
  TAMLIX_TRY(systemctl(places, {"enable", "--now", name}));
  return name;
}

Result<bool> remove_refresh_timer(const std::string& name, const fs::path& data, const TimerPlaces& places) {
  if (!units_of(places, name, data)) return false;
  const bool manager = manager_runs(places);
  // Must come before the files go, because systemctl reads the timer's install section to disable
  // it. A failure returns with both files still there, so a later call can try again.
  if (manager) TAMLIX_TRY(systemctl(places, {"disable", "--now", name + ".timer"}));
  // The service file goes last because units_of knows the timer by it: if removing the timer file
  // fails, the next call still recognises the pair. A file already gone is no error to fs::remove.
  for (const char* kind : {".timer", ".service"}) {
    std::error_code ec;
    fs::remove(places.units_dir / (name + kind), ec);
    if (ec) return fail(fmt::format("could not remove {}: {}", (places.units_dir / (name + kind)).string(), ec.message()));
  }
  if (manager) TAMLIX_TRY(systemctl(places, {"daemon-reload"}));
  return true;
}

RecapTimerStart start_recap_timer(const fs::path& program, const fs::path& data, const fs::path& home,
                                  const TimerPlaces& places) {
  const std::string name = timer_name(core::instance_name());
  const auto place = account::installed_app_path(program);
  if (!place) {
    // A copy that is not the installed one only looks here; it neither writes nor removes units.
    if (units_of(places, name, data))
      return {RecapTimer::not_ours,
              fmt::format("{}.timer, the installed copy's, runs it; this copy, not the installed one, leaves it alone", name)};
    return {RecapTimer::none, "this copy isn't the installed one, which alone keeps the timer"};
  }
  if (!has_hq(data, home)) {
    auto removed = remove_refresh_timer(name, data, places);
    if (!removed) return {RecapTimer::none, removed.error()};
    return {RecapTimer::taken_away, *removed ? fmt::format("this copy has no HQ, so {}.timer is taken away", name)
                                             : std::string("this copy has no HQ")};
  }
  // Through `current`, so that the timer runs whichever version is in use.
  const auto units = refresh_units(place->root / "current" / "bin" / "tamlix", data, core::instance_name());
  if (!units) return {RecapTimer::none, "its folders can't be written into a unit file"};
  auto installed = install_refresh_timer(*units, places);
  // Any failure to install becomes none, which sends recap_schedule to its own loop with the error
  // as the logged reason.
  if (!installed) return {RecapTimer::none, installed.error()};
  return {RecapTimer::owned, *installed};
}

void recap_schedule(const fs::path& data, const fs::path& home) {
  // The demo copy's sample HQ keeps the recap it was seeded with.
  if (core::is_demo_instance()) return;
  // A copy driven by the window tests: a refresh at 13:07 would ask its brain in the middle of a case.
  if (const char* off = std::getenv("TAMLIX_RECAP_SCHEDULE"); off && std::string_view(off) == "off") {
    core::debug_linef("recap: this copy keeps no schedule (TAMLIX_RECAP_SCHEDULE=off)");
    return;
  }
  std::string why = "this program's file can't be told";
  if (const auto program = core::program_file()) {
    const RecapTimerStart start = start_recap_timer(*program, data, home, user_timer_places(home));
    if (start.what == RecapTimer::owned) {
      core::debug_linef("recap: the user timer {} runs {} at 06:52, 13:07 and 19:22", start.why, kScript);
      return;
    }
    if (start.what == RecapTimer::not_ours) {
      core::debug_linef("recap: {}", start.why);
      return;
    }
    // Both none and taken_away arrive here and go on to the loop. With no HQ each run only logs an
    // error, and because run_morning_refresh checks for HQ every time, one set up later can be
    // picked up without a restart.
    why = start.why;
  }
  core::debug_linef("recap: no user timer ({}); this run keeps the recap's times itself", why);
  while (true) {
    // Worked out afresh after each run, so times that pass during a run are skipped, not queued. A
    // run from 06:52 to 07:20 is followed by 13:07.
    const std::int64_t next = next_refresh_at(core::unix_now_secs());
    core::debug_linef("recap: next {} at {}", kScript, local_hm(next));
    // Woken each minute, so a clock that jumped (a suspend) is seen.
    for (std::int64_t left = next - core::unix_now_secs(); left > 0; left = next - core::unix_now_secs())
      if (!core::sleep_unless_quitting(std::chrono::seconds(std::min<std::int64_t>(left, 60)))) return;
    // A failed run is logged and the loop goes on to the next time; only quitting ends it.
    if (auto ran = run_morning_refresh(data, home); !ran) core::debug_linef("recap: {} not run: {}", kScript, ran.error());
  }
}

}  // namespace tamlix::curiosity

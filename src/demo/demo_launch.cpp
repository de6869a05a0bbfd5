/*
 * Starts a second copy of the running program over a made-up HQ and a data folder of its own.
 * demo_main turns the command line into a call of launch_demo, which either finds a demo running
 * over an intact HQ or has lay_out write everything afresh; both paths end in start_demo_copy. The
 * two processes talk through what is left on disk and in the child's environment, which carry the
 * settings, the tour flag and the instance name across. Failures come back as Result text, which
 * demo_main prints to stderr before it returns 1.
 */
#include "demo/demo_launch.hpp"

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/json_source.hpp"
#include "core/paths.hpp"
#include "core/spawn.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "demo/demo_hq.hpp"
#include "demo/demo_instance.hpp"
#include "demo/demo_status.hpp"

namespace tamlix::demo {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

// The sample town of the demo's weather.
constexpr double TOWN_LAT = 50.3722, TOWN_LON = -4.1422;
constexpr std::string_view TOWN = "Plymouth";

// The file's name leads the error text, so a failed launch says which data file could not be
// written.
Result<void> write_data_file(const fs::path& folder, const std::string& name, std::string_view text) {
  auto written = core::write_private_file(folder / name, text);
  if (!written) return core::fail(fmt::format("{}: {}", name, core::sys::system_reason(written.error())));
  return {};
}

// A number with four decimals, written as such whatever the locale.
Json four_decimals(double v) { return Json::parse(fmt::format("{:.4f}", v)); }

// The demo copy already running as `pid`: asked to end, given about 3 s.
void end_old_demo(std::uint32_t pid, const fs::path& demo_data) {
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  // The wait ends early once the process is no longer recognised as the demo. After 30 checks 100
  // ms apart the launch goes on either way.
  for (int i = 0; i < 30 && demo_process_alive(pid, demo_data); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The order matters. The folder is proved to be the demo's before anything is moved or removed,
// the HQ comes before settings.json because the settings name it, and demo.json is written last as
// the sign of a finished layout.
Result<void> lay_out(const fs::path& d, const fs::path& home, bool tour) {
  const std::int64_t now = core::unix_now_secs();
  const std::int64_t offset = core::local_utc_offset(now);
  if (!is_demo_data_folder(d)) return core::fail(fmt::format("{} is not the demo's folder", d.string()));
  std::error_code ec;
  // A folder with demo.json was laid out to the end and may be removed. Without it the folder is
  // kept under another name: at now = 1700000000 it gets the ending ".aside-1700000000".
  TAMLIX_TRY(set_last_demo_aside(d, fs::is_regular_file(d / "demo.json", ec), now));
  const fs::path hq = TAMLIX_TRY(lay_out_demo_hq(home, now, offset));
  fs::create_directories(d, ec);
  if (ec) return core::fail(ec.message());
  const std::string stamp = core::utc_stamp(now);
  TAMLIX_TRY(write_data_file(d, "settings.json", demo_settings_text(hq, stamp)));
  const Json setup = {{"schema", 1}, {"started_at", stamp}, {"completed", true}, {"completed_at", stamp},
                      {"steps", Json::object()}};
  TAMLIX_TRY(write_data_file(d, "setup.json", setup.dump()));
  TAMLIX_TRY(write_data_file(d, "report-turns.off", ""));
  TAMLIX_TRY(write_data_file(d, "update-check.off", ""));
  // demo_state reads the tour flag back from this file once the copy runs.
  return write_data_file(d, "demo.json", Json{{"tour", tour}, {"seeded", stamp}}.dump());
}

Result<void> start_demo_copy(const fs::path& d) {
  std::error_code ec;
  // The program's own file, not the /proc link: the copy's command name
  // must be the program's for demo_process_alive to know it.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return core::fail(fmt::format("can't find Tamlix's own binary: {}", ec.message()));
  fs::create_directories(d / "logs", ec);
  const fs::path log = d / "logs" / "demo-launch.log";
  core::SessionChild child;
  child.program = self;
  child.folder = "/";
  // No arguments are set for the child, so the instance name reaches it through the environment
  // alone.
  child.environment = core::child_environment({{"TAMLIX_INSTANCE", "demo"}, {"TAMLIX_PHONE_PORT", "18477"}});
  child.input = "/dev/null";
  child.output = log;
  child.errors = log;
  auto pid = core::spawn_session_child(child);
  if (!pid) return core::fail(fmt::format("could not start the demo: {}", core::sys::system_reason(pid.error())));
  // Nothing waits for the copy but this thread; one that cannot start leaves
  // a zombie behind until this process ends, which is harmless.
  (void)core::start_detached("demo-reap", [p = *pid] { reap_child(p); });
  return {};
}

}  // namespace

// from_chars accepts no plus sign, so one is dropped by hand, and the digit check then turns "++5"
// away. The number must fill the whole text and fit 32 bits: "+4821" gives 4821, while "4821x" and
// "4294967296" give none.
std::optional<std::uint32_t> parse_demo_pid(std::string_view text) {
  text = core::trim_text(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !core::is_ascii_digit(text.front())) return std::nullopt;
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

// The HQ path goes through lossy_utf8 because dump throws on a string that isn't valid UTF-8.
std::string demo_settings_text(const fs::path& hq, const std::string& stamp) {
  const Json settings = {
      {"hq_root", core::lossy_utf8(hq.native())},
      {"tamlix_root", ""},
      {"theme", "dark"},
      {"brain", "viviro"},
      {"providers",
       {{"order", {"viviro"}}, {"binaries", Json::object()}, {"rungs", Json::object()}, {"crossover", "ask"}}},
      {"name_overrides", Json::object()},
      {"weather_lat", four_decimals(TOWN_LAT)},
      {"weather_lon", four_decimals(TOWN_LON)},
      {"weather_place", TOWN},
      {"weather_fahrenheit", true},
      {"weather_fixed", true},
      {"chime_muted", false},
      {"voice_keep_playing", false},
      {"personality", ""},
      {"stay_awake_off", true},
      {"memory",
       {{"enabled", false}, {"setup_ack", nullptr}, {"sensitive_ack", nullptr}, {"sensitive_teams", Json::array()},
        {"web_lookups", false}, {"thinking", false}}},
      {"setup_done", stamp},
  };
  return settings.dump(2);
}

Result<void> launch_demo(const fs::path& data_dir, const fs::path& home, bool tour) {
  if (!core::demo_available())
    return core::fail("the demo can only be started from your own copy of Tamlix, without a developer data folder");
  if (!data_dir.has_relative_path() || data_dir.parent_path().empty()) return core::fail("no config folder");
  const fs::path d = demo_data_folder(data_dir);
  // lay_out removes or renames the demo's folder, so if both paths were the same this copy would
  // lose its own data.
  if (core::same_path(d, data_dir)) return core::fail("the demo would share this app's folder");

  // Stays false when demo.pid is missing, unreadable or names a process that isn't the demo, for
  // example a pid reused by another program. Such a process is not signalled, and the demo is laid
  // out anew.
  bool running_intact = false;
  if (auto text = core::read_file_head(d / "demo.pid", 64); text) {
    if (auto pid = parse_demo_pid(*text); pid && demo_process_alive(*pid, d)) {
      // A demo whose HQ lost its name or marker is asked to end before lay_out replaces the
      // folders it is using.
      if (is_demo_hq(demo_hq_folder(home))) running_intact = true;
      else end_old_demo(*pid, d);
    }
  }
  if (!running_intact) TAMLIX_TRY(lay_out(d, home, tour));
  // Over an intact HQ the running copy is only brought forward: a second
  // start of it hands over to the first and ends.
  return start_demo_copy(d);
}

int demo_main(const std::vector<std::string>& args) {
  const bool tour = std::find(args.begin(), args.end(), "--no-tour") == args.end();
  auto data = core::config_dir();
  const fs::path home = core::home_dir();
  if (!data || home.empty()) {
    std::fputs("no config folder\n", stderr);
    return 1;
  }
  if (auto launched = launch_demo(*data, home, tour); !launched) {
    std::fputs((launched.error() + "\n").c_str(), stderr);
    return 1;
  }
  // Reached once the copy has been spawned; what it does after that shows in its own log and not
  // in this exit code.
  std::fputs(fmt::format("demo started: HQ {}\n", demo_hq_folder(home).string()).c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace tamlix::demo

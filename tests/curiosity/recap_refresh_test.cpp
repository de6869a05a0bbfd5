#include "curiosity/recap_refresh.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <ctime>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/data_dir.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tamlix::curiosity {
namespace {

namespace fs = std::filesystem;

// This thread's local time zone for the life of the object.
struct LocalZone {
  explicit LocalZone(const char* zone) : tz("TZ", zone) { ::tzset(); }
  ~LocalZone() { ::tzset(); }
  test::ScopedEnv tz;
};

std::int64_t utc(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return static_cast<std::int64_t>(::timegm(&tm));
}

TEST(RecapRefresh, TheNextOfTheThreeLocalTimes) {
  struct Case {
    const char* zone;
    std::int64_t now, want;
  };
  const Case cases[] = {
      {"UTC", utc(2026, 1, 15, 6, 51), utc(2026, 1, 15, 6, 52)},
      {"UTC", utc(2026, 1, 15, 6, 52), utc(2026, 1, 15, 13, 7)},
      {"UTC", utc(2026, 1, 15, 13, 7) - 1, utc(2026, 1, 15, 13, 7)},
      {"UTC", utc(2026, 1, 15, 19, 22), utc(2026, 1, 16, 6, 52)},
      {"UTC", utc(2026, 12, 31, 23, 59), utc(2027, 1, 1, 6, 52)},
      // Berlin's clocks go forward in the night of 29 March: 06:52 is then 04:52 UTC, not 05:52.
      {"Europe/Berlin", utc(2026, 3, 28, 19, 0), utc(2026, 3, 29, 4, 52)},
      {"Europe/Berlin", utc(2026, 3, 28, 12, 0), utc(2026, 3, 28, 12, 7)},
      {"America/New_York", utc(2026, 7, 1, 23, 30), utc(2026, 7, 2, 10, 52)},
  };
  for (const Case& c : cases) {
    LocalZone zone(c.zone);
    EXPECT_EQ(next_refresh_at(c.now), c.want) << c.zone << " " << c.now;
  }
}

// A unix socket where the user's service manager keeps its own.
void manager_socket(const fs::path& runtime) {
  fs::create_directories(runtime / "systemd");
  const std::string path = (runtime / "systemd/private").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  std::copy(path.begin(), path.end(), addr.sun_path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
}

// The unit files as systemd reads them: a program whose path holds a blank,
// "%" and "$" still names that program.
TEST(RecapRefresh, TheUnitsAreWhatSystemdReads) {
  test::TempDir tmp;
  const fs::path program = tmp / "odd dir" / "tam%l$ix";
  test::write_file(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  const auto units = refresh_units(program, tmp / "data %h", "com.tamlix.app");
  ASSERT_TRUE(units);
  EXPECT_EQ(units->name, "com.tamlix.app-morning-refresh");
  for (const char* time : {"06:52:00", "13:07:00", "19:22:00"})
    EXPECT_NE(units->timer.find(fmt::format("OnCalendar=*-*-* {}\n", time)), std::string::npos) << units->timer;
  test::write_file(tmp / "units" / (units->name + ".service"), units->service);
  test::write_file(tmp / "units" / (units->name + ".timer"), units->timer);
  core::Command verify;
  verify.program = "systemd-analyze";
  verify.args = {"verify", (tmp / "units" / (units->name + ".service")).string(),
                 (tmp / "units" / (units->name + ".timer")).string()};
  auto checked = core::run_script_with_timeout(verify, "systemd-analyze", 60);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_TRUE(checked->success) << checked->stdout << checked->stderr;
  EXPECT_EQ(checked->stderr.find("not executable"), std::string::npos) << checked->stderr;
  for (const char* odd : {"line\nbreak", "quote\"d", "back\\slash"})
    EXPECT_FALSE(refresh_units(tmp / odd, tmp / "data", "com.tamlix.app")) << odd;
  EXPECT_FALSE(refresh_units(program, tmp / "data\"", "com.tamlix.app"));
  EXPECT_FALSE(refresh_units("relative/tamlix", tmp / "data", "com.tamlix.app"));
}

TEST(RecapRefresh, TheTimerGoesToTheUsersServiceManager) {
  test::TempDir tmp;
  const fs::path log = tmp / "systemctl.log";
  const fs::path systemctl = tmp / "bin/systemctl";
  test::write_file(systemctl, fmt::format("#!/bin/sh\necho \"$*\" >>'{}'\n[ -z \"$FAIL_WITH\" ] || {{ echo \"$FAIL_WITH\" >&2; exit 1; }}\n",
                                          log.string()));
  fs::permissions(systemctl, fs::perms::owner_all);
  TimerPlaces places{tmp / "run", tmp / "config/systemd/user", systemctl.string()};
  const auto units = refresh_units("/usr/bin/true", tmp / "data", "com.tamlix.app");
  ASSERT_TRUE(units);

  // No manager in this session: nothing is written, nothing is asked.
  EXPECT_EQ(install_refresh_timer(*units, places).error(), "this session has no systemd user manager");
  EXPECT_FALSE(fs::exists(places.units_dir));
  EXPECT_FALSE(fs::exists(log));

  manager_socket(places.runtime_dir);
  auto installed = install_refresh_timer(*units, places);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, "com.tamlix.app-morning-refresh.timer");
  EXPECT_EQ(test::read_all(places.units_dir / "com.tamlix.app-morning-refresh.service"), units->service);
  EXPECT_EQ(test::read_all(places.units_dir / "com.tamlix.app-morning-refresh.timer"), units->timer);
  // Unchanged units at the next start: enabled again, no reload.
  ASSERT_TRUE(install_refresh_timer(*units, places));
  EXPECT_EQ(test::read_all(log),
            "--user daemon-reload\n--user enable --now com.tamlix.app-morning-refresh.timer\n"
            "--user enable --now com.tamlix.app-morning-refresh.timer\n");
  test::ScopedEnv failing{"FAIL_WITH", "Failed to connect to bus: No medium found"};
  EXPECT_EQ(install_refresh_timer(*units, places).error(),
            "systemctl --user enable failed: Failed to connect to bus: No medium found");
}

// The installed copy owns the recap's timer: a copy run from a build folder
// leaves it alone (and keeps no times of its own while it is there), and the
// installed copy takes it away once its HQ is gone.
TEST(RecapRefresh, OnlyTheInstalledCopyOwnsTheTimerAndTakesItAwayWithHq) {
  test::IsolatedHome home;
  const fs::path tmp = home.tmp.path(), hq = tmp / "HQ";
  fs::create_directories(hq);
  test::write_file(home.data / "settings.json",
                   fmt::format(R"({{"hq_root": "{}", "tamlix_root": "{}", "theme": "system"}})", hq.string(),
                               (tmp / "Code").string()));
  const fs::path log = tmp / "systemctl.log", systemctl = tmp / "bin/systemctl";
  test::write_file(systemctl, fmt::format("#!/bin/sh\necho \"$*\" >>'{}'\n", log.string()));
  fs::permissions(systemctl, fs::perms::owner_all);
  // The session's manager and its systemctl, where the window run looks for them.
  test::ScopedEnv runtime{"XDG_RUNTIME_DIR", (tmp / "run").string()};
  test::ScopedEnv config{"XDG_CONFIG_HOME", (tmp / "config").string()};
  const char* path = std::getenv("PATH");
  test::ScopedEnv on_path{"PATH", (tmp / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
  const TimerPlaces places = user_timer_places(tmp);
  ASSERT_EQ(places.units_dir, tmp / "config/systemd/user");
  manager_socket(places.runtime_dir);
  const auto program_before = core::program_file();
  // The installed copy as the updater lays it out, and a build folder's.
  const fs::path root = tmp / ".local/share/tamlix", installed = root / "1.4.0/bin/tamlix";
  const fs::path built = tmp / "src/tamlix/build/release/tamlix";
  for (const fs::path& program : {installed, built}) {
    test::write_file(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  fs::create_directory_symlink("1.4.0", root / "current");
  const fs::path service = places.units_dir / "com.tamlix.app-morning-refresh.service";
  const auto called = [&] { return fs::exists(log) ? test::read_all(log) : std::string(); };

  // A build folder's copy with no timer about: none made, none asked for.
  RecapTimerStart start = start_recap_timer(built, home.data, tmp, places);
  EXPECT_EQ(start.what, RecapTimer::none) << start.why;
  EXPECT_FALSE(fs::exists(places.units_dir));
  EXPECT_EQ(called(), "");

  // The window run's recap thread of the installed copy: it ends once the timer runs the recap.
  core::use_program_file(installed);
  recap_schedule(home.data, tmp);
  const std::string written = test::read_all(service);
  EXPECT_NE(written.find(fmt::format("ExecStart=\"{}\" --morning-refresh\n", (root / "current/bin/tamlix").string())),
            std::string::npos)
      << written;
  EXPECT_EQ(called(), "--user daemon-reload\n--user enable --now com.tamlix.app-morning-refresh.timer\n");

  // The build folder's copy finds the installed copy's timer, leaves it as it
  // is, and keeps no times of its own: its thread ends too.
  core::use_program_file(built);
  recap_schedule(home.data, tmp);
  if (program_before) core::use_program_file(*program_before);
  EXPECT_EQ(start_recap_timer(built, home.data, tmp, places).what, RecapTimer::not_ours);
  EXPECT_EQ(test::read_all(service), written);
  EXPECT_EQ(called(), "--user daemon-reload\n--user enable --now com.tamlix.app-morning-refresh.timer\n");

  // He left that HQ: the installed copy's next start takes its timer away.
  fs::remove_all(hq);
  start = start_recap_timer(installed, home.data, tmp, places);
  EXPECT_EQ(start.what, RecapTimer::taken_away) << start.why;
  EXPECT_FALSE(fs::exists(service));
  EXPECT_FALSE(fs::exists(places.units_dir / "com.tamlix.app-morning-refresh.timer"));
  EXPECT_EQ(called(), "--user daemon-reload\n--user enable --now com.tamlix.app-morning-refresh.timer\n"
                      "--user disable --now com.tamlix.app-morning-refresh.timer\n--user daemon-reload\n");
}

}  // namespace
}  // namespace tamlix::curiosity

// The stage's folder, its refusing stand-ins, and the watch over his front
// window, run against answers from a table.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guards/backstage.hpp"
#include "support/test_support.hpp"

using namespace tamlix::test;
using namespace tamlix::guards;
namespace fs = std::filesystem;

namespace {

// Gives the command's exit code, or -1 when it didn't exit by itself, for example when a signal
// ended it.
int run_shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(BackstageStage, LayoutIsReusedAndKeepsItsScripts) {
  TempDir tmp;
  auto first = backstage_bin_dir(tmp / "stage");
  ASSERT_TRUE(first) << first.error();
  const std::string name = first->filename().string();
  EXPECT_EQ(name.size(), 16u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  EXPECT_EQ(first->parent_path(), tmp / "stage");
  EXPECT_EQ(mode_of(tmp / "stage"), 0700u);
  EXPECT_EQ(mode_of(*first), 0700u);
  EXPECT_EQ(mode_of(*first / "bin"), 0700u);
  // The scripts may be run by anyone, but the 0700 folders above them let only their owner get
  // that far.
  for (const char* program : {"open", "osascript", "cliclick", "xdg-open", "ydotool"})
    EXPECT_EQ(mode_of(*first / "bin" / program), 0755u) << program;
  // The whole script is compared, so a change of wording must be made here too. It logs only when
  // the log variable is set and not empty, and its message goes to standard error, leaving the
  // output of the calling program alone.
  EXPECT_EQ(read_all(*first / "bin" / "osascript"),
            "#!/bin/sh\n"
            "[ -n \"$TAMLIX_BACKSTAGE_LOG\" ] && echo \"$$ refused program osascript\" >> \"$TAMLIX_BACKSTAGE_LOG\"\n"
            "echo \"Tamlix backstage: osascript reaches his desktop; a test on the stage doesn't use it. Run the "
            "program itself under --backstage, or wait for him with --backstage --desktop.\" >&2\n"
            "exit 77\n");

  // A second run finds the same folder and leaves a script that is there alone.
  write_all(*first / "bin" / "open", "#!/bin/sh\nexit 9\n");
  // One script is changed and another removed, so the second call has to tell the two apart: it
  // makes the missing one again without writing over the one that is there.
  fs::remove(*first / "bin" / "cliclick");
  auto second = backstage_bin_dir(tmp / "stage");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_all(*first / "bin" / "open"), "#!/bin/sh\nexit 9\n");
  EXPECT_TRUE(fs::exists(*first / "bin" / "cliclick"));
  // Nothing but the folder and the scripts: no temporary names left over.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(*first / "bin")) entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries.size(), 5u);
}

TEST(BackstageStage, AnOpenedUpStageFolderIsMadePrivate) {
  TempDir tmp;
  fs::create_directories(tmp / "stage");
  // Setting the mode explicitly gets round the umask, which could have removed some of these bits
  // when the folder was made.
  fs::permissions(tmp / "stage", fs::perms(0777));
  ASSERT_TRUE(backstage_bin_dir(tmp / "stage"));
  EXPECT_EQ(mode_of(tmp / "stage"), 0700u);
}

TEST(BackstageStage, StageBinFallsBackToTheTemporaryFolder) {
  TempDir tmp;
  // No folder can be made below a regular file, not even by root, so the cache folder fails for
  // whoever runs the test.
  write_all(tmp / "not-a-folder", "x");
  ScopedEnv cache("XDG_CACHE_HOME", (tmp / "not-a-folder").string());
  ScopedEnv temp("TMPDIR", (tmp / "temp").string());
  fs::create_directories(tmp / "temp");
  auto folder = stage_bin();
  ASSERT_TRUE(folder) << folder.error();
  // The user id in the name gives users who share a temporary folder a stage each.
  EXPECT_EQ(folder->parent_path(), tmp / "temp" / ("com.tamlix.backstage." + std::to_string(::getuid())));
}

TEST(BackstageStage, TheFallbackIsNeverReachedThroughALink) {
  TempDir tmp;
  write_all(tmp / "not-a-folder", "x");
  ScopedEnv cache("XDG_CACHE_HOME", (tmp / "not-a-folder").string());
  ScopedEnv temp("TMPDIR", (tmp / "temp").string());
  fs::create_directories(tmp / "temp");
  fs::create_directories(tmp / "elsewhere");
  // The link sits at the exact name the fallback would use. The call must fail and leave the
  // link's target empty, so the refusal has to come before any script is written.
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "temp" / ("com.tamlix.backstage." + std::to_string(::getuid())));
  EXPECT_FALSE(stage_bin());
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

TEST(BackstageStage, RefusingScriptLogsAndExits77) {
  TempDir tmp;
  auto folder = backstage_bin_dir(tmp / "stage");
  ASSERT_TRUE(folder);
  const fs::path log = tmp / "refused.log";
  const int status = run_shell("PATH='" + (*folder / "bin").string() + ":/usr/bin:/bin' TAMLIX_BACKSTAGE_LOG='" +
                               log.string() + "' sh -c 'open report.pdf' 2>'" + (tmp / "err").string() + "'");
  EXPECT_EQ(status, 77);
  EXPECT_TRUE(read_all(tmp / "err").starts_with("Tamlix backstage: open reaches his desktop;"));
  const std::string logged = read_all(log);
  // The line begins with the script's process id, which differs from run to run, so only its end
  // is compared.
  EXPECT_TRUE(logged.ends_with(" refused program open\n")) << logged;
}

TEST(BackstageStage, BelongsToRun) {
  // Maps each process to its parent. For 500 and 300 the walk goes 500, 400, 300 and finds the
  // ancestor; a process also belongs to itself, as 500 and 500 show.
  const std::map<pid_t, pid_t> parents = {{500, 400}, {400, 300}, {300, 1}, {600, 1}, {700, 0}, {10, 11}, {11, 10}};
  struct Case {
    pid_t pid, ancestor;
    bool belongs;
  };
  const Case cases[] = {
      {500, 300, true}, {500, 500, true}, {400, 500, false}, {600, 300, false},
      {999, 300, false},  // a process the list does not know
      {500, 1, false},    // the walk stops below 2
      {700, 0, false},
      {10, 12, false},  // a loop ends after 64 steps
  };
  for (const Case& c : cases) EXPECT_EQ(belongs_to_run(c.pid, c.ancestor, parents), c.belongs) << c.pid;
}

namespace {

// The watch against a script of front windows, one per tick; the stop flag is
// set once the script has run out.
struct Scripted {
  // Each question about the front window takes one entry. An empty entry means that no window is
  // in front, and so does a script that has run out.
  std::deque<std::optional<std::uint64_t>> fronts;
  std::map<std::uint64_t, pid_t> owners;
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, EnvMap> envs;
  std::vector<pid_t> killed;
  std::vector<std::uint64_t> restored;
  std::string said;
  std::atomic<bool> stop{false};
  int ticks = 0;

  // The callbacks hold a pointer to this object, so it must stay where it is for as long as the
  // probe is used.
  WatchProbe probe() {
    WatchProbe p;
    p.front_window = [this]() -> std::optional<std::uint64_t> {
      if (fronts.empty()) return std::nullopt;
      auto f = fronts.front();
      fronts.pop_front();
      return f;
    };
    p.window_pid = [this](std::uint64_t w) -> std::optional<pid_t> {
      auto it = owners.find(w);
      return it == owners.end() ? std::nullopt : std::optional<pid_t>(it->second);
    };
    p.set_front_window = [this](std::uint64_t w) { restored.push_back(w); };
    p.parents = [this] { return parents; };
    p.display_environment = [this](pid_t pid) -> std::optional<EnvMap> {
      auto it = envs.find(pid);
      return it == envs.end() ? std::nullopt : std::optional<EnvMap>(it->second);
    };
    // Only notes the id. The process stays in the parents map, so the watch can meet it again on a
    // later tick.
    p.kill = [this](pid_t pid) { killed.push_back(pid); };
    p.say = [this](const std::string& s) { said += s; };
    p.pause = [this] {
      // The eighth pause ends the watch, which leaves ticks to spare after the longest script
      // here, of six entries.
      if (++ticks >= 8) stop.store(true);
    };
    return p;
  }
};

}  // namespace

TEST(BackstageWatch, AProgramOfTheRunThatTakesTheFrontIsStopped) {
  Scripted s;
  // Window 1 belongs to 50, which is outside the run. Window 7 belongs to 201, whose parents lead
  // through 200 to 100, the run itself. So 201 is stopped and window 1 is put back in front, once
  // each, although 7 stays in front for two entries.
  s.fronts = {1, 1, 7, 7, 1};
  s.owners = {{1, 50}, {7, 201}};
  s.parents = {{201, 200}, {200, 100}, {100, 1}, {50, 1}};
  EXPECT_TRUE(front_watch(100, s.stop, ":0", "", s.probe()));
  EXPECT_EQ(s.killed, std::vector<pid_t>{201});
  EXPECT_EQ(s.restored, std::vector<std::uint64_t>{1});
  EXPECT_EQ(s.said,
            "Tamlix backstage: pid 201 of this run took his screen and was stopped. Leave DISPLAY as the stage sets "
            "it, and open no display of his by name.\n");
}

TEST(BackstageWatch, HisOwnWindowsComeAndGoFreely) {
  Scripted s;
  s.fronts = {1, 2, std::nullopt, 3, 3, 9};
  s.owners = {{1, 50}, {2, 51}, {3, 52}};  // 9 has no owner it names
  // No window's owner descends from 100. Process 200 does, but it owns no window, and 52 is a
  // child of the owner's own program 50.
  s.parents = {{50, 1}, {51, 1}, {52, 50}, {200, 100}};
  EXPECT_FALSE(front_watch(100, s.stop, ":0", "", s.probe()));
  EXPECT_TRUE(s.killed.empty());
  EXPECT_TRUE(s.restored.empty());
  EXPECT_EQ(s.said, "");
}

TEST(BackstageWatch, WithoutAFrontWindowOnlyTheDisplaysAreWatched) {
  Scripted s;
  // The watch starts with nothing in front, so it has no window to go back to, and window 7 coming
  // forward later causes no restore.
  s.fronts = {std::nullopt, 7};
  s.owners = {{7, 100}};
  s.parents = {{100, 1}, {101, 100}, {102, 101}, {103, 100}};
  // ":0.0" names screen 0 of display ":0", so 101 counts as being on the owner's display. 102
  // matches his Wayland display; ":57" and "wayland-1" are others, so 100 and 103 are not the ones
  // stopped first.
  s.envs = {{100, {{"DISPLAY", ":57"}}},
            {101, {{"DISPLAY", ":0.0"}}},
            {102, {{"WAYLAND_DISPLAY", "wayland-0"}}},
            {103, {{"WAYLAND_DISPLAY", "wayland-1"}}}};
  EXPECT_TRUE(front_watch(100, s.stop, ":0", "wayland-0", s.probe()));
  // At least two, not exactly two: the recorded kills end nothing, so the same processes may be
  // stopped again on later ticks.
  ASSERT_GE(s.killed.size(), 2u);
  EXPECT_EQ(s.killed[0], 101);
  EXPECT_EQ(s.killed[1], 102);
  EXPECT_TRUE(s.restored.empty());
  EXPECT_NE(s.said.find("pid 101 of this run was pointed at his own screen and was stopped."), std::string::npos);
}

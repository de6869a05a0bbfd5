/*
 * Runs temp_sweep over a made-up temp folder, HQ and data folder, and checks which browser
 * profiles and build folders it removes and when it speaks up about the disk. The Sweep fixture
 * supplies the callbacks for being busy, for speaking and for measuring the disk, and a test
 * changes its fields between passes to alter the conditions. Time is an argument, and the last
 * clean and the last warning are remembered as timestamps in two files in the data folder, which
 * the tests overwrite to pretend that hours or days have gone by.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/text.hpp"
#include "support/test_support.hpp"
#include "upkeep/temp_sweep.hpp"

namespace tamlix::upkeep {
namespace {

namespace fs = std::filesystem;
using test::write_file;

constexpr std::uint64_t kGB = 1ull << 30;

// Sets a path's times back (a link itself, not what it names).
void set_age(const fs::path& p, std::int64_t now, std::int64_t secs) {
  // Access and modification time get the same value, in whole seconds.
  const struct timespec times[2] = {{now - secs, 0}, {now - secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A Chromium test profile whose last change was `secs` ago.
fs::path profile(const fs::path& tmp, const std::string& name, std::int64_t now, std::int64_t secs) {
  const fs::path p = tmp / name;
  // The times are set only after this write, because creating entries makes the folders above them
  // new again.
  write_file(p / "Default" / "Preferences", "{}");
  set_age(p / "Default" / "Preferences", now, secs);
  set_age(p / "Default", now, secs);
  set_age(p, now, secs);
  return p;
}

// The callbacks capture `this`, so a Sweep must stay where it was made; a copy's callbacks would
// still read the first one's fields.
struct Sweep {
  Sweep() {
    fs::create_directories(hq);
    fs::create_directories(data);
    fs::create_directories(temp);
    needs.data = data;
    needs.home = t.path() / "home";
    needs.hq = hq;
    needs.system_temp = temp;
    // Reads `busy` when it is called, so a test can set or clear it between two passes.
    needs.busy_reason = [this]() -> std::optional<std::string> { return busy; };
    needs.say = [this](const std::string& text) -> std::optional<std::string> {
      said.push_back(text);
      return std::nullopt;
    };
    // Ignores the path it is asked about, so every folder appears to lie on the one disk described
    // by `disk`.
    needs.measure = [this](const fs::path&) { return std::optional<DiskSpace>(disk); };
  }
  // Stays ahead of the paths below, which are built from it: members are initialized in the order
  // they are declared.
  test::TempDir t;
  fs::path hq = t.path() / "HQ";
  fs::path data = t.path() / "data";
  fs::path temp = t.path() / "tmp";
  std::optional<std::string> busy;
  std::vector<std::string> said;
  DiskSpace disk{400 * kGB, 1000 * kGB};  // plenty
  SweepNeeds needs;
};

TEST(TempSweep, OldBrowserProfilesGoUnlessABrowserStillHoldsThem) {
  Sweep s;
  const std::int64_t now = core::unix_now_secs();
  // Five hours is young enough to stay and seven, used below, is old enough to go, as long as
  // there are few profiles and space to spare.
  for (int i = 0; i < 10; ++i) profile(s.temp, fmt::format("chrome-{}", i), now, 5 * 3600);
  profile(s.temp, "Chrome-Test", now, 7 * 3600);                 // compared in lower case: a candidate
  profile(s.temp, "chrome-", now, 7 * 3600);                     // the prefix alone is not
  write_file(s.temp / "chrome-nomarker" / "x", "");              // no marker entry
  set_age(s.temp / "chrome-nomarker", now, 7 * 3600);
  // A lock link names its browser by host and process id, as Chromium writes it.
  const auto locked_by = [&](const fs::path& p, long pid) {
    // The link's target is only text and names no file. Creating it also makes the profile folder
    // new, which is why the folder is aged again afterwards.
    fs::create_symlink(fmt::format("myhost-{}", pid), p / "SingletonLock");
    set_age(p / "SingletonLock", now, 9 * 3600);
    set_age(p, now, 9 * 3600);
  };
  const fs::path held = profile(s.temp, "playwright_chromiumdev_profile-held", now, 9 * 3600);
  // The test's own process id is certain to be running.
  locked_by(held, ::getpid());
  const fs::path ended = profile(s.temp, "playwright_chromiumdev_profile-ended", now, 9 * 3600);
  // A child that has exited and been waited for leaves an id that belongs to no process. Without
  // the wait it would remain as a zombie, whose id still looks alive.
  const pid_t gone = ::fork();
  // Leaves at once, without running the parent's exit handlers or flushing its buffered output a
  // second time.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  locked_by(ended, gone);
  SweepPass pass = temp_sweep(s.needs, now);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(fs::exists(s.temp / fmt::format("chrome-{}", i))) << "5 hours old, no pressure";
  EXPECT_FALSE(fs::exists(s.temp / "Chrome-Test"));
  EXPECT_TRUE(fs::exists(s.temp / "chrome-"));
  EXPECT_TRUE(fs::exists(s.temp / "chrome-nomarker"));
  EXPECT_TRUE(fs::exists(held)) << "its browser still runs";
  EXPECT_FALSE(fs::exists(ended));
  // Chrome-Test and the profile of the ended browser.
  EXPECT_EQ(pass.profiles_removed, 2u);

  // 25 profiles in all: the oldest go from 30 minutes of age until 20 remain.
  for (int i = 10; i < 24; ++i) profile(s.temp, fmt::format("chrome-{}", i), now, 3600 + i);
  pass = temp_sweep(s.needs, now);
  int left = 0;
  for (int i = 0; i < 24; ++i) left += fs::exists(s.temp / fmt::format("chrome-{}", i)) ? 1 : 0;
  // Ten older ones, fourteen new ones and the held one make 25, so five have to go. The held
  // profile counts towards the 20 but can't be chosen, although at nine hours it is the oldest of
  // all; that leaves 19 of the numbered ones.
  EXPECT_EQ(left + 1, 20) << "with the held one, 20 stay";
  EXPECT_FALSE(fs::exists(s.temp / "chrome-0")) << "the oldest went first";
  EXPECT_TRUE(fs::exists(s.temp / "chrome-10")) << "the youngest stayed";
}

TEST(TempSweep, AFirefoxProfileLockedByARunningBrowserStays) {
  Sweep s;
  const std::int64_t now = core::unix_now_secs();
  const fs::path fox = s.temp / "playwright_firefoxdev_profile-a";
  write_file(fox / "prefs.js", "");
  write_file(fox / ".parentlock", "");
  set_age(fox / "prefs.js", now, 9 * 3600);
  set_age(fox / ".parentlock", now, 9 * 3600);
  set_age(fox, now, 9 * 3600);
  // Another process holds the lock, as a running Firefox does.
  int ready[2], done[2];
  // Two pipes keep the processes in step: `ready` tells the test that the lock is in place, and
  // `done` keeps the child, and with it the lock, alive until the first sweep is over.
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  // It has to be another process, because a process doesn't see its own fcntl locks as a conflict.
  const pid_t holder = ::fork();
  if (holder == 0) {
    // A write lock needs a descriptor that is open for writing.
    const int fd = ::open((fox / ".parentlock").c_str(), O_RDWR);
    // Zeroed, so start and length are 0, which covers the whole file.
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    char c = ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has tried for the lock, so the sweep can't run ahead of it.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  temp_sweep(s.needs, now);
  EXPECT_TRUE(fs::exists(fox));
  (void)!::write(done[1], "x", 1);
  ::waitpid(holder, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  // The child has been waited for by now, and its end released the lock. The same nine-hour-old
  // profile is therefore free to go.
  temp_sweep(s.needs, now);
  EXPECT_FALSE(fs::exists(fox)) << "no browser holds it any more";
}

// A node project whose node_modules was last changed `days` ago.
fs::path node_project(const fs::path& hq, const std::string& name, std::int64_t now, std::int64_t days) {
  const fs::path project = hq / name;
  write_file(project / "package.json", "{}");
  const fs::path modules = project / "node_modules";
  write_file(modules / "left-pad" / "index.js", std::string(2048, 'x'));
  // The project folder itself is not aged and so looks new, which doesn't stop its node_modules
  // from being removed once that is old enough.
  for (const fs::path& p : {modules / "left-pad" / "index.js", modules / "left-pad", modules, project / "package.json"})
    set_age(p, now, days * 86'400);
  return modules;
}

TEST(TempSweep, BuildOutputGoesOnItsOwnOnlyWhenIdleAndHqIsQuiet) {
  Sweep s;
  const std::int64_t now = core::unix_now_secs();
  // One day short of the 21 days that apply while the disk has room.
  const fs::path twenty = node_project(s.hq, "twenty", now, 20);
  const fs::path old = node_project(s.hq, "old", now, 21);
  // Cleaned three hours ago and no disk low: nothing yet.
  write_file(s.data / "disk-care-auto", std::to_string(now - 3 * 3600));
  EXPECT_FALSE(temp_sweep(s.needs, now).cleaned);
  EXPECT_TRUE(fs::exists(old));
  // While a turn runs it waits, and its time stays.
  write_file(s.data / "disk-care-auto", std::to_string(now - 7 * 3600));
  // The clean is due by now, seven hours after the last one, so only the running turn holds it
  // back.
  s.busy = "a turn is running";
  EXPECT_FALSE(temp_sweep(s.needs, now).cleaned);
  // A pass that was put off must not count as a clean, or the next chance would be hours away.
  EXPECT_EQ(test::read_all(s.data / "disk-care-auto"), std::to_string(now - 7 * 3600));
  s.busy.reset();
  // Turned off by the owner, or in the demo copy: never.
  s.needs.auto_clean = false;
  EXPECT_FALSE(temp_sweep(s.needs, now).cleaned);
  s.needs.auto_clean = true;
  s.needs.demo = true;
  EXPECT_FALSE(temp_sweep(s.needs, now).cleaned);
  s.needs.demo = false;
  const SweepPass pass = temp_sweep(s.needs, now);
  EXPECT_TRUE(pass.cleaned);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(twenty)) << "20 days is not three weeks";
  // Counts the one node_modules folder; the project around it isn't part of what is removed.
  EXPECT_EQ(pass.folders_removed, 1u);
  EXPECT_EQ(test::read_all(s.data / "disk-care-auto"), std::to_string(now));
  // With a disk low, two hours later, three idle days are enough.
  const fs::path three = node_project(s.hq, "three", now, 3);
  // 20 GB free of 1000. Low space shortens both waits: two hours since the last clean suffice,
  // where three were too few before, and 20 idle days are now more than enough.
  s.disk = {20 * kGB, 1000 * kGB};
  write_file(s.data / "disk-care-auto", std::to_string(now - 2 * 3600));
  temp_sweep(s.needs, now);
  EXPECT_FALSE(fs::exists(three));
  EXPECT_FALSE(fs::exists(twenty));
}

TEST(TempSweep, TheDiskLineAtMostOnceADay) {
  Sweep s;
  const std::int64_t now = core::unix_now_secs();
  s.disk = {60 * kGB, 1000 * kGB};  // getting full, not low
  write_file(s.data / "disk-warned", std::to_string(now - 2 * 86'400));
  // The same disk gets its line at three days, so the wait for this milder state ends between two
  // and three.
  EXPECT_FALSE(temp_sweep(s.needs, now).line) << "getting full waits three days";
  write_file(s.data / "disk-warned", std::to_string(now - 3 * 86'400));
  const auto line = temp_sweep(s.needs, now).line;
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with("your disk is getting full: ")) << *line;
  // The returned line is also the one that was spoken, and the silent pass before it said nothing.
  EXPECT_EQ(s.said, std::vector<std::string>{*line});
  EXPECT_EQ(test::read_all(s.data / "disk-warned"), std::to_string(now));
  s.disk = {10 * kGB, 1000 * kGB};  // low, but the last line was just now
  // Passing a later time stands in for waiting. The day is counted from the `now` stored by the
  // pass above, so 23 hours are too few and 24 are just enough, whereas a disk merely getting full
  // would wait three days.
  EXPECT_FALSE(temp_sweep(s.needs, now + 23 * 3600).line);
  EXPECT_TRUE(temp_sweep(s.needs, now + 24 * 3600).line->starts_with("your disk is running low: "));
}

TEST(TempSweep, TheDiskLinesWords) {
  const Volume disk{"this computer's disk", 8 * kGB, 500 * kGB};
  // `warns` decides whether the disk is listed at all, and `low` only which of the two openings a
  // listed disk gets.
  const auto facts = [&](bool warns, bool low, std::uint64_t profiles, std::uint64_t profile_count,
                         std::uint64_t folders, std::uint64_t folder_count, std::uint64_t rebuildable) {
    DiskLineFacts f;
    if (warns) f.warning = {disk};
    f.any_low = low;
    f.profiles_bytes = profiles;
    f.profiles_count = profile_count;
    f.folders_bytes = folders;
    f.folders_count = folder_count;
    f.rebuildable = rebuildable;
    return f;
  };
  struct Case {
    DiskLineFacts facts;
    std::optional<std::string> line;
  };
  const std::string tail = " if you want HQ on a bigger drive, Settings → Folders → Move HQ moves it and every project in it.";
  // The first two cases show when rebuildable space is worth a mention: 0.8 GB is not, 1 GB is.
  // The last three have no warning, so the amount cleared has to justify a line: 1 GB plus 0.5 GB
  // stays silent, 2.5 GB speaks. Counts of one read "folder", others "folders".
  const Case cases[] = {
      {facts(true, true, 0, 0, 0, 0, 858'993'459),
       "your disk is running low: this computer's disk has 8.0 GB free. what's left is mostly files of yours; "
       "Settings → Storage shows what Tamlix and its projects take." + tail},
      {facts(true, false, 3 * kGB, 1, 0, 0, kGB),
       "your disk is getting full: this computer's disk has 8.0 GB free. i cleared 3.0 GB of old browser test "
       "profiles out of the temp folder (1 folder test runs left behind). about 1.0 GB more is build output and "
       "download caches that come back on their own when needed: Settings → Storage → Free up space shows each one "
       "and its size before anything goes." + tail},
      {facts(false, false, 2 * kGB + kGB / 2, 40, 0, 0, 0),
       "i cleared 2.5 GB of old browser test profiles out of the temp folder (40 folders test runs left behind)."},
      {facts(false, false, kGB, 4, kGB / 2, 2, 0), std::nullopt},
      {facts(false, false, kGB, 4, 12 * kGB, 1, 0),
       "i cleared 1.0 GB of old browser test profiles out of the temp folder (4 folders test runs left behind), and "
       "12 GB of build output from projects nobody has touched in a while (1 folder; building again brings it back)."},
  };
  for (const Case& c : cases) EXPECT_EQ(disk_line_text(c.facts), c.line);
  // 3435973837 bytes divided by 2^30 is 3.2. Small amounts keep one decimal, and larger ones such
  // as 48 drop it.
  EXPECT_EQ(gb_text(3435973837), "3.2 GB");
  EXPECT_EQ(gb_text(48 * kGB), "48 GB");
}

}  // namespace
}  // namespace tamlix::upkeep

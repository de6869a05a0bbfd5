/*
 * Builds small git repositories and plain folders with chosen dates, then checks the per-day
 * counts that git_activity and mtime_activity return. Commits in the window give source "git" with
 * UTC days. Without such commits the files' modification times are counted under local days, and
 * with nothing to count the source is "none". The helpers run in order: noon_days_ago picks a
 * moment, commit_at writes, stages and commits a file at it, and utc_day or local_day turns it
 * into the expected key.
 */
#include "projects/activity.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/git.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tamlix::projects {
namespace {

namespace fs = std::filesystem;
using test::set_mtime;
using test::TempDir;
using test::write_file;

// Seconds in a day, the unit in which noon_days_ago rounds the clock.
constexpr std::int64_t kDay = 86400;

// Noon UTC of the day `days` before today, as git takes a date.
std::int64_t noon_days_ago(std::int64_t days) {
  // Division drops the time of day: with now = 1,000,000 and days = 2, 1,000,000 / 86400 = 11, 11
  // - 2 = 9, and 9 * 86400 + 43200 = 820,800. Noon keeps a date a few seconds or a minute later on
  // the same UTC day.
  const std::int64_t now = core::unix_now_secs();
  return (now / kDay - days) * kDay + 12 * 3600;
}

std::string utc_day(std::int64_t secs) { return core::utc_stamp(secs).substr(0, 10); }

// The fallback's keys are days in the computer's own time zone, so its tests need this and not
// utc_day. tm counts years from 1900 and months from 0.
std::string local_day(std::int64_t secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The identity comes from the environment, so commits work on a computer without a git user. A
// `when` of 0 leaves the dates to git. A failed ASSERT here leaves only this helper, and the
// calling test goes on.
void git(const fs::path& repo, const std::vector<std::string>& args, std::int64_t when = 0) {
  std::vector<std::pair<std::string, std::string>> env = {{"GIT_AUTHOR_NAME", "Ann"},
                                                          {"GIT_AUTHOR_EMAIL", "ann@example.org"},
                                                          {"GIT_COMMITTER_NAME", "Ann"},
                                                          {"GIT_COMMITTER_EMAIL", "ann@example.org"}};
  if (when) {
    const std::string date = fmt::format("@{} +0000", when);
    env.emplace_back("GIT_AUTHOR_DATE", date);
    env.emplace_back("GIT_COMMITTER_DATE", date);
  }
  auto run = core::run_script_with_timeout(core::git_command(repo, args, env), "git", 30);
  ASSERT_TRUE(run && run->success) << (run ? run->stderr : run.error());
}

void commit_at(const fs::path& repo, const std::string& file, std::int64_t when) {
  write_file(repo / file, file);
  git(repo, {"add", file});
  git(repo, {"commit", "-qm", file}, when);
}

TEST(GitActivity, CountsCommitsPerAuthorDayInsideTheWindow) {
  TempDir tmp;
  const fs::path repo = tmp / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q"});
  const std::int64_t two = noon_days_ago(2), five = noon_days_ago(5);
  commit_at(repo, "old.txt", noon_days_ago(400));
  commit_at(repo, "c.txt", five);
  commit_at(repo, "a.txt", two);
  // A minute past noon is still the same UTC day, so this day must count 2.
  commit_at(repo, "b.txt", two + 60);
  // The repository may be anyone's: a GIT_DIR of ours must not steer the
  // child, or git would fail and the counts would come from file times.
  test::ScopedEnv git_dir("GIT_DIR", "/nonexistent");

  const GitActivity got = git_activity(repo, 91);
  EXPECT_EQ(got.source, "git");
  // The map sorts its YYYY-MM-DD keys as text, which is also date order, so the JSON below names
  // the older day first.
  const std::map<std::string, std::uint32_t> want = {{utc_day(two), 2}, {utc_day(five), 1}};
  EXPECT_EQ(got.counts, want);
  EXPECT_EQ(core::json::write_compact(got),
            fmt::format(R"({{"source":"git","counts":{{"{}":1,"{}":2}}}})", utc_day(five), utc_day(two)));
}

TEST(GitActivity, FallsBackToFileTimesWhenNoCommitIsInTheWindow) {
  TempDir tmp;
  const fs::path repo = tmp / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q"});
  commit_at(repo, "old.txt", noon_days_ago(400));
  const std::int64_t three = noon_days_ago(3), ten = noon_days_ago(10), long_ago = noon_days_ago(200);
  write_file(repo / "src/a.rs", "a");
  write_file(repo / "src/b.rs", "b");
  write_file(repo / "notes.md", "n");
  write_file(repo / "node_modules/x/index.js", "skipped");
  write_file(repo / "build/out.o", "skipped");
  set_mtime(repo / "src/a.rs", three);
  set_mtime(repo / "src/b.rs", three + 5);
  set_mtime(repo / "notes.md", ten);
  // old.txt was written just now. Without this older time it would add a count for today.
  set_mtime(repo / "old.txt", long_ago);
  // These two carry a day inside the window, so walking either folder would raise that day's count
  // above 2.
  set_mtime(repo / "node_modules/x/index.js", three);
  set_mtime(repo / "build/out.o", three);

  const GitActivity got = git_activity(repo, 30);
  EXPECT_EQ(got.source, "mtime");
  // The .git folder is never walked, nor are dependency and build folders.
  const std::map<std::string, std::uint32_t> want = {{local_day(three), 2}, {local_day(ten), 1}};
  EXPECT_EQ(got.counts, want);
}

TEST(GitActivity, NothingToCountAnswersNone) {
  TempDir tmp;
  write_file(tmp / "file.txt", "x");
  // This path fails twice over: it is a file and not a folder, and its time lies outside the 30
  // days.
  set_mtime(tmp / "file.txt", noon_days_ago(100));
  fs::create_directories(tmp / "empty");
  for (const fs::path& path : {tmp / "missing", tmp / "file.txt", tmp / "empty"}) {
    const GitActivity got = git_activity(path, 30);
    EXPECT_EQ(got.source, "none") << path;
    EXPECT_TRUE(got.counts.empty()) << path;
  }
}

TEST(GitActivity, TheWalkStopsAtFiveThousandFiles) {
  TempDir tmp;
  const fs::path dir = tmp / "many";
  fs::create_directories(dir);
  for (int i = 0; i < 5004; ++i) {
    const int fd = ::open((dir / fmt::format("f{}", i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // The start of the window is taken after the files are made, so making them must take less than
  // a minute or the oldest would fall out.
  const GitActivity got = mtime_activity(dir, 0, core::unix_now_secs() - 60);
  EXPECT_EQ(got.source, "mtime");
  // Summed over the days because midnight may pass while the files are being made.
  std::uint64_t total = 0;
  for (const auto& [day, n] : got.counts) total += n;
  EXPECT_EQ(total, 5000u);
}

}  // namespace
}  // namespace tamlix::projects

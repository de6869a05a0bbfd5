/*
 * Counts the changes in a folder per day, from its git history or else from the ages of its files.
 * git_activity asks git first and walks the tree only when that yields no day, so a plain folder,
 * a failed git run and a repository with no recent commits take the same second path. Both ways
 * fill one map through bump. A step that fails only leaves days out, and the result keeps the
 * source "none" when nothing was counted.
 */
#include "projects/activity.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/git.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::projects {

namespace fs = std::filesystem;

namespace {

// Folders do not count towards this, only the other entries of the whole walk.
constexpr std::size_t kWalkFiles = 5000;
// git log over a big history is quick; one that hangs must not hold the page.
constexpr std::uint64_t kGitLimitSecs = 20;

// Compared by exact spelling: "Library" is skipped, "library" is walked.
constexpr std::array<std::string_view, 14> kWalkSkipped = {
    ".git", "node_modules", "target", "dist", "build", ".venv", "venv", "__pycache__", ".next", ".astro",
    ".wrangler", "Library", "Temp", "out"};

// Zero padding makes the map's text order the date order: tm_year 125, tm_mon 0 and tm_mday 9 give
// "2025-01-09".
std::optional<std::string> local_day(std::int64_t secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// A new day starts at 0, and a full counter stays at its maximum instead of wrapping to 0.
void bump(std::map<std::string, std::uint32_t>& counts, const std::string& day) {
  auto& n = counts[day];
  if (n < std::numeric_limits<std::uint32_t>::max()) ++n;
}

// git's --since goes by commit date while %ad prints the author date, so a rebased commit may show
// a day before the window.
std::map<std::string, std::uint32_t> git_days(const fs::path& path, std::uint32_t since_days) {
  std::map<std::string, std::uint32_t> counts;
  // The folder may be anyone's repository: no hooks, no fsmonitor, no system config.
  core::Command git = core::untrusted_git_command(
      path, {"log", "--date=short", "--format=%ad", fmt::format("--since={} days ago", since_days)});
  auto run = core::run_script_with_timeout(git, "git", kGitLimitSecs);
  if (!run || !run->success) return counts;
  std::string_view out = run->stdout;
  for (std::size_t start = 0; start < out.size();) {
    std::size_t end = out.find('\n', start);
    if (end == std::string_view::npos) end = out.size();
    const std::string_view line = core::trim_text(out.substr(start, end - start));
    start = end + 1;
    if (!line.empty()) bump(counts, std::string(line));
  }
  return counts;
}

}  // namespace

GitActivity mtime_activity(const fs::path& path, std::uint32_t since_days, std::int64_t now) {
  GitActivity answer;
  const std::int64_t span = static_cast<std::int64_t>(since_days) * 86400;
  // Where the window reaches past what a time can hold, every file counts.
  constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();
  // Testing before subtracting avoids signed overflow. With now 1000000 and 7 days, span is 604800
  // and the cut-off 395200.
  const std::int64_t cutoff = now >= kEarliest + span ? now - span : kEarliest;
  std::vector<fs::path> stack{path};
  std::size_t seen = 0;
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      if (seen >= kWalkFiles) {
        // Emptying the stack ends the outer loop too; the days counted so far are kept.
        stack.clear();
        break;
      }
      std::error_code te;
      // The link itself is looked at, so a linked folder is never entered and link loops cannot
      // trap the walk.
      const fs::file_status status = it->symlink_status(te);
      if (te) continue;
      if (fs::is_directory(status)) {
        // Only children are tested by name, so a project folder itself called "build" is still
        // walked.
        const std::string name = core::lossy_utf8(it->path().filename().native());
        if (std::find(kWalkSkipped.begin(), kWalkSkipped.end(), name) == kWalkSkipped.end())
          stack.push_back(it->path());
        continue;
      }
      ++seen;
      auto st = core::sys::stat(it->path(), false);
      if (!st) continue;
      const std::int64_t mtime = st->st_mtim.tv_sec;
      if (mtime < cutoff) continue;
      // A wide window can reach before 1970; such times are still left out.
      if (mtime < 0) continue;
      if (auto day = local_day(mtime)) bump(answer.counts, *day);
    }
  }
  if (!answer.counts.empty()) answer.source = "mtime";
  return answer;
}

GitActivity git_activity(const fs::path& path, std::uint32_t since_days) {
  std::error_code ec;
  if (path.empty() || !fs::exists(fs::status(path, ec))) return {};
  auto counts = git_days(path, since_days);
  if (!counts.empty()) return GitActivity{"git", std::move(counts)};
  return mtime_activity(path, since_days, core::unix_now_secs());
}

}  // namespace tamlix::projects

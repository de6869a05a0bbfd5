/*
 * Turns one report file into the view the owner opens: the path is checked, the text is read once,
 * and its head, reply and footer are parsed from that one copy. The landing starts as what the
 * reply says. Only a waiting one with an acceptable branch name is then compared with the merge
 * record, the repository and the drainer log, in that order. A marker that is not found gives an
 * empty value or none, not an error, so a half-written report still opens.
 */
#include "runs/task_view.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/git.hpp"
#include "core/hq_folders.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "reports/owner_steps.hpp"
#include "reports/report_file.hpp"
#include "reports/report_paths.hpp"
#include "page_tools/preview_path.hpp"
#include "runs/report_head.hpp"

namespace tamlix::runs {

namespace fs = std::filesystem;

namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first white-space separated word of the text after `marker`; empty
// when the marker is not there.
std::string word_after(std::string_view text, std::string_view marker, std::size_t from = 0) {
  const std::size_t at = text.find(marker, from);
  if (at == std::string_view::npos) return {};
  std::size_t i = at + marker.size();
  while (i < text.size() && is_white(text[i])) ++i;
  std::size_t end = i;
  while (end < text.size() && !is_white(text[end])) ++end;
  return std::string(text.substr(i, end - i));
}

// The whole word must be a number: from_chars stops at the first other character, so "3x" fails
// the end check. A minus sign and a value above 4294967295 are refused as well.
std::optional<std::uint32_t> count_of(std::string_view word) {
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (ec != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
  return n;
}

std::string trim_copy(std::string_view text) { return std::string(core::trim_text(text)); }

std::optional<std::int64_t> modified_at(const fs::path& path) {
  auto st = core::sys::stat(path, true);
  if (!st) return std::nullopt;
  return static_cast<std::int64_t>(st->st_mtim.tv_sec);
}

// A negative size counts as unknown, since the cast would turn it into a huge one.
std::optional<std::uint64_t> size_of(const fs::path& path) {
  auto st = core::sys::stat(path, true);
  if (!st || st->st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st->st_size);
}

bool folder_exists(const std::string& path) {
  if (path.empty()) return false;
  auto st = core::sys::stat(path, true);
  return st && S_ISDIR(st->st_mode);
}

// The head's first "Repo:" line: its value, trimmed.
std::string repo_line(std::string_view head) {
  for (std::string_view line : reports::report_lines(head))
    if (line.starts_with("Repo:")) return trim_copy(line.substr(5));
  return {};
}

// The base a drainer line names: the text after its last " (" less the ")" at its end.
std::string drain_line_base(std::string_view line) {
  while (!line.empty() && is_white(line.back())) line.remove_suffix(1);
  // The last " (" is taken, so an earlier bracket is not read as the base: "in /srv/app (old)
  // (main)" gives "main".
  const std::size_t open = line.rfind(" (");
  if (open == std::string_view::npos) return {};
  std::string_view base = line.substr(open + 2);
  while (!base.empty() && base.back() == ')') base.remove_suffix(1);
  return std::string(base);
}

// A waiting reading checked against HQ's records: still waiting, set aside,
// landed later by the drainer, or gone.
void check_waiting(Landing& landing, const fs::path& hq, std::string_view head) {
  // Only an absolute Repo: value replaces the folder the reply named; a merge record read below
  // overrides both.
  if (const std::string repo = repo_line(head); !repo.empty() && repo.starts_with('/')) landing.repo = repo;
  if (auto text = core::read_file_head(merge_pending_file(hq, landing.branch), kReportReadBytes)) {
    if (auto record = parse_merge_pending(*text)) {
      landing.repo = record->repo;
      landing.worktree = record->worktree;
      landing.base = record->base;
      // The record alone does not prove that the run waits: its worktree must still be a folder.
      // When it is not, the record's repo and base stay filled in, and the checks below use them.
      if (folder_exists(record->worktree)) return;
    }
  }
  // A branch named "cut/" plus the run's branch marks work set aside. It is looked for before the
  // drainer log, so it wins when both signs are there.
  if (!landing.repo.empty() && git_branch_exists(landing.repo, "cut/" + landing.branch)) {
    landing.state = "cut";
    return;
  }
  const std::string drain = read_file_tail(hq / "Log" / "DRAIN.md", kDrainTailBytes);
  // The " in " after the name closes the match, so the branch "fix" is not found in a line about
  // "fix-2".
  const std::string wanted = fmt::format("merge-run: landed {} in ", landing.branch);
  const std::vector<std::string_view> lines = reports::report_lines(drain);
  // Read from the newest line back, so a branch that landed twice takes its base from the later
  // landing.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->find(wanted) == std::string_view::npos) continue;
    landing.state = "landed";
    if (landing.base.empty()) landing.base = drain_line_base(*it);
    return;
  }
  landing.state = "gone";
}

// The first of the run's side logs that is there and not empty.
std::optional<std::string> side_log_name(const fs::path& report) {
  const std::string name = core::path_file_name(report);
  for (std::string_view ending : {".stderr", ".codex.log"}) {
    const std::string log = name + std::string(ending);
    if (auto size = size_of(report.parent_path() / log); size && *size > 0) return log;
  }
  return std::nullopt;
}

std::vector<PreviewEntry> task_previews(std::string_view reply, const TaskPlaces& places) {
  std::vector<PreviewEntry> out;
  for (const std::string& path : result_paths(reply)) {
    // Counted on accepted entries, so refused paths use up no places: ten paths with four refused
    // still give six previews.
    if (out.size() >= kTaskPreviewsMax) break;
    auto kind = preview_kind(path);
    if (!kind || !page_tools::check_preview_path(path, places.home, places.hq)) continue;
    // Both characters of "~/" are dropped, because joining a path that begins with "/" would
    // replace the home folder instead of extending it. With home /home/u, "~/a/b.png" becomes
    // "/home/u/a/b.png" and its name "b.png".
    std::string full = path.starts_with("~/") ? (places.home / path.substr(2)).string() : path;
    const std::size_t slash = full.rfind('/');
    std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    out.push_back(PreviewEntry{std::move(full), std::move(*kind), std::move(name)});
  }
  return out;
}

}  // namespace

Landing reply_landing(std::string_view reply) {
  const std::vector<std::string_view> lines = reports::report_lines(reply);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = core::trim_text(*it);
    Landing landing;
    // For example, "Landed: 3 commits from web/fix are on main in /srv/app." gives commits 3,
    // branch "web/fix", base "main" and repo "/srv/app", the closing full stop taken off.
    if (line.starts_with("Landed: ")) {
      landing.state = "landed";
      landing.commits = count_of(word_after(line, "Landed: "));
      landing.branch = word_after(line, " from ");
      landing.base = word_after(line, " are on ");
      if (const std::size_t in = line.find(" in "); in != std::string_view::npos) {
        std::string_view repo = core::trim_text(line.substr(in + 4));
        while (repo.ends_with('.')) repo.remove_suffix(1);
        landing.repo = std::string(repo);
      }
    } else if (line.starts_with("NOT LANDED (")) {
      // For example, "NOT LANDED (conflict): web/fix (2 commits) waits in /tmp/w; merge it" gives
      // branch "web/fix", commits 2 and worktree "/tmp/w", which ends at the semicolon.
      landing.state = "waiting";
      const std::size_t close = line.find("): ");
      if (close != std::string_view::npos) {
        landing.branch = word_after(line, "): ", close);
        // The search starts past the "): ", because the reason has a " (" of its own, which would
        // otherwise be taken for the one before the count.
        landing.commits = count_of(word_after(line, " (", close + 3));
      }
      if (const std::size_t waits = line.find(" waits in "); waits != std::string_view::npos) {
        std::string_view rest = line.substr(waits + 10);
        rest = rest.substr(0, rest.find(';'));
        landing.worktree = trim_copy(rest);
      }
    } else {
      continue;
    }
    landing.note = std::string(line);
    return landing;
  }
  return Landing{};
}

bool safe_branch_name(std::string_view name) {
  // An accepted name goes into a git ref and, with its slashes replaced, becomes a file name under
  // HQ. A leading "-" could read as an option, and ".." as the parent folder.
  if (name.empty() || name.size() > 199 || name.starts_with('/') || name.starts_with('-')) return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-';
  });
}

fs::path merge_pending_file(const fs::path& hq, std::string_view branch) {
  std::string name(branch);
  std::replace(name.begin(), name.end(), '/', '_');
  return hq / "Log" / ".dispatch-state" / "merge-pending" / name;
}

std::optional<MergeRecord> parse_merge_pending(std::string_view text) {
  const std::vector<std::string_view> lines = reports::report_lines(text);
  // A line past the end reads as empty, so a short record fails the test below instead of indexing
  // out of range. The fifth line, the slug, may be absent.
  auto line = [&](std::size_t i) { return i < lines.size() ? trim_copy(lines[i]) : std::string(); };
  MergeRecord record{line(0), line(1), line(2), line(3), line(4)};
  if (record.repo.empty() || record.branch.empty() || record.worktree.empty() || record.base.empty())
    return std::nullopt;
  return record;
}

Result<core::ScriptOutput> run_task_git(const fs::path& repo, const std::vector<std::string>& args) {
  // -C names the folder; the child itself starts where this process is, so
  // a repository folder that is gone is git's own failure.
  return core::run_script_with_timeout(core::untrusted_git_command(repo, args), "git", kTaskGitLimitSecs);
}

bool git_branch_exists(const fs::path& repo, std::string_view name) {
  if (!safe_branch_name(name)) return false;
  // With --verify, git wants the exact full ref, so a tag or a remote branch of the same name does
  // not count. The answer is the exit status alone, as --quiet prints nothing.
  auto run = run_task_git(repo, {"show-ref", "--verify", "--quiet", fmt::format("refs/heads/{}", name)});
  return run && run->success;
}

std::string read_report_text(const fs::path& path, std::size_t limit) {
  return core::read_file_head(path, limit).value_or(std::string());
}

std::string read_file_tail(const fs::path& path, std::size_t limit) {
  auto tail = core::read_regular_tail(path, limit);
  if (!tail || !*tail) return {};
  // A cut first line is left out, unless it is all there is.
  std::string_view text = (*tail)->bytes;
  // Dropping everything up to the first newline also removes a UTF-8 character the cut may have
  // split.
  if (const std::size_t nl = text.find('\n'); !(*tail)->whole && nl != std::string_view::npos) text.remove_prefix(nl + 1);
  return core::lossy_utf8(text);
}

Result<fs::path> task_report_path(const fs::path& hq, std::string_view report) {
  if (!hq.is_absolute()) return core::fail("that is not one of HQ's reports");
  return reports::report_path(hq, report);
}

Result<TaskPlaces> task_places() {
  const auto folders = TAMLIX_TRY(core::resolve_hq_root());
  return TaskPlaces{fs::path(folders.hq_root), folders.home, folders.data_dir};
}

std::string title_team(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  while (line.starts_with('#')) line.remove_prefix(1);
  line = core::trim_text(line);
  // A title without " team" is kept whole: "## Nightly check" gives "Nightly check".
  if (const std::size_t team = line.find(" team"); team != std::string_view::npos) line = line.substr(0, team);
  return trim_copy(line);
}

std::optional<std::string> report_footer(std::string_view text) {
  std::size_t after = std::string_view::npos;
  for (std::string_view rule : {"\n---\n", "\n---\r\n"}) {
    const std::size_t at = text.rfind(rule);
    // Both line endings are searched and the later rule wins, compared by where the text after it
    // begins. A "\n---\n" at 100 gives 105 and a "\n---\r\n" at 240 gives 246, so 246 is kept.
    if (at != std::string_view::npos && (after == std::string_view::npos || at + rule.size() > after))
      after = at + rule.size();
  }
  if (after == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(after);
  while (!rest.empty() && is_white(rest.front())) rest.remove_prefix(1);
  const std::string_view line = core::trim_text(rest.substr(0, rest.find('\n')));
  // Only the last rule is tried: when other text follows it, the result is none even if an earlier
  // rule has a Session: line.
  if (!line.starts_with("Session:")) return std::nullopt;
  return std::string(line);
}

Result<TaskView> read_task_in(const TaskPlaces& places, std::string_view report) {
  const fs::path path = TAMLIX_TRY(task_report_path(places.hq, report));
  const std::string text = read_report_text(path, kReportReadBytes);
  const std::string_view reply = reports::reply_section(text);
  reports::DoneLine done = reports::report_done_line(reply);

  const std::size_t reply_at = text.find("## Reply");
  // Without a reply heading reply_at is npos, and substr then takes the whole text as the head.
  const std::string_view head = std::string_view(text).substr(0, reply_at);
  const reports::ReportHead fields = reports::report_head(head);

  TaskView view;
  view.report = reports::report_rel_path(path);
  view.path = core::lossy_utf8(path.native());
  view.team = title_team(text);
  view.project = fields.project;
  // The queue field, when present, wins over the request; with neither, the ask is empty.
  view.ask = fields.queue ? *fields.queue : fields.request.value_or(std::string());
  view.headline = std::move(done.headline);
  view.body = std::move(done.body);
  view.test_it = std::move(done.test);
  for (std::string& item : done.owner)
    if (reports::is_owner_ask(item)) view.needs_owner.push_back(std::move(item));
  // A time that cannot be read and one before 1970 both become 0.
  view.ended_at = std::max<std::int64_t>(modified_at(path).value_or(0), 0);

  view.landing = reply_landing(reply);
  // check_waiting builds a file path and a git ref from the branch, so a name outside the allowed
  // form skips it and the landing stays "waiting", as the reply put it.
  if (view.landing.state == "waiting" && safe_branch_name(view.landing.branch))
    check_waiting(view.landing, places.hq, head);

  view.previews = task_previews(reply, places);
  view.log_name = side_log_name(path);
  // The mark files hold relative keys, so view.report, not view.path, is what is looked up; it
  // must be set before this point.
  view.seen = core::among(reports::task_marks_file(places.data_dir, reports::kTaskSeenFile), view.report);
  view.closed = core::among(reports::task_marks_file(places.data_dir, reports::kTaskClosedFile), view.report);
  view.footer = report_footer(text);
  return view;
}

Result<TaskView> read_task(const TaskReportArgs& args) { return read_task_in(TAMLIX_TRY(task_places()), args.report); }

}  // namespace tamlix::runs

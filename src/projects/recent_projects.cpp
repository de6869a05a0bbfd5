/*
 * Builds the list of projects that were worked on lately, and an index of project names. Several
 * sources (queue files, reports, the delegation log, the status board and the folders themselves)
 * each add events to one shared Pass, where an event names its project by row number. The events
 * are then filtered, capped at the present and merged into one entry per project. Rows and aliases
 * must be in place before the first source runs, and the rows must keep their order until the
 * merge is done.
 */
#include "projects/recent_projects.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "core/files.hpp"
#include "core/page_paths.hpp"
#include "core/registry_text.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "lists/activity.hpp"
#include "lists/queue.hpp"
#include "projects/catalog.hpp"
#include "projects/folders.hpp"
#include "reports/feed.hpp"
#include "reports/registry.hpp"
#include "reports/report_paths.hpp"
#include "reports/status_file.hpp"
#include "reports/team_liveness.hpp"
#include "reports/team_rows.hpp"
#include "runs/work_board.hpp"

namespace tamlix::projects {

namespace fs = std::filesystem;

namespace {

// The folder's own modification time in whole seconds; none when it cannot be read, which
// folder_events takes as a reason to pass the folder over.
std::optional<std::int64_t> lstat_mtime_secs(const fs::path& path) {
  auto st = core::sys::stat(path, false);
  if (!st) return std::nullopt;
  return static_cast<std::int64_t>(st->st_mtim.tv_sec);
}

// Trims first, then cuts at the first space or tab: "  /work/app  again" gives "/work/app". Blank
// text gives an empty view.
std::string_view leading_word(std::string_view s) {
  s = core::trim_text(s);
  std::size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
  return s.substr(0, end);
}

// The rows of the list: the registry's, then one made up for each folder under
// HQ's projects folder that no registry row names.
std::vector<RegistryRow> recent_rows(const fs::path& hq) {
  // Registry rows stay in front in their own order, which grouped later uses to break ties.
  std::vector<RegistryRow> rows = read_registry_rows(hq);
  std::set<std::string> keys;
  for (const auto& row : rows)
    if (row.path) keys.insert(path_key(*row.path));
  std::vector<RegistryRow> made;
  for (const auto& folder : project_folders(hq)) {
    const std::string text = core::lossy_utf8(folder.native());
    // Paths are compared by path_key, not as written. A registry row without a path hides no
    // folder.
    if (!folder.has_filename() || keys.contains(path_key(text))) continue;
    RegistryRow row;
    row.slug = row.name = core::file_name_text(folder);
    row.key = text;
    row.path = text;
    made.push_back(std::move(row));
  }
  // Sorted by path so that the row numbers do not depend on the order in which the folders were
  // listed.
  std::sort(made.begin(), made.end(), [](const RegistryRow& a, const RegistryRow& b) { return a.key < b.key; });
  rows.insert(rows.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  return rows;
}

// The state shared by one run of assemble. `aliases` and `events` refer to `rows` by index, so
// adding, removing or sorting rows after they are filled would point them at other projects. `hq`
// is a reference and must outlive the Pass.
struct Pass {
  const fs::path& hq;
  std::int64_t now;
  std::int64_t window_start;
  std::optional<std::int64_t> offset;
  std::vector<RegistryRow> rows;
  AliasMap aliases;
  std::vector<ActivityEvent> events;

  // An empty team name becomes no team, so grouped does not list a nameless team under the
  // project.
  void add(std::optional<std::string> team, const char* kind, std::size_t row, std::int64_t at, bool live) {
    if (team && team->empty()) team.reset();
    events.push_back({std::move(team), kind, row, at, live});
  }
  // Dated `now`, the latest time an event can have after assemble's cap, so live work decides the
  // project's time and kind.
  void live(const std::string& team, std::size_t row) { add(team, "live", row, now, true); }
  std::optional<std::size_t> by_name(std::string_view name) const { return project_by_name(name, rows, aliases); }
  std::optional<std::size_t> by_folder_name(std::string_view name) const {
    return project_of_folder_name(name, hq, rows);
  }
};

// Takes queue items that have both a project and a date, from the open and the finished list
// alike. Items whose project matches no row are dropped.
void queue_events(Pass& p) {
  for (const char* file : {"QUEUE.md", "QUEUE-DONE.md"}) {
    auto text = core::read_file_or_empty(core::below(p.hq) / file);
    if (!text) continue;
    for (const auto& item : lists::parse_queue_text(*text)) {
      if (!item.project || !item.added) continue;
      const auto row = p.by_name(*item.project);
      if (!row) continue;
      auto at = core::parse_utc_stamp(*item.added);
      // Tried when the text is not a full time stamp, so that an item dated by day still counts.
      if (!at) at = lists::activity_day_stamp(*item.added);
      if (at && *at >= p.window_start) p.add(item.team, "queue", *row, *at, false);
    }
  }
}

// With a given offset the stamp is read against it; without one, name_stamp_time decides.
std::optional<std::int64_t> name_time(std::string_view stamp, std::optional<std::int64_t> offset) {
  return offset ? reports::parse_name_stamp(stamp, *offset) : reports::name_stamp_time(stamp);
}

// Works in two steps to keep file reads few: the file names alone give team and time, and after
// the cut just the newest kRecentReports files are opened.
void report_events(Pass& p) {
  struct Kept {
    std::string team;
    std::int64_t at;
    fs::path path;
  };
  std::vector<Kept> kept;
  std::error_code ec;
  fs::directory_iterator it(p.hq / "Log" / "Reports", ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // A listing that breaks off midway still leaves the reports found before it in use.
    if (ec) break;
    const auto parts = brief_name_parts(core::file_name_text(it->path()));
    if (!parts) continue;
    const auto at = name_time(parts->stamp, p.offset);
    if (at && *at >= p.window_start) kept.push_back({parts->team, *at, it->path()});
  }
  // Newest first, so the cut below drops the oldest reports.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.at > b.at; });
  if (kept.size() > kRecentReports) kept.resize(kRecentReports);
  for (const auto& report : kept) {
    // The project path written in the report comes first. The team's name is the fallback when the
    // head is unreadable, names no path, or names one that matches no row.
    std::optional<std::size_t> row;
    if (auto text = core::read_file_head(report.path, kBriefHeadBytes))
      if (auto folder = brief_project_path(*text)) row = project_of_path(*folder, p.rows);
    if (!row) row = p.by_folder_name(report.team);
    if (row) p.add(report.team, "report", *row, report.at, false);
  }
}

// Reads the log kept next to the teams folder, not one inside HQ, and credits its entries to the
// team this HQ is registered as. Without such a team there is nobody to credit, so nothing is
// added.
void delegation_events(Pass& p) {
  const auto team = registry_team(p.hq);
  const fs::path registry = core::teams_dir(p.hq);
  if (!team || !registry.has_parent_path()) return;
  auto text = core::read_file_or_empty(registry.parent_path() / "Log" / "DELEGATIONS.md");
  if (!text) return;
  // A heading's time waits for the entry's Project: line.
  std::int64_t pending = 0;
  // Kept apart from the time because 0 is itself a valid time.
  bool has_pending = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("## ")) {
      std::string_view stamp = line.substr(3);
      // The time is the text up to the first " | ", or the whole heading when there is no such
      // mark.
      stamp = stamp.substr(0, stamp.find(" | "));
      const auto parsed = reports::parse_local_minute(core::trim_text(stamp), p.offset);
      // A heading whose time cannot be read also clears the earlier one, so its Project: line is
      // not dated by the entry before it.
      has_pending = parsed.has_value();
      pending = parsed.value_or(0);
    } else if (line.starts_with("Project:") && has_pending) {
      const std::int64_t at = pending;
      // Used up by the first Project: line, even if that one is too old or matches no row. A
      // second such line in the same entry adds nothing.
      has_pending = false;
      if (at < p.window_start) continue;
      if (auto row = project_of_path(leading_word(line.substr(8)), p.rows)) p.add(*team, "dispatch", *row, at, false);
    }
  }
}

// A running state with an unreadable start time counts as fresh. Otherwise the age may be at most
// kFreshSecs, that value included.
bool fresh_running(std::string_view state, std::string_view since, std::int64_t now) {
  if (state != "running") return false;
  const auto at = core::parse_utc_stamp(since);
  return !at || now - *at <= reports::kFreshSecs;
}

// The request a brief was written for: its Request line, else its first line.
std::string brief_task(std::string_view text) {
  // When request_line finds nothing, the loop takes the first line that is not blank, without its
  // "Request:" label if it has one.
  if (auto request = request_line(text)) return *request;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with("Request:")) return std::string(core::trim_text(line.substr(8)));
    if (!core::trim_text(line).empty()) return std::string(core::trim_text(line));
  }
  return std::string();
}

// The project of the newest brief written for this task.
std::optional<std::size_t> task_brief_project(Pass& p, std::string_view task) {
  // The text is compared with the whole task, so a brief matches only when its request is exactly
  // the same. Files are sorted newest first before the cut, which limits how many are opened.
  auto files = brief_files_by_time(p.hq / "Log" / "Briefs");
  std::stable_sort(files.begin(), files.end(),
                   [](const BriefFile& a, const BriefFile& b) { return a.modified > b.modified; });
  if (files.size() > kRequestBriefs) files.resize(kRequestBriefs);
  for (const auto& file : files) {
    const auto text = core::read_file_head(file.path, kBriefHeadBytes);
    if (!text || brief_task(*text) != task) continue;
    const auto folder = brief_project_path(*text);
    // The newest matching brief settles it. If it names no known project the answer is none, and
    // older briefs with the same request are not tried.
    return folder ? project_of_path(*folder, p.rows) : std::nullopt;
  }
  return std::nullopt;
}

// The earliest start among rows that have no project yet and are neither HQ's own, done nor died.
// Rows without a readable start are passed over; none left means there is nothing to attribute.
std::optional<std::int64_t> earliest_unclaimed_start(const std::vector<reports::WorkRow>& rows) {
  std::optional<std::int64_t> earliest;
  for (const auto& row : rows) {
    if (row.project || row.team == "HQ" || row.state == core::CardState::done ||
        row.state == core::CardState::died || !row.since)
      continue;
    if (auto at = core::parse_utc_stamp(*row.since); at && (!earliest || *at < *earliest)) earliest = at;
  }
  return earliest;
}

// Runs that made a project while they went count as working on it.
void claimed_project_events(Pass& p, const reports::StatusFile& board) {
  // The rows are built first because their earliest open start sets how far back registrations are
  // looked up. Without an open row the registrations are not read at all.
  reports::LiveWork state = reports::team_rows(board, p.now, {}, {}, std::nullopt);
  const auto since = earliest_unclaimed_start(state.rows);
  if (!since) return;
  std::vector<reports::ProjectSignal> signals;
  for (auto& registration : new_registrations(p.hq, *since))
    signals.push_back({std::move(registration.slug), registration.at});
  // Must run before the loop below, which reads the projects from the same `state`. Slugs that
  // match no row are dropped there.
  reports::attribute_projects(state.rows, signals, state.teams, state.projects, p.now);
  for (const auto& [slug, work] : state.projects)
    if (const auto row = p.by_name(slug))
      for (const auto& team : work.teams) p.live(team, *row);
}

// Joins two sources: the teams of STATUS.json and the busy rows of the work board. If the status
// file cannot be read, the second still counts. A team found by both does no harm, as grouped
// merges repeated events.
void board_events(Pass& p) {
  const auto board = reports::read_status_file(p.hq / "STATUS.json");
  if (board) {
    const auto family = reports::dispatch_family_pids(*board, p.now);
    for (const auto& [key, team] : board->teams) {
      const auto since = core::parse_utc_stamp(team.since);
      // An unreadable start counts as now, which puts the session inside the window.
      const std::int64_t since_at = since.value_or(p.now);
      // A live team marks the projects its work names. If it is working but names none, its own
      // folder name is tried, provided worktree_base accepts the key. The session start is added
      // besides; being no later than now after the cap, it cannot displace a live mark.
      if (team.live) {
        const reports::TeamWork work = reports::team_liveness(team, p.now, family).work;
        for (const auto& slug : work.projects)
          if (const auto row = p.by_name(slug)) p.live(key, *row);
        if (work.working && work.projects.empty() && worktree_base(key))
          if (const auto row = p.by_folder_name(key)) p.live(key, *row);
        if (const auto row = p.by_folder_name(key); row && since_at >= p.window_start)
          p.add(key, "session", *row, since_at, false);
        continue;
      }
      // For a team that is not live, one freshly running agent is enough to count the whole team
      // as working.
      bool working = fresh_running(team.state, team.since, p.now);
      for (const auto& [name, agent] : team.agents) working = working || fresh_running(agent.state, agent.since, p.now);
      // The project named like the team comes first. Only when there is none, and the team is
      // working, are the briefs searched for its task, since that means opening files.
      if (const auto row = p.by_folder_name(key)) {
        if (working) p.live(key, *row);
        else if (since_at >= p.window_start) p.add(key, "session", *row, since_at, false);
      } else if (working) {
        const std::string task(core::trim_text(team.task));
        if (!task.empty())
          if (const auto found = task_brief_project(p, task)) p.live(key, *found);
      }
    }
    claimed_project_events(p, *board);
  }
  // Rows need to be busy and to name both a team and a project; the rest say nothing about who
  // works where.
  for (const auto& row : runs::compute_work_at(p.hq, p.now).rows) {
    if (!row.busy || row.team.empty() || !row.project) continue;
    if (const auto found = p.by_name(*row.project)) p.live(row.team, *found);
  }
}

// Looks at rows whose path is one of HQ's project folders. Projects registered elsewhere are not
// walked and get their events from the other sources. These events carry no team, because a
// folder's times do not tell who changed it.
void folder_events(Pass& p) {
  std::set<std::string> keys;
  for (const auto& folder : project_folders(p.hq)) keys.insert(path_key(core::lossy_utf8(folder.native())));
  for (std::size_t i = 0; i < p.rows.size(); ++i) {
    if (!p.rows[i].path || !keys.contains(path_key(*p.rows[i].path))) continue;
    const fs::path folder(*p.rows[i].path);
    const auto changed = lstat_mtime_secs(folder);
    if (!changed) continue;
    if (const auto born = creation_time(folder); born && *born >= p.window_start)
      p.add(std::nullopt, "created", i, *born, false);
    // A fresh budget for each folder, so a large project cannot use up the share of the next one.
    std::size_t budget = kFolderWalkBudget;
    // The walk starts from the folder's own time, with a negative one raised to 0, so the result
    // is never older than that.
    const std::int64_t latest = latest_change(folder, kFolderWalkLevels, budget, std::max<std::int64_t>(*changed, 0));
    if (latest >= p.window_start) p.add(std::nullopt, "changed", i, latest, false);
  }
}

struct TeamMark {
  std::int64_t at = 0;
  bool live = false;
};

// The merged events of one project: time and kind come from the latest event, while teams are
// gathered from all of them.
struct RowMark {
  std::int64_t at = 0;
  std::string kind;
  std::map<std::string, TeamMark> teams;
};

// First folds the events into one mark per row, then builds the entries and sorts them. Rows
// without an event do not appear.
RecentProjects grouped(const Pass& p) {
  std::map<std::size_t, RowMark> marks;
  for (const auto& event : p.events) {
    auto [it, fresh] = marks.try_emplace(event.row);
    RowMark& mark = it->second;
    // On equal times the earlier event stays unless the new one is live. The order of the calls in
    // assemble therefore matters: a queue item and a report of the same second show as "queue".
    if (fresh || event.at > mark.at || (event.at == mark.at && event.live)) {
      mark.at = event.at;
      mark.kind = event.kind;
    }
    if (event.team) {
      auto [team, first] = mark.teams.try_emplace(*event.team, TeamMark{event.at, event.live});
      if (!first) {
        // Time and live flag are merged separately. A finished event at 200 and a live one at 100
        // give a team that is live with time 200.
        team->second.at = std::max(team->second.at, event.at);
        team->second.live = team->second.live || event.live;
      }
    }
  }
  std::vector<std::pair<std::size_t, RecentProject>> listed;
  for (const auto& [index, mark] : marks) {
    const RegistryRow& row = p.rows[index];
    RecentProject project{row.slug, row.name, row.key, row.path, core::utc_stamp(mark.at), mark.kind, false, {}};
    std::vector<std::pair<std::string, TeamMark>> teams(mark.teams.begin(), mark.teams.end());
    // Live teams first, then the latest, then by name, so the order is fixed even on equal times.
    std::stable_sort(teams.begin(), teams.end(), [](const auto& a, const auto& b) {
      if (a.second.live != b.second.live) return a.second.live;
      if (a.second.at != b.second.at) return a.second.at > b.second.at;
      return a.first < b.first;
    });
    for (const auto& [team, t] : teams) {
      project.teams.push_back({team, t.live, core::utc_stamp(t.at)});
      // One live team makes the whole project live.
      project.live = project.live || t.live;
    }
    listed.emplace_back(index, std::move(project));
  }
  // Live projects come first, then the latest. The times are taken from `marks`, since the entries
  // hold them as text already. On a tie the row number decides, which puts registered projects
  // before unregistered folders.
  std::stable_sort(listed.begin(), listed.end(), [&](const auto& a, const auto& b) {
    if (a.second.live != b.second.live) return a.second.live;
    const std::int64_t ta = marks.at(a.first).at, tb = marks.at(b.first).at;
    if (ta != tb) return ta > tb;
    return a.first < b.first;
  });
  RecentProjects answer;
  for (auto& [index, project] : listed) answer.projects.push_back(std::move(project));
  return answer;
}

}  // namespace

// Returns the latest modification time found, or `latest` itself if nothing is newer. `budget` is
// a reference shared by the whole recursion, so entries in deep folders use up what is left for
// their neighbours. With `levels` at 1 the folder's entries are looked at but none is entered.
std::int64_t latest_change(const fs::path& folder, int levels, std::size_t& budget, std::int64_t latest) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return latest;
  for (fs::directory_iterator end; it != end && budget > 0; it.increment(ec)) {
    if (ec) break;
    // Charged before the checks, so hidden and unreadable entries cost budget as well.
    --budget;
    const std::string name = core::file_name_text(it->path());
    if (name.starts_with('.')) continue;
    auto st = core::sys::stat(it->path(), false);
    if (!st) continue;
    if (st->st_mtim.tv_sec > 0) latest = std::max<std::int64_t>(latest, st->st_mtim.tv_sec);
    // A folder that skipped_dir names still counts with its own time; just its contents are left
    // out.
    if (levels > 1 && S_ISDIR(st->st_mode) && !skipped_dir(name))
      latest = latest_change(it->path(), levels - 1, budget, latest);
  }
  return latest;
}

// The order of steps matters: rows, then the aliases built on them, then the events, and last the
// filter and the cap before grouping. Without any row there is nothing to attach events to, so the
// answer is empty at once.
RecentProjects assemble(const fs::path& hq, std::int64_t now, std::optional<std::int64_t> utc_offset) {
  Pass p{hq, now, now - kRecentWindowSecs, utc_offset, recent_rows(hq), {}, {}};
  if (p.rows.empty()) return {};
  p.aliases = alias_map(read_index_entries(core::teams_dir(hq)), p.rows);

  queue_events(p);
  report_events(p);
  delegation_events(p);
  board_events(p);
  auto created = created_events(core::teams_dir(hq), p.rows, p.aliases, p.window_start);
  p.events.insert(p.events.end(), created.begin(), created.end());
  folder_events(p);

  // Shelved projects stay off the list whatever happened to them.
  std::erase_if(p.events, [&](const ActivityEvent& e) {
    const std::string& status = p.rows[e.row].status;
    return status == "backlog" || status.starts_with("archived");
  });
  // A time ahead of the clock is lowered to now; otherwise it would outrank live work. With now at
  // 1000, an event at 1500 becomes 1000, and a live event at 1000 then wins the tie.
  for (auto& event : p.events) event.at = std::min(event.at, now);
  return grouped(p);
}

// Covers registry rows alone, without the rows that recent_rows makes up for unregistered folders.
ProjectIndex project_index(const fs::path& hq) {
  const auto rows = read_registry_rows(hq);
  const auto aliases = alias_map(read_index_entries(core::teams_dir(hq)), rows);
  ProjectIndex index;
  auto entry = [](const RegistryRow& row, bool alias) {
    return IndexSlug{row.slug, row.name, row.key, row.path, row.locked, alias};
  };
  // Slugs go in before aliases, and an existing entry is not replaced. An alias spelled like a
  // real slug therefore cannot hide that project, and of two rows with the same slug the first
  // stays.
  for (const auto& row : rows) index.slugs.try_emplace(row.slug, entry(row, false));
  // The indexes are valid because `aliases` was built from this same `rows`.
  for (const auto& [name, row] : aliases) index.slugs.try_emplace(name, entry(rows[row], true));
  return index;
}

// An error can come from finding the HQ folder; after that, sources that cannot be read merely add
// no events. No offset is passed, so name_time reads report stamps with name_stamp_time.
Result<RecentProjects> read_recent_projects(const HqRootArgs& args) {
  const fs::path hq = TAMLIX_TRY(core::command_hq_root(args.hqRoot));
  return assemble(hq, core::unix_now_secs(), std::nullopt);
}

Result<ProjectIndex> read_project_index(const HqRootArgs& args) {
  const fs::path hq = TAMLIX_TRY(core::command_hq_root(args.hqRoot));
  return project_index(hq);
}

}  // namespace tamlix::projects

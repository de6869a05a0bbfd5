/*
 * Turns the kit's small text records into lists for the board: live runs, waiting tickets, lock
 * holders and pending merges, and makes rows for the program's own jobs that the caller passes in.
 * A folder is listed in name order, each matching file is read up to a size limit and split into
 * lines, and for the lists of live processes the parsed pid and start are checked against the
 * system. Nothing is kept between calls, so two calls may differ. The text keys and title matchers
 * work on strings alone.
 */
#include "reports/dispatch_runs.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/spawn.hpp"
#include "core/text.hpp"
#include "core/text_parts.hpp"
#include "reports/feed.hpp"
#include "reports/team_liveness.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

namespace {

// Records are a few lines; a file larger than this is not one of ours.
constexpr std::size_t kRecordBytes = 65536;
// One second short of 12 hours: the test uses <=, so a job aged 43199 seconds still shows as
// working and one aged 43200 does not.
constexpr std::int64_t kJobWorkingSecs = 43199;
constexpr std::int64_t kJobEndedSecs = 1800;

enum class Kind { file, folder };

// The names of the entries of that kind, judged on the entry itself (a link is
// neither), in name order; none when the folder cannot be listed.
std::vector<std::string> entries_of(const fs::path& dir, Kind kind) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error while stepping ends the loop and keeps the names gathered so far, so a folder that
  // changes underneath gives a shorter list, not an exception.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const auto status = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (kind == Kind::file ? fs::is_regular_file(status) : fs::is_directory(status))
      names.push_back(core::lossy_utf8(it->path().filename().native()));
  }
  // Directory order is unspecified, and places in a wait line are counted from this order. Names
  // sort as text, so "req-10" comes before "req-9".
  std::sort(names.begin(), names.end());
  return names;
}

// The kit cuts titles by bytes, so a record may end inside a character: read
// lossily rather than lose the run.
std::optional<std::string> record_text(const fs::path& file) {
  auto bytes = core::read_file_head(file, kRecordBytes);
  if (!bytes) return std::nullopt;
  return core::lossy_utf8(*bytes);
}

// A line past the end reads as blank, so a record cut short needs no separate test: callers look
// for an empty string.
std::string line_at(const std::vector<std::string_view>& lines, std::size_t i) {
  return i < lines.size() ? std::string(core::trim_text(lines[i])) : std::string();
}

std::optional<std::uint32_t> record_pid(std::string_view line) {
  const auto pid = plus_u32(core::trim_text(line));
  if (!pid || *pid == 0) return std::nullopt;
  return pid;
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

std::optional<std::int64_t> mtime_secs(const fs::path& file) {
  const auto stamp = file_stamp(file);
  if (!stamp) return std::nullopt;
  return static_cast<std::int64_t>(stamp->modified_ns / 1000000000u);
}

}  // namespace

fs::path dispatch_dir(const fs::path& hq) { return hq / "Log" / ".dispatch"; }

// The local time is first counted as if it were UTC, then shifted. For "Tue Dec 15 03:21:41 2026"
// the clock gives 3*3600 + 21*60 + 41 = 12101 seconds into the day; with an offset of 3600 the
// result lies 8501 seconds into that UTC day.
std::optional<std::int64_t> parse_lstart(std::string_view text, std::optional<std::int64_t> utc_offset) {
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // ps pads a one-digit day with a second space; splitting on runs of blanks still yields five
  // words.
  const auto words = words_of(text);
  if (words.size() != 5) return std::nullopt;
  const auto month = std::find(months.begin(), months.end(), words[1]);
  if (month == months.end()) return std::nullopt;
  const auto day = signed_decimal(words[2]), year = signed_decimal(words[4]);
  if (!day || !year || *day < 1 || *day > 31) return std::nullopt;
  const std::string_view clock = words[3];
  const auto c1 = clock.find(':');
  const auto c2 = c1 == std::string_view::npos ? c1 : clock.find(':', c1 + 1);
  if (c2 == std::string_view::npos || clock.find(':', c2 + 1) != std::string_view::npos) return std::nullopt;
  const auto h = signed_decimal(clock.substr(0, c1)), m = signed_decimal(clock.substr(c1 + 1, c2 - c1 - 1)),
             s = signed_decimal(clock.substr(c2 + 1));
  if (!h || !m || !s) return std::nullopt;
  const auto month_no = static_cast<unsigned>(month - months.begin() + 1);
  const std::int64_t wall =
      core::days_from_civil(*year, month_no, static_cast<unsigned>(*day)) * 86400 + *h * 3600 + *m * 60 + *s;
  return utc_offset ? wall - *utc_offset : core::local_wall_to_unix(wall);
}

// A bad first line drops the whole record, but a second line that does not parse just leaves
// started empty, and recorded_alive then goes by the pid alone.
std::optional<RunRecordText> parse_run_record(std::string_view text, std::optional<std::int64_t> utc_offset) {
  const auto lines = core::split_lines(text);
  if (lines.empty()) return std::nullopt;
  const auto pid = record_pid(lines[0]);
  if (!pid) return std::nullopt;
  RunRecordText record;
  record.pid = *pid;
  if (lines.size() > 1) record.started = parse_lstart(lines[1], utc_offset);
  record.first = line_at(lines, 2);
  for (std::size_t i = 3; i < lines.size(); ++i)
    if (auto line = line_at(lines, i); !line.empty()) record.rest.push_back(std::move(line));
  return record;
}

std::vector<RunRecordText> read_run_records(const fs::path& hq, std::string_view prefix, std::string_view suffix,
                                            std::optional<std::int64_t> utc_offset) {
  const fs::path dir = dispatch_dir(hq);
  std::vector<RunRecordText> records;
  for (const auto& name : entries_of(dir, Kind::file)) {
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    const auto text = record_text(dir / name);
    if (!text) continue;
    auto record = parse_run_record(*text, utc_offset);
    // The kit names a record after the pid on its first line; a file that
    // says otherwise is not one of its records.
    const auto named = plus_u32(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    if (record && named == record->pid) records.push_back(std::move(*record));
  }
  return records;
}

// The recorded start guards against a pid that has since gone to another process. Any answer other
// than alive counts as dead.
bool recorded_alive(std::uint32_t pid, std::optional<std::int64_t> started) {
  return pid_alive(pid, started.has_value(), started.value_or(0)) == PidLife::alive;
}

// For the arguments bash, /kit/dispatch.sh, Teams/Web/ and "fix it", the second matches and the
// third gives "Web". The first match decides: if the argument after it has no name left, the
// answer is none and no later argument is tried.
std::optional<std::string> dispatch_team_of_args(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (!last_component(args[i]).starts_with("dispatch")) continue;
    std::string_view team = args[i + 1];
    while (team.ends_with('/')) team.remove_suffix(1);
    team = last_component(team);
    if (team.empty()) return std::nullopt;
    return std::string(team);
  }
  return std::nullopt;
}

std::optional<std::string> dispatch_team_of_pid(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  const auto bytes = core::read_file_head(fs::path("/proc") / std::to_string(pid) / "cmdline", 1 << 20);
  if (!bytes || bytes->empty()) return std::nullopt;
  std::vector<std::string> args;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    // The last argument may lack its NUL. Stepping past npos would wrap to 0, so nothing would be
    // removed and the loop would not end.
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return dispatch_team_of_args(args);
}

// Run records come first, each joined to the request of the same pid. A live request whose pid is
// not yet listed is then added as a run of its own, which covers a dispatch with no live run
// record without listing its pid twice.
std::vector<LiveRun> run_queue_files(const fs::path& hq, std::optional<std::int64_t> utc_offset) {
  const auto requests = read_run_records(hq, "req-", ".txt", utc_offset);
  const auto runs = read_run_records(hq, "run-", ".queue", utc_offset);
  std::vector<LiveRun> out;
  const auto with_request = [](LiveRun& run, const RunRecordText& req) {
    run.request = req.first;
    run.texts.push_back(req.first);
    run.texts.insert(run.texts.end(), req.rest.begin(), req.rest.end());
  };
  for (const auto& record : runs) {
    if (!recorded_alive(record.pid, record.started)) continue;
    LiveRun run;
    run.started = record.started;
    run.pid = record.pid;
    run.row = record.first;
    run.rows = record.rest;
    const auto req = std::find_if(requests.begin(), requests.end(),
                                  [&](const RunRecordText& r) { return r.pid == record.pid && !r.first.empty(); });
    if (req != requests.end()) with_request(run, *req);
    run.team = dispatch_team_of_pid(record.pid);
    out.push_back(std::move(run));
  }
  for (const auto& req : requests) {
    if (std::any_of(out.begin(), out.end(), [&](const LiveRun& r) { return r.pid == req.pid; })) continue;
    if (!recorded_alive(req.pid, req.started)) continue;
    LiveRun run;
    run.started = req.started;
    run.pid = req.pid;
    // The request stands in as the row here; taken_row relies on the two being equal to tell that
    // no queue row was taken.
    run.row = req.first;
    if (!req.first.empty()) with_request(run, req);
    run.team = dispatch_team_of_pid(req.pid);
    out.push_back(std::move(run));
  }
  // With starts 200, none and 100, the order is 100, 200, none. Comparing has_value first keeps
  // the ordering consistent when just one side has a start.
  std::stable_sort(out.begin(), out.end(), [](const LiveRun& a, const LiveRun& b) {
    if (a.started.has_value() != b.started.has_value()) return a.started.has_value();
    if (a.started && *a.started != *b.started) return *a.started < *b.started;
    return a.pid < b.pid;
  });
  return out;
}

const std::string& run_title(const LiveRun& run) { return run.request ? *run.request : run.row; }

std::vector<std::string> batch_items(const LiveRun& run) {
  // The first text is the request as a whole, so three texts mean two items: "batch", "a", "b"
  // gives "a" and "b", while two texts give none.
  if (run.texts.size() < 3) return {};
  return {run.texts.begin() + 1, run.texts.end()};
}

std::optional<std::string> taken_row(const LiveRun& run) {
  // A run known only by its request carries the request as its row.
  if (run.rows.empty() && run.request && run.row == *run.request) return std::nullopt;
  if (run.row.empty()) return std::nullopt;
  return run.row;
}

std::vector<WaitTicket> dispatch_state_dir(const fs::path& hq, std::optional<std::int64_t> utc_offset) {
  const fs::path state = hq / "Log" / ".dispatch-state";
  std::vector<WaitTicket> out;
  for (const auto& line_name : entries_of(state, Kind::folder)) {
    if (line_name.size() < 5 || !line_name.starts_with("repo-") || !line_name.ends_with(".wait")) continue;
    std::vector<WaitTicket> line;
    for (const auto& ticket_name : entries_of(state / line_name, Kind::file)) {
      const auto text = record_text(state / line_name / ticket_name);
      if (!text) continue;
      const auto lines = core::split_lines(*text);
      if (lines.empty()) continue;
      const auto pid = record_pid(lines[0]);
      if (!pid) continue;
      WaitTicket t;
      t.pid = *pid;
      if (lines.size() > 1) t.started = parse_lstart(lines[1], utc_offset);
      t.repo = line_at(lines, 2);
      t.team = line_at(lines, 3);
      t.request = line_at(lines, 4);
      // Dropping dead tickets before numbering makes place count the live ones: of three tickets
      // with the second dead, the others get places 1 and 2 and a line_len of 2.
      if (t.repo.empty() || !recorded_alive(t.pid, t.started)) continue;
      line.push_back(std::move(t));
    }
    const auto len = static_cast<std::uint32_t>(line.size());
    for (std::uint32_t i = 0; i < len; ++i) {
      line[i].place = i + 1;
      line[i].line_len = len;
      out.push_back(std::move(line[i]));
    }
  }
  return out;
}

std::vector<std::uint32_t> live_dispatch_pids(const fs::path& hq, std::optional<std::int64_t> utc_offset) {
  const fs::path dir = dispatch_dir(hq);
  constexpr std::string_view prefix = "dispatch-", suffix = ".pid";
  std::vector<std::uint32_t> pids;
  for (const auto& name : entries_of(dir, Kind::file)) {
    // Unlike in read_run_records, the number in the name and the pid inside belong to different
    // processes, so they are not compared.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    const auto n = plus_u32(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    if (!n) continue;
    const auto text = record_text(dir / name);
    if (!text) continue;
    const auto agent = parse_run_record(*text, utc_offset);
    if (agent && recorded_alive(agent->pid, agent->started)) pids.push_back(*n);
  }
  return pids;
}

std::vector<std::uint32_t> repo_lock_holders(const fs::path& hq) {
  const fs::path state = hq / "Log" / ".dispatch-state";
  std::vector<std::uint32_t> pids;
  for (const auto& name : entries_of(state, Kind::folder)) {
    if (!name.starts_with("repo-") || !name.ends_with(".lock.d")) continue;
    // The whole text is taken as the pid, with no start to check it against. A lock folder whose
    // pid file is missing or blank is skipped.
    const auto text = core::read_file_head(state / name / "pid", 64);
    if (!text) continue;
    if (const auto pid = record_pid(*text)) pids.push_back(*pid);
  }
  return pids;
}

std::vector<MergePending> merge_pending_runs(const fs::path& hq) {
  const fs::path dir = hq / "Log" / ".dispatch-state" / "merge-pending";
  std::vector<MergePending> out;
  for (const auto& name : entries_of(dir, Kind::file)) {
    const auto text = record_text(dir / name);
    if (!text) continue;
    const auto lines = core::split_lines(*text);
    MergePending m;
    m.repo = line_at(lines, 0);
    m.branch = line_at(lines, 1);
    m.worktree = line_at(lines, 2);
    m.base = line_at(lines, 3);
    m.slug = line_at(lines, 4);
    if (m.repo.empty() || m.branch.empty()) continue;
    m.pid = plus_u32(line_at(lines, 5));
    if (auto report = line_at(lines, 6); !report.empty()) m.report = std::move(report);
    m.since = mtime_secs(dir / name);
    std::error_code ec;
    // The error code form of exists turns a failed lookup into absent instead of throwing.
    if (m.worktree.empty() || !fs::exists(m.worktree, ec)) continue;
    out.push_back(std::move(m));
  }
  return out;
}

// The key has to match the one in the lock and wait folder names, so a change to any step here
// breaks that tie. "/srv//app/./" becomes "/srv/app/./", then "/srv/app/", then "/srv/app", which
// is hashed. The folding repeats because one pass can leave a new pair, as "///" becomes "//".
std::string repo_lock_key(std::string_view repo) {
  std::string p;
  for (const char c : repo)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') p.push_back(c);
  while (contains(p, "//")) p = core::replace_all(p, "//", "/");
  while (contains(p, "/./")) p = core::replace_all(p, "/./", "/");
  if (p.ends_with("/.")) p.resize(p.size() - 2);
  if (p.ends_with('/') && p != "/") p.pop_back();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(p.data(), p.size(), digest, &len, EVP_sha1(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len && out.size() < 12; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// "Fix: API v2!" becomes "fixapiv2". Bytes outside ASCII are dropped, so a title in another script
// can end up too short for same_task_key to match.
std::string task_text_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    else if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
  return out;
}

bool same_task_key(std::string_view ka, std::string_view kb) {
  // Short keys would turn up inside many unrelated ones, so under 12 characters nothing matches,
  // not even two equal keys.
  if (ka.size() < 12 || kb.size() < 12) return false;
  const std::string_view pa = std::string_view(ka).substr(0, 80), pb = std::string_view(kb).substr(0, 80);
  if (ka == kb || kb.starts_with(pa) || ka.starts_with(pb)) return true;
  // A match away from the start asks for longer keys: at least 24 for the first inside the second,
  // 20 for the second inside the first. A 22-character first key in the middle of a 50-character
  // second one fails, but passes with the two swapped.
  if (ka.size() >= 24 && contains(kb, pa)) return true;
  return kb.size() >= 20 && contains(ka, pb);
}

bool capacity_wait_matches(const std::optional<std::string>& team, std::string_view task, std::int64_t since,
                           const DrainCapacityWait& line) {
  if (team && *team != line.team) return false;
  if (line.at < since) return false;
  // The writer cuts titles by bytes: what follows a cut character is not the title's.
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string_view title = line.title;
  // With no replacement character, find returns npos and the whole title stays. "Fix logi"
  // followed by the mark becomes "Fix logi" and so matches the task "Fix login page".
  title = title.substr(0, title.find(kReplacement));
  const std::string_view trimmed = core::trim_text(title);
  // Every task begins with an empty title, so without this test such a line would match any task.
  if (trimmed.empty()) return false;
  title = title.substr(0, static_cast<std::size_t>(trimmed.data() - title.data()) + trimmed.size());
  std::string_view rest = task;
  const std::string_view t = core::trim_text(rest);
  if (t.empty()) return false;
  rest = rest.substr(static_cast<std::size_t>(t.data() - rest.data()));
  return rest.starts_with(title);
}

bool job_alive(const OwnJob& job) { return job.pid != 0 && core::process_exists(job.pid); }

std::string own_job_team(const fs::path& hq) {
  std::string name;
  for (const char c : core::path_file_name(hq))
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name.push_back(c);
  return name.empty() ? "Dovrin" : name;
}

std::vector<WorkRow> own_job_rows(const fs::path& hq, std::int64_t now, const std::optional<std::vector<OwnJob>>& jobs) {
  std::vector<WorkRow> rows;
  if (!jobs) return rows;
  const std::string team = own_job_team(hq);
  const fs::path here = hq.lexically_normal();
  for (const auto& job : *jobs) {
    if (fs::path(job.hq_root).lexically_normal() != here) continue;
    if (job.ran_out && job.ran_out->next) continue;
    std::optional<core::CardState> state;
    if (!job.settled) {
      // A job that is neither settled nor alive within the age limit gets no state, and so no row;
      // the same goes for a settled one without an end time.
      if (job_alive(job) && now - job.started <= kJobWorkingSecs) state = core::CardState::working;
    } else if (job.ended && now - *job.ended <= kJobEndedSecs) {
      state = job.failed ? core::CardState::died : core::CardState::done;
    }
    if (!state) continue;
    WorkRow row = new_work_row(team, std::nullopt, job.text, *state);
    row.since = core::utc_stamp(job.started);
    // A settled job got its state above only with ended set, so the dereference is valid here and
    // below.
    const std::int64_t until = job.settled ? *job.ended : now;
    // A start later than until would give a negative span, which the unsigned cast would make
    // huge, so it is held at 0. Started at 1000 and ended at 1600, the row shows 600.
    row.elapsed_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(until - job.started, 0));
    if (job.settled) row.ended_at = core::utc_stamp(*job.ended);
    else row.pid = job.pid;
    row.last_report = job.report;
    if (job.failed) {
      row.died_reason = job.failed;
      row.died_how = "event";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tamlix::reports

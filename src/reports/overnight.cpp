/*
 * Turns the feed events gathered under an HQ folder into merged rows. A request enters at
 * read_overnight_command, which resolves the folder, chooses the cached or uncached reader, times
 * it and writes one diagnostic line. The cached reader compares fingerprints of the sources with
 * those stored beside the last gathering and collects again only when they differ. What is kept is
 * the raw events, not the rows, so merge_overnight runs on each successful read and one gathering
 * can serve different limits. That gathering is process-wide state, touched only under kept_lock.
 */
#include "reports/overnight.hpp"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "core/developer_override.hpp"
#include "core/page_paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

namespace {

bool is_dispatch_or_report(std::string_view kind) { return kind == "dispatch" || kind == "report"; }

// "n/a" is what the kit writes when a run had no session.
std::optional<std::string_view> named_session(const FeedEvent& e) {
  // Without this check every run lacking a session would share the key "n/a" and collapse into one
  // row.
  if (!e.session || *e.session == "n/a") return std::nullopt;
  return std::string_view(*e.session);
}

// Only the last path component counts, so "Log/Reports/a.md" and "a.md" give the same key. No
// report, or a path ending in a slash, gives an empty string, which callers take as no key.
std::string report_file_name(const FeedEvent& e) {
  if (!e.report) return {};
  std::string_view path = *e.report;
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(core::trim_text(path));
}

// Union-find over the record numbers, with path halving.
struct Groups {
  // An index that is its own parent is the root of its group.
  std::vector<std::size_t> parent;
  explicit Groups(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
  std::size_t root(std::size_t i) {
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  }
  void join(std::size_t a, std::size_t b) {
    std::size_t ra = root(a), rb = root(b);
    if (ra != rb) parent[rb] = ra;
  }
};

// Each session and each report name remembers the first record that carried it, and later carriers
// join that one. Joins chain: if A and B share a session and B and C share a report, all three
// become one group.
void join_by_keys(const std::vector<FeedEvent>& events, Groups& groups) {
  std::unordered_map<std::string, std::size_t> first_of_session;
  std::unordered_map<std::string, std::size_t> first_of_report;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (auto session = named_session(events[i])) {
      // emplace leaves an existing entry alone, so on a repeat `it` still points at the first
      // record's index.
      auto [it, fresh] = first_of_session.emplace(std::string(*session), i);
      if (!fresh) groups.join(it->second, i);
    }
    if (std::string name = report_file_name(events[i]); !name.empty()) {
      auto [it, fresh] = first_of_report.emplace(std::move(name), i);
      if (!fresh) groups.join(it->second, i);
    }
  }
}

// A dispatch and the report of the same team's run, written within two minutes.
bool joins_in_time(const FeedEvent& x, const FeedEvent& y) {
  // Only y's kind is tested here; the caller has already tested x's.
  if (y.origin == x.origin || !is_dispatch_or_report(y.kind)) return false;
  if (!x.team || !y.team || *x.team != *y.team) return false;
  auto sx = named_session(x), sy = named_session(y);
  // A missing session or report name does not prevent a join; only two known values that differ
  // do.
  if (sx && sy && *sx != *sy) return false;
  std::string rx = report_file_name(x), ry = report_file_name(y);
  return rx.empty() || ry.empty() || rx == ry;
}

// Sorts indices rather than the events, because the groups refer to positions in `events`.
void join_by_time(const std::vector<FeedEvent>& events, Groups& groups) {
  std::vector<std::size_t> order(events.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return events[a].time < events[b].time; });
  for (std::size_t at = 0; at < order.size(); ++at) {
    const FeedEvent& x = events[order[at]];
    if (!is_dispatch_or_report(x.kind)) continue;
    for (std::size_t next = at + 1; next < order.size(); ++next) {
      const FeedEvent& y = events[order[next]];
      // Times ascend, so no later record can be nearer and the scan may stop. From 1000, a record
      // at 1120 is still considered and one at 1121 is not. The limit is per pair: a group can
      // span more when a middle record joins both ends.
      if (y.time - x.time > OVERNIGHT_JOIN_SECS) break;
      if (joins_in_time(x, y)) groups.join(order[at], order[next]);
    }
  }
}

// The members come in order of precedence, so the first one holding the field decides it.
template <class Member>
std::optional<std::string> first_present(const std::vector<const FeedEvent*>& members, Member member) {
  for (const FeedEvent* e : members)
    if (e->*member) return e->*member;
  return std::nullopt;
}

struct Row {
  OvernightEvent event;
  std::int64_t time = 0;
};

// The report leads, then the dispatch log, then the board; newest first within one source.
Row merged_row(std::vector<const FeedEvent*> members) {
  // Precedence rests on the order of the origin values, larger first, so reordering them changes
  // which record supplies each field.
  std::stable_sort(members.begin(), members.end(), [](const FeedEvent* a, const FeedEvent* b) {
    if (a->origin != b->origin) return a->origin > b->origin;
    return a->time > b->time;
  });
  Row row;
  // front() needs a non-empty group, which merge_overnight ensures. The row takes the newest time
  // of all members, which need not be the leading record's.
  row.time = members.front()->time;
  for (const FeedEvent* e : members) row.time = std::max(row.time, e->time);
  OvernightEvent& out = row.event;
  out.ts = core::utc_stamp(row.time);
  out.kind = members.front()->kind;
  out.team = first_present(members, &FeedEvent::team);
  out.agent = first_present(members, &FeedEvent::agent);
  out.report = first_present(members, &FeedEvent::report);
  out.session = first_present(members, &FeedEvent::session);
  for (const FeedEvent* e : members)
    if (auto said = dash_is_none(e->text)) {
      out.text = std::move(*said);
      break;
    }
  // The outer loop fixes the order and the break keeps each source single: members with {"report"}
  // and {"status"} give "status", "report".
  for (const char* source : {"status", "delegations", "report"})
    for (const FeedEvent* e : members)
      if (std::find(e->sources.begin(), e->sources.end(), source) != e->sources.end()) {
        out.sources.emplace_back(source);
        break;
      }
  return row;
}

// What the kept gathering was made from.
struct ReportsFingerprint {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  unsigned __int128 newest_ns = 0;
  bool operator==(const ReportsFingerprint&) const = default;
};

// A folder that can't be opened gives the zero print, equal to that of a folder with no matching
// files.
ReportsFingerprint reports_fingerprint(const fs::path& folder) {
  ReportsFingerprint print;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return print;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() <= 2 || !name.ends_with(".md")) continue;
    auto stamp = file_stamp(it->path());
    if (!stamp) continue;
    ++print.count;
    // The sum stops at the maximum instead of wrapping round to a small number.
    print.size = stamp->size > UINT64_MAX - print.size ? UINT64_MAX : print.size + stamp->size;
    print.newest_ns = std::max({print.newest_ns, stamp->modified_ns, stamp->changed_ns});
  }
  return print;
}

// An absent stamp equals only another absent one, so a file that appears or vanishes counts as a
// change.
struct Fingerprints {
  std::optional<FileStamp> status;
  std::optional<FileStamp> delegations;
  ReportsFingerprint reports;
  bool operator==(const Fingerprints&) const = default;
};

Fingerprints fingerprints_of(const fs::path& hq) {
  return {file_stamp(hq / "STATUS.json"), file_stamp(hq / "Log" / "DELEGATIONS.md"),
          reports_fingerprint(hq / "Log" / "Reports")};
}

struct KeptGathering {
  fs::path root;
  std::int64_t offset = 0;
  std::int64_t since = 0;
  bool status_capped = false;
  Fingerprints prints;
  std::vector<FeedEvent> events;
};

std::mutex kept_lock;
std::optional<KeptGathering> kept;

// A gathering that starts earlier can serve a later `since`, as the merge drops the older rows:
// one from 1000 answers 1500 but not 500. A changed local UTC offset, or a gathering marked
// status_capped, forces a new collection.
bool answers(const KeptGathering& k, const fs::path& hq, std::int64_t offset, std::int64_t since,
             const Fingerprints& prints) {
  return !k.status_capped && k.root == hq && k.offset == offset && k.since <= since && k.prints == prints;
}

}  // namespace

std::vector<OvernightEvent> merge_overnight(std::vector<FeedEvent> events, std::int64_t since, std::uint64_t limit) {
  Groups groups(events.size());
  join_by_keys(events, groups);
  join_by_time(events, groups);

  std::vector<std::vector<const FeedEvent*>> members(events.size());
  // Each record goes into the bucket of its root, leaving the other buckets empty. The buckets
  // hold pointers into `events`, which must therefore stay unchanged until the rows are built.
  for (std::size_t i = 0; i < events.size(); ++i) members[groups.root(i)].push_back(&events[i]);
  std::vector<Row> rows;
  for (auto& group : members)
    if (!group.empty()) rows.push_back(merged_row(std::move(group)));

  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.time != b.time) return a.time > b.time;
    return a.event.kind < b.event.kind;
  });
  std::vector<OvernightEvent> out;
  // The limit is clamped before it is narrowed: 10000 becomes 500, and 0 yields no rows.
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(limit, OVERNIGHT_MAX_ROWS));
  for (Row& row : rows) {
    if (out.size() >= keep) break;
    // The test is on the merged time, so a record older than `since` still contributes when a
    // newer one shares its row.
    if (row.time < since) continue;
    out.push_back(std::move(row.event));
  }
  return out;
}

void overnight_diag(std::string_view line) { overnight_diag_to(core::read_glass_override("diag"), line); }

void overnight_diag_to(const std::optional<std::string>& target, std::string_view line) {
  if (!target) return;
  auto file = core::sys::open(*target + ".overnight", {.flags = O_WRONLY | O_CREAT | O_APPEND, .mode = 0666});
  if (!file) return;
  (void)core::sys::write_all(*file, fmt::format("{}\n", line), *target);
}

bool overnight_cache_on() { return overnight_cache_wanted(core::read_glass_override("overnight_cache")); }

// Unset or unrecognised values leave the cache on; " OFF " turns it off, since blanks and case are
// ignored.
bool overnight_cache_wanted(const std::optional<std::string>& value) {
  if (!value) return true;
  const std::string word = core::ascii_lower(core::trim_text(*value));
  return word != "0" && word != "off" && word != "false";
}

Result<std::vector<OvernightEvent>> read_overnight_uncached(const fs::path& hq, std::int64_t since, std::uint64_t limit) {
  auto gathered = TAMLIX_TRY(collect_feed_events(hq, since));
  return merge_overnight(std::move(gathered.events), since, limit);
}

Result<std::vector<OvernightEvent>> read_overnight(const fs::path& hq, std::int64_t since, std::uint64_t limit,
                                                   std::string* outcome) {
  // Held through collection and merge, so a second caller waits and can then reuse what the first
  // one gathered.
  std::lock_guard guard(kept_lock);
  const auto said = [&](const char* word) {
    if (outcome) *outcome = word;
  };
  // Set first, so that both early error returns below leave "err" behind.
  said("err");
  std::error_code ec;
  if (!fs::is_directory(hq, ec))
    return fail(fmt::format("HQ root is not a readable directory: {}", core::lossy_utf8(hq.native())));
  const std::int64_t offset = core::local_utc_offset(core::unix_now_secs());
  // Taken before collecting. If a source changes during the collection, the stored prints are
  // already out of date and the next call gathers again; taken afterwards, they would vouch for
  // events read before the change.
  Fingerprints prints = fingerprints_of(hq);
  if (kept && answers(*kept, hq, offset, since, prints)) {
    said("hit");
    return merge_overnight(kept->events, since, limit);
  }
  // A failure returns here and leaves the previous gathering in place.
  auto gathered = TAMLIX_TRY(collect_feed_events(hq, since));
  said("miss");
  // The merge consumes its argument, so it gets this copy while the original moves into `kept`.
  std::vector<FeedEvent> events = gathered.events;
  kept = KeptGathering{hq, offset, since, gathered.status_capped, std::move(prints), std::move(gathered.events)};
  return merge_overnight(std::move(events), since, limit);
}

Result<std::vector<OvernightEvent>> read_overnight_command(const ReadOvernightArgs& args) {
  const fs::path hq = TAMLIX_TRY(core::page_hq_root(args.hq_root));
  const bool cached = overnight_cache_on();
  // A steady clock keeps the duration right when the system time is adjusted.
  const auto started = std::chrono::steady_clock::now();
  std::string outcome = "err";
  Result<std::vector<OvernightEvent>> rows = [&]() -> Result<std::vector<OvernightEvent>> {
    if (cached) return read_overnight(hq, args.since_unix, args.limit, &outcome);
    auto uncached = read_overnight_uncached(hq, args.since_unix, args.limit);
    outcome = uncached ? "miss" : "err";
    return uncached;
  }();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  overnight_diag(fmt::format("read_overnight cache={} {} {:.3f}ms events={}", cached ? "on" : "off", outcome, ms,
                             rows ? rows->size() : 0));
  return rows;
}

}  // namespace tamlix::reports

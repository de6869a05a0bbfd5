/*
 * Adds up what each routine in ROUTINES.md has spent in one month and gives a verdict against its
 * cap, as JSON. routines_payload joins three sources: the routine lines, the rows in the two queue
 * files that carry the same slug, and the cost line in each run's report. A missing HQ folder or a
 * failed read of ROUTINES.md ends the call, while an unreadable queue file or report only leaves
 * runs or costs out. read_routines supplies the root and the current month.
 */
#include "lists/routines.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/page_paths.hpp"
#include "core/text.hpp"
#include "lists/queue.hpp"
#include "lists/rows.hpp"

namespace tamlix::lists {

namespace fs = std::filesystem;
using core::json::Json;

namespace {

// The number must fill the whole text: "12.5" passes, "12.5x" does not. from_chars also accepts
// "inf" and "nan", hence the isfinite test.
std::optional<double> finite_number(std::string_view text) {
  double v = 0;
  if (text.empty()) return std::nullopt;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Removes the drift of binary sums before the cap is compared: 0.7 + 0.1 gives 0.7999999999999999,
// which would stay under a cap of 0.8; rounded, it reaches it.
double rounded4(double v) { return std::round(v * 10000.0) / 10000.0; }

struct CollectedRun {
  std::string slug;
  core::QueueItem row;
};

// Gathers runs of all months once, so the payload can filter them per routine and again for
// orphans without rereading the files. Rows from QUEUE.md come before those from QUEUE-DONE.md, an
// order that the later stable sort keeps for equal stamps.
std::vector<CollectedRun> collect_runs(const fs::path& hq) {
  std::vector<CollectedRun> runs;
  for (const char* name : {"QUEUE.md", "QUEUE-DONE.md"}) {
    auto text = core::read_file_or_empty(core::below(hq) / name);
    if (!text) continue;
    for (std::string_view line : core::split_lines(*text)) {
      const auto box = split_checkbox_prefix(line);
      if (!box) continue;
      const auto slug = trailer_value(split_trailer_comment(box->rest).body, "routine");
      if (!slug) continue;
      auto row = parse_queue_row(line);
      if (row) runs.push_back({*slug, std::move(*row)});
    }
  }
  return runs;
}

// Drops punctuation so that stamps written with different separators compare alike: "2024-05-17
// 09:30" becomes "202405170930". Year-first stamps then sort by time as plain text.
std::string added_key(const std::optional<std::string>& added) {
  std::string key;
  for (char c : added.value_or(""))
    if (core::is_ascii_alnum(c)) key.push_back(c);
  return key;
}

Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::vector<RoutineLine> read_routine_lines(std::string_view text) {
  std::vector<RoutineLine> out;
  for (std::string_view line : core::split_lines(text)) {
    const auto box = split_checkbox_prefix(line);
    if (!box) continue;
    const TrailerSplit split = split_trailer_comment(box->rest);
    auto slug = trailer_value(split.body, "routine");
    if (!slug) continue;
    RoutineLine r;
    // Leading dollar signs are optional, so "$25" and "25" both give 25. Zero, a negative or text
    // that is no number leaves `capped` and `cap` as constructed.
    if (auto cap = trailer_value(split.body, "cap_usd")) {
      std::string_view rest = *cap;
      while (rest.starts_with('$')) rest.remove_prefix(1);
      if (auto v = finite_number(rest); v && *v > 0) {
        r.capped = true;
        r.cap = *v;
      }
    }
    r.slug = std::move(*slug);
    r.text = std::string(core::trim_text(split.words));
    r.state = trailer_value(split.body, "state").value_or("active");
    r.every = trailer_value(split.body, "every");
    r.team = trailer_value(split.body, "team");
    r.kind = trailer_value(split.body, "kind");
    r.view = trailer_value(split.body, "view");
    // The first line with a slug wins. Repeats are dropped before the push, so they don't use up
    // places under max_routines.
    if (std::any_of(out.begin(), out.end(), [&](const RoutineLine& seen) { return seen.slug == r.slug; })) continue;
    out.push_back(std::move(r));
    if (out.size() == max_routines) break;
  }
  return out;
}

// Compares only the first six digits, whatever stands between them: "2024-05-17" gives "202405",
// then "2024-05". The month needs its leading zero, since "2024-5-17" would give "2024-51" and
// match no month. Fewer than six digits is no match.
bool run_in_month(std::string_view month, const std::optional<std::string>& added) {
  if (!added) return false;
  std::string digits;
  for (char c : *added) {
    if (!core::is_ascii_digit(c)) continue;
    digits.push_back(c);
    if (digits.size() == 6) break;
  }
  return digits.size() == 6 && digits.substr(0, 4) + "-" + digits.substr(4, 2) == month;
}

std::optional<double> report_cost(std::string_view text) {
  for (std::string_view line : core::split_lines(text)) {
    const std::size_t at = line.find("Cost: $");
    if (at == std::string_view::npos) continue;
    // 7 is the length of "Cost: $".
    std::string_view rest = line.substr(at + 7);
    std::size_t n = 0;
    while (n < rest.size() && (core::is_ascii_digit(rest[n]) || rest[n] == '.')) ++n;
    // A run of digits and dots that is no number, such as "1.2.3", doesn't end the search; the
    // next line with the marker is tried.
    if (auto v = finite_number(rest.substr(0, n))) return v;
  }
  return std::nullopt;
}

// None stands for an unknown cost, which the payload counts apart from a cost of zero. The report
// must be a relative path under Log/Reports: "Log/Reports/a/b.md" leaves "a/b.md" to open.
std::optional<double> run_cost(const fs::path& hq, const std::optional<std::string>& report) {
  if (!report || report->starts_with('/')) return std::nullopt;
  const fs::path rel(*report);
  auto part = rel.begin();
  // The order of these tests matters: each end check comes before the part is read, and the
  // increment runs only once "Log" has matched.
  if (part == rel.end() || *part != "Log" || ++part == rel.end() || *part != "Reports") return std::nullopt;
  fs::path rest;
  for (++part; part != rel.end(); ++part) {
    // Refused at any depth, since one ".." could climb back out of the folder that the first two
    // parts establish.
    if (*part == "..") return std::nullopt;
    rest /= *part;
  }
  if (rest.empty()) return std::nullopt;
  // Opened below Log/Reports, so that no link there leads to a file elsewhere.
  auto tail = core::read_regular_tail(core::FileBelow{hq / "Log" / "Reports", rest}, 4096);
  if (!tail || !*tail) return std::nullopt;
  // The tail may begin in the middle of a character, so the bytes are made valid UTF-8 before the
  // search.
  return report_cost(core::lossy_utf8((*tail)->bytes));
}

Result<Json> routines_payload(const fs::path& hq, std::string_view month) {
  std::error_code ec;
  if (!fs::is_directory(hq, ec)) return fail(fmt::format("HQ root is not a directory: {}", hq.string()));
  const std::string text = TAMLIX_TRY(core::read_text_or_error(core::below(hq) / "ROUTINES.md"));
  const std::vector<RoutineLine> lines = read_routine_lines(text);
  const std::vector<CollectedRun> runs = collect_runs(hq);
  Json routines = Json::array();
  for (const RoutineLine& r : lines) {
    // Pointers into `runs`, which is const and outlives them, so sorting moves no rows.
    std::vector<const CollectedRun*> mine;
    for (const CollectedRun& run : runs)
      if (run.slug == r.slug && run_in_month(month, run.row.added)) mine.push_back(&run);
    // Newest first; runs with equal keys stay in the order collected.
    std::stable_sort(mine.begin(), mine.end(), [](const CollectedRun* a, const CollectedRun* b) {
      return added_key(a->row.added) > added_key(b->row.added);
    });
    double spent = 0;
    // Runs without a readable cost add nothing to `spent`, so this count tells how many the total
    // leaves out.
    std::size_t unknown = 0;
    Json shown = Json::array();
    for (const CollectedRun* run : mine) {
      const auto cost = run_cost(hq, run->row.report);
      if (cost) spent += *cost;
      else ++unknown;
      shown.push_back(Json{{"added", or_null(run->row.added)},
                           {"status", run->row.status},
                           {"report", or_null(run->row.report)},
                           {"cost_usd", cost ? Json(*cost) : Json(nullptr)}});
    }
    spent = rounded4(spent);
    // The first match decides. A digest is never judged by its cap, and a routine without a cap
    // reads "no-cap" even when paused. Reaching the cap exactly counts as "at-cap": 5 spent of 5.
    std::string verdict = r.kind == "digest" ? (r.state == "active" ? "app" : "paused")
                          : !r.capped        ? "no-cap"
                          : r.state != "active" ? "paused"
                          : spent >= r.cap      ? "at-cap"
                                                : "ok";
    routines.push_back(Json{{"slug", r.slug},
                            {"text", r.text},
                            {"every", or_null(r.every)},
                            {"team", or_null(r.team)},
                            {"cap_usd", r.capped ? Json(r.cap) : Json(nullptr)},
                            {"state", r.state},
                            {"kind", or_null(r.kind)},
                            {"spent_usd", spent},
                            {"unknown_cost_runs", unknown},
                            {"verdict", verdict},
                            {"runs", std::move(shown)}});
  }
  // Runs of this month whose slug has no line among those read. The set lists each slug once, in
  // sorted order, however many runs it has.
  std::set<std::string> orphans;
  for (const CollectedRun& run : runs)
    if (run_in_month(month, run.row.added) &&
        std::none_of(lines.begin(), lines.end(), [&](const RoutineLine& r) { return r.slug == run.slug; }))
      orphans.insert(run.slug);
  return Json{{"month", std::string(month)}, {"routines", std::move(routines)},
              {"orphan_runs", Json(std::vector<std::string>(orphans.begin(), orphans.end()))}};
}

Result<Json> read_routines(const std::optional<std::string>& hq_root) {
  const fs::path hq = TAMLIX_TRY(core::command_hq_root(hq_root));
  const std::time_t now = static_cast<std::time_t>(core::unix_now_secs());
  std::tm utc{};
  gmtime_r(&now, &utc);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 give "2024-05", the zero-padded form
  // run_in_month compares with.
  return routines_payload(hq, fmt::format("{:04}-{:02}", utc.tm_year + 1900, utc.tm_mon + 1));
}

}  // namespace tamlix::lists

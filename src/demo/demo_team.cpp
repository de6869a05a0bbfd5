/*
 * Acts out the sample request as if a team were working on it, and leaves real files behind.
 * run_demo_team moves the board through three timed steps, then write_demo_report writes the page
 * and the report, sets the team idle, ticks the queue row and removes the request record. The
 * process's pid ties these together: it is the key of the live entry on the board and names the
 * record whose extra lines tell which queue rows belong to this run.
 */
#include "demo/demo_team.hpp"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/json_source.hpp"
#include "core/text.hpp"
#include "demo/demo_hq.hpp"
#include "demo/demo_instance.hpp"
#include "demo/demo_script.hpp"
#include "demo/demo_status.hpp"
#include "reports/dispatch_runs.hpp"

namespace tamlix::demo {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
namespace s = script;

// The package names, the £50 deposit, the A4 size and the 16 mm margins are repeated in the report
// text of write_demo_report, so change both together. The sizes follow from A4, 210 by 297 mm:
// less 16 mm on each side that leaves 178 by 265 mm, hence the 178 mm width and a minimum height
// of 263 mm that still fits one page.
constexpr std::string_view FLYER_PAGE = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Juniper Flowers: wedding flowers</title>
<style>
  @page { size: A4; margin: 16mm; }
  * { box-sizing: border-box; }
  body { font-family: "Palatino Linotype", Palatino, Georgia, serif; color: #2f3b2f; margin: 0; }
  .sheet { width: 178mm; min-height: 263mm; margin: 0 auto; padding: 10mm 6mm; }
  header { text-align: center; border-bottom: 1px solid #a9b89a; padding-bottom: 8mm; }
  h1 { font-weight: normal; font-size: 30pt; letter-spacing: .04em; margin: 0 0 2mm; }
  .tag { font-style: italic; font-size: 13pt; color: #5d6f52; margin: 0; }
  .packages { display: flex; gap: 6mm; margin: 10mm 0; }
  .package { flex: 1; border: 1px solid #cdd8c2; border-radius: 3mm; padding: 6mm 5mm; text-align: center; }
  .package h2 { font-weight: normal; font-size: 17pt; margin: 0 0 2mm; }
  .price { font-size: 20pt; margin: 3mm 0; color: #476040; }
  .package ul { list-style: none; padding: 0; margin: 0; font-size: 10.5pt; line-height: 1.6; }
  .book { background: #eef3e8; border-radius: 3mm; padding: 6mm 8mm; font-size: 11.5pt; line-height: 1.6; }
  .book h3 { font-weight: normal; font-size: 14pt; margin: 0 0 2mm; }
  footer { text-align: center; font-size: 10pt; color: #6b7a62; margin-top: 10mm; }
  @media print { .sheet { padding: 0; } }
</style>
</head>
<body>
<div class="sheet">
  <header>
    <h1>Wedding Flowers</h1>
    <p class="tag">from Juniper Flowers, grown and arranged by hand</p>
  </header>
  <section class="packages">
    <div class="package">
      <h2>Meadow</h2>
      <div class="price">&pound;280</div>
      <ul><li>bridal bouquet</li><li>two buttonholes</li><li>four table posies</li></ul>
    </div>
    <div class="package">
      <h2>Garden</h2>
      <div class="price">&pound;520</div>
      <ul><li>bridal bouquet</li><li>three bridesmaid posies</li><li>six buttonholes</li><li>ten table pieces</li></ul>
    </div>
    <div class="package">
      <h2>Grand</h2>
      <div class="price">&pound;940</div>
      <ul><li>everything in Garden</li><li>ceremony arch flowers</li><li>cake flowers</li><li>set-up on the day</li></ul>
    </div>
  </section>
  <section class="book">
    <h3>How to book</h3>
    Come by the shop Tuesday to Saturday, 9 to 6, or find us at the Sunday market stall.
    A &pound;50 deposit holds your date; we meet once to choose colours and seasonal flowers.
    Prices include delivery within ten miles.
  </section>
  <footer>Juniper Flowers &middot; 14 Quay Lane &middot; 01752 000 214 &middot; hello@juniper-flowers.example</footer>
</div>
</body>
</html>
)";

void pause_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// The step must be 0 to 2, as it indexes kProgress. "done" counts the steps before this one, so
// the board shows 0, 1 and 2 of 3 while the team runs, and write_demo_report sets 3 of 3. The
// start time stays the same through the run while the heartbeat moves on.
Json team_running(const std::string& since, const std::string& now, std::uint32_t pid, int step) {
  Json live = Json::object();
  live[std::to_string(pid)] = {{"pid", pid},           {"seen", since},   {"since", since},  {"task", s::kRequest},
                               {"project", s::kSlug}, {"origin", "dispatch"}, {"session", "-"}, {"idle_secs", 0},
                               {"stalled", false}};
  return {{"state", "running"},
          {"since", since},
          {"task", s::kRequest},
          {"heartbeat", now},
          {"agents", {{s::kAgent, {{"state", "running"}, {"since", since}}}}},
          {"last_task", s::kPreviousTask},
          {"live", std::move(live)},
          {"progress", {{"done", step}, {"of", 3}, {"note", s::kProgress[static_cast<std::size_t>(step)]}, {"at", now}}}};
}

// The queue texts filed for this run: the request record's lines after the third.
std::vector<std::string> row_texts_of(const fs::path& record) {
  std::vector<std::string> texts;
  auto text = core::read_file_head(record, 1 << 20);
  // With no record the list is empty, and tick_demo_queue_row can still know the row by the
  // piece's name.
  if (!text) return texts;
  const auto lines = core::split_lines(*text);
  // Index 3 is the fourth line, after the pid, the start time and the request; blank lines are
  // skipped.
  for (std::size_t i = 3; i < lines.size(); ++i)
    if (auto t = core::trim_text(lines[i]); !t.empty()) texts.emplace_back(t);
  return texts;
}

// The lock is held from the read to the write, so a row added meanwhile by another holder of the
// same lock isn't overwritten. When the lock or the file can't be had, the queue stays as it is.
void tick_queue(const fs::path& hq, const std::vector<std::string>& row_texts, const std::string& report_rel) {
  const fs::path queue = hq / "QUEUE.md";
  auto lock = core::with_file_lock(queue);
  if (!lock) return;
  auto text = core::read_file_head(queue, 16 << 20);
  if (!text) return;
  const std::string stamp = core::utc_stamp(core::unix_now_secs());
  bool changed = false;
  std::string out;
  for (std::string_view line : core::split_lines(*text)) {
    if (!out.empty()) out.push_back('\n');
    out += tick_demo_queue_row(line, row_texts, report_rel, stamp, changed);
  }
  // With no row ticked the file isn't rewritten at all.
  if (!changed) return;
  if (text->ends_with('\n')) out.push_back('\n');
  (void)core::write_file_atomic(queue, out);
}

}  // namespace

// Ticks an open, dispatched row of this run and hands back any other line unchanged. With report
// "r.md" and stamp "T", "- [ ] wedding flyer  <!-- status:dispatched -->" becomes "- [x] wedding
// flyer  <!-- status:done report:r.md last:T -->". The flag is set but not cleared here, so one
// flag can serve a whole file.
std::string tick_demo_queue_row(std::string_view line, const std::vector<std::string>& row_texts,
                                std::string_view report_rel, std::string_view stamp, bool& changed) {
  if (line.size() < 6 || !line.starts_with("- [ ] ") || line.find("status:dispatched") == std::string_view::npos)
    return std::string(line);
  std::string_view title = line.substr(6);
  // The title ends at the two spaces before the comment; in a row without one, find gives npos and
  // substr takes the rest of the line.
  title = core::trim_text(title.substr(0, title.find("  <!--")));
  // A row is this run's when its title equals a text from the record, or names the piece in any
  // letter case: "Print the Wedding Flyer" matches even with an empty record.
  const bool ours = std::ranges::find(row_texts, title) != row_texts.end() ||
                    core::lower_text(title).find(s::kPiece) != std::string::npos;
  if (!ours) return std::string(line);
  std::string out(line);
  out.replace(0, 6, "- [x] ");
  // The search can't miss, since the first test found the text and the new prefix has the length
  // of the old. 17 is the length of "status:dispatched".
  out.replace(out.find("status:dispatched"), 17, "status:done");
  // A row whose comment isn't closed is still ticked, but gets no report or time.
  if (auto close = out.find(" -->"); close != std::string::npos)
    out.replace(close, 4, fmt::format(" report:{} last:{} -->", report_rel, stamp));
  changed = true;
  return out;
}

// The report is written before the board and the queue point to it, and the record goes last
// because it still has to supply the row texts.
std::string write_demo_report(const fs::path& hq, std::uint32_t pid) {
  (void)core::write_private_file(hq / std::string(s::kPagePath), FLYER_PAGE);
  const std::int64_t now = core::unix_now_secs();
  const std::string name =
      fmt::format("{}-{}-{}.md", local_compact_stamp(now, core::local_utc_offset(now)), s::kTeamKey, s::kReportSlug);
  const fs::path reports = hq / "Log/Reports";
  std::error_code ec;
  fs::create_directories(reports, ec);
  const std::string body = fmt::format(
      "# Report: {}\n\nBRIEF\nFrom: Dovrin (HQ)\nMode: project\nTeam: {}\nRequest: {}\n\n## Reply\n\n"
      "the wedding flyer is ready to print: the meadow, garden and grand packages side by side, each with its price "
      "and what is in it, and a short how-to-book box with the £50 deposit that holds a date.\n\n"
      "It's at {}. It prints on one A4 page with 16 mm margins, so any home printer takes it.\n\n"
      "Verified: prices match the shop's price list, the page fits one A4 sheet in print preview, and the phone "
      "number and address match the shop sign.\n\n---\nSession: demo\n",
      s::kBusiness, s::kSlug, s::kRequest, s::kPagePath);
  const fs::path temp = reports / fmt::format(".{}.tmp", name);
  // Written under a dot name and then renamed within the folder, so a reader doesn't meet a
  // half-written report under its final name.
  if (core::write_private_file(temp, body)) fs::rename(temp, reports / name, ec);
  // The queue gets the path relative to the HQ, the board and the caller the full one.
  const std::string report_rel = "Log/Reports/" + name;
  const std::string report_full = (reports / name).string();

  (void)update_demo_status(hq, [&](Json& board) {
    // Stamped inside the callback, after any wait for the lock, so the times are those of the
    // change.
    const std::string u = core::utc_stamp(core::unix_now_secs());
    // The entry is edited in place, so fields not named below survive; a missing team starts as
    // null and is made an object first.
    Json& team = board["teams"][std::string(s::kTeamKey)];
    if (!team.is_object()) team = Json::object();
    team["state"] = "idle";
    team["since"] = u;
    team["task"] = "";
    team["live"] = Json::object();
    team["last_task"] = s::kRequest;
    team["last_report"] = report_full;
    team["agents"] = {{s::kAgent, {{"state", "idle"}, {"since", u}}}};
    team["progress"] = {{"done", 3}, {"of", 3}, {"note", s::kClosingNote}, {"at", u}};
    push_status_event(board, {{"ts", u}, {"team", s::kTeamKey}, {"event", "report"}, {"text", s::kRequest},
                              {"report", report_full}});
  });

  const fs::path record = reports::dispatch_dir(hq) / fmt::format("req-{}.txt", pid);
  tick_queue(hq, row_texts_of(record), report_rel);
  fs::remove(record, ec);
  return report_full;
}

int run_demo_team(const fs::path& hq, std::string_view job, const StepPauses& pauses) {
  // Both checks come before the first write, so a wrong job or a folder without the demo's name
  // and marker leaves no trace.
  if (job != s::kJob || !is_demo_hq(hq)) {
    std::fputs("the demo team runs in the demo's own HQ only\n", stderr);
    return 2;
  }
  const auto pid = static_cast<std::uint32_t>(::getpid());
  // Taken once, so each step reports the same start.
  const std::string since = core::utc_stamp(core::unix_now_secs());
  (void)update_demo_status(hq, [&](Json& board) {
    push_status_event(board, {{"ts", since}, {"team", s::kTeamKey}, {"event", "dispatch"}, {"text", s::kRequest},
                              {"project", s::kSlug}});
  });
  // Each pass replaces the team's whole entry, so a last_report from an earlier run is gone until
  // write_demo_report sets the new one.
  for (int step = 0; step < 3; ++step) {
    const std::string now = core::utc_stamp(core::unix_now_secs());
    (void)update_demo_status(
        hq, [&](Json& board) { board["teams"][std::string(s::kTeamKey)] = team_running(since, now, pid, step); });
    // The pause falls outside the board lock, which leaves other writers free to update meanwhile.
    pause_for(pauses[static_cast<std::size_t>(step)]);
  }
  (void)write_demo_report(hq, pid);
  return 0;
}

int demo_agent_main(const std::vector<std::string>& args) {
  if (args.size() < 3) {
    std::fputs(fmt::format("usage: tamlix {} <demo hq> <job>\n", "--demo-agent").c_str(), stderr);
    return 2;
  }
  // args[0] is the mode word, so the HQ and the job follow at 1 and 2; further arguments are
  // ignored.
  return run_demo_team(args[1], args[2]);
}

}  // namespace tamlix::demo

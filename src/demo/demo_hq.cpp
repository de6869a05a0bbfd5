/*
 * Builds the demo's HQ folder on disk from text held in memory, so that every time in it sits a
 * fixed number of minutes from one launch time. Layout first clears or moves aside whatever stands
 * at the target, then writes the marker, the seed files in table order and last the status board.
 * Seed paths and seed texts both pass through the placeholder filler, while the board is built as
 * JSON from a separate table of teams. The two tables meet in the report file names, which agree
 * only because both sides use the same launch time, UTC offset, minutes and stamp format.
 */
#include "demo/demo_hq.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "demo/demo_instance.hpp"
#include "demo/demo_script.hpp"

namespace tamlix::demo {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

// Written under kDemoMarker. is_demo_hq looks only for a regular file of that name in a folder
// with the demo's name, so the wording here plays no part in the check.
constexpr std::string_view MARKER_TEXT =
    "The Tamlix demo's made-up HQ. Show the demo lays it out again; leave the demo removes it all.\n";

// The four teams with a finished report and the fifth, whose last work has none.
struct SeedTeam {
  // Names the team in the board's "teams" object and in its events. It is the CamelCase form used
  // in report names and in the team: field of ASKS.md; QUEUE.md uses the hyphenated slug instead.
  std::string_view key;
  // Age of the last work in minutes before launch. For a team with a report it must equal the N of
  // {{STAMP:-N}} in SEEDS, both in the report's own path and in the rows that link to it. Changing
  // 95 here alone would make the board point at a file that was never written.
  int minutes;
  // The board entry shows this text as the team's last task; title is used only as the text of the
  // report event, so it stays empty where there is no report.
  std::string_view last_task;
  std::string_view title;
  std::string_view report_file;  // "" for the fifth
};
// Ordered from the newest work to the oldest, and demo_team_board adds events in this order, so
// the event list comes out newest first.
constexpr std::array<SeedTeam, 5> TEAMS = {{
    {"CornerCafe", 95, "design the spring menu cards for the corner café's tables", "spring menu cards for the café tables",
     "CornerCafe-spring-menu-cards.md"},
    {"MillbrookBooks", 260, "check this quarter's supplier prices for millbrook books against last year's",
     "supplier price check for millbrook books", "MillbrookBooks-supplier-price-check.md"},
    {"JuniperFlowers", 1300, script::kPreviousTask, "new opening-hours sign for the flower shop",
     "JuniperFlowers-opening-hours-sign.md"},
    {"HarbourBakery", 1500, "price the new sourdough range for the harbour bakery",
     "price list for the new sourdough range", "HarbourBakery-sourdough-price-list.md"},
    {"TidewaterBikes", 2900, "draft the spring service reminder email for tidewater bikes", "", ""},
}};

// Both fields may hold placeholders. A path must stay relative, because joining an absolute path
// to the HQ folder would replace the folder. The array length below is written out by hand: a
// count larger than the entries would leave empty seeds, whose path is the HQ folder itself.
struct Seed {
  std::string_view path;
  std::string_view text;
};

// The HQ's files, in the order they are written.
constexpr std::array<Seed, 25> SEEDS = {{
    {"VIVIRO.md", R"(# How to work in this HQ

This is the demo's made-up HQ. Everything here was invented to show how Tamlix
looks when a few small businesses have been using it for a while: five
projects, their teams, a queue of requests, open decisions and action items.

## Who is who

- Dovrin is the owner's assistant. She talks with the owner, keeps the queue,
  and hands work to the project teams.
- Each project has one agent, listed in Team/ROSTER.md, working in its own
  folder under projects/.

## How work moves

1. A request lands in QUEUE.md, as a row with `kind:request` and the project.
2. Dovrin hands it to the project's agent with `.viviro/scripts/project.sh`.
3. The agent works in its project folder and writes its progress to the team
   board, STATUS.json.
4. When it is done the agent files a report in Log/Reports/, named with the
   local time, the team and a short slug, and ticks its queue row.
5. Anything that needs the owner goes to ASKS.md (a decision) or TODO.md (an
   action item), pointing back to the report.

## Reports

Every report has a BRIEF block (From, Mode, Team, Request), then the reply,
the files it touched, what needs the owner with a recommendation, and how it
was verified. Keep them short: the owner reads them on a phone.

## Rules

- Work only inside your own project folder, and never outside this HQ.
- Never invent figures. When a number is a guess, say so.
- Ask before anything costs money or reaches a customer.
- Keep the owner's time precious: one clear question beats three vague ones.
)"},
    {"README.md", R"(# Tamlix demo HQ

A made-up HQ for the Tamlix demo. QUEUE.md holds the requests, ASKS.md the
decisions waiting for the owner, TODO.md the action items, RECAP.md the latest
recap, Log/Reports/ the teams' reports and projects/ the five sample projects.
Leaving the demo removes this folder; showing the demo again lays it out anew.
)"},
    {"Log/DECISIONS.md", "# Decisions\n\nDecisions the owner has made are logged here, newest first.\n"},
    {"Team/VOICE.md", R"(# Dovrin's voice

Dovrin writes the way a calm, capable colleague talks.

- Lower case, short sentences, plain words. No exclamation marks.
- Lead with what matters to the owner: what is done, what is waiting, what it
  costs. Details come after, and only when asked.
- One question at a time, with a recommendation when there is one.
- Say "i don't know" rather than guess; say where a figure comes from.
- Never pad: no "great question", no "i hope this helps".
- Warm without gushing: thank the owner when it is due, not by habit.
- Use the owner's own words for the businesses and the people in them.
- When something went wrong, say what happened, what it means and what she is
  doing about it, in that order.
)"},
    {"Team/ROSTER.md", R"(# Roster

| Who | Role | Home |
|---|---|---|
| Dovrin | the owner's assistant | this folder |
| Corner Café agent | menus, signs and the café's social posts | projects/corner-cafe |
| Millbrook Books agent | stock, suppliers and events | projects/millbrook-books |
| Juniper Flowers agent | the flower shop's print and price lists | projects/juniper-flowers |
| Harbour Bakery agent | orders, prices and the weekend list | projects/harbour-bakery |
| Tidewater Bikes agent | service reminders and repairs booking | projects/tidewater-bikes |
)"},
    {"Teams/REGISTRY.md", R"(# Project registry

| Name | Slug | Path | Status |
|---|---|---|---|
| Corner Café | corner-cafe | {{HQ}}/projects/corner-cafe | Active |
| Millbrook Books | millbrook-books | {{HQ}}/projects/millbrook-books | Active |
| Juniper Flowers | juniper-flowers | {{HQ}}/projects/juniper-flowers | Active |
| Harbour Bakery | harbour-bakery | {{HQ}}/projects/harbour-bakery | Active |
| Tidewater Bikes | tidewater-bikes | {{HQ}}/projects/tidewater-bikes | Active |
)"},
    {"QUEUE.md", R"(# Queue

## {{DAY:-1500}}
- [x] price the new sourdough range for the harbour bakery  <!-- id:q-demo-1 kind:request project:harbour-bakery status:done team:harbour-bakery report:Log/Reports/{{STAMP:-1500}}-HarbourBakery-sourdough-price-list.md added:{{UTC:-1560}} last:{{UTC:-1500}} -->
- [x] make a new opening-hours sign for the shop door  <!-- id:q-demo-2 kind:request project:juniper-flowers status:done team:juniper-flowers report:Log/Reports/{{STAMP:-1300}}-JuniperFlowers-opening-hours-sign.md added:{{UTC:-1380}} last:{{UTC:-1300}} -->

## {{DAY:-10}}
- [x] check this quarter's supplier prices for millbrook books against last year's  <!-- id:q-demo-3 kind:request project:millbrook-books status:done team:millbrook-books report:Log/Reports/{{STAMP:-260}}-MillbrookBooks-supplier-price-check.md added:{{UTC:-320}} last:{{UTC:-260}} -->
- [x] design the spring menu cards for the corner café's tables  <!-- id:q-demo-4 kind:request project:corner-cafe status:done team:corner-cafe report:Log/Reports/{{STAMP:-95}}-CornerCafe-spring-menu-cards.md added:{{UTC:-150}} last:{{UTC:-95}} -->
- [ ] put together the weekend order list for the harbour bakery from this week's shop sales  <!-- id:q-demo-5 kind:request project:harbour-bakery status:dispatched team:harbour-bakery added:{{UTC:-48}} -->
- [ ] draft the spring service reminder email for tidewater bikes' customers  <!-- id:q-demo-6 kind:request project:tidewater-bikes status:queued added:{{UTC:-12}} -->
)"},
    {"ASKS.md", R"(# Decisions waiting for you

- [ ] Print the opening-hours sign on card or on weatherproof vinyl? The sign hangs outside under the awning, so rain matters. Recommend: vinyl, about £9 more and it lasts years.  <!-- id:d-demo-juniper-flowers-sign-1 team:JuniperFlowers report:Log/Reports/{{STAMP:-1300}}-JuniperFlowers-opening-hours-sign.md state:open project:juniper-flowers -->
- [ ] Switch millbrook books' paper supplier to save £312 a month? The new supplier is slower by two days. Recommend: switch, and keep the old one for rush orders.  <!-- id:d-demo-millbrook-books-supplier-1 team:MillbrookBooks report:Log/Reports/{{STAMP:-260}}-MillbrookBooks-supplier-price-check.md state:open project:millbrook-books -->
- [ ] Put the new rhubarb tart on the spring menu cards at £4.20 or £4.50? Ingredients went up this month. Recommend: £4.50, still below the bakery next door.  <!-- id:d-demo-corner-cafe-menu-1 team:CornerCafe report:Log/Reports/{{STAMP:-95}}-CornerCafe-spring-menu-cards.md state:open project:corner-cafe -->
)"},
    {"TODO.md", R"(# Action items

- [ ] send millbrook books' new supplier the signed price sheet  <!-- id:a-demo-1 by:dovrin via:report report:Log/Reports/{{STAMP:-260}}-MillbrookBooks-supplier-price-check.md added:{{UTC:-260}} -->
- [ ] proof-read the spring menu cards before they go to print  <!-- id:a-demo-2 by:dovrin via:report report:Log/Reports/{{STAMP:-95}}-CornerCafe-spring-menu-cards.md added:{{UTC:-95}} -->
- [ ] ask the harbour bakery's flour mill about a spring delivery slot  <!-- id:a-demo-3 by:dovrin via:chat added:{{UTC:-1500}} -->
- [x] renew the flower market stall permit  <!-- id:a-demo-4 by:dovrin via:chat added:{{UTC:-1300}} done:{{UTC:-200}} -->
)"},
    {"RECAP.md", R"(Period: {{UTC:-900}}..{{UTC:-30}}
Next: {{UTC:+600}}
Title: a quiet, productive day
By: Dovrin

three pieces of work came back: millbrook books' supplier price check (it found
£312 a month to save), the corner café's spring menu cards and, yesterday, the
juniper flowers opening-hours sign. the harbour bakery agent is on the weekend
order list now. three decisions wait for you, each with a recommendation.
)"},
    {"Log/Reports/{{STAMP:-95}}-CornerCafe-spring-menu-cards.md", R"(# Report: Corner Café

BRIEF
From: Dovrin (HQ)
Mode: project
Team: corner-cafe
Request: design the spring menu cards for the corner café's tables

## Reply

the spring menu cards are ready: one card per table, two sides, with the six
new dishes on the front and drinks on the back.

## Files

- projects/corner-cafe/spring-menu.html

## NEEDS OWNER

the rhubarb tart needs a price. Recommend: £4.50.

Verified: prices match the till, the card prints on A5, every dish is spelled as on the board.

---
Session: demo
)"},
    {"Log/Reports/{{STAMP:-260}}-MillbrookBooks-supplier-price-check.md", R"(# Report: Millbrook Books

BRIEF
From: Dovrin (HQ)
Mode: project
Team: millbrook-books
Request: check this quarter's supplier prices for millbrook books against last year's

## Reply

prices went up on 41 of 230 lines. switching the paper and packing supplier
saves about £312 a month; delivery is two days slower.

## Files

- projects/millbrook-books/price-check.md

## NEEDS OWNER

whether to switch the paper supplier. Recommend: switch, keep the old one for rush orders.

Verified: every line checked against both price lists, totals added twice.

---
Session: demo
)"},
    {"Log/Reports/{{STAMP:-1300}}-JuniperFlowers-opening-hours-sign.md", R"(# Report: Juniper Flowers

BRIEF
From: Dovrin (HQ)
Mode: project
Team: juniper-flowers
Request: make a new opening-hours sign for the shop door

## Reply

the new sign shows the summer hours, the sunday market stall and the phone
number in large type, readable from across the street.

## Files

- projects/juniper-flowers/opening-hours-sign.html

## NEEDS OWNER

card or weatherproof vinyl. Recommend: vinyl.

Verified: hours match the shop's listing, contrast checked, prints on A4.

---
Session: demo
)"},
    {"Log/Reports/{{STAMP:-1500}}-HarbourBakery-sourdough-price-list.md", R"(# Report: Harbour Bakery

BRIEF
From: Dovrin (HQ)
Mode: project
Team: harbour-bakery
Request: price the new sourdough range for the harbour bakery

## Reply

the four new loaves are priced from the flour, the hours and the oven time;
each keeps the bakery's usual margin.

## Files

- projects/harbour-bakery/sourdough-prices.md

## NEEDS OWNER

nothing: the prices follow the rule you set last month.

Verified: costs taken from last month's invoices, margins recomputed by hand.

---
Session: demo
)"},
    {"projects/corner-cafe/README.md", "# Corner Café\n\nA small café on the market square. Menus, signs and posts live here.\n"},
    {"projects/corner-cafe/spring-menu.html", R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Corner Café: spring menu</title>
<style>body{font-family:Georgia,serif;max-width:34em;margin:2em auto}h1{font-weight:normal}li{margin:.4em 0}</style>
</head><body><h1>Spring at the Corner Café</h1><ul>
<li>Pea and mint soup, sourdough &middot; 5.80</li><li>Asparagus on toast &middot; 7.40</li>
<li>Rhubarb tart &middot; 4.50</li></ul></body></html>
)"},
    {"projects/millbrook-books/README.md", "# Millbrook Books\n\nAn independent bookshop. Stock, suppliers and events.\n"},
    {"projects/millbrook-books/price-check.md",
     "# Supplier price check\n\n| Supplier | Lines | Up | Monthly saving if switched |\n|---|---|---|---|\n"
     "| Paper & packing | 38 | 12 | £312 |\n| Cards | 22 | 4 | £0 |\n"},
    {"projects/juniper-flowers/README.md",
     "# Juniper Flowers\n\nA flower shop with a Sunday market stall. Print, prices and weddings.\n"},
    {"projects/juniper-flowers/opening-hours-sign.html", R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Juniper Flowers: opening hours</title>
<style>body{font-family:Helvetica,Arial,sans-serif;text-align:center;margin-top:3em}h1{font-size:3em}p{font-size:1.6em}</style>
</head><body><h1>Juniper Flowers</h1><p>Tue&ndash;Sat 9&ndash;18</p><p>Sunday: market stall 8&ndash;13</p>
<p>Closed Mondays</p></body></html>
)"},
    {"projects/juniper-flowers/notes.md",
     "# Notes\n\n- Wedding season starts in May; three bouquet packages: Meadow, Garden, Grand.\n"
     "- Price list lives in the shop's till; check it before printing anything.\n"},
    {"projects/harbour-bakery/README.md", "# Harbour Bakery\n\nA bakery by the harbour. Orders, prices and the weekend list.\n"},
    {"projects/harbour-bakery/sourdough-prices.md",
     "# Sourdough range\n\n| Loaf | Price |\n|---|---|\n| White | 4.20 |\n| Rye | 4.60 |\n| Seeded | 4.80 |\n"
     "| Spelt | 5.10 |\n"},
    {"projects/tidewater-bikes/README.md", "# Tidewater Bikes\n\nA bike repair shop. Service reminders and bookings.\n"},
    {"projects/tidewater-bikes/service-email.md",
     "# Spring service reminder (draft)\n\nSpring is here: book your bike's check-up before the rush.\n"},
}};

// The signed whole number of minutes after "NAME:", or none.
std::optional<std::int64_t> minutes_of(std::string_view n) {
  // A bare "UTC:" counts as zero minutes and so means the launch time itself. A name with no colon
  // never gets here, since the caller treats that as no number.
  if (n.empty()) return 0;
  std::string_view digits = n;
  bool negative = false;
  // The sign is taken off by hand because std::from_chars accepts a leading minus but not a plus:
  // "+600" is parsed as "600", and "-95" gets its minus back below.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A sign with nothing after it is not a number.
  if (digits.empty()) return std::nullopt;
  // With one sign already removed, a second one fails here, so "--5" gives none, as do spaces and
  // decimal points.
  for (char c : digits)
    if (!core::is_ascii_digit(c)) return std::nullopt;
  // Parsed with the sign, so the most negative number still fits.
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  // The text is known to be digits by now, so what this catches is a number too large for 64 bits.
  // The placeholder is then left as written instead of being filled with a wrong time.
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return v;
}

// A moment split into calendar day and second of the day, already moved by the UTC offset, so the
// formatters need no further time zone work.
struct LocalTime {
  core::CivilDate date;
  std::int64_t secs;  // of the day, 0 to 86399
};

// Division in C++ rounds toward zero, so a moment before the epoch needs correcting to the day it
// falls in. With t = -5700 and offset = 3600, u is -2100, giving days 0 and secs -2100; the
// correction makes that day -1 and second 84300, which is 23:25.
LocalTime local_time(std::int64_t t, std::int64_t offset) {
  const std::int64_t u = t + offset;
  std::int64_t days = u / 86400, secs = u % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  return {core::civil_from_days(days), secs};
}

// T + 60·N, saturating rather than overflowing for absurd N.
std::int64_t shifted(std::int64_t t, std::int64_t minutes) {
  std::int64_t by = 0, out = 0;
  // Signed overflow would be undefined behaviour, so both steps use the checked builtins. The
  // fallback is half the range, not its end, which leaves local_time room to add the offset
  // without overflowing in turn. The sign of minutes picks the side, as the launch time is small
  // beside any value that overflows.
  if (__builtin_mul_overflow(minutes, 60, &by) || __builtin_add_overflow(t, by, &out))
    return minutes < 0 ? INT64_MIN / 2 : INT64_MAX / 2;
  return out;
}

// Puts the file's path in front of the system's reason, so that a failure among the many seeds
// names the one that could not be written. The caller creates the parent folder first.
Result<void> write_plain(const fs::path& file, std::string_view text) {
  auto written = core::write_private_file(file, text);
  if (!written) return core::fail(fmt::format("{}: {}", file.string(), core::sys::system_reason(written.error())));
  return {};
}

}  // namespace

// Seconds are dropped, not rounded. The zero-padded fields make names sort by time for four-digit
// years. Second 84300 of a day gives hour 84300 / 3600 = 23 and minute 1405 % 60 = 25, so "2325".
std::string local_compact_stamp(std::int64_t t, std::int64_t offset) {
  const LocalTime l = local_time(t, offset);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}", l.date.year, l.date.month, l.date.day, l.secs / 3600,
                     l.secs / 60 % 60);
}

// Copies plain text up to each "{{", then handles what stands before the next "}}". Each round
// cuts the handled part off the front of the view, so the loop ends, and inserted values are never
// scanned again: an HQ path that itself contains braces goes in unchanged.
std::string fill_demo_placeholders(std::string_view text, std::string_view hq, std::int64_t t, std::int64_t offset) {
  std::string out;
  out.reserve(text.size() + 64);
  while (true) {
    const std::size_t open = text.find("{{");
    if (open == std::string_view::npos) {
      out.append(text);
      return out;
    }
    out.append(text.substr(0, open));
    const std::size_t close = text.find("}}", open + 2);
    // An opening without a close is ordinary text, so the rest is copied with its braces.
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      return out;
    }
    // The key runs to the first "}}", even across another "{{". In "{{a{{HQ}}" the key is "a{{HQ",
    // which matches nothing and is put back whole.
    const std::string_view key = text.substr(open + 2, close - open - 2);
    // key still points into the caller's characters after this; only the view's start moves, so
    // key remains usable below.
    text.remove_prefix(close + 2);
    if (key == "HQ") {
      out.append(hq);
      continue;
    }
    // Without a colon, substr(0, npos) makes the whole key the name, and minutes stays empty, so
    // "{{UTC}}" is kept as text while "{{UTC:}}" is filled.
    const std::size_t colon = key.find(':');
    const std::string_view name = key.substr(0, colon);
    auto minutes = colon == std::string_view::npos ? std::nullopt : minutes_of(key.substr(colon + 1));
    // A known name with a bad number and an unknown name with a good one both come out exactly as
    // they went in, so a seed can show braces of its own.
    if (!minutes || (name != "UTC" && name != "DAY" && name != "STAMP")) {
      out.append("{{").append(key).append("}}");
      continue;
    }
    const std::int64_t at = shifted(t, *minutes);
    // UTC is stamped from the moment itself, while STAMP and DAY add the offset first. At 22:30
    // UTC with an offset of 7200 the local time is 00:30, so DAY gives the date after the one in
    // the UTC stamp.
    if (name == "UTC") {
      out.append(core::utc_stamp(at));
    } else if (name == "STAMP") {
      out.append(local_compact_stamp(at, offset));
    } else {
      const LocalTime l = local_time(at, offset);
      out.append(fmt::format("{:04}-{:02}-{:02}", l.date.year, l.date.month, l.date.day));
    }
  }
}

// Must yield the same name as the seed path "Log/Reports/{{STAMP:-N}}-…" does for N = minutes.
// Both go through local_compact_stamp, so the board's link holds as long as t and offset are the
// ones used for the layout. The 60LL makes the product 64-bit before it is subtracted.
std::string demo_report_path(std::string_view hq, std::int64_t t, std::int64_t offset, int minutes,
                             std::string_view file_name) {
  return (fs::path(std::string(hq)) / "Log/Reports" /
          fmt::format("{}-{}", local_compact_stamp(t - 60LL * minutes, offset), file_name))
      .string();
}

// "since" is when the last work ended, not the launch time, so a team with 95 minutes reads as
// idle for that long. An empty report means there is none; the "last_report" field is still
// written, as an empty string.
Json demo_team_entry(std::int64_t t, int minutes, std::string_view last_task, std::string_view report) {
  return Json{{"state", "idle"},  {"since", core::utc_stamp(t - 60LL * minutes)}, {"task", ""},
              {"agents", Json::object()}, {"last_task", last_task}, {"last_report", report},
              {"live", Json::object()}};
}

// Builds the board in memory only; lay_out_demo_hq writes it. Every team gets an entry, but only
// one with a report file gets an event.
Json demo_team_board(std::string_view hq, std::int64_t t, std::int64_t offset) {
  Json teams = Json::object();
  Json events = Json::array();
  for (const auto& team : TEAMS) {
    // The empty case must be caught before the path is built, or the fifth team would link to a
    // file name ending in a bare hyphen.
    const std::string report =
        team.report_file.empty() ? std::string() : demo_report_path(hq, t, offset, team.minutes, team.report_file);
    teams[std::string(team.key)] = demo_team_entry(t, team.minutes, team.last_task, report);
    if (!team.report_file.empty())
      events.push_back({{"ts", core::utc_stamp(t - 60LL * team.minutes)},
                        {"team", team.key},
                        {"event", "report"},
                        {"text", team.title},
                        {"report", report}});
  }
  return Json{{"updated", core::utc_stamp(t)}, {"teams", std::move(teams)}, {"events", std::move(events)}};
}

// Every step stops the layout at its first failure and leaves what was already written. Running it
// again starts over from the clearing step. All times use the one t and offset passed in, which
// keeps links between files, reports and board in agreement.
Result<fs::path> lay_out_demo_hq(const fs::path& home, std::int64_t t, std::int64_t offset) {
  const fs::path hq = demo_hq_folder(home);
  // The marker must be looked for before anything is touched. A folder that carries it is deleted;
  // one that merely has the demo's name is renamed with ".aside-" and t, so an owner's own folder
  // there is kept.
  TAMLIX_TRY(set_last_demo_aside(hq, is_demo_hq(hq), t));
  std::error_code ec;
  fs::create_directories(hq, ec);
  if (ec) return core::fail(ec.message());
  // Written before any seed, so a layout that breaks off halfway is still recognised as the demo's
  // and cleared next time, not moved aside as somebody's own folder.
  TAMLIX_TRY(core::sys::reason_only(core::write_private_file(hq / std::string(kDemoMarker), MARKER_TEXT)));
  // This text form goes into file contents and the board. The files themselves are placed through
  // hq, so a home path that is not valid UTF-8 still leads to the right folder.
  const std::string hq_text = core::lossy_utf8(hq.native());
  for (const auto& seed : SEEDS) {
    // Report paths carry a {{STAMP:N}}, so the path needs filling as well as the text, and with
    // the same t and offset.
    const fs::path file = hq / fill_demo_placeholders(seed.path, hq_text, t, offset);
    // Seeds sit at different depths and the table lists no folders. Making the parent each time is
    // harmless when it already exists.
    fs::create_directories(file.parent_path(), ec);
    if (ec) return core::fail(ec.message());
    TAMLIX_TRY(write_plain(file, fill_demo_placeholders(seed.text, hq_text, t, offset)));
  }
  // The board comes last, so the reports it points to are already on disk when it appears.
  TAMLIX_TRY(core::sys::reason_only(
      core::write_private_file(hq / "STATUS.json", demo_team_board(hq_text, t, offset).dump())));
  return hq;
}

}  // namespace tamlix::demo

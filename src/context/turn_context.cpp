/*
 * Builds the two texts a turn needs: the instructions file, and a tagged block describing the
 * present state. build_turn_context leads the work. It reads the voice, has helpers fill a
 * TurnContext with finished lines and rows, and joins these into one body. The status line merges
 * three views of the teams: board rows, live entries and STATUS.json. A list that can't be read
 * becomes a line saying so, and the turn goes on; only a voice that can't be read or an
 * instructions file that can't be saved ends it with an error.
 */
#include "context/turn_context.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <set>

#include "context/local_time.hpp"
#include "context/personality.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "lists/ask_brief.hpp"
#include "lists/asks.hpp"
#include "lists/todo.hpp"
#include "reports/status_file.hpp"

namespace tamlix::context {

namespace fs = std::filesystem;

namespace {

// Both caps limit the rows printed, not the count: the loops go on counting past them so that a
// last "(+N more" row can give the remainder.
constexpr std::size_t ASKS_LISTED = 8;
constexpr std::size_t TODO_LISTED = 12;

bool blank_text(std::string_view s) { return core::trim_text(s).empty(); }

struct StatusFile {
  std::string updated;
  std::map<std::string, std::string> team_states;
};

// Only a failure of read_status_json is passed up. When "teams" is missing or is not an object,
// the result just has no teams.
Result<StatusFile> read_status_file(const fs::path& file) {
  const auto doc = TAMLIX_TRY(reports::read_status_json(file));
  StatusFile out;
  out.updated = core::json::text_of(doc, "updated");
  if (auto t = doc.find("teams"); t != doc.end() && t->is_object())
    for (const auto& [name, entry] : t->items()) out.team_states[name] = core::json::text_of(entry, "state");
  return out;
}

// Paused, stalled and finishing rows count as active too, so status_line still lists them. A row
// in another state gives its team no run.
bool active_state(core::CardState s) {
  return s == core::CardState::working || s == core::CardState::paused || s == core::CardState::stalled ||
         s == core::CardState::finishing;
}

// Builds one run as a quoted task followed by its details in brackets. The caller's own parts come
// first, then project, state, time and pid. A working row with task "Fix login", since_start 3900
// and pid 41 becomes "Fix login" (running 1 hour 5 minutes, pid 41). A blank label becomes the
// words a run, without quotes.
std::string describe_run(const WorkRow& row, const std::string& label_in, std::vector<std::string> parts, const std::string& team,
                         std::int64_t now) {
  // The project is named only when it differs from the team under name_key, since the team already
  // heads the line.
  if (row.project && name_key(*row.project) != name_key(team)) parts.push_back("in " + *row.project);
  if (row.state == core::CardState::paused)
    parts.push_back(row.quiet_secs ? "paused, no sign of life for " + human_duration(*row.quiet_secs) : "paused");
  else if (row.state_words && !row.state_words->empty())
    parts.push_back(*row.state_words);
  // The start time wins over the last report, so a row gets one time at most. A report stamp that
  // doesn't parse adds nothing.
  if (row.since_start) {
    parts.push_back(row.state == core::CardState::working ? "running " + human_duration(*row.since_start)
                                                          : "started " + human_duration(*row.since_start) + " ago");
  } else if (row.last_report) {
    if (auto at = core::parse_utc_stamp(*row.last_report)) parts.push_back("reported " + human_duration(now - *at) + " ago");
  }
  if (row.pid) parts.push_back(fmt::format("pid {}", *row.pid));
  std::string run = blank_text(label_in) ? std::string("a run") : "\"" + clip_one_line(label_in) + "\"";
  if (!parts.empty()) {
    std::string joined;
    for (const auto& p : parts) joined += (joined.empty() ? "" : ", ") + p;
    run = fmt::format("{} ({})", run, joined);
  }
  return run;
}

void asks_lines(const fs::path& hq, TurnContext& ctx) {
  auto asks = lists::read_asks_rows(hq, 200, lists::default_asks_sources());
  if (!asks) {
    ctx.asks_line = "ASKS.md could not be read: " + asks.error();
    return;
  }
  // An uncurated list gives its count alone, with no rows and so no ids to refer to.
  if (!asks->curated) {
    ctx.asks_line = fmt::format("ASKS.md: {} open (computed from NEEDS OWNER lines, not curated).", asks->items.size());
    return;
  }
  ctx.asks_line = fmt::format("ASKS.md: {} open.", asks->items.size());
  std::size_t open = 0;
  // Rows in other states are passed over before counting, so the cap and the remainder concern
  // open ones only. With 11 open, 8 are listed and the last row says "(+3 more".
  for (const auto& a : asks->items) {
    if (a.state != "open") continue;
    if (++open <= ASKS_LISTED)
      ctx.asks_rows.push_back(fmt::format("{} — {}", a.id, clip_one_line(lists::split_why_recommend(a.text).question)));
  }
  if (open > ASKS_LISTED) ctx.asks_rows.push_back(fmt::format("(+{} more — read ASKS.md for their ids)", open - ASKS_LISTED));
}

void todo_lines(const fs::path& hq, TurnContext& ctx) {
  auto text = core::read_file_or_empty(core::below(hq) / "TODO.md");
  if (!text) {
    ctx.todo_line = "TODO.md could not be read: " + text.error();
    return;
  }
  std::size_t n = 0;
  for (const auto& item : lists::parse_todo_text(*text)) {
    // Only action items whose checked value equals false get through. The test is written against
    // false, so a value that is neither true nor false is left out as well.
    if (!item.action || item.checked != false) continue;
    if (++n <= TODO_LISTED)
      ctx.todo_rows.push_back(fmt::format("{} — {}{}", item.id.value_or("?"), lists::clip_chars(item.text, 140),
                                          item.by == "dovrin" ? " (yours)" : ""));
  }
  ctx.todo_line = fmt::format("TODO.md: {} open action items.", n);
  if (n > TODO_LISTED) ctx.todo_rows.push_back(fmt::format("(+{} more — read TODO.md for their ids)", n - TODO_LISTED));
}

// The instructions file: replaced whole (never through a link) when its bytes differ.
Result<fs::path> save_instructions(const fs::path& data_dir, const std::string& text) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return core::fail(fmt::format("could not create {}: {}", data_dir.string(), core::os_error_text(ec.value())));
  const fs::path file = data_dir / std::string(PROMPT_FILE);
  // The path itself is examined here, not a link's target, because a link must be replaced even
  // when the text behind it already matches.
  auto st = core::sys::stat(file, false);
  const bool link = st && S_ISLNK(st->st_mode);
  if (!link)
    if (auto old = core::read_text_or_error(file); old && *old == text && fs::is_regular_file(file, ec)) return file;
  // The rename replaces a link itself, not what it points to.
  if (auto written = core::write_file_atomic(file, text); !written)
    return core::fail(fmt::format("could not write {}: {}", file.string(), written.error()));
  return file;
}

}  // namespace

// Copies the text piece by piece, putting the replacement where each heading stood. On the last
// round hit is npos, so the length given to substr is cut to what is left and the tail is copied
// before the loop ends.
std::string neutralise_heading(std::string_view text) {
  std::string out;
  for (std::size_t at = 0;;) {
    const auto hit = text.find(QUOTED_HEADING, at);
    out.append(text.substr(at, hit - at));
    if (hit == std::string_view::npos) break;
    out.append(QUOTED_HEADING_REPLACEMENT);
    at = hit + QUOTED_HEADING.size();
  }
  return out;
}

// DAYS begins with Thursday because day 0, 1 January 1970, was one. The order must stay in step
// with the weekday index below.
std::string date_line(std::int64_t now) {
  static constexpr std::array<const char*, 7> DAYS = {"Thursday", "Friday", "Saturday", "Sunday", "Monday", "Tuesday", "Wednesday"};
  static constexpr std::array<const char*, 12> MONTHS = {"January", "February", "March",     "April",   "May",      "June",
                                                         "July",    "August",   "September", "October", "November", "December"};
  const std::int64_t t = now + core::local_utc_offset(now);
  // Rounds down for times before 1970 too, where plain division would round towards zero. For t =
  // -1 this gives day -1 and secs 86399, which is 23:59 on a Wednesday.
  const std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  const std::int64_t secs = t - 86400 * days;
  const auto date = core::civil_from_days(days);
  const unsigned month = std::clamp(date.month, 1u, 12u);
  return fmt::format("Right now it is {} {} {} {}, {:02}:{:02} local time.", DAYS[static_cast<std::size_t>(((days % 7) + 7) % 7)],
                     date.day, MONTHS[month - 1], date.year, secs / 3600, (secs % 3600) / 60);
}

// Seconds are dropped, not rounded: 3659 gives "1 hour". A negative span, as from a report stamp
// later than now, reads "under a minute".
std::string human_duration(std::int64_t secs) {
  if (secs < 60) return "under a minute";
  const std::int64_t minutes = secs / 60;
  auto unit = [](std::int64_t n, const char* one) { return fmt::format("{} {}{}", n, one, n == 1 ? "" : "s"); };
  if (minutes < 60) return unit(minutes, "minute");
  const std::int64_t m = minutes % 60;
  return m == 0 ? unit(minutes / 60, "hour") : unit(minutes / 60, "hour") + " " + unit(m, "minute");
}

std::string status_line(const fs::path& hq_root, std::int64_t now, const WorkView& work) {
  auto status = read_status_file(hq_root / "STATUS.json");
  if (!status) return fmt::format("STATUS.json could not be read ({}) — say so rather than guess.", status.error());
  // The names come from STATUS.json and the board together, so a team known to just one of them is
  // still considered. The set removes duplicates and keeps the order stable between turns.
  std::set<std::string> teams;
  for (const auto& [name, state] : status->team_states) teams.insert(name);
  for (const auto& row : work.rows) teams.insert(row.team);

  std::vector<std::string> lines;
  std::vector<std::string> stale;
  std::size_t total = 0;
  for (const auto& team : teams) {
    std::vector<std::string> runs;
    std::set<std::uint32_t> pids_seen;
    for (const auto& row : work.rows) {
      if (row.team != team || !active_state(row.state)) continue;
      // Batch rows sharing a pid are one process, so the first one seen speaks for them all and
      // the rest are skipped.
      if (row.batch && row.pid) {
        if (!pids_seen.insert(*row.pid).second) continue;
        const WorkRow* current = nullptr;
        // The row in hand may be a different item from the one being worked on, so the whole board
        // is searched for the current one with this pid. That row supplies the task and item
        // number, while state and times still come from the first row. With of = 5 and the current
        // n = 3, the run says "batch of 5, on item 3".
        for (const auto& other : work.rows)
          if (other.pid == row.pid && other.batch && other.batch->current) {
            current = &other;
            break;
          }
        if (current != nullptr)
          runs.push_back(describe_run(row, current->task,
                                      {fmt::format("batch of {}, on item {}", row.batch->of, current->batch->n)}, team, now));
        else
          runs.push_back(describe_run(row, row.task, {fmt::format("batch of {}", row.batch->of)}, team, now));
        continue;
      }
      // Recorded so that a later batch row with the same pid isn't listed as a second run.
      if (row.pid) pids_seen.insert(*row.pid);
      runs.push_back(describe_run(row, row.task, {}, team, now));
    }
    // The order of these branches is the order of preference: board rows, then the live entry,
    // then STATUS.json. A team that only STATUS.json calls running is not counted as running but
    // goes to the stale list.
    if (runs.size() >= 2) {
      std::string joined;
      for (const auto& r : runs) joined += (joined.empty() ? "" : "; ") + r;
      lines.push_back(fmt::format("{}, {} runs: {}", team, runs.size(), joined));
      total += runs.size();
    } else if (runs.size() == 1) {
      lines.push_back(fmt::format("{}: {}", team, runs[0]));
      total += 1;
    } else if (auto live = work.live.find(team); live != work.live.end() && live->second.working) {
      lines.push_back(blank_text(live->second.task) ? team : fmt::format("{}: \"{}\"", team, clip_one_line(live->second.task)));
      total += 1;
    } else if (auto st = status->team_states.find(team); st != status->team_states.end() && st->second == "running") {
      stale.push_back(team);
    }
  }
  std::string out;
  if (!lines.empty()) {
    std::string joined;
    for (const auto& l : lines) joined += (joined.empty() ? "" : " | ") + l;
    // The total is given from two runs up, and it counts runs, not teams: two for one team and one
    // for another make "(3 runs, every one listed)".
    out = fmt::format("STATUS.json: running now{} — {}.", total >= 2 ? fmt::format(" ({} runs, every one listed)", total) : "",
                      joined);
  } else {
    out = "STATUS.json: nothing is running.";
  }
  if (!stale.empty()) {
    std::string names;
    for (const auto& n : stale) names += (names.empty() ? "" : ", ") + n;
    out += fmt::format(" Stale (says running, has not updated in over {} minutes): {}.", 15, names);
  }
  if (const auto updated = core::trim_text(status->updated); !updated.empty()) out += fmt::format(" Last changed {}.", updated);
  return out;
}

std::expected<TurnContextBuilt, TurnContextError> build_turn_context(
    const fs::path& data_dir, const fs::path& hq_root, std::int64_t now, std::string_view message_sections,
    std::string_view fallback_note, std::string_view conversation, std::string_view browser_section,
    std::string_view for_this_message, const std::optional<MessageCheck>& message_check, const TurnSources& sources) {
  // The voice is read first, so a failure here returns before the other sources are read or the
  // instructions file is touched.
  auto voice = read_voice_file(hq_root);
  if (!voice) return std::unexpected(TurnContextError{TurnContextError::Kind::voice, voice.error()});

  TurnContext ctx;
  ctx.time_line = date_line(now);
  ctx.status_line = status_line(hq_root, now, sources.work_at ? sources.work_at(hq_root, now) : WorkView{});
  ctx = queue_context(std::move(ctx), hq_root, QueueSources{data_dir, now, sources.work_board, sources.run_progress});
  asks_lines(hq_root, ctx);
  todo_lines(hq_root, ctx);
  // Text that might quote the how-to heading is neutralised here, as browser_section is below.
  // for_this_message is added as it stands, so a heading of its own stays intact.
  ctx.message_sections = neutralise_heading(message_sections);
  ctx.conversation = neutralise_heading(conversation);
  ctx.fallback_note = std::string(fallback_note);

  StandingInputs standing;
  standing.data_dir = data_dir;
  standing.hq = hq_root;
  standing.voice = std::move(*voice);
  standing.personality = read_personality(data_dir);
  // Runs after the fields above are set and before the instructions are built, so the callback can
  // see those values and change them.
  if (sources.standing) sources.standing(standing);
  const std::string instructions = standing_instructions(standing);

  const std::string live = live_sections(data_dir, hq_root, now, message_check, sources.live) + std::string(for_this_message);
  // Uses standing.personality rather than reading the setting again, so the block and the
  // instructions agree even if the callback changed it.
  const std::string persona = neutralise_heading(browser_section) + personality_prompt_line(standing.personality);

  std::string body = "\n# Live context, read off disk this turn\n";
  if (!blank_text(live)) body += live;
  body += "\n";
  body += ctx.queue_line + "\n";
  for (const auto& r : ctx.queue_rows) body += "  - " + r + "\n";
  body += ctx.asks_line + "\n";
  for (const auto& r : ctx.asks_rows) body += "  ! " + r + "\n";
  body += ctx.todo_line + "\n";
  for (const auto& r : ctx.todo_rows) body += "  * " + r + "\n";
  if (!blank_text(ctx.conversation)) body += "\n" + ctx.conversation;
  if (!blank_text(ctx.message_sections)) body += "\n" + ctx.message_sections;
  body += persona;
  if (!blank_text(ctx.fallback_note)) body += ctx.fallback_note;
  body += "\n" + ctx.time_line + "\n" + ctx.status_line + "\n";

  // A view into body, which must stay alive and unchanged until the block is formatted. Trimming
  // lets the tags sit directly against the text, whichever optional sections were left out.
  std::string_view trimmed = body;
  while (!trimmed.empty() && trimmed.front() == '\n') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.remove_suffix(1);

  // If saving fails, the finished block is dropped too, so the caller never gets a block without
  // its instructions file.
  auto file = save_instructions(data_dir, instructions);
  if (!file) return std::unexpected(TurnContextError{TurnContextError::Kind::instructions_file, file.error()});
  return TurnContextBuilt{*file, fmt::format("<tamlix-turn-context>\n{}\n</tamlix-turn-context>\n\n", trimmed)};
}

}  // namespace tamlix::context

/*
 * Polls HQ's report folder and turns each newly landed report into one transcript line, Action
 * Items and a hand-over to its report turn. The supervisor runs one life at a time; a life keeps a
 * WatchState and repeats report_watch_pass. A pass reloads the settings, primes itself when the HQ
 * is new to it, and otherwise gives each settled, unseen file to announce_report. The state's
 * "seen" set lives in memory and stops a file being handled twice, while the announced list is
 * also saved to disk and tells the next life where to resume. A path enters "seen" before it is
 * announced and leaves it again when the transcript line could not be written, which is what
 * brings about the retry.
 */
#include "turn/report_watch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "context/ledger_ingest.hpp"
#include "context/personality.hpp"
#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "lists/asks.hpp"
#include "lists/owner_lines.hpp"
#include "lists/todo.hpp"
#include "lists/transcript.hpp"
#include "reports/owner_steps.hpp"
#include "reports/report_file.hpp"
#include "popup_voice/pops.hpp"
#include "turn/announcement.hpp"
#include "turn/finish_batch.hpp"
#include "turn/report_decision.hpp"
#include "turn/report_turn.hpp"
#include "turn/transcript_view.hpp"
#include "turn/turn_events.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;
using reports::ChainDecision;
using reports::SkipReason;

namespace {

// In seconds: the sliding window over which state.report_turns is counted against
// REPORT_TURNS_PER_HOUR.
constexpr std::int64_t kHour = 3600;

struct Listed {
  std::string path;
  std::int64_t mtime = 0;
};

// The .md files directly in HQ's Log/Reports, reached from HQ with no link
// followed (a link an agent put there, or in the folder's place, is no
// report); nothing when it cannot be read.
std::vector<Listed> list_reports(const fs::path& hq) {
  std::vector<Listed> out;
  const core::FileBelow folder = core::below(hq) / "Log" / "Reports";
  auto names = core::list_below(folder);
  // A failed listing and an absent one both end as an empty list, so the pass carries on as if no
  // report were there.
  if (!names || !*names) return out;
  for (const std::string& name : **names) {
    if (fs::path(name).extension() != ".md") continue;
    auto st = core::look_below(folder / name);
    // Only regular files count, so a directory named x.md is dropped, as is an entry that can no
    // longer be looked at.
    if (!st || !*st || !S_ISREG((*st)->st_mode)) continue;
    out.push_back({(folder / name).path().string(), static_cast<std::int64_t>((*st)->st_mtim.tv_sec)});
  }
  return out;
}

// Every kind but skip counts as a turn, including those that wait, so a waiting turn uses up the
// hourly allowance too.
bool is_turn(const ChainDecision& d) { return d.kind != ChainDecision::Kind::skip; }
ChainDecision skip(SkipReason r) { return ChainDecision{ChainDecision::Kind::skip, r}; }

// Minimized is tested before visibility, so a window that is both minimized and not visible reads
// as minimized. The result goes only into the log line; for a quiet report no reading is taken, so
// that line says absent.
core::MainPresence presence_of(const std::optional<core::MainWindowReading>& w) {
  if (!w || !w->exists) return core::MainPresence::absent;
  if (w->minimized) return core::MainPresence::minimized;
  if (!w->visible) return core::MainPresence::hidden;
  return core::MainPresence::shown;
}

// A reply line that, trimmed and without leading "*", "-" and spaces, begins with `word`.
bool reply_has_line(std::string_view reply, std::string_view word) {
  for (std::string_view line : reports::report_lines(reply)) {
    // "**Done:** built" becomes "Done:** built" and matches "Done:", while "Not Done: x" does not,
    // since the word must stand first. The comparison is case-sensitive.
    line = core::drop_leading(core::trim_text(line), "*- ");
    if (line.starts_with(word)) return true;
  }
  return false;
}

// Works on the path text alone, without touching the disk: with HQ /hq, /hq/Log/Reports/a.md gives
// Log/Reports/a.md. A path outside HQ would begin with "..", and is returned whole instead.
std::string relative_to_hq(const fs::path& hq, const std::string& report_path) {
  const fs::path rel = fs::path(report_path).lexically_relative(hq);
  if (rel.empty() || *rel.begin() == "..") return report_path;
  return rel.string();
}

// Undoes the newline join made in add_report_action_items: "a\nb" gives a and b, and an empty
// string gives no ids. Empty pieces are dropped.
std::vector<std::string> split_ids(std::string_view joined) {
  std::vector<std::string> out;
  while (!joined.empty()) {
    const auto nl = joined.find('\n');
    if (nl != 0) out.emplace_back(joined.substr(0, nl));
    if (nl == std::string_view::npos) break;
    joined.remove_prefix(nl + 1);
  }
  return out;
}

// The pieces one announcement needs from the pass.
struct PassContext {
  // The references point at locals and parameters of report_watch_pass, so a PassContext must not
  // be kept beyond that pass.
  const fs::path& data_folder;
  const fs::path& hq;
  const core::Settings& settings;
  const WatchHooks& hooks;
  std::int64_t now;
  context::Tone tone;
  const std::vector<std::string>& recent;
};

// Announces one settled report; false when it was passed over or must come back.
bool announce_report(WatchState& state, const PassContext& pass, const std::string& path) {
  const fs::path report(path);
  // Read from HQ with no link followed: what is announced, quoted and handed
  // to her report turn is the report itself, never a file a link leads to.
  auto text = core::read_file_head(core::below(pass.hq) / "Log" / "Reports" / report.filename(), REPORT_READ_MAX_BYTES);
  // A report that cannot be read, or whose name does not parse below, is passed over: its path
  // stays in state.seen, so later passes over the same HQ do not try it again.
  if (!text) return false;
  const std::string name = core::path_file_name(report);
  const auto parts = reports::report_name_parts(name);
  if (!parts) return false;

  reports::LandedReport landed = reports::landed_report(report, *text, pass.now);
  // Three steps up from the file: /hq/Log/Reports/x.md gives /hq.
  const fs::path report_hq = report.parent_path().parent_path().parent_path();
  landed.display = team_display_name(landed.team, *text, report_hq);
  const auto transcript = lists::read_every_transcript_line(pass.data_folder / "transcript.jsonl");
  // A transcript that cannot be read counts as an empty one, so the report is still announced. The
  // declined steps recorded here are left out of the Action Items further down.
  reports::apply_declines(landed, *text, transcript ? *transcript : std::vector<core::Turn>{});

  // An agent can leave the depth line out: a report from a run while report
  // turns are chaining is taken as deep rather than trusted.
  std::erase_if(state.report_turns, [&](std::int64_t at) { return pass.now - at >= kHour; });
  std::uint32_t depth = reports::chain_depth(*text);
  // All three signs are needed: no stated depth, a run trailer, and a report turn counted within
  // the hour. The old times must be erased first, or a turn from hours ago would still force the
  // greatest depth.
  if (!stated_chain_depth(*text) && has_run_trailer(*text) && !state.report_turns.empty()) depth = MAX_CHAIN_DEPTH;
  ChainDecision decision = pass.hooks.decide(pass.hq, path, depth);

  if (auto request = reports::brief_request(*text); request && is_turn(decision)) {
    const std::string lowered = core::lower_text(*request);
    if (!lowered.empty()) {
      // An entry exactly SAME_REQUEST_SECS old still counts: a request noted at 1000 is a repeat
      // at 2800, but is forgotten at 2801. A repeat does not renew the time. Requests are compared
      // in lower case, so a change of capitals does not make a new one.
      std::erase_if(state.recent_requests,
                    [&](const auto& r) { return pass.now - r.second > SAME_REQUEST_SECS; });
      const bool again = std::any_of(state.recent_requests.begin(), state.recent_requests.end(),
                                     [&](const auto& r) { return r.first == lowered; });
      if (again) decision = skip(SkipReason::same_request);
      else state.recent_requests.emplace_back(lowered, pass.now);
    }
  }
  const std::string_view reply = reports::reply_section(*text);
  const reports::OwnerSteps steps = reports::owner_steps(landed);
  // A turn that would only wait for his next one is dropped when the reply reports something done,
  // asks nothing of HQ and leaves the owner no steps, because the notice then carries it all.
  if (decision.kind == ChainDecision::Kind::after_his_next && reply_has_line(reply, "Done:") &&
      !reply_has_line(reply, "NEEDS HQ:") && core::trim_text(steps.sentence).empty() && steps.mine.empty())
    decision = skip(SkipReason::notice_said_it);
  // Too deep outranks batching, so with finished_batch on, such a report is still announced loudly
  // and reaches start_chain with that reason.
  const bool too_deep = decision.kind == ChainDecision::Kind::skip && decision.reason == SkipReason::too_deep;
  if (pass.settings.finished_batch && !too_deep) decision = skip(SkipReason::batched);
  // However deep the reports say they are, reports start only so many turns an hour.
  if (is_turn(decision)) {
    // Counted only after the skips above, so a repeated or batched report takes no place. With 12
    // times held, the next report that wants a turn becomes too deep.
    if (state.report_turns.size() >= REPORT_TURNS_PER_HOUR) decision = skip(SkipReason::too_deep);
    else state.report_turns.push_back(pass.now);
  }

  // Quiet reports get no popup and no transcript event: their turn starts now or after the current
  // one, or they are repeats or batched. Turns waiting for his next one and the other skips stay
  // loud.
  const bool quiet = decision.kind == ChainDecision::Kind::start ||
                     decision.kind == ChainDecision::Kind::after_current ||
                     (decision.kind == ChainDecision::Kind::skip &&
                      (decision.reason == SkipReason::same_request || decision.reason == SkipReason::batched));
  std::optional<core::MainWindowReading> window;
  // The window is asked only for a loud report, since a quiet one does not pop whatever the
  // answer.
  if (!quiet && pass.hooks.main_window) window = pass.hooks.main_window();
  const bool pop = !quiet && !popup_voice::owner_sees_her(window);
  const auto wait = wait_line(decision, path, pass.recent, pass.tone);

  // Action Items: the plain steps, numbered among every NEEDS OWNER item.
  std::vector<std::pair<std::string, std::string>> candidates;
  for (std::size_t n = 0; n < landed.needs_owner.size(); ++n) {
    const std::string& item = landed.needs_owner[n];
    const bool declined = std::any_of(landed.declined.begin(), landed.declined.end(),
                                      [&](const reports::DeclinedStep& d) { return d.step == item; });
    const std::string words = declined ? std::string() : item;
    if (core::trim_text(words).empty() || lists::owner_line_kind(words) != lists::OwnerLineKind::chore) continue;
    // The number is the step's place among all steps, not among the candidates: if the second of
    // three is declined, the others keep 1 and 3. Declining a step therefore does not shift the
    // ids of those after it.
    candidates.emplace_back(lists::derived_ask_id(path, n + 1), words);
  }
  std::vector<std::string> item_ids;
  if (!candidates.empty()) {
    // Filed before the transcript line because that line carries the ids. If writing the line then
    // fails, the retry finds these rows by their ask ids and gets the same item ids back instead
    // of adding duplicates. A failure here only costs the line its ids.
    auto added = add_report_action_items(pass.hq, path, candidates, pass.now);
    if (added) item_ids = std::move(*added);
    else core::debug_linef("could not add action items for {}: {}", path, added.error());
  }

  std::string notice = report_announcement(landed, pass.recent, pass.tone);
  if (wait) notice = fmt::format("{}\n\n{}", notice, *wait);
  // Cut after the wait line is joined on, so that the limit covers both together.
  notice = reports::cut_chars(notice, NOTICE_MAX_CHARS);

  lists::TurnLineInput line;
  line.role = "dovrin";
  line.text = notice;
  line.origin = quiet ? lists::LineOrigin::quiet_report(path) : lists::LineOrigin::report(path);
  line.action_items = lists::clean_ref_ids(item_ids);
  line.ts = core::unix_now_secs();
  auto appended = append_turn_line(pass.data_folder / "transcript.jsonl", std::move(line));
  std::optional<core::Turn> new_line;
  if (!appended) {
    core::debug_linef("could not write the report turn for {}: {}; will retry", path, appended.error());
    // Taking the path out of "seen" makes the next pass treat the report as fresh again.
    state.seen.erase(path);
  } else {
    // The append can succeed without adding a line. new_line then stays empty, which skips the
    // events, the batch entry and the chain hand-over, yet the path is still recorded as announced
    // so that it does not come back.
    if (appended->appended) new_line = appended->turn;
    state.announced.add(path);
    std::error_code ec;
    fs::create_directories(pass.data_folder, ec);
    if (auto saved = save_announced(pass.data_folder, state.announced); !saved)
      core::debug_linef("could not save {}: {}", kAnnouncedFile, saved.error());
  }

  if (new_line && decision.kind == ChainDecision::Kind::skip && decision.reason == SkipReason::batched)
    add_pending_finish(pass.data_folder, PendingFinish{fmt::format("Log/Reports/{}", name), landed.display,
                                                      reports::report_done_line(reply).headline, pass.now});
  if (new_line && !new_line->action_items.empty()) core::emit_todo_changed("report", new_line->action_items);
  core::debug_linef("report landed: {} team={} turn={} depth={} pop={} quiet={} plan={} main={}", path,
                    landed.team, new_line ? new_line->id : std::string("-"), depth, pop, quiet,
                    core::state_text(decision), core::state_text(presence_of(window)));
  if (new_line) {
    // A quiet line is written without telling the pages through this event, but the ledger ingest
    // is started for both sorts.
    if (!quiet) emit_transcript_appended(*new_line);
    context::kick_ledger_ingest(pass.hq, pass.data_folder);
  }

  std::error_code ec;
  const fs::path folder = pass.hq / "Log" / "Reports";
  // The hand-over needs a new line, a report directly in this HQ's folder, and both paths resolved
  // to canonical form. ec carries a failure from either lookup to the test below; if any condition
  // fails, the report goes to the popup path instead.
  const fs::path canonical_report = new_line ? fs::canonical(report, ec) : fs::path();
  const bool in_folder = new_line && !ec && report.parent_path() == folder;
  const fs::path canonical_hq = in_folder ? fs::canonical(pass.hq, ec) : fs::path();
  if (in_folder && !ec && pass.hooks.start_chain) {
    pass.hooks.start_chain(reports::ReportTurnRequest{canonical_report.string(), canonical_hq.string(), depth}, landed,
                           pop, decision);
  } else {
    // After a failed append nothing pops, because the report comes round again; the landing is
    // still passed on with pop false.
    pop_for_report(landed, appended ? pop : false);
  }
  return appended.has_value();
}

}  // namespace

// paths keeps the order and lookup answers has(), so both must change together. A path already
// held keeps its old place. With 500 held, one more drops the oldest from both.
void AnnouncedList::add(const std::string& path) {
  if (!lookup.insert(path).second) return;
  paths.push_back(path);
  while (paths.size() > ANNOUNCED_KEEP) {
    lookup.erase(paths.front());
    paths.pop_front();
  }
}

AnnouncedList read_announced(const fs::path& data_folder) {
  AnnouncedList list;
  auto text = core::read_file_or_empty(data_folder / std::string(kAnnouncedFile));
  if (!text || text->empty()) return list;
  // Text that does not parse becomes a null value, which fails the object test and so gives an
  // empty list. Entries go through add(), so duplicates collapse and an overlong file keeps its
  // newest paths.
  auto parsed = core::json::parse_text(*text).value_or(core::json::Json());
  if (!parsed.is_object()) return list;
  auto it = parsed.find("announced");
  if (it == parsed.end() || !it->is_array()) return list;
  for (const auto& entry : *it)
    if (entry.is_string()) list.add(entry.get<std::string>());
  return list;
}

Result<void> save_announced(const fs::path& data_folder, const AnnouncedList& list) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["announced"] = nlohmann::ordered_json::array();
  // Written oldest first, the order read_announced relies on when add() trims from the front.
  for (const auto& p : list.paths) doc["announced"].push_back(p);
  return core::write_file_atomic(data_folder / std::string(kAnnouncedFile), doc.dump(2));
}

// Looks only above the first "## " heading, so a Chain-Depth line quoted in the body does not
// count as stated. Returning none lets the caller tell a missing line from whatever depth
// reports::chain_depth gives without one.
std::optional<std::uint32_t> stated_chain_depth(std::string_view text) {
  for (std::string_view line : reports::report_lines(text)) {
    if (line.starts_with("## ")) break;
    if (core::trim_text(line).starts_with("Chain-Depth:")) return reports::chain_depth(text);
  }
  return std::nullopt;
}

// The marker lines count only somewhere after a "---" line, so a SESSION_ID: line in text before
// the first rule does not make a trailer.
bool has_run_trailer(std::string_view text) {
  bool after_rule = false;
  for (std::string_view line : reports::report_lines(text)) {
    const std::string_view t = core::trim_text(line);
    if (t == "---") after_rule = true;
    else if (after_rule && (t.starts_with("SESSION_ID:") || t.starts_with("ENGINE:"))) return true;
  }
  return false;
}

Result<std::vector<std::string>> add_report_action_items(const fs::path& hq_root, const std::string& report_path,
                                                         const std::vector<std::pair<std::string, std::string>>& candidates,
                                                         std::int64_t now) {
  std::set<std::string> done_asks;
  if (auto done = core::read_file_or_empty(core::below(hq_root) / "TODO-DONE.md"); done)
    for (const auto& item : lists::parse_todo_text(*done))
      if (item.ask) done_asks.insert(*item.ask);
  std::vector<std::string> open_decisions;
  if (auto asks = core::read_file_or_empty(core::below(hq_root) / "ASKS.md"); asks)
    for (const auto& row : lists::parse_ask_rows(*asks, hq_root))
      if (row.ask.state == "open") open_decisions.push_back(row.ask.text);
  const std::string report_key = relative_to_hq(hq_root, report_path);

  auto joined = TAMLIX_TRY(lists::append_line_locked(
      hq_root / "TODO.md", [&](const std::string& text) -> Result<std::pair<std::vector<std::string>, std::string>> {
        const auto items = lists::parse_todo_text(text);
        std::vector<std::string> lines, handed_out, ids;
        for (const auto& [ask_id, words] : candidates) {
          const auto carrying = std::find_if(items.begin(), items.end(), [&](const lists::ActionItem& i) {
            return i.ask && *i.ask == ask_id && i.id;
          });
          if (carrying != items.end()) {
            ids.push_back(*carrying->id);
            continue;
          }
          if (done_asks.contains(ask_id)) continue;
          if (std::any_of(open_decisions.begin(), open_decisions.end(),
                          [&](const std::string& d) { return lists::same_item_words(d, words); }))
            continue;
          const auto same = std::find_if(items.begin(), items.end(), [&](const lists::ActionItem& i) {
            // Only unticked items match by words, so a ticked one does not absorb a step that has
            // come up again.
            return i.action && i.checked == false && i.id && lists::same_item_words(i.text, words);
          });
          if (same != items.end()) {
            ids.push_back(*same->id);
            continue;
          }
          // The ids given out in this call are not in the text yet; passing them along keeps two
          // new rows from sharing one.
          const std::string id = lists::new_action_item_id(text, now, handed_out);
          auto row = lists::format_action_item(id, lists::clip_chars(words, lists::MAX_ACTION_ITEM_CHARS), std::nullopt,
                                               std::nullopt, "dovrin",
                                               {{"added", core::utc_stamp(now)},
                                                {"via", std::string("report")},
                                                {"report", report_key},
                                                {"ask", ask_id}});
          // A step that cannot be formatted is left out before its id is recorded, so no id is
          // returned without a row.
          if (!row) continue;
          handed_out.push_back(id);
          ids.push_back(id);
          lines.push_back(std::move(*row));
        }
        std::string out;
        for (const auto& id : ids) out += (out.empty() ? "" : "\n") + id;
        return std::pair{std::move(lines), std::move(out)};
      }));
  return split_ids(joined);
}

// Only the announced list survives from an earlier life. primed starts false, so the first pass
// over an HQ sorts old from new and announces nothing.
WatchState start_watch_life(const fs::path& data_folder) {
  WatchState state;
  state.announced = read_announced(data_folder);
  core::debug_linef("report watcher started; {} previously announced", state.announced.paths.size());
  return state;
}

std::vector<std::string> report_watch_pass(WatchState& state, const fs::path& data_folder, const fs::path& home,
                                           const WatchHooks& hooks, std::int64_t now) {
  const core::Settings settings = core::load_settings(data_folder, home);
  // Settings are read anew each pass, so a changed HQ is noticed here: what was seen belongs to
  // the old folder and priming must run again. The announced list is kept, as it holds full paths.
  if (!state.hq_root || *state.hq_root != settings.hq_root) {
    state.seen.clear();
    state.primed = false;
    state.hq_root = settings.hq_root;
  }
  // Without an HQ there is no folder to watch (a relative one would be the working folder's).
  if (core::trim_text(settings.hq_root).empty()) return {};
  const fs::path hq(settings.hq_root);
  const fs::path folder = hq / "Log" / "Reports";
  auto listed = list_reports(hq);

  if (!state.primed) {
    // What stood here before is read, except what landed after the last
    // report this folder announced (the program was closed meanwhile).
    std::optional<std::string> last;
    for (const auto& p : state.announced.paths)
      if (fs::path(p).parent_path() == folder) {
        const std::string name = fs::path(p).filename().string();
        // Names are compared as text, so a greater name is taken for a later report. If b.md is
        // the greatest announced, c.md is late and a.md counts as read. With nothing announced
        // from this folder, everything present counts as read.
        if (!last || name > *last) last = name;
      }
    std::vector<std::string> late;
    for (const auto& l : listed) {
      const std::string name = fs::path(l.path).filename().string();
      if (last && name > *last && !state.announced.has(l.path)) late.push_back(l.path);
      else state.seen.insert(l.path);
    }
    std::sort(late.begin(), late.end());
    // Late reports are left out of "seen", so the next pass picks them up as fresh. Of 25 late
    // ones, the 5 with the smallest names are marked seen and 20 remain.
    if (late.size() > CATCH_UP_MAX)
      for (std::size_t n = 0; n < late.size() - CATCH_UP_MAX; ++n) state.seen.insert(late[n]);
    state.primed = true;
    return {};
  }

  std::vector<std::string> fresh;
  for (const auto& l : listed) {
    // A file still being written is not marked seen, so it is looked at again. With mtime 100 it
    // is passed over at 101 and taken at 102.
    if (state.seen.contains(l.path) || now - l.mtime < SETTLE_SECS) continue;
    state.seen.insert(l.path);
    fresh.push_back(l.path);
  }
  std::sort(fresh.begin(), fresh.end());
  // Reports announced in an earlier life stay in "seen" but go no further.
  std::erase_if(fresh, [&](const std::string& p) { return state.announced.has(p); });
  if (fresh.empty()) return {};

  // Read only once there is something fresh; all reports of this pass share the same recent turns
  // and tone.
  const std::vector<std::string> recent = scan_recent_turns(data_folder);
  const context::Tone tone = context::tone_of(context::read_personality(data_folder));
  const PassContext pass{data_folder, hq, settings, hooks, now, tone, recent};
  std::vector<std::string> announced;
  for (const auto& path : fresh) {
    // An exception from one report is logged and the rest still get their turn; without this it
    // would end the whole life. The failed path stays in "seen", unless it had already been taken
    // out.
    try {
      if (announce_report(state, pass, path)) announced.push_back(path);
    } catch (const std::exception& e) {
      core::debug_linef("report watcher could not handle {}: {}", path, e.what());
    }
  }
  return announced;
}

WatchHooks default_watch_hooks(const fs::path& data_folder) {
  WatchHooks hooks;
  // The folder is captured by value because the hook can outlive the caller's reference.
  hooks.decide = [data_folder](const fs::path& hq, const std::string& path, std::uint32_t depth) {
    return decide_report_turn(data_folder, hq, path, depth);
  };
  hooks.start_chain = [](const reports::ReportTurnRequest& request, const reports::LandedReport& landed, bool pop,
                         const reports::ChainDecision& decision) { start_chain_decision(request, landed, pop, decision); };
  hooks.main_window = [] { return core::read_main_window(std::chrono::milliseconds(750)); };
  return hooks;
}

void report_watcher(const fs::path& data_folder, const fs::path& home, const WatchHooks& hooks) {
  WatchState state = start_watch_life(data_folder);
  // The wait comes first, so priming happens about 2 s into a life and a late report is announced
  // at about 4 s at the earliest.
  while (core::sleep_unless_quitting(std::chrono::seconds(WATCH_TICK_SECS)))
    report_watch_pass(state, data_folder, home, hooks, core::unix_now_secs());
}

void report_watcher_died(const fs::path& data_folder, const core::RestartOutcome& outcome) {
  core::debug_linef("report watcher died: {}", core::state_text(outcome));
  const std::string text =
      outcome.kind == core::RestartOutcome::Kind::restarted
          ? "my report watcher crashed and i restarted it. a report that landed in the last few seconds may not have "
            "popped — the Overview has it."
          : "my report watcher keeps crashing, so i've stopped it. no report pops until you restart the app — the "
            "Overview still has every report.";
  // The event goes out only once the line is written; if that fails, the crash is told in the log
  // alone.
  auto appended = turn::append_turn_now(data_folder, "dovrin", text);
  if (!appended) {
    core::debug_linef("could not state the watcher's death: {}", appended.error());
    return;
  }
  emit_transcript_appended(appended->turn);
}

void report_watch_supervisor(const fs::path& data_folder, const fs::path& home, const WatchHooks& hooks,
                             const WatchLife& life, std::chrono::milliseconds restart_pause) {
  // attempt counts crashes over the whole run and does not start over after a long healthy life.
  // With MAX_RESTARTS at 3, crashes 1 to 3 each lead to a new life and the fourth gives up.
  for (std::uint32_t attempt = 1;; ++attempt) {
    std::string cause;
    try {
      life(data_folder, home, hooks);
      return;  // the run is ending
    } catch (const std::exception& e) {
      cause = e.what()[0] != '\0' ? e.what() : "a panic with no message";
    } catch (...) {
      cause = "a panic with no message";
    }
    // A crash while the program is quitting is neither stated nor followed by a restart.
    if (core::quitting()) return;
    if (attempt > MAX_RESTARTS) {
      report_watcher_died(data_folder, core::RestartOutcome{core::RestartOutcome::Kind::gave_up, 0, cause});
      return;
    }
    report_watcher_died(data_folder, core::RestartOutcome{core::RestartOutcome::Kind::restarted, attempt, cause});
    if (!core::sleep_unless_quitting(restart_pause)) return;
  }
}

void pop_for_report(const reports::LandedReport& landed, bool pop) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["team"] = landed.team;
  payload["display"] = landed.display;
  payload["path"] = landed.path;
  payload["summary"] = landed.summary;
  payload["needs_owner"] = landed.needs_owner;
  payload["at"] = landed.at;
  payload["pop"] = pop;
  // Called even when pop is false, so the landing is passed on with its payload either way.
  popup_voice::announce({landed.path, std::move(payload)}, pop);
}

}  // namespace tamlix::turn

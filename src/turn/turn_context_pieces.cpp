/*
 * Gathers what the brain is told for one turn. context_lookups comes first: it reads the recent
 * lines, builds the ledger query from his message and sometimes the one before it, and looks for a
 * named project on a second thread. assemble_turn_context joins those results with the
 * conversation, the requests stopped before an answer and the browser notes, then gives
 * context::build_turn_context callbacks for the live facts. Several callbacks hold references to
 * the input or to locals, so they must not outlive the assembly call.
 */
#include "account/update_state.hpp"
#include "curiosity/state.hpp"
#include "submission/prompt_section.hpp"
#include "turn/turn_context_pieces.hpp"
#include "core/design_need.hpp"
#include "core/settings.hpp"
#include "turn/timer_replies.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app_runtime/calendar_context.hpp"
#include "apps/installed.hpp"
#include "apps/native_apps.hpp"
#include "context/context_lines.hpp"
#include "core/records_apps.hpp"
#include "calendar/time_words.hpp"
#include "context/conversation.hpp"
#include "context/ledger.hpp"
#include "context/ledger_ingest.hpp"
#include "context/local_time.hpp"
#include "context/turn_context.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "packages/app_guide.hpp"
#include "runs/run_steps.hpp"
#include "store/shop.hpp"
#include "turn/drawer_section.hpp"
#include "turn/mail_context.hpp"
#include "turn/project_section.hpp"
#include "turn/transcript_view.hpp"
#include "runs/work_board.hpp"
#include "turn/work_view.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

namespace {

// Words that lean on something said earlier; one of them in a short question lets ledger_query add
// his previous message.
constexpr std::array<std::string_view, 20> kBackReferences = {
    "that", "this", "it", "its", "it's", "those", "these", "them", "they", "there",
    "then", "again", "same", "one", "why", "more", "else", "before", "earlier", "which"};
// Compared with the first word only, so a question typed without its question mark is still
// recognised.
constexpr std::array<std::string_view, 11> kQueryQuestionWords = {"why",   "what", "what's", "which", "who", "when",
                                                             "where", "how",  "did",    "was",   "is"};

// The brain reads this text as it stands, so a change of wording changes its instructions. The
// leading line feed puts the heading on a line of its own after the conversation.
constexpr std::string_view kStoppedHeading =
    "\n# Stopped before you answered: still open unless he drops it\n\nThe turn before this one was stopped before "
    "you answered (his Stop, or his next message sent over it), so its request was never done. It is still open "
    "unless he drops it: do it, or answer it, along with this message, or ask in one line whether he still wants it. "
    "Never treat it as done or dropped, and never ask him to repeat it.\n";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Makes two messages equal when they differ only in letter case or spacing.
std::string lower_collapsed(std::string_view text) { return core::lower_text(context::collapse_space(text)); }

// The match is on lower-case openings with their full stop, so a reply such as "stopped the
// server" does not count as a stopped turn.
bool stopped_reply(std::string_view text) {
  std::string_view t = core::trim_text(text);
  return t.starts_with("stopped, on your say-so.") || t.starts_with("stopped.");
}

}  // namespace

// Walks back to his newest line from another turn, then writes out everything from there on except
// this turn's lines. With him A, her B and him C, where C is this turn, the result is "him: A" and
// "you: B". If he has no earlier line, the result is empty.
std::string recent_exchange(const std::vector<core::Turn>& lines, std::uint64_t turn_id) {
  std::size_t from = lines.size();
  // The index is unsigned, so it is tested before it is lowered; a plain countdown to zero would
  // wrap round and not end.
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (lines[i].turn_id && *lines[i].turn_id == turn_id) continue;
    if (lines[i].role == "owner") {
      from = i;
      break;
    }
  }
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    const core::Turn& t = lines[i];
    // This turn's lines are skipped again because some may lie after the starting point; lines of
    // other roles are left out as well.
    if ((t.turn_id && *t.turn_id == turn_id) || (t.role != "owner" && t.role != "dovrin")) continue;
    out += fmt::format("{}{}\n", t.role == "owner" ? "him: " : "you: ", context::collapse_space(t.text));
  }
  return out;
}

LookBack look_back(const fs::path& data_folder, std::uint64_t turn_id) {
  LookBack back;
  // Twelve lines bound everything taken from here: the previous message, the exchange and the
  // stopped requests. A failed read leaves the result empty, and the turn goes on.
  auto view = read_transcript_view(data_folder, 12);
  if (!view) return back;
  back.lines = std::move(*view);
  bool have_ledger = false;
  // Goes from newest to oldest, so the first match is the latest one. This turn's own lines are
  // passed over but stay in `lines`, which is why later users skip them by id.
  for (auto it = back.lines.rbegin(); it != back.lines.rend(); ++it) {
    if (it->turn_id && *it->turn_id == turn_id) continue;
    if (it->role == "owner" && !back.previous_message) back.previous_message = it->text;
    if (it->role == "dovrin" && !have_ledger) {
      back.previous_ledger = it->ledger;
      // Set even when her newest line has no ledger passages, so those of an older line are not
      // taken in their place.
      have_ledger = true;
    }
  }
  return back;
}

// Gives the text to search the ledger with. A short question that points back says too little
// alone, so his previous message is joined to it.
std::string ledger_query(std::string_view message, const std::optional<std::string>& previous) {
  std::string query(core::trim_text(message));
  if (previous) {
    const auto words = context::message_words(query);
    const bool points_back =
        std::any_of(words.begin(), words.end(), [](const std::string& w) { return listed(kBackReferences, w); });
    const bool question =
        query.find('?') != std::string::npos || (!words.empty() && listed(kQueryQuestionWords, words[0]));
    // All conditions must hold: one to eight words, a back reference and a question. "why did it
    // fail" passes with four words, "why" in front and "it" pointing back; "do it again" has no
    // question and stays as it is.
    if (!words.empty() && words.size() <= 8 && points_back && question) query = fmt::format("{} {}", query, *previous);
  }
  // Clipped after joining, so the limit of 600 covers both messages together.
  query = context::ledger_hits_clip(query, 600);
  // Takes off a leading run of dashes: "--notes" becomes "notes", and a query of dashes alone
  // becomes empty.
  std::size_t dash = 0;
  while (dash < query.size() && query[dash] == '-') ++dash;
  return std::string(core::trim_text(std::string_view(query).substr(dash)));
}

// Lists his recent requests whose replies were all stop notices. A turn with no reply among the
// lines is left out, since nothing there shows that it was stopped.
std::string stopped_turns_section(const std::vector<core::Turn>& lines, std::uint64_t turn_id,
                                  std::string_view message, std::int64_t now) {
  std::vector<const core::Turn*> stopped;
  const std::string this_message = lower_collapsed(message);
  for (const core::Turn& owner : lines) {
    if (owner.role != "owner" || !owner.turn_id || *owner.turn_id == turn_id) continue;
    // 21600 seconds are six hours: with `now` at 100000, a line at 78400 still counts and one at
    // 78399 does not.
    if (owner.ts < now - 21600) continue;
    // `all_stopped` starts true and would hold for a turn without replies, so `any` is needed
    // beside it. One real answer among the replies is enough to rule the turn out.
    bool any = false, all_stopped = true;
    for (const core::Turn& reply : lines) {
      if (reply.role != "dovrin" || reply.turn_id != owner.turn_id) continue;
      any = true;
      all_stopped = all_stopped && stopped_reply(reply.text);
    }
    if (!any || !all_stopped) continue;
    // He has sent the same request again, so this turn already deals with it and listing it would
    // ask for it twice.
    if (lower_collapsed(owner.text) == this_message) continue;
    stopped.push_back(&owner);
  }
  if (stopped.empty()) return {};
  // Keeps the last three, which are the newest because the lines run from old to new.
  if (stopped.size() > 3) stopped.erase(stopped.begin(), stopped.end() - 3);
  std::string section(kStoppedHeading);
  for (const core::Turn* t : stopped) {
    const std::string stamp = calendar::local_datetime_text(t->ts);
    // Drops the first 11 characters, the date part, and leaves the time. A stamp no longer than
    // that is printed whole, as substr throws when it starts past the end.
    section += fmt::format("- him at {}, stopped before you answered: {}\n", stamp.size() > 11 ? stamp.substr(11) : stamp,
                           context::collapse_clip(t->text, 1200));
  }
  return section;
}

namespace {

// The apps he installed that she can open, and the ones made on this computer.
void standing_apps(const fs::path& data, context::StandingInputs& standing) {
  for (const apps::Installed& app : apps::read_installed_apps(data)) {
    std::optional<std::string> native;
    if (app.native) native = apps::platform_name(app.native->platform);
    standing.installed_apps.push_back({app.id, app.name, app.kind, app.summary, app.entry.has_value(), std::move(native)});
  }
  std::vector<context::LocalApp> local;
  // The last field tells whether an app made here is also installed under the same id.
  for (const core::Entry& entry : core::read_local_apps(data).folders)
    local.push_back({entry.id, entry.path, core::find_installed_app(data, entry.id).has_value()});
  standing.local_app_lines = context::local_app_lines(local);
}

}  // namespace

Lookups context_lookups(const ContextInput& in) {
  Lookups out;
  // The project look runs beside the other lookups; the brain waits for both.
  std::optional<ProjectLookup> project;
  auto look = [&] {
    // Caught inside the function because an exception leaving a thread's body ends the whole
    // program.
    try {
      project = named_project_lookup(in.hq_root, core::home_dir(), in.data_folder, in.message);
    } catch (const std::exception& e) {
      core::debug_linef("project lookup: {}", e.what());  // the turn goes on without the section
    }
  };
  std::optional<std::thread> looking;
  if (!in.report_turn) {
    // If no thread can be started, the look runs here at once: slower, but with the same result.
    if (auto started = core::start_thread("project-lookup", look)) looking = std::move(*started);
    else look();
  }
  // Must come before the query and the ledger sections, which use its previous message and
  // passages.
  out.back = look_back(in.data_folder, in.turn_id);
  // Comes before the ledger is searched, so what it takes in can be found on this same turn.
  context::ingest_before_turn(in.data_folder, in.hq_root);
  const std::string query = ledger_query(in.message, out.back.previous_message);
  context::LedgerSections sections =
      context::ledger_sections_for(query, in.hq_root, in.data_folder, out.back.previous_ledger);
  out.ledger_section = std::move(sections.ledger_section);
  out.owner_facts = std::move(sections.owner_facts);
  out.ledger = std::move(sections.refs);
  out.ledger_state = std::move(sections.state);
  out.ledger_note = std::move(sections.note);
  // `project` is written by the other thread and lives on this stack, so it may be read, and this
  // function left, only after the join.
  if (looking) looking->join();
  if (project) out.project_section = project_lookup_section(*project);
  return out;
}

// Builds the message sections, the conversation and the callbacks, then has them made into the
// instructions file and the block. The card note is not filled by context_lookups; it is used here
// as the caller left it.
Result<ContextPieces> assemble_turn_context(const ContextInput& in, const Lookups& lookups) {
  // The note of an installed card his message is for stands first.
  std::string message_sections = lookups.card_note + lookups.ledger_section;
  if (!lookups.owner_facts.empty()) message_sections += "\n" + lookups.owner_facts;
  message_sections += lookups.project_section;
  // One read of the transcript serves the reports (quiet ones too) and the
  // conversation (the lines the windows show).
  const std::vector<core::Turn> every =
      lists::read_every_transcript_line(in.data_folder / "transcript.jsonl").value_or(std::vector<core::Turn>{});
  const auto reports = context::recent_reports_context(every, in.now);
  // The reports above were taken from every line; from here on only the shown ones count. An
  // unreadable transcript gives no lines, and the turn still goes ahead.
  std::vector<core::Turn> records = lists::shown_lines(every);
  route_her_links(records);
  std::string conversation =
      context::conversation_context(records, in.turn_id, reports, core::local_utc_offset(in.now));
  // Added before the app guide check further down, so a stopped request about making an app counts
  // there too.
  conversation += stopped_turns_section(lookups.back.lines, in.turn_id, in.message, in.now);
  // Without the browser tool server the tools are not offered at all, so
  // nothing is said about them; the drawer's section tells what he has open.
  std::string browser_section;
  if (in.report_turn)
    browser_section =
        "\nTamlix browser tools: left off on purpose on this report turn (nobody is at the screen). That is not a "
        "disconnection: don't act in his tabs; name the page or file by its full path for him to open.\n";
  else
    browser_section = drawer_turn_section(in.message, lookups.back.previous_message) +
                      flagged_email_section(in.data_folder, in.message, in.now);
  // What is running, as the work board shows it: one board read this turn
  // serves the STATUS.json line and the queue facts.
  context::TurnSources sources;
  // Shared by pointer because the callbacks are copied: each copy must see the same board, or the
  // work would be computed again.
  auto board = std::make_shared<std::optional<reports::LiveWork>>();
  const auto board_at = [board](const fs::path& hq, std::int64_t now) -> const reports::LiveWork& {
    // The first call fills the board with its own folder and time; later calls get that result
    // whatever they pass.
    if (!*board) *board = runs::compute_work_at(hq, now);
    return **board;
  };
  sources.work_at = [board_at](const fs::path& hq, std::int64_t now) { return context_work_view(board_at(hq, now), now); };
  // This callback is given no time, so it carries the turn's own.
  sources.work_board = [board_at, now = in.now](const fs::path& hq) { return context_board_rows(board_at(hq, now)); };
  // A live run is told from its agent's own session log, read this turn.
  sources.run_progress = [&in](const context::ProgressAsk& ask) {
    // The quiet limit is passed on for a drainer only; for other runs it stays empty, which is
    // different from a limit of zero.
    const runs::LiveRunAsk live{ask.pid, ask.drainer ? std::optional<std::int64_t>(ask.quiet_limit) : std::nullopt,
                                ask.needs_key_phrase, ask.key_phrase};
    return runs::live_run_progress(runs::agent_home_dirs(core::home_dir(), in.data_folder), in.hq_root, live, in.now);
  };
  // The timers running and those that went off lately, as she names them.
  sources.live.timers = [now = in.now](const fs::path& data) { return timers_view(data, now); };
  // What the update service knows this turn, for questions about versions.
  sources.live.updates = [] {
    // One snapshot fills all the fields, so version, phase and error belong to the same moment.
    const account::UpdateState st = account::update_state_now(account::update_host());
    context::UpdateView view;
    view.channel = st.channel;
    view.version = st.current;
    view.last_look = st.checked_at;
    if (st.available) view.newer = st.available->version;
    view.error = st.error;
    view.state_word = st.phase;
    view.ready = st.phase == "ready";
    view.cannot_install = st.why_not;
    return view;
  };
  // His calendar, when the calendar app is installed; the section decides
  // whether the whole week or a pointer to it goes in.
  sources.live.calendar = [](const fs::path& data, std::int64_t now) -> std::optional<context::CalendarView> {
    auto cal = app_runtime::calendar_context(data, now);
    if (!cal) return std::nullopt;
    context::CalendarView view{.text = std::move(cal->text), .dated_items = std::move(cal->items), .events = std::nullopt};
    // Missing events stay missing, while an empty list becomes an empty list, so the two cases
    // remain distinct.
    if (cal->events) {
      view.events.emplace();
      for (const calendar::CalendarEvent& e : *cal->events)
        view.events->push_back({.title = e.title, .start = e.start, .end = e.end, .all_day = e.all_day});
    }
    return view;
  };
  sources.live.event_time_range = calendar::event_time_range;
  sources.live.curiosity = [](const fs::path& data) -> std::optional<context::CuriosityView> {
    return curiosity::curiosity_view(data);
  };
  // The design programs his message names, and how far each connector is from working.
  if (const auto status = core::design_mcp_status_fn()) {
    // A brain name in the settings that cannot be parsed counts as viviro. Without a design status
    // function this whole block is skipped, and neither the brain kind nor the design callback is
    // set.
    sources.live.brain_kind = static_cast<int>(core::parse_brain_kind(core::load_settings(in.data_folder, core::home_dir()).brain)
                                                   .value_or(core::Brain::viviro));
    sources.live.design = [status, &in](std::string_view message) {
      std::vector<context::DesignEntry> entries;
      for (const core::Need& need : status(in.data_folder, core::home_dir(), message)) {
        context::DesignEntry e;
        e.tool = need.app;
        // Any state not named in this chain ends up as not_installed, so a new DesignSideState
        // needs its own branch here.
        e.state = need.side.state == core::DesignSideState::ready     ? context::ConnectorState::ready
                  : need.side.state == core::DesignSideState::missing ? context::ConnectorState::not_set_up
                  : need.side.state == core::DesignSideState::no_project ? context::ConnectorState::no_project
                                                                          : context::ConnectorState::not_installed;
        // `wired` has three cases: empty means there is no client to register with, true means
        // registered, false means not registered. The empty case must be tested before the value
        // is read.
        e.registration = !need.wired ? context::Registration::no_mcp_client
                         : *need.wired ? context::Registration::registered
                                       : context::Registration::not_registered;
        if (need.side.project) e.project = fs::path(*need.side.project);
        e.blocked = need.blocked;
        entries.push_back(std::move(e));
      }
      return entries;
    };
  }
  // A turn about making an app gets the app-building guide in its instructions.
  sources.standing = [&in, &conversation](context::StandingInputs& standing) {
    standing_apps(in.data_folder, standing);
    standing.shop_howto = store::shop_prompt_section();
    standing.submit_howto = submission::submit_prompt_section(in.data_folder);
    if (packages::turn_needs_app_guide(in.message, conversation))
      standing.app_building_guide = packages::publisher_guide_text(in.data_folder);
  };
  // His message and the exchange before it decide which live sections this turn needs.
  std::optional<context::MessageCheck> check;
  // A report turn leaves the check empty, as there is no message of his to weigh.
  if (!in.report_turn) check = context::MessageCheck{in.message, recent_exchange(lookups.back.lines, in.turn_id)};
  auto built = context::build_turn_context(in.data_folder, in.hq_root, in.now, message_sections, in.fallback_note,
                                           conversation, browser_section, "", check, sources);
  if (!built) return fail(built.error().text);
  // The lookups are const, so the ledger parts are copied; the block is moved because `built` is
  // not used afterwards.
  return ContextPieces{.instructions_file = built->instructions_file, .block = std::move(built->block),
                       .ledger = lookups.ledger, .ledger_state = lookups.ledger_state,
                       .ledger_note = lookups.ledger_note};
}

}  // namespace tamlix::turn

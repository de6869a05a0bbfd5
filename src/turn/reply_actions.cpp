#include "turn/reply_actions.hpp"

#include "account/support_ticket.hpp"
#include "app_runtime/make_app.hpp"
#include "apps/app_list.hpp"
#include "apps/installed.hpp"
#include "core/data_dir.hpp"
#include "day_story/journal.hpp"
#include "turn/timer_replies.hpp"
#include "core/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app_runtime/app_views.hpp"
#include "app_runtime/commands.hpp"
#include "browser/addresses.hpp"
#include "browser/drawer_setup.hpp"
#include "browser/page_reading.hpp"
#include "page_tools/page_opens.hpp"
#include "core/web_url.hpp"
#include "context/local_time.hpp"
#include "context/turn_outcome.hpp"
#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/handoff.hpp"
#include "core/records_links.hpp"
#include "core/text.hpp"
#include "lists/action_block.hpp"
#include "lists/queue.hpp"
#include "lists/queue_change.hpp"
#include "lists/queue_kick.hpp"
#include "lists/queue_rows.hpp"
#include "lists/run_rows.hpp"
#include "platform/opener.hpp"
#include "packages/local_apps.hpp"
#include "packages/turn_built_apps.hpp"
#include "reflexes/finished_pages.hpp"
#include "reflexes/page_answer.hpp"
#include "submission/agent_send.hpp"
#include "submission/sheet_queue.hpp"
#include "turn/drawer_section.hpp"
#include "turn/turn_events.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxQueued = 3;
constexpr std::size_t kRetryMinChars = 12;
constexpr std::int64_t kRetryWithinSecs = 172800;

// Adds a note to the stored reply and streams the same words.
void note(TurnGuard& guard, std::string& text, const std::string& added) {
  text += added;
  emit_turn_delta(guard, added);
}

// The desktop's opener runs whatever a file names, so only web pages and
// local HTML pages are handed to it.
std::optional<std::string> page_refusal(std::string_view address) {
  std::string lowered = core::lower_text(core::trim_text(address));
  if (lowered.starts_with("http://") || lowered.starts_with("https://")) return std::nullopt;
  if (lowered.starts_with("file://")) {
    if (lowered.ends_with(".html") || lowered.ends_with(".htm")) return std::nullopt;
    return std::string("only web pages can be opened there");
  }
  return std::string("that isn't a web address");
}

// A request already in the list that failed or waits for him, written in
// the last two days, which this request begins to say again.
std::optional<core::QueueItem> stuck_twin(const fs::path& hq, std::string_view request, std::int64_t now) {
  std::string form = context::request_compare_form(request);
  auto rows = lists::read_queue(hq, 0, false);
  if (!rows) return std::nullopt;
  for (const core::QueueItem& row : *rows) {
    if (row.status != "needs-owner" && row.status != "failed") continue;
    auto added = row.added ? core::parse_utc_stamp(*row.added) : std::nullopt;
    if (!added || now - *added >= kRetryWithinSecs) continue;
    if (context::request_compare_form(lists::sanitise_text(row.text)).starts_with(form)) return row;
  }
  return std::nullopt;
}

void unavailable(TurnGuard& guard, std::string& text, std::string_view debug_name, std::string_view words) {
  core::debug_linef("{}: {}", debug_name, words);
  note(guard, text, fmt::format("\n\n({})", words));
}

// The day she was asked to keep in the diary app: its note and card go under her reply.
void journal_action(TurnGuard& guard, std::string& text, const core::json::Json& member) {
  const auto data = core::app_config_dir();
  if (!data) {
    unavailable(guard, text, "journal", fmt::format("nothing went into the journal: {}", data.error()));
    return;
  }
  auto answer = day_story::journal_call(*data, member, day_story::pictures_folder_source(core::home_dir()));
  if (!answer) {
    unavailable(guard, text, "journal", answer.error());
    return;
  }
  std::string added;
  if (!answer->note.empty()) added += "\n\n" + answer->note;
  if (answer->card) added += "\n\n" + *answer->card;
  if (!added.empty()) note(guard, text, added);
}

// Each app she asked to send is checked, put to the owner on a card (or sent
// under his standing yes for its updates) and sent; a stop that only its
// Submit sheet can finish opens that sheet. A reply that claims a send the
// lines say did not happen gets a note that says so.
void submit_app_action(TurnGuard& guard, std::string& text, const ReplyActionsTurn& turn, const core::json::Json& member) {
  const auto found = core::app_config_dir();
  if (!found) {
    unavailable(guard, text, "submit", fmt::format("nothing was sent: {}", found.error()));
    return;
  }
  const fs::path data = *found;
  const submission::SheetQueue queue = submission::queue_submit_sheet(data, member, [&](const submission::SubmitItem& item) {
    return submission::ask_and_send_submission(submission::AgentSendCall{
        data, turn.home, item, guard.turn_id(), apps::check_installed_submit_origin, turn.ask_send});
  });
  for (const std::string& said : queue.texts) {
    core::debug_linef("submit: {}", said);
    note(guard, text, fmt::format("\n\n({})", said));
  }
  if (auto claim = submission::detect_false_submit_claim(text, queue.attempt_texts))
    note(guard, text, "\n\n" + *claim);
  core::emit_or_log("dovrin://apps-changed", core::json::Json::object());
  core::emit_or_log("dovrin://submissions-changed", core::json::Json::object());
  submission::emit_submit_open_sheet(queue.presets, true);
}

// A ticket or bug report she files is put to the owner on a card and sent
// only on his Allow; she never says it went, the sentence under her reply does.
template <class File>
void filed_on_his_allow(TurnGuard& guard, std::string& text, std::string_view name, std::string_view nothing_sent,
                        File file) {
  const auto found = core::app_config_dir();
  if (!found) {
    unavailable(guard, text, name, fmt::format("{}: {}", nothing_sent, found.error()));
    return;
  }
  unavailable(guard, text, name, file(*found));
}

void support_ticket_action(TurnGuard& guard, std::string& text, const ReplyActionsTurn& turn,
                           const core::json::Json& member) {
  filed_on_his_allow(guard, text, "support_ticket", "no support ticket was sent", [&](const fs::path& data) {
    return account::support_ticket(account::SupportTicketCall{data, turn.home, member, turn.said, guard.turn_id(), turn.ask_ticket});
  });
}

void report_bug_action(TurnGuard& guard, std::string& text, const ReplyActionsTurn& turn, const std::string& summary) {
  filed_on_his_allow(guard, text, "report_bug", "no bug report was filed", [&](const fs::path& data) {
    return account::file_bug_from_turn(
        account::FileBugCall{data, turn.home, summary, turn.said, guard.turn_id(), turn.ask_ticket});
  });
}

// The app she built, made from its folder and run from Apps → Local, or
// left as a package the card installs.
void make_app_action(TurnGuard& guard, std::string& text, const ReplyActionsTurn& turn, const core::json::Json& member,
                     core::RunMeta& meta) {
  const auto data = core::app_config_dir();
  if (!data) {
    unavailable(guard, text, "make_app", fmt::format("the app wasn't made: {}", data.error()));
    return;
  }
  const app_runtime::MadeApp made = app_runtime::make_and_add_local_app(*data, turn.home, member);
  core::debug_linef("make_app: {}", made.message);
  std::optional<core::TurnLink> link;
  if (made.local_app) {
    apps::emit_apps_changed(*data);
    link = core::TurnLink{"app", made.name, *made.local_app, "open", "make_app"};
  } else if (made.package) {
    link = core::TurnLink{"vapp", made.name, core::path_text(*made.package), "install", "make_app"};
  }
  if (link) {
    if (!meta.links) meta.links.emplace();
    const bool there = std::any_of(meta.links->begin(), meta.links->end(), [&](const core::TurnLink& l) {
      return l.kind == link->kind && l.target == link->target;
    });
    if (!there) meta.links->push_back(std::move(*link));
  }
  note(guard, text, fmt::format("\n\n({})", made.message));
}

}  // namespace

std::optional<std::string> first_new_page_open(const std::vector<std::string>& pages,
                                               const std::vector<std::string>& open_tabs) {
  auto normal = [](const std::string& address) -> std::optional<std::string> {
    auto url = browser::address_to_url(address);
    if (!url) return std::nullopt;
    return url->text();
  };
  std::vector<std::string> open;
  for (const std::string& tab : open_tabs)
    if (auto n = normal(tab)) open.push_back(*n);
  for (const std::string& recorded : pages) {
    std::string address = recorded;
    if (recorded.starts_with("/"))
      if (auto file = core::file_url_of(fs::path(recorded))) address = *file;
    const auto n = normal(address);
    if (n && std::ranges::find(open, *n) != open.end()) continue;
    return address;
  }
  return std::nullopt;
}

Result<void> open_page_with_desktop(const std::string& address) { return platform::open_with_default_app(address); }

Result<void> open_page_in_drawer(const std::string& address) {
  auto opened = core::open_in_drawer(address, false);
  if (opened) return {};
  // Without a main window (a run with no screen) the desktop's browser shows a
  // web page; a local page opens only in a drawer tab, where it reaches
  // neither other files nor the program.
  if (opened.error() == "the main window is not open" && !core::lower_text(core::trim_text(address)).starts_with("file:"))
    return open_page_with_desktop(address);
  return fail(opened.error());
}

namespace {

void add_page_link(core::RunMeta& meta, const std::string& address) {
  auto link = core::page_link(address);
  if (!link) return;
  if (!meta.links) meta.links.emplace();
  const bool there = std::any_of(meta.links->begin(), meta.links->end(),
                                 [&](const core::TurnLink& l) { return l.kind == link->kind && l.target == link->target; });
  if (!there) meta.links->push_back(std::move(*link));
}

void add_app_link(core::RunMeta& meta, const std::string& name, const std::string& id) {
  if (!meta.links) meta.links.emplace();
  const bool there = std::any_of(meta.links->begin(), meta.links->end(),
                                 [&](const core::TurnLink& l) { return l.kind == "app" && l.target == id; });
  if (there) return;
  core::TurnLink link = core::link_record("app", name, id);
  link.verb = "open";
  meta.links->push_back(std::move(link));
}

}  // namespace

Result<std::string> open_installed_app(const std::string& id) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  return app_runtime::open_app(data, id, app_runtime::raise_main_route);
}

std::string queue_action(const fs::path& hq, const core::json::Json& member) {
  std::vector<context::QueueAction> requests;
  auto take = [&](const core::json::Json& entry) {
    if (requests.size() >= kMaxQueued) return;
    if (auto action = context::queue_action_fields(entry)) requests.push_back(std::move(*action));
  };
  if (member.is_array())
    for (const auto& entry : member) take(entry);
  else
    take(member);
  if (requests.empty()) return "nothing was queued: the queue line named no request";

  std::vector<std::string> results;
  bool queued_any = false;
  std::int64_t now = core::unix_now_secs();
  for (const context::QueueAction& request : requests) {
    const std::string& words = request.text;
    if (core::char_count(words) >= kRetryMinChars) {
      if (auto twin = stuck_twin(hq, words, now)) {
        auto again = lists::set_row_status(hq, twin->text, twin->added, "queued");
        // Setting a row back to queued tells the drainer itself.
        if (again) {
          results.push_back(fmt::format("\"{}\" had failed, so it is queued again: {}", words, *again));
        } else {
          results.push_back(fmt::format("could not queue \"{}\" again: {}", words, again.error()));
        }
        continue;
      }
    }
    if (lists::row_held_open(hq, words)) {
      results.push_back(fmt::format("\"{}\" was already in the queue", words));
      continue;
    }
    lists::QueueRowFields fields{std::nullopt, std::nullopt, std::nullopt, request.project};
    if (auto added = lists::append_queue_row(hq, words, "request", fields); !added) {
      results.push_back(fmt::format("could not queue \"{}\": {}", words, added.error()));
      continue;
    }
    queued_any = true;
    results.push_back(fmt::format("queued \"{}\"", words));
  }
  if (queued_any) {
    if (auto pid = lists::kick_queue_drain(hq)) {
      core::debug_linef("queue kick: started {} as pid {} (detached)", lists::DRAINER_SCRIPT, *pid);
      results.push_back("the queue's drainer is starting it");
    } else {
      results.push_back(fmt::format("the drainer was not started ({}); its timer picks the row up", pid.error()));
    }
  }
  std::string joined;
  for (const std::string& r : results) joined += (joined.empty() ? "" : "; ") + r;
  return joined;
}

// The page her turn wrote under HQ's docs, checked; when his message asked
// for a page and it is not fit to open, the note that says why.
std::optional<std::string> page_turn_page(const ReplyActionsTurn& turn, std::string_view reply, std::int64_t started_at,
                                          std::optional<std::string>& held_note) {
  const bool asked = reflexes::page_answer(turn.said).page;
  std::string stream;
  if (turn.run_folder) stream = core::read_text_or_error(*turn.run_folder / "stream.jsonl").value_or("");
  const reflexes::TurnPage found = reflexes::find_turn_page(stream, reply, turn.hq_root, turn.home, started_at);
  switch (found.kind) {
    case reflexes::TurnPage::Kind::NoPage:
      if (asked) core::debug_line("page answer: a page turn wrote no page");
      return std::nullopt;
    case reflexes::TurnPage::Kind::NotReady:
      core::debug_linef("page answer: {} not opened: {}", core::path_text(found.page), found.why);
      if (asked && !held_note) held_note = fmt::format("\n\n(the visual didn't open: {}.)", found.why);
      return std::nullopt;
    case reflexes::TurnPage::Kind::Ready:
      core::debug_linef("page answer: {} is finished and checked; opening it", core::path_text(found.page));
      return core::file_url_of(found.page);
  }
  return std::nullopt;
}

// The page a report names, put before the owner without moving the window:
// nobody may be at the screen on a report turn.
void show_report_page(const ReplyActionsTurn& turn, core::RunMeta& meta) {
  const auto text = core::read_text_or_error(*turn.report_file);
  if (!text) return;
  const auto page = turn::report_page_to_open(reflexes::report_page_path(*text, turn.hq_root, turn.home));
  if (!page) return;
  browser::queue_page_quietly(*page);
  core::debug_linef("browser: she opened {}", *page);
  add_page_link(meta, *page);
}

// An app folder her turn built but did not ask to have made: she often
// forgets the make_app line, and the owner would find nothing in Apps.
// Searched in the run's stream and her reply (and a report turn's report),
// counting changes from just before the run (a report's own day for a
// report turn).
std::optional<core::json::Json> app_her_turn_built(const ReplyActionsTurn& turn, const std::string& reply,
                                                   std::int64_t started_at) {
  std::string text;
  std::int64_t since = started_at - 5;
  if (turn.report_turn) {
    std::int64_t report_time = 0;
    if (turn.report_file) {
      text = core::read_text_or_error(*turn.report_file).value_or("") + "\n";
      report_time = reflexes::file_mtime(*turn.report_file);
    }
    since = (report_time > 0 ? report_time : started_at) - 86400;
  }
  if (turn.run_folder) text += core::read_text_or_error(*turn.run_folder / "stream.jsonl").value_or("");
  text += "\n" + reply;
  const std::vector<fs::path> built = packages::find_turn_built_apps(turn.hq_root, turn.home, since, text);
  if (built.empty()) return std::nullopt;
  core::debug_linef("make_app: her turn built {} and named no make_app; Tamlix makes it", core::path_text(built.front()));
  return core::json::Json(core::path_text(built.front()));
}

CarriedOut carry_out_reply_actions(TurnGuard& guard, const ReplyActionsTurn& turn, std::string reply, core::RunMeta& meta,
                                   PageOpener open_page) {
  CarriedOut out;
  bool ok = turn.outcome == Outcome::ok;
  if (turn.report_turn) {
    // A report turn carries out none of the block; its block is only cut
    // from the text, and a queue line in it is remembered for the checks.
    lists::ActionBlockRead read = ok ? lists::action_block(reply) : lists::ActionBlockRead{};
    out.report_asked_queue = read.block && read.block->queue.has_value();
    out.block_has_queue = out.report_asked_queue;
    std::optional<core::json::Json> built;
    if (ok) built = app_her_turn_built(turn, reply, meta.started_at);
    out.block_makes_or_submits_app = built.has_value();
    out.filed.text = read.found ? std::move(read.visible) : std::move(reply);
    if (ok && turn.report_file) show_report_page(turn, meta);
    if (built) make_app_action(guard, out.filed.text, turn, *built, meta);
    return out;
  }
  std::optional<lists::ActionBlock> block;
  if (ok) block = lists::action_block(reply).block;
  std::optional<core::json::Json> make_member;
  if (block && block->make_app) make_member = *block->make_app;
  else if (ok) make_member = app_her_turn_built(turn, reply, meta.started_at);
  // A folder found counts as her asking: the reply's promise is kept.
  out.block_makes_or_submits_app = make_member.has_value();
  out.filed = apply_dovrin_actions(turn.hq_root, turn.outcome, std::move(reply), turn.ask_id);
  std::vector<std::string> opens;
  if (turn.run_folder) opens = page_tools::read_page_opens(*turn.run_folder);
  if (!opens.empty()) {
    std::string joined;
    for (const std::string& page : opens) joined += (joined.empty() ? "" : ", ") + page;
    core::debug_linef("page opens caught (not Safari): {}", joined);
  }
  std::optional<std::string> page;
  if (block && block->browse) page = std::string(core::trim_text(*block->browse));
  else if (ok) page = first_new_page_open(opens, browser::open_tab_urls());
  std::string& text = out.filed.text;
  // Notes on a page that did not open come after everything the block did.
  std::optional<std::string> held_note;
  if (ok && page) {
    if (auto why = reflexes::opened_page_problem(*page, turn.hq_root, turn.home, meta.started_at)) {
      core::debug_linef("page answer: her browse of {} stopped: {}", *page, *why);
      held_note = fmt::format("\n\n(that visual didn't open: {}.)", *why);
      page.reset();
    }
  }
  if (ok && !page) page = page_turn_page(turn, out.filed.text, meta.started_at, held_note);
  if (page) {
    const std::string& address = *page;
    auto refusal = page_refusal(address);
    Result<void> opened = refusal ? Result<void>(fail(*refusal)) : open_page(address);
    if (opened) {
      core::debug_linef("browser: she opened {}", address);
      add_page_link(meta, address);
    } else {
      core::debug_linef("browser: her browse was refused: {}", opened.error());
      text += fmt::format("\n\n(that page didn't open in the browser: {}.)", opened.error());
    }
  }
  if (!block) {
    if (make_member) make_app_action(guard, text, turn, *make_member, meta);
    if (held_note) note(guard, text, *held_note);
    return out;
  }
  out.block_has_queue = block->queue.has_value();
  out.block_makes_or_submits_app = make_member.has_value() || block->submit_app.has_value();

  if (block->remind || block->timer || block->cancel_timer) {
    if (const auto data = core::app_config_dir(); !data)
      unavailable(guard, text, "timer", fmt::format("no timer was changed: {}", data.error()));
    else if (auto said = apply_timer_actions(*data, block->timer, block->remind, block->cancel_timer))
      note(guard, text, "\n\n" + *said);
  }
  if (block->open_app) {
    std::string id = core::lower_text(core::trim_text(*block->open_app));
    auto opened = open_installed_app(id);
    if (!opened) {
      core::debug_linef("apps: her open_app {} was refused: {}", id, opened.error());
      text += fmt::format("\n\n(that app didn't open: {}.)", opened.error());
    } else {
      core::debug_linef("apps: she opened {}", id);
      add_app_link(meta, *opened, id);
    }
  }
  if (block->calendar) {
    const auto data = core::app_config_dir();
    const std::string said = data ? calendar_action(*data, *block->calendar, guard.turn_id(), turn.ask_calendar, core::unix_now_secs())
                                  : fmt::format("the calendar didn't change: {}", data.error());
    unavailable(guard, text, "calendar", said);
  }
  if (block->journal) journal_action(guard, text, *block->journal);
  if (make_member) make_app_action(guard, text, turn, *make_member, meta);
  if (block->report_bug) report_bug_action(guard, text, turn, *block->report_bug);
  if (block->support_ticket) support_ticket_action(guard, text, turn, *block->support_ticket);
  if (block->queue) {
    std::string said = queue_action(turn.hq_root, *block->queue);
    core::debug_linef("queue from her: {}", said);
    // A script's own sentence may end in a period already.
    std::string_view bare = said;
    while (bare.ends_with('.')) bare.remove_suffix(1);
    note(guard, text, fmt::format("\n\n({}.)", bare));
  }
  if (block->submit_app) submit_app_action(guard, text, turn, *block->submit_app);
  if (held_note) note(guard, text, *held_note);
  return out;
}

}  // namespace tamlix::turn

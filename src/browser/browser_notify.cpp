/*
 * Polls the page script of open web tabs for queued notification requests, keeps the owner's
 * choice per origin and shows what allowed sites send. site_notify_loop drains a tab, and
 * handle_drained checks that the answer belongs to that tab's origin before passing entries to the
 * ask, show and close handlers. The commands at the end carry the owner's decision or click back
 * to the page. They share one State behind one non-recursive mutex, so helpers that lock it, such
 * as site_choice and emit_notices, must be called after the caller's own locked block has ended.
 */
#include "browser/browser_notify.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "browser/browser_state.hpp"
#include "browser/navigation.hpp"
#include "browser/page_reading.hpp"
#include "browser/tab_views.hpp"
#include "browser_tools/page_read.hpp"
#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/handoff.hpp"
#include "core/json_writer.hpp"
#include "core/state_words.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/web_url.hpp"
#include "guards/permissions.hpp"
#include "popup_voice/pops.hpp"
#include "window/chime.hpp"

namespace tamlix::browser {

namespace fs = std::filesystem;
using core::json::Json;
using Clock = std::chrono::steady_clock;

namespace {

// A page without the script answers null, which site_notify_loop skips, instead of throwing.
constexpr std::string_view kDrain = "window.__tamlixNotify ? window.__tamlixNotify.drain() : JSON.stringify(null)";
// The notice limit covers all sites together; kShowsPerSite is counted per origin over the 20
// seconds handle_show looks back.
constexpr std::size_t kNoticeLimit = 4;
constexpr std::size_t kShowsPerSite = 4;

// The lock guards every field below it. `file` is empty until the choices are loaded, and `sites`
// holds only "granted" or "denied": "default" is the absence of an entry.
struct State {
  std::mutex lock;
  std::deque<core::SiteNotice> notices;  // newest first
  std::vector<std::pair<std::string, Clock::time_point>> recent;
  std::optional<fs::path> file;
  std::optional<SiteAsk> question;
  std::map<std::string, std::string> sites;
};

// Allocated once and never freed, so the polling thread can still use it while static objects are
// being destroyed at exit.
State& state() {
  static auto* s = new State();
  return *s;
}

// Questions and notices draw from the same counter. It starts at 1 because handle_ask uses 0 for a
// question that did not get the slot.
std::atomic<std::uint64_t> next_id{1};

std::string sites_file_text(const std::map<std::string, std::string>& sites) {
  Json map = Json::object();
  for (const auto& [origin, choice] : sites) map[origin] = choice;
  Json doc = Json::object();
  doc["sites"] = std::move(map);
  return core::json::dump_pretty(doc);
}

// Copies under the lock so that callers can build and emit JSON without holding it.
std::vector<core::SiteNotice> notices_copy() {
  auto& s = state();
  std::lock_guard lock(s.lock);
  return {s.notices.begin(), s.notices.end()};
}

void emit_both(const std::string& name, const Json& payload) {
  (void)core::emit(name, payload, core::EventTarget::every_window);
}

// Sends the whole list each time, not the change, so a window that missed an event is right again
// after the next one.
void emit_notices() {
  Json list = Json::array();
  for (const core::SiteNotice& n : notices_copy()) list.push_back(core::json::to_value(n));
  emit_both("dovrin://site-notices", list);
}

void run_in_tab(std::uint32_t tab, const std::string& script) {
  if (core::tab_view_exists(tab)) eval_quietly(tab, script);
}

// The choice goes through Json::dump to become a quoted script literal: granted gives
// settle("granted").
void settle_tab(std::uint32_t tab, std::string_view choice) {
  run_in_tab(tab, fmt::format("window.__tamlixNotify && window.__tamlixNotify.settle({})", Json(std::string(choice)).dump()));
}

void dismiss_ask(std::uint32_t tab) {
  run_in_tab(tab, "window.__tamlixNotify && window.__tamlixNotify.dismiss && window.__tamlixNotify.dismiss()");
}

// This runs when the outbox is read, not when the page asked, so the window has to cover the
// polling delay as well.
bool asked_right_after_click(std::uint32_t tab) { return clicked_within(tab, 6500); }

// A stored choice is answered at once. With none, the request needs a recent click and a free
// question slot; otherwise the page's request is dismissed and no card appears.
void handle_ask(std::uint32_t tab, const std::string& origin) {
  const std::string choice = site_choice(origin);
  if (choice != "default") {
    settle_tab(tab, choice);
    return;
  }
  const std::string host = origin_label(origin);
  if (!asked_right_after_click(tab)) {
    core::debug_linef("site notify: {} asked with no click in tab {}; no card", host, tab);
    dismiss_ask(tab);
    return;
  }
  // Built before locking, because tab_title takes the browser state's own lock and the two should
  // not nest.
  SiteAsk ask{0, origin, host, tab, tab_title(tab).value_or("")};
  {
    auto& s = state();
    std::lock_guard lock(s.lock);
    if (s.question) {
      // One question at a time; this page hears "default" and may ask again.
      ask.id = 0;
    } else {
      ask.id = next_id.fetch_add(1);
      s.question = ask;
    }
  }
  if (ask.id == 0) {
    dismiss_ask(tab);
    return;
  }
  core::debug_linef("site notify: {} asks to show notifications (tab {})", host, tab);
  emit_both("dovrin://site-notify-ask", core::json::to_value(ask));
}

// Turns a page's entry into a notice, within the per-site rate, and announces it. The page's own
// number `n` is kept beside the new id, since later click and close calls name the notice to the
// page by `n`.
void handle_show(std::uint32_t tab, const std::string& origin, const OutboxItem& item) {
  const std::string title = clip_text(item.title, 140);
  const std::string body = clip_text(item.body, 400);
  // clip_text reduces blank text to nothing, so a notification of spaces alone is dropped too.
  if (title.empty() && body.empty()) return;
  auto& s = state();
  {
    std::lock_guard lock(s.lock);
    const auto now = Clock::now();
    // With shows at 0, 1, 2 and 3 seconds, a fifth at 10 is dropped, while one at 20 passes
    // because the first has just aged out. Dropped shows are not recorded, so they do not lengthen
    // the wait.
    std::erase_if(s.recent, [&](const auto& r) { return r.second <= now && now - r.second >= std::chrono::seconds(20); });
    const auto shown = std::count_if(s.recent.begin(), s.recent.end(), [&](const auto& r) { return r.first == origin; });
    if (static_cast<std::size_t>(shown) >= kShowsPerSite) {
      core::debug_linef("site notify: {} is showing too many; dropped one", origin);
      return;
    }
    s.recent.emplace_back(origin, now);
  }
  // Made between the two locked blocks, again to keep tab_title outside this lock. A clock before
  // 1970 is stored as 0.
  core::SiteNotice notice{next_id.fetch_add(1), tab,  item.n, origin, origin_label(origin), tab_title(tab).value_or(""),
                    title,                body, item.tag, std::max<std::int64_t>(core::unix_now_secs(), 0)};
  {
    std::lock_guard lock(s.lock);
    // A notice with the same tag from the same origin is replaced, and goes before the push so
    // that it does not use up a place. Untagged notices never replace each other.
    if (!notice.tag.empty())
      std::erase_if(s.notices, [&](const core::SiteNotice& n) { return n.origin == origin && n.tag == notice.tag; });
    // Newest goes in front, so trimming from the back drops the oldest: a fifth notice pushes out
    // the first.
    s.notices.push_front(notice);
    while (s.notices.size() > kNoticeLimit) s.notices.pop_back();
  }
  core::debug_linef("site notify: {} shows {}", notice.host, core::quoted_state_text(notice.title));
  emit_notices();
  // The notice shows in the popup, which chimes for it; without one the chime alone tells him.
  if (!popup_voice::pop_for_notice("site", !item.silent) && !item.silent) (void)window::play_chime_sound();
}

// `n` is the page's number, not a notice id, so the tab has to match as well. A notice that has
// already left the list causes no event.
void handle_close(std::uint32_t tab, std::uint64_t n) {
  bool removed = false;
  {
    auto& s = state();
    std::lock_guard lock(s.lock);
    removed = std::erase_if(s.notices, [&](const core::SiteNotice& x) { return x.tab == tab && x.n == n; }) > 0;
  }
  if (removed) emit_notices();
}

// A copy of the notice with this id, taken off the list.
std::optional<core::SiteNotice> take_notice(std::uint64_t id) {
  auto& s = state();
  std::lock_guard lock(s.lock);
  std::optional<core::SiteNotice> found;
  // The copy must be made before the erase destroys the entry. Ids come from one counter, so at
  // most one notice matches.
  for (const core::SiteNotice& n : s.notices)
    if (n.id == id) found = n;
  std::erase_if(s.notices, [&](const core::SiteNotice& n) { return n.id == id; });
  return found;
}

}  // namespace

std::string origin_label(std::string_view origin) {
  auto url = core::parse_web_url(origin);
  if (!url || url->host.empty()) return std::string(origin);
  return url->port ? fmt::format("{}:{}", url->host, *url->port) : url->host;
}

std::string clip_text(std::string_view text, std::size_t limit) {
  const std::string words = core::split_words(text);
  if (core::char_count(words) <= limit) return words;
  // One character is left for the ellipsis: at a limit of 140, text of 141 characters keeps 139
  // before it. The limit must be at least 1, because the subtraction is unsigned.
  std::string cut = core::first_chars(words, limit - 1);
  return std::string(core::trim_text(cut)) + "…";
}

// A file that cannot be read or is blank means no choices. Inside a readable one, values other
// than "granted" and "denied" are skipped, so those sites count as "default".
void load_site_notifications(const fs::path& data_folder) {
  const fs::path file = data_folder / "site-notifications.json";
  std::map<std::string, std::string> sites;
  auto text = core::read_file_or_empty(file);
  if (text && !core::trim_text(*text).empty()) {
    auto doc = core::json::parse_text(*text);
    if (doc && doc->is_object()) {
      if (auto it = doc->find("sites"); it != doc->end() && it->is_object())
        for (const auto& [origin, choice] : it->items())
          if (choice.is_string() && (choice == "granted" || choice == "denied")) sites[origin] = choice.get<std::string>();
    } else {
      // The choices it held must not go with the next save: keep the file beside it.
      const fs::path kept = data_folder / "site-notifications.unreadable.json";
      // The error_code overload keeps a failed copy from throwing and stopping start-up.
      std::error_code ec;
      fs::copy_file(file, kept, fs::copy_options::overwrite_existing, ec);
      core::debug_linef("site notify: {} does not read as JSON; kept it as {} and starting with no choices",
                        file.filename().string(), kept.filename().string());
    }
  }
  auto& s = state();
  std::lock_guard lock(s.lock);
  // The path is set even when nothing was loaded, so the first saved choice can create the file.
  s.file = file;
  s.sites = std::move(sites);
}

// With the path cleared, later saves change memory only until the choices are loaded again. The id
// counter runs on, so an old id cannot match a new question or notice.
void reset_site_notifications() {
  auto& s = state();
  std::lock_guard lock(s.lock);
  s.notices.clear();
  s.recent.clear();
  s.file.reset();
  s.question.reset();
  s.sites.clear();
}

// Matches the exact text of the key, so the caller passes an origin in the form core::web_origin
// writes.
std::string site_choice(std::string_view origin) {
  auto& s = state();
  std::lock_guard lock(s.lock);
  auto it = s.sites.find(std::string(origin));
  return it == s.sites.end() ? "default" : it->second;
}

std::map<std::string, std::string> site_choices() {
  auto& s = state();
  std::lock_guard lock(s.lock);
  return s.sites;
}

std::string site_choices_json() {
  Json map = Json::object();
  for (const auto& [origin, choice] : site_choices()) map[origin] = choice;
  return core::json::dump_compact(map);
}

// Any page address of a site will do as `given`, because it is reduced to its origin before it is
// stored.
Result<void> site_notify_save(std::string_view given, std::string_view choice) {
  auto origin = core::web_origin(given);
  if (!origin) return fail("not a web address");
  if (choice != "granted" && choice != "denied" && choice != "default") return fail("granted, denied or default");
  {
    auto& s = state();
    std::lock_guard lock(s.lock);
    // The change is made on a copy, and the lock is held through the write, so two saves cannot
    // each start from the old map and lose the other's choice.
    std::map<std::string, std::string> next = s.sites;
    if (choice == "default") next.erase(*origin);
    else next[*origin] = std::string(choice);
    if (s.file) {
      if (auto written = core::write_file_atomic(*s.file, sites_file_text(next)); !written) {
        core::debug_linef("site notify: could not save {}: {}", "site-notifications.json", written.error());
        return fail(written.error());
      }
    }
    s.sites = std::move(next);
  }
  core::debug_linef("site notify: {} -> {}", *origin, choice);
  // Every live tab of the origin is told, not just the one that asked. This comes after the locked
  // block because it runs page scripts.
  for (const auto& [tab, address] : live_tab_addresses())
    if (core::web_origin(address) == origin) settle_tab(tab, choice);
  return {};
}

void handle_drained(std::uint32_t tab, std::string_view tab_address, const Drained& answer) {
  const auto origin = core::web_origin(tab_address);
  if (!origin) return;
  // The tab may have moved to another site between listing its address and reading its outbox;
  // entries from another origin must not count for this one.
  if (core::web_origin(answer.o) != origin) return;
  const std::string choice = site_choice(*origin);
  // The page reports the choice it holds. If it says "default" while "granted" is stored, it is
  // corrected here.
  if (choice != answer.p) settle_tab(tab, choice);
  // `choice` was read once for the whole batch. Shows from a site that is not granted, and entries
  // of an unknown kind, are dropped.
  for (const OutboxItem& item : answer.q) {
    if (item.k == "ask") handle_ask(tab, *origin);
    else if (item.k == "show" && choice == "granted") handle_show(tab, *origin, item);
    else if (item.k == "close") handle_close(tab, item.n);
  }
}

// Tabs are read one after another, so a slow page delays the ones behind it. The thread ends when
// the sleep reports that the app is quitting.
void site_notify_loop() {
  while (core::sleep_unless_quitting(std::chrono::seconds(1))) {
    for (const auto& [tab, address] : live_tab_addresses()) {
      if (!core::web_origin(address)) continue;
      auto answer = browser_tools::page_json(tab, std::string(kDrain), std::chrono::milliseconds(800));
      if (!answer || answer->is_null()) continue;
      // An answer that does not fit the record is skipped, and the tab is read again in the next
      // round.
      auto drained = core::json::read_value<Drained>(*answer);
      if (drained) handle_drained(tab, address, *drained);
    }
  }
}

// Clearing the question also frees the single slot; left in place, it would turn away requests
// from other tabs. Its id is sent so that the windows can take the card down.
void site_notify_tab_closed(std::uint32_t tab) {
  bool removed = false;
  std::optional<std::uint64_t> withdrawn;
  {
    auto& s = state();
    std::lock_guard lock(s.lock);
    removed = std::erase_if(s.notices, [&](const core::SiteNotice& n) { return n.tab == tab; }) > 0;
    if (s.question && s.question->tab == tab) {
      withdrawn = s.question->id;
      s.question.reset();
    }
  }
  if (removed) emit_notices();
  if (withdrawn) emit_both("dovrin://site-notify-settled", Json(*withdrawn));
}

Result<void> site_notify_set(std::string_view window_label, std::string_view origin, std::string_view choice) {
  TAMLIX_TRY(guards::window_must_be_main(window_label));
  return site_notify_save(origin, choice);
}

std::vector<core::SiteNotice> site_notices() { return notices_copy(); }

std::optional<SiteAsk> site_notify_pending() {
  auto& s = state();
  std::lock_guard lock(s.lock);
  return s.question;
}

// The id must be that of the open question, so a click on an outdated card cannot answer a newer
// one.
Result<std::string> site_notify_decide(std::string_view window_label, std::uint64_t id, bool allow) {
  TAMLIX_TRY(guards::window_must_be_main(window_label));
  SiteAsk ask;
  {
    auto& s = state();
    std::lock_guard lock(s.lock);
    if (!s.question || s.question->id != id) return fail("that question is no longer open");
    ask = *s.question;
    // Taken out before saving, so a second answer to the same card fails. The block must end here
    // because site_notify_save takes the same lock.
    s.question.reset();
  }
  TAMLIX_TRY(site_notify_save(ask.origin, allow ? "granted" : "denied"));
  emit_both("dovrin://site-notify-settled", Json(ask.id));
  return allow ? fmt::format("{} can show notifications", ask.host) : fmt::format("{} won't show notifications", ask.host);
}

// An unknown id is not an error: the list is simply sent again, which brings an outdated window up
// to date.
Result<void> site_notice_dismiss(std::string_view window_label, std::uint64_t id) {
  TAMLIX_TRY(guards::window_must_be_main(window_label));
  if (auto notice = take_notice(id))
    run_in_tab(notice->tab, fmt::format("window.__tamlixNotify && window.__tamlixNotify.closed({})", notice->n));
  emit_notices();
  return {};
}

// The notice leaves the list before its tab is shown, so it is gone even if that tab turns out to
// be closed. The page hears the click last, once its tab and the drawer are up.
Result<void> site_notice_open(std::string_view window_label, std::uint64_t id) {
  TAMLIX_TRY(guards::window_must_be_main(window_label));
  auto notice = take_notice(id);
  if (!notice) return fail("that notification is gone");
  emit_notices();
  if (!show_tab(notice->tab)) return fail(fmt::format("the {} tab was closed", notice->host));
  TAMLIX_TRY(core::open_in_drawer("", false));
  run_in_tab(notice->tab, fmt::format("window.__tamlixNotify && window.__tamlixNotify.click({})", notice->n));
  core::debug_linef("site notify: opened {}'s tab {} for {}", notice->host, notice->tab,
                    core::quoted_state_text(notice->title));
  return {};
}

}  // namespace tamlix::browser

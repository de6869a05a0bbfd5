/*
 * Runs app pages as views inside the main window: it creates them, puts them away, wakes them,
 * ends them and asks their pages for answers. The window is reached through an installed port,
 * whose functions are called in steps handed to the main thread. app_view_show suspends the other
 * views and creates or resumes its own; suspend_views starts a timer that leads to end_view, which
 * gives the page time to save before its view closes. The marks table, under one mutex, tells
 * these paths which views are suspended or ending. A separate numbered list answers which apps are
 * open without asking the main thread.
 */
#include "app_runtime/app_views.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app_runtime/background_pages.hpp"
#include "app_runtime/folder_apps.hpp"
#include "app_runtime/life_script.hpp"
#include "app_runtime/limits_slot.hpp"
#include "app_runtime/runtime_script.hpp"
#include "app_runtime/scheme.hpp"
#include "apps/app_list.hpp"
#include "apps/screens.hpp"
#include "apps/trust_text.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/handoff.hpp"
#include "core/records_apps.hpp"
#include "core/threads.hpp"
#include "core/window_port.hpp"

namespace tamlix::app_runtime {
namespace {

constexpr auto ending_wait = std::chrono::seconds(5);
constexpr auto ending_poll = std::chrono::milliseconds(50);

// Guards the slot, not the port's functions: port() copies the pointer out and lets go, so no step
// on the main thread runs while this is held.
std::mutex port_mutex;
// Allocated once and never freed, so a detached thread can still read the slot while the program's
// static objects are being destroyed.
std::shared_ptr<const AppViewPort>& port_slot() {
  static auto* p = new std::shared_ptr<const AppViewPort>();
  return *p;
}

// The copy keeps the port alive for as long as the caller or its steps hold it, even if the slot
// is emptied meanwhile.
std::shared_ptr<const AppViewPort> port() {
  std::lock_guard lock(port_mutex);
  return port_slot();
}

std::mutex open_mutex;
// Bare app ids, sorted and without duplicates; write_open_apps keeps it so, and the binary search
// in app_is_open depends on it.
std::vector<std::string>& open_list() {
  static auto* l = new std::vector<std::string>();
  return *l;
}

struct Mark {
  std::uint64_t stamp = 0;  // orders suspensions; a timer acts only on its own
  bool suspended = false;
};
// The mutex covers the marks, the counter and the ending set together, so a suspension can be
// checked and claimed in one step. A view without a mark counts as not suspended.
struct Marks {
  std::mutex mutex;
  std::map<std::string, Mark, std::less<>> marks;
  std::uint64_t counter = 0;
  // Labels whose end_view is at work. They are skipped when views are suspended, and a new show of
  // the same app waits for them to leave.
  std::set<std::string, std::less<>> ending;
};
Marks& marks() {
  static auto* m = new Marks();
  return *m;
}

// on_main_now hands back a value, so the step gets a dummy true. The result is dropped: a caller
// can't tell from here whether the step ran in time.
void on_main_void(std::function<void()> step) {
  (void)on_main_now<bool>([step = std::move(step)] {
    step();
    return true;
  });
}

using Port = AppViewPortHandle;

// A main thread that does not answer counts as no other page in front.
bool page_in_front(const Port& p) {
  return on_main_now<bool>([p] { return p->other_page_in_front(); }).value_or(false);
}

LimitsSlot<ViewLifeLimits>& life_limits() {
  static LimitsSlot<ViewLifeLimits> slot;
  return slot;
}
// Read anew at each use, so new limits reach work that starts later; a timer or an end already
// under way keeps the copy it took.
ViewLifeLimits limits() { return life_limits().get(); }

// A suspension writes a new stamp only when the view was not suspended already.
std::pair<bool, std::uint64_t> mark_view(const std::string& label, bool suspended) {
  std::lock_guard lock(marks().mutex);
  auto& m = marks().marks;
  if (auto it = m.find(label); suspended && it != m.end() && it->second.suspended) return {false, it->second.stamp};
  // A show takes a new stamp too. That makes older timers stale, and it lets front_app_view find
  // the view shown last.
  const std::uint64_t stamp = ++marks().counter;
  m[label] = Mark{stamp, suspended};
  return {suspended, stamp};
}

// The stamp matters as well as the flag: a view suspended at 6, shown at 7 and suspended again at
// 8 is suspended, yet the timer holding 6 must leave it alone.
bool still_suspended(const std::string& label, std::uint64_t stamp) {
  std::lock_guard lock(marks().mutex);
  auto it = marks().marks.find(label);
  return it != marks().marks.end() && it->second.suspended && it->second.stamp == stamp;
}

void forget_mark(const std::string& label) {
  std::lock_guard lock(marks().mutex);
  marks().marks.erase(label);
}

// Undoes app_view_label. The label must start with app_view_prefix, so callers filter on that
// first or pass labels they know to be app views.
std::string id_of_label(std::string_view label) { return std::string(label.substr(app_view_prefix.size())); }

void quiet(const AppViewPort& p, const std::string& label, bool on);

// A suspended view is told once more after a second, then ends after the hour
// unless it was shown, ended or suspended anew meanwhile.
void start_suspend_timer(const std::string& label, std::uint64_t stamp) {
  auto started = core::start_detached("app-suspend-timer", [label, stamp] {
    const ViewLifeLimits l = limits();
    // A false return means the program is quitting, so the timer stops without touching the
    // window.
    if (!core::sleep_unless_quitting(l.suspend_first)) return;
    if (still_suspended(label, stamp))
      if (auto p = port())
        on_main_void([p, label] {
          if (!p->exists(label)) return;
          quiet(*p, label, true);
          p->run_script(label, std::string(suspend_script));
        });
    if (!core::sleep_unless_quitting(l.suspend_again) || !core::sleep_unless_quitting(l.suspend_rest)) return;
    {
      // Checking the stamp and erasing the mark happen under one lock, so a show can't slip in
      // between. A show that got there first has changed the stamp, and this timer gives up.
      std::lock_guard lock(marks().mutex);
      auto it = marks().marks.find(label);
      if (it == marks().marks.end() || !it->second.suspended || it->second.stamp != stamp) return;
      marks().marks.erase(it);
    }
    end_view(id_of_label(label), "suspended for an hour");
  });
  if (!started) core::debug_linef("apps: {}", started.error());
}

std::mutex quieted_mutex;
// Labels silenced by the watch because the window was unseen, as opposed to those silenced by a
// suspension. The list decides whose sound comes back.
std::vector<std::string>& quieted_views() {
  static auto* v = new std::vector<std::string>();
  return *v;
}

bool is_view_shown(const std::string& label) {
  std::lock_guard lock(marks().mutex);
  auto it = marks().marks.find(label);
  return !marks().ending.contains(label) && (it == marks().marks.end() || !it->second.suspended);
}

// Shown apps fall silent while the main window can't be seen, from the second
// unseen look on, and are heard again at the first look that sees it.
void seen_watch_pass(int& unseen) {
  auto p = port();
  if (!p) return;
  // The labels are read before quieted_mutex is taken, and views that are suspended or ending are
  // left out, since their silence is not the watch's business.
  std::vector<std::string> shown;
  for (const std::string& label : labels_now(p))
    if (label.starts_with(app_view_prefix) && is_view_shown(label)) shown.push_back(label);
  std::lock_guard lock(quieted_mutex);
  auto& quieted = quieted_views();
  // With nothing to silence and nothing to give back, the main thread is not asked about the
  // window at all.
  if (shown.empty() && quieted.empty()) {
    unseen = 0;
    return;
  }
  // A port without main_window_seen, or a main thread that does not answer, counts as seen: in
  // doubt the apps stay audible.
  const bool seen = on_main_now<bool>([p] { return !p->main_window_seen || p->main_window_seen(); }).value_or(true);
  if (seen) {
    // The list is emptied in one go, and a view that was suspended or ended since is passed over,
    // so a put-away app does not start to sound again.
    for (const std::string& label : std::exchange(quieted, {})) {
      if (std::find(shown.begin(), shown.end(), label) == shown.end()) continue;
      on_main_void([p, label] {
        if (p->exists(label)) quiet(*p, label, false);
      });
      core::debug_linef("apps: {} heard again (the window is seen)", id_of_label(label));
    }
    unseen = 0;
    return;
  }
  // The first unseen look only raises the count from 0 to 1 and returns; the second makes it 2 and
  // silences. A brief moment out of sight thus changes nothing.
  if (++unseen < 2) return;
  for (const std::string& label : shown) {
    // Each view is silenced once per unseen spell, not at every look; one that turns up later in
    // the spell is still caught here.
    if (std::find(quieted.begin(), quieted.end(), label) != quieted.end()) continue;
    on_main_void([p, label] {
      if (p->exists(label)) quiet(*p, label, true);
    });
    core::debug_linef("apps: {} quiet (the window is not seen)", id_of_label(label));
    quieted.push_back(label);
  }
}

void start_seen_watch() {
  static std::atomic<bool> started{false};
  // The exchange lets just the first caller start the thread, however many shows arrive together.
  if (started.exchange(true)) return;
  auto run = core::start_detached("app-seen-watch", [] {
    int unseen = 0;
    while (core::sleep_unless_quitting(limits().seen_period)) seen_watch_pass(unseen);
  });
  if (!run) core::debug_linef("apps: {}", run.error());
}

// app_view_show unmutes the view itself, so its entry has to go: left in the list, the watch would
// take the view for silent and skip it while the window stays unseen.
void forget_quieted(const std::string& label) {
  std::lock_guard lock(quieted_mutex);
  std::erase(quieted_views(), label);
}

// No more than three views stay suspended: the oldest suspensions end.
void enforce_suspended_limit(const std::vector<std::string>& labels) {
  std::vector<std::pair<std::uint64_t, std::string>> suspended;
  std::vector<std::string> over;
  {
    std::lock_guard lock(marks().mutex);
    for (const std::string& label : labels) {
      if (marks().ending.contains(label)) continue;
      auto it = marks().marks.find(label);
      if (it != marks().marks.end() && it->second.suspended) suspended.emplace_back(it->second.stamp, label);
    }
    // Pairs sort by stamp first, so the oldest suspensions come to the front. With a limit of 3
    // and stamps 3, 5, 8, 9 and 12, the loop picks 3 and 5.
    std::sort(suspended.begin(), suspended.end());
    if (suspended.size() <= max_suspended_views) return;
    for (std::size_t i = 0; i < suspended.size() - max_suspended_views; ++i) {
      // Erasing the mark under the same lock keeps a second call from picking this view again, and
      // makes its hour timer find nothing to end.
      marks().marks.erase(suspended[i].second);
      over.push_back(suspended[i].second);
    }
  }
  for (const std::string& label : over) {
    // end_view blocks while the page saves and its view closes, so each one gets a thread and the
    // caller goes on at once.
    auto started = core::start_detached("app-suspend-limit",
                                        [label] { end_view(id_of_label(label), "more than 3 apps suspended"); });
    if (!started) core::debug_linef("apps: {}", started.error());
  }
}

// Two digits with a leading zero, so 10 gives 0a and a colour keeps its six digits.
std::string two_hex(std::uint8_t v) { return fmt::format("{:02x}", v); }

AppViewInfo view_info(const std::filesystem::path& data_dir, const apps::Installed& app, bool dark) {
  (void)data_dir;
  AppViewInfo info;
  info.id = app.id;
  info.name = app.name;
  info.icon_url = apps::app_base(app.id) + app.icon;
  info.background = window_background(app.window, dark);
  info.has_docs = !app.docs.empty();
  return info;
}

// Looks the app up and checks its right to launch in one place, so opening, showing and creating a
// view share the same refusals.
Result<apps::Installed> launchable(const std::filesystem::path& data_dir, std::string_view id) {
  auto app = apps::find_installed_app(data_dir, id);
  if (!app) return fail(fmt::format("{} isn't installed", id));
  TAMLIX_TRY(apps::check_app_may_launch(data_dir, *app));
  return std::move(*app);
}

// Keeps a show from resuming a view that is about to close. It gives up after ending_wait, and the
// caller then carries on even if the end is still running.
void wait_while_ending(const std::string& label) {
  const auto until = std::chrono::steady_clock::now() + ending_wait;
  while (is_view_ending(label) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(ending_poll);
}

// Mutes the view and tells its page as well. It calls the port directly, so it belongs inside a
// step on the main thread.
void quiet(const AppViewPort& p, const std::string& label, bool on) {
  p.set_muted(label, on);
  p.run_script(label, quiet_script(on));
}

// The theme app QA set on the app holds whenever its view shows: the page
// takes it from one program-wide setting, which other pages may have moved.
void apply_qa_theme(std::string_view id, const std::string& label) {
  const auto qa = apps::qa_override(std::string(id));
  if (!qa || qa->theme.empty()) return;
  if (auto set = core::set_view_appearance(label, qa->theme == "dark"); !set)
    core::debug_linef("apps: {}: the test theme did not apply: {}", id, set.error());
}

Result<AppViewInfo> create_view(const std::filesystem::path& data_dir, const Port& p, std::string_view id,
                                const core::Rect& rect, const std::string& page, bool dark) {
  const auto app = TAMLIX_TRY(launchable(data_dir, id));
  const std::string base = apps::app_base(id);
  const core::json::Json manifest = apps::read_app_manifest(data_dir, app);
  AppViewSpec spec;
  spec.label = app_view_label(id);
  spec.id = std::string(id);
  // The life script comes after the runtime and before the app's first script.
  spec.init_script = build_runtime_script(manifest, base) + "\n" + life_script_text();
  // Offline QA: the page is told it has no network, as a phone in flight mode would.
  if (apps::qa_offline(std::string(id)))
    spec.init_script +=
        "\nObject.defineProperty(Navigator.prototype, 'onLine', {get() { return false; }, configurable: true});\n";
  spec.background = window_background(app.window, dark);
  spec.url = TAMLIX_TRY(app_page_address(id, page));
  spec.rect = rect;
  auto made = on_main_now<Result<void>>([p, spec]() -> Result<void> {
    if (!p->exists("main")) return fail("the main window is not open");
    if (auto added = p->create(spec); !added) return fail(fmt::format("the app did not open: {}", added.error()));
    return {};
  });
  // Two layers can fail: an empty outer value means the main thread gave no answer, while the
  // inner result carries the reason the step itself refused.
  if (!made) return fail("the app did not open: the window did not answer");
  if (!*made) return fail(made->error());
  note_open_apps_now(p);
  // Asked again after the creation, because another page may have come to the front meanwhile. The
  // new view is then suspended with the rest instead of taking the focus.
  if (page_in_front(p)) {
    suspend_views(std::nullopt);
    core::debug_linef("apps: {} opened while her page was in front; put away", id);
  } else {
    on_main_void([p, label = spec.label] { p->focus(label); });
    core::debug_linef("apps: {} opened as its own page", id);
  }
  return view_info(data_dir, app, dark);
}

}  // namespace

// Of the marked views neither suspended nor ending, the one with the highest stamp wins: with
// shows stamped 9 and 12, the view at 12 is in front. Nothing comes back when no view qualifies.
std::optional<std::string> front_app_view() {
  std::lock_guard lock(marks().mutex);
  std::optional<std::string> front;
  std::uint64_t latest = 0;
  for (const auto& [label, mark] : marks().marks) {
    if (!label.starts_with(app_view_prefix) || mark.suspended || marks().ending.contains(label)) continue;
    if (!front || mark.stamp > latest) {
      front = label;
      latest = mark.stamp;
    }
  }
  return front;
}

// The finite check catches NaN, which would pass the size comparison below. Positions may be
// negative: x -50 with 800 by 600 passes, while a width of 0.5 or a value of 100000 does not.
bool valid_rect(const core::Rect& r) {
  for (double v : {r.x, r.y, r.width, r.height})
    if (!std::isfinite(v) || std::fabs(v) >= 100000) return false;
  return r.width >= 1 && r.height >= 1;
}

std::string app_view_label(std::string_view id) { return fmt::format("{}{}", app_view_prefix, id); }

Result<std::string> app_page_address(std::string_view id, std::string_view page) {
  const std::string text = fmt::format("{}{}", apps::app_base(id), page);
  GError* error = nullptr;
  // G_URI_FLAGS_ENCODED keeps percent escapes as written, so an escaped character in the page path
  // is not decoded on the way through.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (uri == nullptr) {
    // The message belongs to the GError, so it is copied before the error is freed.
    std::string words = error ? error->message : "the address does not read";
    g_clear_error(&error);
    return fail(words);
  }
  // g_uri_to_string returns memory the caller owns, hence the copy and the g_free; the parsed
  // address is released by its own unref.
  char* whole = g_uri_to_string(uri);
  std::string out = whole;
  g_free(whole);
  g_uri_unref(uri);
  return out;
}

// A path is honoured if it starts with app/ or equals the path of a listed doc exactly. Anything
// else, and a path with two dots in a row anywhere, falls back to the entry page rather than
// failing.
std::string choose_app_page(const apps::Installed& app, const std::optional<std::string>& path) {
  const std::string entry = app.entry.value_or("");
  if (!path || path->find("..") != std::string::npos) return entry;
  if (path->starts_with("app/")) return *path;
  for (const core::json::Json& doc : app.docs)
    if (apps::text_at(doc, {"path"}) == *path) return *path;
  return entry;
}

// The colour for the current theme comes first, then the single background. An unreadable theme
// colour falls through to the second as a missing one does. Red 255, green 10 and blue 0 give
// #ff0a00.
std::optional<std::string> window_background(const core::json::Json& window, bool dark) {
  if (!window.is_object()) return std::nullopt;
  auto colour_of = [](const core::json::Json* v) -> std::optional<apps::Colour> {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return apps::parse_hex_colour(v->get<std::string>());
  };
  std::optional<apps::Colour> colour;
  if (const core::json::Json* both = apps::json_at(window, {"backgrounds"}); both && both->is_object())
    colour = colour_of(apps::json_at(*both, {dark ? "dark" : "light"}));
  if (!colour) colour = colour_of(apps::json_at(window, {"background"}));
  if (!colour) return std::nullopt;
  return "#" + two_hex(colour->red) + two_hex(colour->green) + two_hex(colour->blue);
}

// The order matters: the app's own address passes first, even offline. An https address goes to
// the drawer only if the app is online and the address is not that of an app; the rest is dropped.
AppNavigation app_navigation(std::string_view id, std::string_view url, bool offline) {
  if (url.starts_with(apps::app_base(id))) return AppNavigation::allow;
  if (!offline && !apps::qa_offline(std::string(id)) && is_https_address(url) && !app_id_of_url(url)) return AppNavigation::open_in_drawer;
  return AppNavigation::drop;
}

namespace {

// Each list of the views is numbered before it is read, and one read earlier
// never replaces one read later: a show that read the views just before an end
// closed one would otherwise list the ended app again.
std::atomic<std::uint64_t> open_reads{0};
std::uint64_t open_written = 0;  // under open_mutex

void write_open_apps(const std::vector<std::string>& labels, std::uint64_t read) {
  std::vector<std::string> ids;
  for (const std::string& label : labels)
    for (std::string_view prefix : {app_view_prefix, app_window_prefix})
      if (label.starts_with(prefix)) ids.push_back(label.substr(prefix.size()));
  // std::unique removes only neighbours, so the sort must come first. An app with both a view and
  // a window of its own then counts once.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::lock_guard lock(open_mutex);
  // If read 7 reaches this point after read 8 has been written, 7 is less than 8 and the older
  // list is thrown away.
  if (read < open_written) return;
  open_written = read;
  open_list() = std::move(ids);
}

}  // namespace

// Numbers the list at the moment of the call, so the labels must be freshly read: an old list
// passed here would count as the newest.
void note_open_apps(const std::vector<std::string>& labels) { write_open_apps(labels, ++open_reads); }

void note_open_apps_now(const AppViewPortHandle& p) {
  const std::uint64_t read = ++open_reads;
  write_open_apps(labels_now(p), read);
}

void refresh_open_apps() {
  if (auto p = port()) note_open_apps_now(p);
}

std::vector<std::string> open_apps() {
  std::lock_guard lock(open_mutex);
  return open_list();
}

bool app_is_open(std::string_view id) {
  std::lock_guard lock(open_mutex);
  return std::binary_search(open_list().begin(), open_list().end(), id);
}

Result<AppViewPortHandle> app_view_port_now() {
  auto p = port();
  if (!p) return fail("the main window is not open");
  return p;
}

// The steps handed to the main thread hold their own copies: a step that
// runs after its caller gave up waiting must not reach the caller's stack.
std::vector<std::string> labels_now(const AppViewPortHandle& p) {
  return on_main_now<std::vector<std::string>>([p] { return p->labels(); }).value_or(std::vector<std::string>{});
}

void install_app_view_port(AppViewPort p) {
  std::lock_guard lock(port_mutex);
  port_slot() = std::make_shared<const AppViewPort>(std::move(p));
}

void remove_app_view_port() {
  std::weak_ptr<const AppViewPort> gone;
  {
    std::lock_guard lock(port_mutex);
    // The weak pointer keeps nothing alive; it expires once the last copy held by a caller or a
    // step is gone.
    gone = std::exchange(port_slot(), nullptr);
  }
  // The timers hold the port only for one step: once they have let it go, the
  // caller may free what its functions reach.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gone.expired() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Each call is guarded by a check that the page has the function, so a page without it is not
// disturbed. Silencing runs the let-go call and then Away(true); waking runs Away(false) alone.
std::string quiet_script(bool on) {
  return fmt::format("{}window.__tamlixAway&&window.__tamlixAway({})",
                     on ? "window.__tamlixLetGo&&window.__tamlixLetGo();" : "", on ? "true" : "false");
}

bool is_view_suspended(std::string_view label) {
  std::lock_guard lock(marks().mutex);
  auto it = marks().marks.find(label);
  return it != marks().marks.end() && it->second.suspended;
}

bool is_view_ending(std::string_view label) {
  std::lock_guard lock(marks().mutex);
  return marks().ending.contains(label);
}

void set_view_life_limits(const ViewLifeLimits& l) { life_limits().set(l); }

// Puts away the app views except the kept one and those already ending. A view suspended earlier
// is hidden again, but its script, silence and timer are not repeated, so its hour keeps running
// from the first suspension.
void suspend_views(const std::optional<std::string>& kept) {
  auto p = port();
  if (!p) return;
  const std::vector<std::string> labels = labels_now(p);
  for (const std::string& label : labels) {
    if (!label.starts_with(app_view_prefix) || (kept && label == *kept) || is_view_ending(label)) continue;
    const auto [changed, stamp] = mark_view(label, true);
    on_main_void([p, label, changed] {
      p->set_shown(label, false);
      if (!changed) return;
      quiet(*p, label, true);
      p->run_script(label, std::string(suspend_script));
    });
    if (!changed) continue;
    core::debug_linef("apps: {} suspended", id_of_label(label));
    start_suspend_timer(label, stamp);
  }
  enforce_suspended_limit(labels);
}

// Each view ends on a thread of its own, so one page that is slow to save does not hold up the
// others.
void end_views_of_closed_window() {
  // The close request returns at once; the views are listed off the main thread.
  const auto listed = core::start_detached("", [] {
    auto p = port();
    if (!p) return;
    for (const std::string& label : labels_now(p)) {
      if (!label.starts_with(app_view_prefix)) continue;
      const auto ending = core::start_detached("", [id = id_of_label(label)] { end_view(id, "the window closed"); });
      if (!ending) core::debug_linef("apps: {}", ending.error());
    }
  });
  if (!listed) core::debug_linef("apps: {}", listed.error());
}

// Blocks through the save and the close, so it belongs off the main thread. A second call for a
// view already ending returns at once, before the view is gone; app_view_gone_within is the way to
// wait for that.
void end_view(std::string_view id, std::string_view reason) {
  const std::string label = app_view_label(id);
  // Forgotten before anything else, so that a suspend timer still waiting finds no mark and leaves
  // this view alone.
  forget_mark(label);
  auto p = port();
  if (!p) return;
  if (!on_main_now<bool>([p, label] { return p->exists(label); }).value_or(false)) return;
  {
    std::lock_guard lock(marks().mutex);
    // Only the first of several ends of one view does the work.
    if (!marks().ending.insert(label).second) return;
  }
  const ViewLifeLimits l = limits();
  on_main_void([p, label] {
    if (!p->exists(label)) return;
    p->set_shown(label, false);
    quiet(*p, label, true);
    p->run_script(label, std::string(end_script));
  });
  // The page's own save goes out before its view does.
  const auto began = std::chrono::steady_clock::now();
  wait_for_calls_to_settle(id, began);
  on_main_void([p, label] {
    if (p->exists(label)) p->close(label);
  });
  // Closing may take effect later than the call, so the view is polled until it is gone or
  // gone_wait has passed; the open list is then read from what is really there.
  const auto gone_by = std::chrono::steady_clock::now() + l.gone_wait;
  while (on_main_now<bool>([p, label] { return p->exists(label); }).value_or(false) &&
         std::chrono::steady_clock::now() < gone_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  note_open_apps_now(p);
  // Marked as ending until its last use of the window: a view no longer
  // ending is one this end has let go of.
  {
    std::lock_guard lock(marks().mutex);
    marks().ending.erase(label);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  core::debug_linef("apps: {} ended ({}, saved in {} ms)", id, reason, ms.count());
  (void)core::emit_to_pages("dovrin://app-view-ended", core::json::Json({{"id", std::string(id)}}).dump(),
                            core::EventTarget::every_window);
}

// The first sleep is unconditional, giving the page time to start its saving calls; without it, a
// check made too early would find nothing pending. The give-up time counts from began, so it
// includes that sleep.
void wait_for_calls_to_settle(std::string_view id, std::chrono::steady_clock::time_point began) {
  const ViewLifeLimits l = limits();
  std::this_thread::sleep_for(l.save_first);
  while (!calls_settled(std::string(id)) && std::chrono::steady_clock::now() - began < l.save_give_up)
    std::this_thread::sleep_for(l.save_poll);
}

// The second event carries again: true, which sets it apart from the plain one end_view sends when
// it closes a view.
void load_watch_ended(std::string_view id) {
  end_view(id, "it did not load");
  (void)core::emit_to_pages("dovrin://app-view-ended", core::json::Json({{"id", std::string(id)}, {"again", true}}).dump(),
                            core::EventTarget::every_window);
}

void load_watch_stuck(std::string_view id) {
  end_view(id, "it did not load, made anew either");
  (void)core::emit_to_pages("dovrin://app-view-stuck", core::json::Json({{"id", std::string(id)}}).dump(),
                            core::EventTarget::every_window);
}

// Makes no view itself: it checks the app and hands the page route to the caller's function. An
// app with an entry goes to its own route, one without goes to the agents page.
Result<std::string> open_app(const std::filesystem::path& data_dir, std::string_view id, const RouteFunction& route) {
  if (auto p = port()) note_open_apps_now(p);
  if (TAMLIX_TRY(resolve_app_copy(data_dir, core::home_dir(), id)) == CopyResolution::rebuilt)
    apps::emit_apps_changed(data_dir);
  const auto app = TAMLIX_TRY(launchable(data_dir, id));
  if (app.native) return fail(fmt::format("{} isn't a native app this computer can run", app.name));
  TAMLIX_TRY(route(app.entry ? fmt::format("#/app/{}", app.id) : std::string("#/apps/agents")));
  return app.name;
}

Result<AppViewInfo> app_view_show(const std::filesystem::path& data_dir, std::string_view id, const core::Rect& given,
                                  const std::optional<std::string>& path) {
  if (!core::is_valid_app_id(id)) return fail("not an app id");
  if (!valid_rect(given)) return fail("the app's space has no size");
  const core::Rect rect = apps::qa_viewport_bounds(std::string(id), given);
  const auto p = TAMLIX_TRY(app_view_port_now());
  note_open_apps_now(p);
  const auto app = TAMLIX_TRY(launchable(data_dir, id));
  if (!app.entry) return fail("this app has no page; it works through Dovrin");
  const std::string page = choose_app_page(app, path);
  const std::string label = app_view_label(id);
  wait_while_ending(label);
  start_seen_watch();
  stop_background_page(id);
  if (page_in_front(p)) {
    suspend_views(std::nullopt);
    return fail("her page is in front; the app waits");
  }
  suspend_views(label);
  mark_view(label, false);
  const bool dark = on_main_now<bool>([p] { return p->dark(); }).value_or(false);
  const bool exists = on_main_now<bool>([p, label] { return p->exists(label); }).value_or(false);
  if (!exists) {
    auto made = create_view(data_dir, p, id, rect, page, dark);
    if (made) apply_qa_theme(id, label);
    return made;
  }
  std::optional<std::string> address;
  // With no path the address stays empty, and a view already open keeps the page it was on.
  if (path) address = TAMLIX_TRY(app_page_address(id, page));
  forget_quieted(label);
  // Placed first, so that a failure there leaves the view hidden and unwoken if it was suspended.
  // The page is woken and unmuted before it comes on screen.
  auto placed = on_main_now<Result<void>>([p, label, rect, address]() -> Result<void> {
    TAMLIX_TRY(p->place(label, rect));
    if (address) p->navigate(label, *address);
    p->run_script(label, std::string(resume_script));
    quiet(*p, label, false);
    p->set_shown(label, true);
    return {};
  });
  if (!placed) return fail("the app did not open: the window did not answer");
  TAMLIX_TRY(*placed);
  apply_qa_theme(id, label);
  return view_info(data_dir, app, dark);
}

// A rectangle for a view that is missing, suspended or ending is ignored and reported as success,
// since such calls can arrive after the view was put away.
Result<void> app_view_bounds(std::string_view id, const core::Rect& given) {
  const core::Rect rect = apps::qa_viewport_bounds(std::string(id), given);
  auto p = port();
  const std::string label = app_view_label(id);
  if (!p || !valid_rect(rect) || is_view_suspended(label) || is_view_ending(label)) return {};
  auto placed = on_main_now<Result<void>>([p, label, rect]() -> Result<void> {
    // A late rectangle never brings a put-away view back on screen.
    if (!p->exists(label) || p->other_page_in_front()) return {};
    return p->place(label, rect);
  });
  if (!placed) return {};
  return *placed;
}

// Closing needs both an id and the flag. Otherwise the id plays no part and the app views are
// suspended together.
void app_view_hide(const std::optional<std::string>& id, bool close) {
  if (id && close) {
    end_view(*id, "closed");
    return;
  }
  suspend_views(std::nullopt);
}

// The view is checked before the clock, so a limit of 0 still looks once.
bool app_view_gone_within(std::string_view id, std::chrono::milliseconds limit) {
  auto p = port();
  if (!p) return true;
  const std::string label = app_view_label(id);
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!on_main_now<bool>([p, label] { return p->exists(label); }).value_or(false)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Result<std::string> app_view_page(std::string_view id) {
  const auto p = TAMLIX_TRY(app_view_port_now());
  const std::string label = app_view_label(id);
  auto read = on_main_now<std::optional<std::optional<std::string>>>(
      [p, label]() -> std::optional<std::optional<std::string>> {
        if (!p->exists(label)) return std::nullopt;
        return p->address(label);
      });
  // Three layers come back: no answer from the main thread, no such view, and a view without an
  // address. The first two share one message.
  if (!read || !*read) return fail("open the installed app first");
  if (!**read) return fail("the view has no page");
  const std::string& url = ***read;
  if (app_id_of_url(url) != std::optional<std::string>(std::string(id))) return fail("the view is not this installed app");
  return url;
}

namespace {

Result<std::string> app_view_answer(std::string_view id, const std::string& script, std::chrono::milliseconds limit,
                                    bool agent_world) {
  const auto p = TAMLIX_TRY(app_view_port_now());
  // A reference into the port, which p keeps alive here; the posted step copies the function, as
  // it may run after this call has returned.
  const auto& run = agent_world ? p->agent_script : p->page_script;
  if (!run) return fail("installed page did not answer");
  // The callback holds its own copy of the channel, so an answer that comes after the time limit
  // still has somewhere to go and is simply not read.
  auto channel = core::make_answer_channel<Result<std::string>>();
  TAMLIX_TRY(core::post_to_main_thread([run, label = app_view_label(id), script, channel] {
    run(label, script, [channel](Result<std::string> answer) { channel->send(std::move(answer)); });
  }));
  auto answer = channel->wait_for(limit);
  if (!answer) return fail("the page did not answer in time (it may be loading)");
  return std::move(*answer);
}

}  // namespace

Result<std::string> app_view_agent_answer(std::string_view id, const std::string& script,
                                          std::chrono::milliseconds limit) {
  return app_view_answer(id, script, limit, true);
}

Result<std::string> app_view_page_answer(std::string_view id, const std::string& script,
                                         std::chrono::milliseconds limit) {
  return app_view_answer(id, script, limit, false);
}

}  // namespace tamlix::app_runtime

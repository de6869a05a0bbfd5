/*
 * Asks the app's own pages and the shown browser tabs, pass after pass, whether they still answer,
 * and acts on silence. For an own page the decision is made under the lock and carried out after
 * it; the probe sent next is answered through page_watch_reply, which stops the clocks. A silent
 * tab is only marked as in trouble, for browser_tab_wait or browser_tab_recover to settle. Dead
 * web processes come in through web_process_died, where the deaths of the last 300 s decide. Each
 * shared map has its own lock, no two are held together, and the drawer's callbacks run with none
 * held.
 */
#include "page_watch/page_watch.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/tab_port.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/window_port.hpp"

namespace tamlix::page_watch {

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

constexpr auto kSilence = seconds(8);
constexpr auto kLogAskEvery = seconds(10);
constexpr auto kGrace = seconds(60);
constexpr auto kReloadWindow = seconds(600);
constexpr auto kDeathWindow = seconds(300);
constexpr std::size_t kReloadsAllowed = 2;  // a third in 600 s is the last
// Compared with >, so 45 whole seconds is the first silence that reloads; kStuckTab is compared
// with >=, so 20 is enough there.
constexpr std::int64_t kNoAnswerReload = 44;
constexpr std::int64_t kStuckTab = 20;

struct Ports {
  std::mutex lock;
  PageWatchDrawer drawer;
};

// Never deleted, like the other shared states below, so a thread still running at exit does not
// meet a destroyed lock or map.
Ports& ports() {
  static auto* p = new Ports();
  return *p;
}

// Hands out a copy made under the lock, so that the callbacks can run after it is released and may
// themselves come back into this code.
PageWatchDrawer drawer() {
  auto& p = ports();
  std::lock_guard lock(p.lock);
  return p.drawer;
}

struct Pages {
  std::mutex lock;
  std::map<std::string, PageRecord> by_label;
  std::string main_route;
};

Pages& pages() {
  static auto* p = new Pages();
  return *p;
}

struct Tabs {
  std::mutex lock;
  std::map<std::uint32_t, TabRecord> by_id;
};

Tabs& tabs() {
  static auto* t = new Tabs();
  return *t;
}

struct Deaths {
  std::mutex lock;
  std::map<std::string, std::vector<Instant>> by_key;
};

Deaths& deaths() {
  static auto* d = new Deaths();
  return *d;
}

// Set when a graphics process was ended; this system has none the program can name.
std::atomic<bool> gpu_stopped{false};

// The map's record for the key, made by `make` when there is none.
template <class Map, class Make>
typename Map::mapped_type& record_in(Map& map, const typename Map::key_type& key, Make make) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(key, make()).first;
  return it->second;
}

// The caller holds p.lock and uses the reference only while holding it, since
// reset_page_watch_state destroys the records. A new record's grace period starts at `now`.
PageRecord& page_of(Pages& p, const std::string& label, Instant now) {
  return record_in(p.by_label, label, [now] {
    PageRecord made;
    made.watched_since = now;
    return made;
  });
}

// The same rule as for page_of: t.lock must be held for as long as the reference is used, because
// forget_tab erases the record under it.
TabRecord& tab_of(Tabs& t, std::uint32_t id) {
  return record_in(t.by_id, id, [id] {
    TabRecord made;
    made.id = id;
    return made;
  });
}

// Rounds down, so 7.9 s is 7 and still below the 8 s limit. A mark later than `now`, possible when
// another thread set it after this pass took its time, counts as 0.
std::int64_t whole_seconds(Instant from, Instant now) {
  return now < from ? 0 : std::chrono::duration_cast<seconds>(now - from).count();
}

// An unset mark means nothing is being waited for and reads as 0 s.
std::int64_t since(const std::optional<Instant>& mark, Instant now) { return mark ? whole_seconds(*mark, now) : 0; }

// Stops the clocks but keeps the reload history, the last action and the time of the last note, so
// the limits on those still hold.
void forget_silence(PageRecord& r) {
  r.asked_at.reset();
  r.frame_wait_since.reset();
  r.blank_count = 0;
  r.silence_logged = false;
}

enum class Action { none, diagnose, reload, end_process };

struct Decision {
  Action action = Action::none;
  std::string reason;
  std::int64_t no_answer = 0;
  std::int64_t silence = 0;
  bool outstanding = false;
};

// Steps 3 to 10 of a pass for one own page, under the page map's lock.
Decision examine_page(PageRecord& r, const std::string& label, bool act, bool drawing, bool woke,
                      bool display_asleep, Instant now) {
  Decision d;
  // A page that has never answered is not judged in its first 60 s: its clock starts over at each
  // pass, so its silence counts from the last pass within that time.
  if (woke || (!r.answered && now - r.watched_since < kGrace)) forget_silence(r);
  // A page that is not on show need not draw, so a missing frame says nothing about it; the clock
  // for answers runs on.
  if (!drawing || r.hidden || display_asleep) r.frame_wait_since.reset();
  std::erase_if(r.reloads, [&](Instant at) { return now - at >= kReloadWindow; });
  const std::int64_t no_answer = since(r.asked_at, now);
  const std::int64_t no_frame = since(r.frame_wait_since, now);
  d.no_answer = no_answer;

  auto reload = [&](std::string reason) {
    d.action = Action::reload;
    d.reason = std::move(reason);
  };
  auto checks = [&] {
    if (r.blank_count > 1) reload("nothing on the page");
    else if (gpu_stopped.load() && no_frame >= 45) reload("no frames since the GPU process stopped");
  };
  const std::int64_t silence_limit = kSilence.count();
  // Noting a silence comes before acting on it, in the same pass. With passes 5 s apart, a first
  // probe at 0 and no earlier action, the notes fall at 10, 20, 30 and 40 s, and the free pass at
  // 45 s reloads.
  if ((no_answer >= silence_limit || no_frame >= silence_limit) &&
      (!r.last_log_ask || now - *r.last_log_ask >= kLogAskEvery)) {
    r.last_log_ask = now;
    if (!r.silence_logged) {
      core::debug_linef("page watch: {} stopped: no answer for {} s, no frame for {} s", label, no_answer, no_frame);
      r.silence_logged = true;
    }
    d.action = Action::diagnose;
    d.silence = std::max(no_answer, no_frame);
  } else if (r.reloads.size() <= kReloadsAllowed && act) {
    // After a reload or an ended process the page gets 19 s in which nothing more is done to it.
    if (r.last_action) {
      const std::int64_t age = whole_seconds(*r.last_action, now);
      if (age <= 19) {
      } else if (no_answer + 6 >= age && !r.ended_last) {
        r.ended_last = true;
        r.last_action = now;
        d.action = Action::end_process;
      } else if (no_answer > kNoAnswerReload) {
        // Reloads again only for a silence that began after the last action; an older one has
        // already been acted on.
        if (no_answer < age) reload("no answer from the page");
      } else {
        checks();
      }
    } else if (no_answer > kNoAnswerReload) {
      reload("no answer from the page");
    } else {
      checks();
    }
  }
  if (d.action == Action::reload) {
    r.last_action = now;
    r.reloads.push_back(now);
    r.ended_last = false;
    // The new page starts with fresh clocks; otherwise the old page's silence would be counted
    // against it at the next pass.
    forget_silence(r);
  }
  // Read before the clock is started below, so it tells of a probe from an earlier pass and not of
  // the one about to be sent.
  d.outstanding = r.asked_at.has_value();
  // Set only when unset: the mark keeps the oldest unanswered probe, or each new probe would start
  // the silence over and no limit would be reached.
  if (!r.asked_at) r.asked_at = now;
  if (!display_asleep && drawing && !r.hidden) {
    if (!r.frame_wait_since) r.frame_wait_since = now;
  } else {
    r.frame_wait_since.reset();
  }
  return d;
}

// The main page comes back on the route it showed.
void hand_back_main(const std::string& label) {
  if (label != "main") return;
  const auto data = core::app_config_dir();
  if (!data) return;
  if (auto written = write_relaunch_handback(*data, latest_main_route(), main_composer_text()); !written)
    core::debug_linef("page watch: {}", written.error());
}

void carry_out(const std::string& label, const Decision& d) {
  switch (d.action) {
    case Action::none:
    case Action::diagnose:
      // The graphics process diagnosis reads a log this system does not keep.
      break;
    case Action::reload: {
      core::debug_linef("page watch: reloading {}: {} (no answer for {} s); her chat is on disk", label, d.reason,
                        d.no_answer);
      if (label == "main") main_reloaded() = true;
      // The files have to be written before the page starts again, or its take commands could find
      // nothing.
      hand_back_main(label);
      if (auto done = core::reload_view(label); !done) core::debug_linef("page watch: reload failed: {}", done.error());
      break;
    }
    case Action::end_process:
      core::debug_linef("page watch: {} is still silent (no answer for {} s)", label, d.no_answer);
      if (label == "main") main_reloaded() = true;
      hand_back_main(label);
      kill_web_process(label);
      break;
  }
}

// Gives the text once: the file is removed after a successful read. A missing, unreadable or empty
// file gives empty text, and a failed removal is not reported.
std::string take_file(const std::optional<fs::path>& data_dir, std::string_view name) {
  if (!data_dir) return {};
  const fs::path file = *data_dir / std::string(name);
  auto text = core::read_text_or_error(file);
  if (!text || text->empty()) return {};
  std::error_code ec;
  fs::remove(file, ec);
  return *text;
}

}  // namespace

void install_page_watch_drawer(PageWatchDrawer d) {
  auto& p = ports();
  std::lock_guard lock(p.lock);
  p.drawer = std::move(d);
}

void remove_page_watch_ports() {
  auto& p = ports();
  std::lock_guard lock(p.lock);
  p.drawer = {};
}

// One pass: first the own pages, then the tabs. Returns whether the next pass should come soon,
// which is so while the main window or popup is shown or an earlier probe of an own page is
// unanswered.
bool page_watch_loop(const PassFacts& facts, bool woke, Instant now) {
  bool outstanding = false;
  struct Watched {
    const char* label;
    bool act;
    bool drawing;
  };
  for (const Watched& page : {Watched{"main", facts.main_act, facts.main_drawing},
                              Watched{"popup", facts.popup_visible, facts.popup_visible}}) {
    const std::string label = page.label;
    // A hidden popup is neither probed nor judged. The main page is probed even when not shown,
    // but examine_page then takes no action beyond a note.
    if (label != "main" && !page.act) {
      auto& p = pages();
      std::lock_guard lock(p.lock);
      if (auto it = p.by_label.find(label); it != p.by_label.end()) forget_silence(it->second);
      continue;
    }
    if (!core::view_exists(label)) continue;
    Decision d;
    {
      auto& p = pages();
      std::lock_guard lock(p.lock);
      d = examine_page(page_of(p, label, now), label, page.act, page.drawing, woke, facts.display_asleep, now);
    }
    outstanding = outstanding || d.outstanding;
    carry_out(label, d);
    // Sent last: the clock is already running, so even a quick answer finds it and stops it, and a
    // page reloaded just now is asked as well.
    core::run_view_script(label, std::string(kProbeScript));
  }

  {
    auto& t = tabs();
    std::lock_guard lock(t.lock);
    // A gap between passes is not held against the tabs: their clocks start again below.
    if (woke)
      for (auto& [id, r] : t.by_id) r.asked_at.reset();
  }

  const PageWatchDrawer dr = drawer();
  std::vector<std::uint32_t> ids;
  // With the main window not shown the list stays empty, so the next step stops every tab's clock.
  // A tab is timed only while it is on show.
  if (facts.main_act && dr.shown_tab_ids) ids = dr.shown_tab_ids();
  {
    auto& t = tabs();
    std::lock_guard lock(t.lock);
    for (auto& [id, r] : t.by_id)
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) r.asked_at.reset();
  }
  for (std::uint32_t id : ids) {
    if (!dr.tab_exists || !dr.tab_exists(id)) continue;
    std::int64_t waited = 0;
    bool diagnose = false;
    {
      auto& t = tabs();
      std::lock_guard lock(t.lock);
      TabRecord& r = tab_of(t, id);
      waited = since(r.asked_at, now);
      const bool recent = r.last_log_ask && now - *r.last_log_ask < kLogAskEvery;
      // Logged from 8 to 30 s of silence and at most once in 10 s, so a tab left stuck does not
      // fill the log.
      if (waited >= kSilence.count() && waited <= 30 && !recent) {
        r.last_log_ask = now;
        diagnose = true;
      }
      if (!r.asked_at) r.asked_at = now;
    }
    if (diagnose) core::debug_linef("page watch: tab {} has not answered for {} s", id, waited);
    // Set only when no trouble is marked yet, so "died" or "posted" is not overwritten and "stuck"
    // is not raised again at each pass.
    if (waited >= kStuckTab && dr.tab_trouble && dr.tab_trouble(id).empty()) {
      core::debug_linef("page watch: tab {} is stuck ({} s); the drawer asks him", id, waited);
      if (dr.set_tab_trouble) dr.set_tab_trouble(id, "stuck");
    }
    // Captures the id alone and takes the time when the answer comes, not the time of this pass.
    core::probe_view(core::tab_label(id), [id] { tab_back_note(id, Clock::now()); });
  }
  return outstanding || facts.main_act || facts.popup_visible;
}

PassFacts read_pass_facts() {
  PassFacts f;
  // A main window that does not answer in time (a busy machine) is not a
  // hidden one: the last reading stands, so that a silent tab's clock is
  // not started over.
  static std::atomic<bool> last_shown{false};
  if (auto main = core::read_main_window(std::chrono::milliseconds(400))) {
    f.main_shown = main->exists && main->visible && !main->minimized;
    last_shown.store(f.main_shown);
  } else {
    f.main_shown = last_shown.load();
  }
  // X11 tells no desktop, occlusion or share on screen apart: a shown window counts as drawn.
  f.main_act = f.main_shown;
  f.main_drawing = f.main_act;
  f.popup_visible = core::window_is_shown("popup");
  return f;
}

void page_watch_thread() {
  Instant mark = Clock::now();
  for (;;) {
    // The longest planned sleep is 30 s, so a gap above 45 s means this thread itself was held up,
    // and the waits it would measure say little about the pages. The mark is taken after the pass,
    // so a slow pass does not count.
    const bool woke = Clock::now() - mark > seconds(45);
    const bool fast = page_watch_loop(read_pass_facts(), woke, Clock::now());
    mark = Clock::now();
    if (!core::sleep_unless_quitting(fast ? seconds(5) : seconds(30))) return;
  }
}

std::atomic<bool>& main_reloaded() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Takes a page's answer to the probe. Whether its layers need drawing again is settled under the
// lock, and the script is run after it.
void page_watch_reply(const std::string& label, const Reply& reply, Instant now) {
  bool relayer = false;
  {
    auto& p = pages();
    std::lock_guard lock(p.lock);
    PageRecord& r = page_of(p, label, now);
    if (r.silence_logged && (reply.frame || reply.hidden)) {
      // Worked out before the clocks are cleared below, or it would read 0. The frame clock goes
      // first, since a page can answer for a long time without drawing.
      const std::int64_t silent = r.frame_wait_since ? whole_seconds(*r.frame_wait_since, now) : since(r.asked_at, now);
      core::debug_linef("page watch: {} is back after {} s{}", label, silent, "; drawing its layers again");
      r.silence_logged = false;
      relayer = true;
    }
    r.asked_at.reset();
    // A hidden page owes no frame. An answer from a visible page without one leaves the frame
    // clock running, so a page that answers but does not draw is still noticed.
    if (reply.frame || reply.hidden) r.frame_wait_since.reset();
    r.answered = true;
    r.hidden = reply.hidden;
    // Counts blank answers in a row; examine_page reloads from the second. An answer with a frame
    // leaves the count as it is, and one without a frame that is not blank sets it to 0.
    if (!reply.frame) r.blank_count = reply.blank ? r.blank_count + 1 : 0;
    // An empty or absent route keeps the last one known, which a reload hands back.
    if (label == "main" && reply.route && !reply.route->empty()) p.main_route = *reply.route;
  }
  if (relayer) core::run_view_script(label, std::string(kRelayerScript));
}

void page_watch_note(const std::string& label, std::string_view note) {
  // Only the first 300 characters that are not control characters.
  std::string kept;
  std::size_t count = 0;
  const std::string text = core::lossy_utf8(note);
  for (std::size_t i = 0; i < text.size() && count < 300;) {
    const std::size_t at = i;
    char32_t cp = core::next_utf8_char(text, i);
    const std::string_view ch = std::string_view(text).substr(at, i - at);
    if (ch.size() == 1) cp = static_cast<unsigned char>(ch[0]);  // a NUL is a control character too
    // Drops 0 to 31 and 127 to 159 without counting them, so a line break in a note cannot split
    // its log line.
    if (cp < 32 || (cp >= 127 && cp <= 159)) continue;
    kept += ch;
    ++count;
  }
  core::debug_linef("page watch: {}: {}", label, kept);
}

std::string page_watch_take_route(const fs::path& data_dir) {
  const std::string route = take_file(data_dir, "route-after-relaunch.txt");
  // The file is already gone here, so a text that does not begin with "#/" is dropped for good and
  // the page starts without a route.
  return route.size() >= 2 && route.starts_with("#/") ? route : std::string();
}

Result<void> write_relaunch_handback(const fs::path& data_dir, std::string_view route, std::string_view draft) {
  // Both files are tried even if the first fails, so a lost route does not cost the draft; two
  // errors are joined with "; ".
  std::string failed;
  if (route.size() >= 2 && route.starts_with("#/"))
    if (auto w = core::write_file_atomic(data_dir / "route-after-relaunch.txt", route); !w) failed = w.error();
  if (!draft.empty())
    if (auto w = core::write_file_atomic(data_dir / "draft-after-relaunch.txt", draft); !w)
      failed += (failed.empty() ? "" : "; ") + w.error();
  if (!failed.empty()) return fail(failed);
  return {};
}

std::string page_watch_take_draft(const fs::path& data_dir) { return take_file(data_dir, "draft-after-relaunch.txt"); }

namespace {
struct ComposerText {
  std::mutex lock;
  std::string text;
};
ComposerText& composer_text() {
  static auto* c = new ComposerText();
  return *c;
}
}  // namespace

// Replaces the text kept for hand_back_main, which writes it as the draft before the main page is
// reloaded or its process ended.
void note_main_composer_text(std::string text) {
  auto& c = composer_text();
  std::lock_guard lock(c.lock);
  c.text = std::move(text);
}

std::string main_composer_text() {
  auto& c = composer_text();
  std::lock_guard lock(c.lock);
  return c.text;
}

std::string latest_main_route() {
  auto& p = pages();
  std::lock_guard lock(p.lock);
  return p.main_route;
}

void tab_back_note(std::uint32_t tab, Instant now) {
  std::int64_t silent = 0;
  {
    auto& t = tabs();
    std::lock_guard lock(t.lock);
    TabRecord& r = tab_of(t, tab);
    // Read before the clock is cleared, for the log line below. Clearing the time of the last note
    // lets the next silence be logged without the 10 s wait.
    silent = since(r.asked_at, now);
    r.last_log_ask.reset();
    r.asked_at.reset();
  }
  const PageWatchDrawer d = drawer();
  // An answer settles only "stuck". The marks "died" and "posted" stay until something else clears
  // them.
  if (d.tab_trouble && d.tab_trouble(tab) == "stuck") {
    core::debug_linef("page watch: tab {} is back after {} s", tab, silent);
    if (d.set_tab_trouble) d.set_tab_trouble(tab, "");
  }
}

void browser_tab_wait(std::uint32_t tab) {
  {
    auto& t = tabs();
    std::lock_guard lock(t.lock);
    // The next pass starts the clock again, so a tab that stays silent is marked stuck after
    // another 20 s.
    tab_of(t, tab).asked_at.reset();
  }
  const PageWatchDrawer d = drawer();
  if (d.set_tab_trouble) d.set_tab_trouble(tab, "");
}

Result<void> browser_tab_recover(std::uint32_t tab) {
  const PageWatchDrawer d = drawer();
  if (!d.tab_exists || !d.tab_exists(tab)) return fail("that tab has no page");
  // Read before the mark is cleared below, since it decides between ending the process and a plain
  // reload.
  const std::string trouble = d.tab_trouble ? d.tab_trouble(tab) : std::string();
  // With the deaths forgotten and `posted` cleared, the next death counts as 1, for which
  // tab_verdict gives Reload if the tab is shown. Otherwise a tab that had died three times would
  // be given up again at once.
  forget_web_process_deaths(core::tab_label(tab));
  {
    auto& t = tabs();
    std::lock_guard lock(t.lock);
    TabRecord& r = tab_of(t, tab);
    r.asked_at.reset();
    r.posted = false;
  }
  if (d.set_tab_trouble) d.set_tab_trouble(tab, "");
  // A stuck page may not act on a reload, so its process is ended; when that death reaches
  // web_process_died, it is handled like any other.
  if (trouble == "stuck") {
    core::debug_linef("page watch: he asked: stopping stuck tab {}", tab);
    kill_web_process(core::tab_label(tab));
    return {};
  }
  core::debug_linef("page watch: he asked: reloading tab {}", tab);
  if (!d.reload_tab) return fail("there is no browser in this run");
  return d.reload_tab(tab);
}

std::size_t record_death(const std::string& key, Instant now) {
  auto& d = deaths();
  std::lock_guard lock(d.lock);
  auto& list = d.by_key[key];
  // Old deaths go first and the new one is then counted, so the result is at least 1. With deaths
  // at 0, 100 and 300 s, the first is exactly 300 s old at the third and drops out: 2.
  std::erase_if(list, [&](Instant at) { return now - at >= kDeathWindow; });
  list.push_back(now);
  return list.size();
}

void forget_web_process_deaths(const std::string& key) {
  auto& d = deaths();
  std::lock_guard lock(d.lock);
  d.by_key.erase(key);
}

// The order matters: three deaths give up even on a hidden tab, and a hidden tab waits before
// anyone is asked about a posted page.
TabVerdict tab_verdict(std::size_t count, bool shown, bool posted) {
  if (count >= 3) return TabVerdict::GiveUp;
  if (!shown) return TabVerdict::Later;
  if (posted) return TabVerdict::Ask;
  return TabVerdict::Reload;
}

std::optional<seconds> reload_delay(std::size_t count) {
  if (count <= 2) return std::nullopt;
  // Counts 1 and 2 reload at once; 3 gives 30 s, 4 gives 60 s, and from 12 on it stays at 300 s.
  // An own page is never given up, unlike a tab.
  return std::min(seconds(30 * static_cast<std::int64_t>(count - 2)), seconds(300));
}

void web_process_died(const std::string& label, std::string_view address) {
  std::string origin;
  if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos) {
    // Cuts at the first slash, question mark or hash after the scheme, so the log gets the host
    // but no path or query. An address without "://" is logged as empty.
    const std::size_t end = address.find_first_of("/?#", scheme + 3);
    origin = std::string(address.substr(0, end));
  }
  core::debug_linef("page watch: the web process of {} died ({})", label, origin);
  if (auto tab = core::tab_id_of_label(label)) {
    const std::size_t count = record_death(core::tab_label(*tab), Clock::now());
    const PageWatchDrawer d = drawer();
    const bool shown = d.tab_is_shown && d.tab_is_shown(*tab);
    bool posted = false;
    {
      auto& t = tabs();
      std::lock_guard lock(t.lock);
      TabRecord& r = tab_of(t, *tab);
      posted = r.posted;
      // A dead page cannot answer, so its open probe must not count towards "stuck".
      r.asked_at.reset();
    }
    const TabVerdict verdict = tab_verdict(count, shown, posted);
    // Indexed by the verdict's value, so the names must follow the order of TabVerdict.
    constexpr std::string_view kNames[] = {"Reload", "Later", "GiveUp", "Ask"};
    core::debug_linef("page watch: the page process of tab {} died ({} in 5 min, shown {}): {}", *tab, count, shown,
                      kNames[static_cast<int>(verdict)]);
    switch (verdict) {
      case TabVerdict::Reload:
        if (d.set_tab_trouble) d.set_tab_trouble(*tab, "");
        if (d.reload_tab) (void)d.reload_tab(*tab);
        break;
      case TabVerdict::Later:
        // Only marked here: nothing is reloaded while the tab is out of sight, and take_came_back
        // reports the mark later.
        note_died_away(*tab);
        break;
      case TabVerdict::GiveUp:
        if (d.set_tab_trouble) d.set_tab_trouble(*tab, "died");
        break;
      case TabVerdict::Ask:
        if (d.set_tab_trouble) d.set_tab_trouble(*tab, "posted");
        break;
    }
    return;
  }
  if (label == "main") main_reloaded() = true;
  const std::size_t count = record_death(label, Clock::now());
  const auto delay = reload_delay(count);
  if (!delay) {
    if (auto done = core::reload_view(label); !done)
      core::debug_linef("page watch: could not reload {}: {}", label, done.error());
    return;
  }
  // The wait runs on its own thread, so the caller is not held up; when the program quits
  // meanwhile, the reload is dropped.
  core::debug_linef("page watch: {} keeps dying; reloading it in {} s", label, delay->count());
  (void)core::start_detached("page-watch-later", [label, delay = *delay] {
    if (!core::sleep_unless_quitting(delay)) return;
    (void)core::reload_view(label);
  });
}

void kill_web_process(const std::string& label) {
  if (auto done = core::end_web_process(label); !done)
    core::debug_linef("page watch: could not reach the web process: {}", done.error());
}

// Blocks its caller for the 2 s before the scripts are run.
void relayer_script() {
  if (!core::sleep_unless_quitting(seconds(2))) return;
  for (const char* label : {"main", "popup"})
    if (core::view_exists(label)) core::run_view_script(label, std::string(kRelayerScript));
}

CameBack take_came_back(std::uint32_t tab) {
  auto& t = tabs();
  std::lock_guard lock(t.lock);
  TabRecord& r = tab_of(t, tab);
  // The mark is read and cleared under one lock, so one death is reported to one caller only;
  // `posted` is left as it was.
  const CameBack back{r.died_away, r.posted};
  r.died_away = false;
  return back;
}

void note_page_posted(std::uint32_t tab, bool posted) {
  auto& t = tabs();
  std::lock_guard lock(t.lock);
  tab_of(t, tab).posted = posted;
}

// Clears the tab's record but not its counted deaths, so a page that keeps dying still reaches the
// limit. forget_tab clears both.
void reset_tab_watch(std::uint32_t tab) {
  auto& t = tabs();
  std::lock_guard lock(t.lock);
  TabRecord fresh;
  fresh.id = tab;
  tab_of(t, tab) = fresh;
}

void note_died_away(std::uint32_t tab) {
  auto& t = tabs();
  std::lock_guard lock(t.lock);
  tab_of(t, tab).died_away = true;
}

void forget_tab(std::uint32_t tab) {
  {
    auto& t = tabs();
    std::lock_guard lock(t.lock);
    t.by_id.erase(tab);
  }
  forget_web_process_deaths(core::tab_label(tab));
}

std::optional<PageRecord> page_record(const std::string& label) {
  auto& p = pages();
  std::lock_guard lock(p.lock);
  auto it = p.by_label.find(label);
  if (it == p.by_label.end()) return std::nullopt;
  return it->second;
}

std::optional<TabRecord> tab_record(std::uint32_t tab) {
  auto& t = tabs();
  std::lock_guard lock(t.lock);
  auto it = t.by_id.find(tab);
  if (it == t.by_id.end()) return std::nullopt;
  return it->second;
}

// The drawer and the composer text are kept; only the records, the route, the deaths and the two
// flags go.
void reset_page_watch_state() {
  {
    auto& p = pages();
    std::lock_guard lock(p.lock);
    p.by_label.clear();
    p.main_route.clear();
  }
  {
    auto& t = tabs();
    std::lock_guard lock(t.lock);
    t.by_id.clear();
  }
  {
    auto& d = deaths();
    std::lock_guard lock(d.lock);
    d.by_key.clear();
  }
  main_reloaded() = false;
  gpu_stopped = false;
}

}  // namespace tamlix::page_watch

#pragma once
// The page watch keeps the program's own pages ("main", "popup") and the
// drawer's tabs usable when their web content process hangs or dies. Its
// thread asks each page every few seconds whether it is alive and drawing;
// a silent own page is reloaded and, when a reload did not bring it back, its
// web process is ended; a silent tab is marked "stuck" and the drawer's
// trouble bar lets the owner choose, as a tab may hold words he typed. A dead
// web process reloads an own page at once (later when it keeps dying) and a
// tab only when the owner looks at it and nothing would be sent again.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::page_watch {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// One of the program's own pages, by its web view's label.
struct PageRecord {
  std::vector<Instant> reloads;  // the watch's reloads of the last 600 s
  Instant watched_since{};
  std::optional<Instant> asked_at;          // the probe still unanswered
  std::optional<Instant> frame_wait_since;  // since a drawn frame is awaited
  std::optional<Instant> last_log_ask;      // the last diagnosis of a silence
  std::optional<Instant> last_action;       // the last reload or ended process
  std::uint32_t blank_count = 0;            // immediate answers in a row that said blank
  bool answered = false;
  bool silence_logged = false;
  bool hidden = false;
  bool ended_last = false;  // the last action ended the web process
};

// One drawer tab, by its id.
struct TabRecord {
  std::uint32_t id = 0;
  std::optional<Instant> asked_at;
  std::optional<Instant> last_log_ask;
  bool died_away = false;  // its web process ended while it was off screen
  bool posted = false;     // it shows the answer to a form it submitted
};

// A page's answer to the probe.
struct Reply {
  bool frame = false;   // sent from the next drawn frame
  bool hidden = false;  // the document is not visible
  bool blank = false;   // it shows nothing where it always draws something
  std::optional<std::string> route;
};
TAMLIX_RECORD(Reply, (frame, req), (hidden, req), (blank, req), (route, opt));

// The watch reaches the own pages and the tabs' views through the window
// port (core/window_port.hpp).

// What the watch needs of the drawer; the drawer installs it.
struct PageWatchDrawer {
  std::function<std::vector<std::uint32_t>()> shown_tab_ids;  // tab views on screen
  std::function<bool(std::uint32_t tab)> tab_is_shown;
  std::function<bool(std::uint32_t tab)> tab_exists;
  std::function<std::string(std::uint32_t tab)> tab_trouble;
  std::function<void(std::uint32_t tab, std::string_view trouble)> set_tab_trouble;
  std::function<Result<void>(std::uint32_t tab)> reload_tab;
};
void install_page_watch_drawer(PageWatchDrawer drawer);
void remove_page_watch_ports();

// ---- The watch ----

// The window's state for one pass.
struct PassFacts {
  bool main_shown = false;    // exists, visible, not minimized
  bool main_act = false;      // shown on the desktop in use
  bool main_drawing = false;  // and drawn on screen
  bool popup_visible = false;
  bool display_asleep = false;
};

// The probe run in an own page at each pass. It is the same text each time:
// the web process holds what it compiled for each new script it runs.
inline constexpr std::string_view kProbeScript = "window.__zorvPageProbe&&window.__zorvPageProbe()";
inline constexpr std::string_view kRelayerScript = "window.__zorvPageRelayer&&window.__zorvPageRelayer()";

// One pass over the own pages and the tabs on screen; true asks for the next
// pass in 5 s rather than 30 s. `woke`: the thread was held up (the computer slept).
bool page_watch_loop(const PassFacts& facts, bool woke, Instant now);
// The window's state now, read through the main thread.
PassFacts read_pass_facts();
// The body of the thread "page-watch": a pass every 5 or 30 s until the run ends.
void page_watch_thread();

// Set when the main page was reloaded or lost its web process; the turn
// engine reads and clears it to bring a running turn back onto the page.
std::atomic<bool>& main_reloaded();

// ---- Answers ----

// A page's probe answer, for the calling web view.
void page_watch_reply(const std::string& label, const Reply& reply, Instant now);
// A page's own line for the debug log.
void page_watch_note(const std::string& label, std::string_view note);
// The hand-back files after a relaunch, each taken once: the main window's
// route (beginning "#/") and the composer's draft; "" when there is none.
std::string page_watch_take_route(const std::filesystem::path& data_dir);
// Writes the hand-back the main page takes when it comes back: the route
// when it begins "#/", the composer's draft when there is one. A file that
// cannot be written is named in the error; the other is still written.
Result<void> write_relaunch_handback(const std::filesystem::path& data_dir, std::string_view route,
                                     std::string_view draft);
std::string page_watch_take_draft(const std::filesystem::path& data_dir);
// The words the main window's composer last held, as its page reported them:
// what the hand-back keeps when the page is reloaded or its process ended.
void note_main_composer_text(std::string text);
std::string main_composer_text();
// The route the main page last reported.
std::string latest_main_route();

// A tab's probe answered.
void tab_back_note(std::uint32_t tab, Instant now);
// The owner's "Wait": the tab's silence counts afresh and its bar goes.
void browser_tab_wait(std::uint32_t tab);
// The owner's answer to the bar: a stuck tab's web process is ended (its
// death then reloads it), any other tab is reloaded.
Result<void> browser_tab_recover(std::uint32_t tab);

// ---- Web process deaths ----

// Records a death of the key's web process now; the deaths of the last 300 s, this one included.
std::size_t record_death(const std::string& key, Instant now);
void forget_web_process_deaths(const std::string& key);

// What happens to a tab whose web process died.
enum class TabVerdict { Reload, Later, GiveUp, Ask };
TabVerdict tab_verdict(std::size_t deaths, bool shown, bool posted);
// The wait before an own page that keeps dying is reloaded (none: at once).
std::optional<std::chrono::seconds> reload_delay(std::size_t deaths);

// The web content process of the view with this label ended (main thread);
// `address` is what it showed.
void web_process_died(const std::string& label, std::string_view address);
// Ends the web content process of the view with this label.
void kill_web_process(const std::string& label);
// After 2 s, makes the own pages draw every layer again.
void relayer_script();

// ---- The drawer's side of a tab's record ----

// A tab coming on screen: whether it died while away (cleared) and whether it shows a form's answer.
struct CameBack {
  bool died_away = false;
  bool posted = false;
};
CameBack take_came_back(std::uint32_t tab);
void note_page_posted(std::uint32_t tab, bool posted);
// A page began loading in the tab: its record starts afresh (made when missing).
void reset_tab_watch(std::uint32_t tab);
// The tab's web process ended while it was off screen: the drawer reloads it when it shows it.
void note_died_away(std::uint32_t tab);
// A closed tab's record and death count go.
void forget_tab(std::uint32_t tab);

// Copies of the records, for the window module and tests.
std::optional<PageRecord> page_record(const std::string& label);
std::optional<TabRecord> tab_record(std::uint32_t tab);
// Forgets every record and flag (tests).
void reset_page_watch_state();

}  // namespace tamlix::page_watch

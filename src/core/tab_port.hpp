#pragma once
// The browser drawer's tab views as the areas reach them. Each drawer tab's
// page is a child web view of the main window, labelled "browser-" and the
// tab's id; the window module (loaded only for the window run) makes them and
// installs this port. Every member may be called from any thread: the module
// carries the work to the main thread, and only the members that answer
// something wait for it (each within its own limit). Without a port (the
// command-line modes, tests without a fake) every call answers that there is
// no browser in this run.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/sys.hpp"
#include "core/web_url.hpp"

namespace tamlix::core {

// A page script a tab gets before any script of the page runs.
struct TabScript {
  std::string source;
  bool all_frames = false;  // else the top frame only
};

// What a tab's view is made with.
struct TabViewBuild {
  std::uint32_t tab = 0;
  std::string url;  // the address to load ("file:" addresses load through the drawer's own scheme)
  double x = 0, y = 0, width = 0, height = 0;
  bool protected_tab = false;  // memory-only website data
  std::vector<TabScript> scripts;
};

// What a tab's view says about its page's connection.
struct TabTls {
  bool answered = false;        // the view answered at all
  bool has_certificate = false;  // the page holds a server certificate
  bool insecure_parts = false;   // parts of a secure page came over plain http
  std::optional<std::string> subject;  // the site's own certificate
  std::optional<std::string> issuer;   // the certificate that issued it
};

// A view that is never shown, on the tabs' website data (so with the
// drawer's sign-ins), for page work the owner does not watch. `may_go`
// judges every navigation of the view, on the main thread.
struct HiddenViewBuild {
  std::string label;
  std::string url;
  std::function<bool(std::string_view address)> may_go;
};

struct TabViewPort {
  // Makes the tab's view at the rectangle and starts loading its address;
  // waits for the main thread (at once when called there).
  std::function<Result<void>(const TabViewBuild& build)> build;
  // Whether the tab has a view now.
  std::function<bool(std::uint32_t tab)> exists;
  std::function<Result<void>(std::uint32_t tab, double x, double y, double width, double height)> place;
  std::function<Result<void>(std::uint32_t tab)> show;
  // Hides the view and parks it off screen.
  std::function<Result<void>(std::uint32_t tab)> hide;
  // Runs a script in the tab's top frame without waiting for it.
  std::function<Result<void>(std::uint32_t tab, const std::string& script)> run_script;
  // Runs a script in the tab's top frame and waits at most `limit` for its
  // answer: the text it returns ("null" for anything but a string).
  std::function<Result<std::string>(std::uint32_t tab, const std::string& script, std::chrono::milliseconds limit)>
      script_answer;
  std::function<Result<void>(std::uint32_t tab, const std::string& url)> navigate;
  // Runs a script in the tab's top frame in the agents' own script world
  // ("tamlix-agent", apart from the page's scripts) and waits at most `limit`:
  // the string it returns, else "the page answered nothing". May be left out.
  std::function<Result<std::string>(std::uint32_t tab, const std::string& script, std::chrono::milliseconds limit)>
      agent_script_answer;
  std::function<Result<void>(std::uint32_t tab)> reload;
  // Runs a script in the tab's top frame in the password keeper's own script
  // world ("tamlix-tessmoor-save"), without waiting. May be left out.
  std::function<Result<void>(std::uint32_t tab, const std::string& script)> keeper_script;
  // The bytes of the page's main resource as the view loaded it, waiting at
  // most `limit`. May be left out.
  std::function<Result<std::string>(std::uint32_t tab, std::chrono::milliseconds limit)> main_resource;
  // Gives the view the keyboard.
  std::function<Result<void>(std::uint32_t tab)> focus;
  // Closes the view and frees its place in the window.
  std::function<Result<void>(std::uint32_t tab)> close;
  // The address the view shows now; none when it has none or did not answer within `limit`.
  std::function<std::optional<std::string>(std::uint32_t tab, std::chrono::milliseconds limit)> current_url;
  // The page's certificate and mixed content; none when the view did not answer within `limit`.
  std::function<std::optional<TabTls>(std::uint32_t tab, std::chrono::milliseconds limit)> tls;
  // Main thread: deletes the Google sign-in cookies of the tab's cookie store
  // and calls `answer` with how many went, now or later. May be left out.
  std::function<void(std::uint32_t tab, std::function<void(std::uint64_t deleted)> answer)> clear_google_cookies;
  // Hidden views, by label; each may be left out. The script's answer is the
  // JSON text of its last value, waited for at most `limit`.
  std::function<Result<void>(const HiddenViewBuild& build)> open_hidden;
  std::function<bool(const std::string& label)> hidden_exists;
  std::function<Result<std::string>(const std::string& label, const std::string& script,
                                    std::chrono::milliseconds limit)>
      hidden_script;
  std::function<Result<void>(const std::string& label)> close_hidden;
};

// ---- What the views tell the drawer, and ask it ----

// How far a tab's main frame has come.
enum class TabLoadPhase { started, committed, finished, failed };

// A page's request for a new window: whether to make a view for it (it then
// becomes a pop-up or a new tab once WebKit says what it asked for), and
// whether a form was posted into it.
struct NewWindowAnswer {
  bool make_view = false;
  bool posted = false;
};

// A pop-up window a tab opened: one of the sign-in pages, or another page.
enum class PopupKind { sign_in, page };

// What the drawer's file scheme answers: a file to send, or (for a folder) a
// page listing it.
struct FilePageReply {
  std::filesystem::path file;  // empty for a listing
  std::string mime;
  std::string body;            // the listing
  // The file, opened once from the folder it was allowed from with no link
  // followed: what is sent is read from it, never from `file`'s name again.
  sys::Fd opened = {};
  std::uint64_t size = 0;
};

// The drawer's side of its views, handed to the window when its run starts.
// Every member is called on the main thread and answers at once, except
// those marked "worker", which run on a short thread of their own.
struct TabViewEvents {
  // The scheme through which local files reach a tab, the address a tab
  // loads for a "file:" one, and the scheme's answer for an address.
  std::string file_scheme;
  std::function<std::string(const WebUrl& file_url)> file_page_address;
  std::function<Result<FilePageReply>(std::string_view address)> serve_file_page;
  // What the drawer keeps of an address the view shows.
  std::function<std::string(std::string_view view_address)> shown_address;

  // Before a tab's main-frame request: true when the drawer takes it over.
  std::function<bool(std::uint32_t tab, std::string_view address)> pre_request;
  // The main frame began showing the address: false when the tab may not show it.
  std::function<bool(std::uint32_t tab, std::string_view address)> main_frame_may_show;
  // A navigation of any frame: true to let it go ahead.
  std::function<bool(std::uint32_t tab, const WebUrl& url)> frame_may_navigate;
  std::function<NewWindowAnswer(std::uint32_t tab, const WebUrl& url)> tab_new_window;
  // A form posted into a new window from a view (a tab's id, or ~n for pop-up n).
  std::function<void(std::uint32_t key)> form_posted;
  // The program's own links (tamlix:, dovrin:), which a click in a tab routes
  // where a launch link would go.
  std::function<bool(std::string_view address)> is_own_link;
  std::function<void(const std::string& address)> open_own_link;

  // The main window shows neither her page nor the Browser screen: no drawer
  // view may stay on screen over another one.
  std::function<void()> pages_left;

  // The tab's main frame moved on (started, committed, finished); `address`
  // is what its view shows now.
  std::function<void(std::uint32_t tab, TabLoadPhase phase, std::string_view address)> load_moved;
  // Its load failed.
  std::function<void(std::uint32_t tab, std::string_view address)> load_failed;
  // Whether the page that began loading is the answer to a form it posted.
  std::function<void(std::uint32_t tab, bool posted)> page_posted;
  std::function<void(std::uint32_t tab, std::string_view title, std::string_view address)> title_changed;
  // The tab's view went without being closed (its window went).
  std::function<void(std::uint32_t tab)> view_gone;

  // A page's passkey request ("get" or "create").
  std::function<void(std::uint32_t tab, std::string op)> passkey;
  // Worker: what the password keeper's scripts posted from the tab's page on `host`.
  std::function<void(std::uint32_t tab, const std::string& host, std::string text)> keeper_message;
  // Escape or "f" typed in a previewed page, which the drawer showing it
  // takes as a key of its own. May be left out.
  std::function<void(std::uint32_t tab, std::string_view key)> preview_key;

  // Sign-in pop-ups: whether the new window becomes one, its number (1
  // first), label, kind and the words for it, its title for the page's,
  // the https address its request goes to instead, its navigations and the
  // new windows it asks for.
  std::function<bool(const WebUrl& url, bool has_size, bool posted)> wants_popup;
  std::function<std::uint32_t()> next_popup_number;
  std::function<std::string(std::uint32_t n)> popup_label;
  std::function<PopupKind(const WebUrl& url, bool has_size)> popup_kind;
  std::function<std::string_view(PopupKind kind)> popup_kind_text;
  std::function<std::string(PopupKind kind, std::string_view page_title)> popup_title;
  std::function<std::optional<std::string>(std::string_view address)> popup_upgrade;
  std::function<bool(std::uint32_t n, const WebUrl& url)> popup_may_navigate;
  std::function<NewWindowAnswer(std::uint32_t n, const WebUrl& url)> popup_new_window;
  // Worker: a new window that is no pop-up opens as a tab beside its opener.
  std::function<void(std::uint32_t opener, const WebUrl& url)> open_tab_beside;

  // Downloads: `key` names one for its whole life, `source` is the view's
  // label ("browser-3", or "popup 2" for a pop-up). `answer` gets the
  // destination, or none to cancel, at once or after the owner's answer.
  std::function<void(std::uint64_t key, std::string_view source, std::string_view address, std::string_view suggested,
                     std::function<void(std::optional<std::filesystem::path>)> answer)>
      download_requested;
  std::function<void(std::uint64_t key, std::string_view source, std::string_view address,
                     const std::optional<std::filesystem::path>& final_path, bool ok)>
      download_finished;
  // Which cookies a reset of the Google session deletes.
  std::function<bool(std::string_view domain, std::string_view name)> google_sign_in_cookie;

  // The keyboard and the mouse in the program's windows: Return or space
  // pressed in a drawer tab (it counts as his click there), whether the
  // drawer's find bar holds a query, and a mouse-down in the main window at
  // a point of its page, or elsewhere.
  std::function<void()> key_in_tab;
  std::function<bool()> find_has_query;
  std::function<void(bool in_main_window, double x, double y)> window_click;
};

// A tab's web view label, "browser-" and its id, and the id a label names
// ("+" allowed before the digits).
std::string tab_label(std::uint32_t id);
std::optional<std::uint32_t> tab_id_of_label(std::string_view label);

// Installs the port (a member left empty is refused with a sentence naming it).
Result<void> install_tab_view_port(TabViewPort port);
void remove_tab_view_port();

// The port's calls; without a port "there is no browser in this run" (and
// false or none for the queries).
Result<void> build_tab_view(const TabViewBuild& build);
bool tab_view_exists(std::uint32_t tab);
Result<void> place_tab_view(std::uint32_t tab, double x, double y, double width, double height);
Result<void> show_tab_view(std::uint32_t tab);
Result<void> hide_tab_view(std::uint32_t tab);
Result<void> run_tab_script(std::uint32_t tab, const std::string& script);
Result<std::string> tab_script_answer(std::uint32_t tab, const std::string& script, std::chrono::milliseconds limit);
Result<void> navigate_tab_view(std::uint32_t tab, const std::string& url);
Result<std::string> tab_agent_script_answer(std::uint32_t tab, const std::string& script,
                                            std::chrono::milliseconds limit);
Result<void> reload_tab_view(std::uint32_t tab);
// The page's main resource and its archive; a view that did not answer
// within `limit` gives "the page did not answer in time (it may be loading)".
Result<void> run_tab_keeper_script(std::uint32_t tab, const std::string& script);
Result<std::string> tab_main_resource(std::uint32_t tab, std::chrono::milliseconds limit);
Result<void> focus_tab_view(std::uint32_t tab);
Result<void> close_tab_view(std::uint32_t tab);
std::optional<std::string> tab_view_url(std::uint32_t tab, std::chrono::milliseconds limit);
std::optional<TabTls> tab_view_tls(std::uint32_t tab, std::chrono::milliseconds limit);
// Main thread: clears the Google sign-in cookies of the tab's store; false
// (and `answer` never called) when the tab has no view.
bool clear_tab_google_cookies(std::uint32_t tab, std::function<void(std::uint64_t deleted)> answer);

// The hidden views; without them "there is no browser in this run".
Result<void> open_hidden_view(const HiddenViewBuild& build);
bool hidden_view_exists(const std::string& label);
Result<std::string> hidden_view_script(const std::string& label, const std::string& script,
                                       std::chrono::milliseconds limit);
Result<void> close_hidden_view(const std::string& label);

}  // namespace tamlix::core

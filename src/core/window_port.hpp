#pragma once
// The window as the areas reach it. The core has no window: the window module
// (loaded only for the window run) implements this port and start-up installs
// it once. Without one (the command-line modes, tests) a step for the main
// thread runs at once, events go to the debug log, and window calls say that
// there is no window.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::core {

enum class EventTarget { every_window, main_window, popup_window };

// The main window as a reading of it on the main thread gives it.
struct MainWindowReading {
  bool exists = false;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool in_front = false;
  bool her_page_shown = false;
  // What the desktop tells; none when it cannot be read.
  std::optional<bool> app_active;
  std::optional<bool> on_active_space;
  std::optional<bool> mostly_on_screen;  // at least a quarter of it on the screens, not covered
  std::optional<bool> on_cursor_display;
  bool setup_page_shown = false;  // set-up, which shows her replies, is on view
};

// A window to open: one of our pages (it gets the page API) or an outside
// address (it never does, and never reaches our pages).
struct WindowRequest {
  std::string label;
  std::string url;
  std::string title;
  int width = 900;
  int height = 700;
  // The smallest size the owner may make it; 0 leaves it to the window.
  int min_width = 0;
  int min_height = 0;
};

// Where a window stands on the screen, in physical pixels, with its scale.
struct WindowGeometry {
  double scale = 1;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A sheet: one of our pages in a clear, frameless window above the others.
struct SheetRequest {
  std::string label;
  std::string page;  // the page and its query, as page_url takes it
  std::optional<std::string> parent;  // the window it stands over
  // Logical points; none centres the sheet on the screen.
  std::optional<double> x;
  std::optional<double> y;
  int width = 440;
  int height = 580;
};

// A picture's size in pixels.
struct PictureSize {
  int width = 0;
  int height = 0;
};

// What the owner is asked to choose in a chooser.
enum class ChooseWhat {
  file,            // one file
  folder,          // one folder
  new_folder,      // one folder, which he may make there
  file_or_folder,  // one file, or the folder the chooser shows
};

// A chooser: its message and what it takes.
struct ChooseRequest {
  std::string message;
  ChooseWhat what = ChooseWhat::file;
};

struct WindowPort {
  // Queues a step on the main thread's event loop; fails once the loop has ended.
  std::function<Result<void>(std::function<void()> step)> post_to_main;
  // Main thread: facts about the main window.
  std::function<MainWindowReading()> read_main_window;
  // Main thread: whether a window with this label is open.
  std::function<bool(const std::string& label)> is_open;
  // Main thread: opens the window, or brings an open one of that label forward.
  std::function<Result<void>(const WindowRequest& request)> open;
  // Main thread: closes the window with this label.
  std::function<Result<void>(const std::string& label)> close;
  // Main thread: loads an address in the window with this label.
  std::function<Result<void>(const std::string& label, const std::string& url)> navigate;
  // Any thread: delivers an event to our own pages (never to a view showing
  // someone else's page).
  std::function<Result<void>(const std::string& name, const std::string& payload_json, EventTarget target)> emit;
  // The members below may be left out; the calls then answer as without a window.

  // Main thread: asks the owner for one path as the request says; `done`
  // gets it, or none when he cancels.
  std::function<void(const ChooseRequest& request, std::function<void(std::optional<std::string>)> done)> choose;
  // Any thread but the main one: asks the owner a question over the window
  // with this label (else over the main window), with Cancel and `button`,
  // and waits for his answer: true for `button`.
  std::function<bool(const std::string& label, const std::string& question, const std::string& text,
                     const std::string& button)>
      ask_owner;
  // Main thread: whether the window with this label has the keyboard.
  std::function<bool(const std::string& label)> has_focus;
  // Any thread: whether this is the window's main thread.
  std::function<bool()> on_main_thread;
  // Any thread: whether the owner is typing now (a key went down under 0.9 s
  // ago, or one is held); start-up fills it from the tests of his hands.
  std::function<bool()> he_is_typing;

  // Main thread: opens an outside page in a window of its own, which can
  // never call the program nor reach our pages.
  std::function<Result<void>(const WindowRequest& request)> open_outside;
  // Main thread: opens a sheet; `destroyed` runs on the main thread when its
  // window goes, whatever the reason.
  std::function<Result<void>(const SheetRequest& request, std::function<void()> destroyed)> open_sheet;
  // Main thread: the window's current address: none when no window has the
  // label, the empty text when it cannot be read.
  std::function<std::optional<std::string>(const std::string& label)> address;
  // Main thread: none when the window is not there or cannot be measured.
  std::function<std::optional<WindowGeometry>(const std::string& label)> geometry;

  // Any web view of ours by its label: a window's page, or a view laid in
  // one (a drawer tab's, an app's). Any thread: the window carries each to
  // the main thread, and those that answer wait for it a moment.
  std::function<bool(const std::string& label)> view_exists;
  // Runs a script in the view's top frame; nothing is awaited.
  std::function<void(const std::string& label, const std::string& script)> run_script;
  std::function<Result<void>(const std::string& label)> reload;
  // Ends the view's web content process.
  std::function<Result<void>(const std::string& label)> end_web_process;
  // Evaluates "1" in the view's page; `answered` runs on the main thread when it answers.
  std::function<void(const std::string& label, std::function<void()> answered)> probe;
  // Whether the window with this label is shown.
  std::function<bool(const std::string& label)> is_shown;
  // Blocks until the main thread has the picture of what the view shows
  // (PNG bytes), or says why not.
  std::function<Result<std::string>(const std::string& label)> snapshot_png;
  // Light or dark for the view.
  std::function<Result<void>(const std::string& label, bool dark)> set_appearance;
  // A local web page printed to one long PDF page; blocks the caller.
  std::function<Result<std::string>(const std::filesystem::path& page)> page_pdf;

  // The window run's picture codec: a picture's size, and a JPEG of it at
  // that size and quality (0–100); none when the bytes are no picture.
  std::function<std::optional<PictureSize>(std::string_view bytes)> measure_picture;
  std::function<std::optional<std::string>(std::string_view bytes, PictureSize size, int quality)> picture_to_jpeg;
  // Main thread: the desktop picture's path, when the desktop names one. May be left out.
  std::function<std::optional<std::string>()> desktop_picture_path;

  // Main thread: ends the run as his Quit does. May be left out.
  std::function<void()> quit;
};

// Installs the window for this run. A port that lacks a member is refused
// with a sentence naming it, and nothing is installed.
Result<void> install_window_port(WindowPort port);

// Takes the installed port away (a test's fake window, when it ends).
void remove_window_port();

// Whether a window port is installed.
bool has_window();

// Hands the step to the main thread; without a window it runs here at once.
Result<void> post_to_main_thread(std::function<void()> step);

// Delivers an event to the pages; without a window it is written to the debug log.
Result<void> emit_to_pages(const std::string& name, const std::string& payload_json, EventTarget target);

// Main thread: the window calls. Without a window: "there is no window in this run".
bool window_is_open(const std::string& label);
Result<void> open_window(const WindowRequest& request);
Result<void> close_window(const std::string& label);
Result<void> navigate_window(const std::string& label, const std::string& url);
// Any thread: ends the window run as his Quit does, from the main thread
// ("there is no window in this run" without one).
Result<void> quit_window_run();
// Main thread: raises the main window and sends its page to the route ("the
// main window is not open" when there is none). While he types that waits, on
// the thread "raise-waits-on-typing", for his keys to rest: at most 20 s, after
// which the page moves to the route and the window stays behind.
Result<void> raise_main_at(const std::string& route);
// Main thread: brings the main window forward with its browser drawer shown
// (the page of the main window holds the drawer); waits on his typing the same way.
Result<void> show_drawer();
// Any thread: raise_main_at, or show_drawer, carried to the main thread and answered.
Result<void> raise_main_at_from_any_thread(const std::string& route);
Result<void> show_drawer_from_any_thread();

// Whether the owner types now (false without a window that can tell).
bool owner_is_typing();
// Any thread: waits while he types, polling every 100 ms for at most 20 s;
// whether he was still typing when it gave up.
bool wait_while_typing();

// Whether the caller runs on the window's main thread (no window: yes, as
// steps for it then run where they are posted).
bool on_main_thread();
// Main thread: the reading (all false without a window).
MainWindowReading read_main_window_here();

// Any thread but the main one: the path the owner chose in the window's
// chooser, waiting for his answer; none when he cancels or the window goes
// before he answers. choose_file asks for one file.
Result<std::optional<std::string>> choose_path(const ChooseRequest& request);
Result<std::optional<std::string>> choose_file(const std::string& message);

// Any thread but the main one: the owner's answer to a question over a
// window (see WindowPort::ask_owner); false without a window.
bool ask_owner(const std::string& label, const std::string& question, const std::string& text,
               const std::string& button);

// Main thread: whether the window with this label has the keyboard.
bool window_has_focus(const std::string& label);

// Main thread: an outside page in a window of its own, a sheet, a window's
// address and where it stands. Without a window (or these members): "there
// is no window in this run", and none.
Result<void> open_outside_window(const WindowRequest& request);
Result<void> open_sheet(const SheetRequest& request, std::function<void()> destroyed);
std::optional<std::string> window_address(const std::string& label);
std::optional<WindowGeometry> window_geometry(const std::string& label);

// Any thread: the web views of ours by label (see the port's members).
// Without a window no view exists, nothing runs, the others fail.
bool view_exists(const std::string& label);
void run_view_script(const std::string& label, const std::string& script);
Result<void> reload_view(const std::string& label);
Result<void> end_web_process(const std::string& label);
void probe_view(const std::string& label, std::function<void()> answered);
bool window_is_shown(const std::string& label);
Result<std::string> view_snapshot_png(const std::string& label);
Result<void> set_view_appearance(const std::string& label, bool dark);
Result<std::string> render_page_pdf(const std::filesystem::path& page);

// The picture codec; none without a window.
std::optional<PictureSize> measure_picture(std::string_view bytes);
std::optional<std::string> picture_to_jpeg(std::string_view bytes, PictureSize size, int quality);
// Any thread but the main one: the desktop picture, read through the main
// thread within `limit`, when it names a regular file; none otherwise.
std::optional<std::filesystem::path> desktop_picture(std::chrono::milliseconds limit);

// Any thread but the main one: reads the main window through the main thread,
// waiting at most `limit`; none when no answer came.
std::optional<MainWindowReading> read_main_window(std::chrono::milliseconds limit = std::chrono::seconds(1));

// Whether the main window is in front of the owner: there, shown, not
// minimized, with the focus, and neither on another workspace nor on a
// display the pointer has left (what cannot be read counts as yes).
bool main_window_in_front(const MainWindowReading& reading);

}  // namespace tamlix::core

/*
 * Gives the program one way to reach whatever window is installed: a table of functions in a
 * shared pointer behind a mutex. A call copies that pointer under the lock and works on its copy
 * with the lock released, so a removal in the meantime can't free the port beneath it. Required
 * members are checked once, at install; optional ones are tested where they are used, and a
 * missing one gives a failure, false, none or no action. Built on these calls are longer steps
 * that hold a raise back while the owner types, or carry work to the main thread and wait for its
 * answer.
 */
#include "core/window_port.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/handoff.hpp"
#include "core/threads.hpp"

namespace tamlix::core {
namespace {

// Also returned when a port is installed but lacks the optional member a call needs, so the text
// does not tell the two cases apart.
constexpr std::string_view kNoWindow = "there is no window in this run";

// Guards the pointer in port_slot, not the port's functions: those run unlocked and may call back
// into this code.
std::mutex port_mutex;
// Never destroyed: threads may still post while the program ends.
std::shared_ptr<const WindowPort>& port_slot() {
  // Made on the first call, so it does not depend on the order in which other statics start. The
  // reference is to shared state: hold port_mutex while using it.
  static auto* slot = new std::shared_ptr<const WindowPort>();
  return *slot;
}

// Returns a copy, not a reference: the caller's share keeps the port alive until its call ends,
// even if another thread removes or replaces it.
std::shared_ptr<const WindowPort> port() {
  std::lock_guard lock(port_mutex);
  return port_slot();
}

}  // namespace

// Gathers every missing name before failing, so one message lists them all: without `open` and
// `emit` it ends in "does not provide open, emit". The check comes before the slot is touched, so
// a refused port leaves an earlier one in place.
Result<void> install_window_port(WindowPort p) {
  std::vector<std::string_view> missing;
  if (!p.post_to_main) missing.push_back("post_to_main");
  if (!p.read_main_window) missing.push_back("read_main_window");
  if (!p.is_open) missing.push_back("is_open");
  if (!p.open) missing.push_back("open");
  if (!p.close) missing.push_back("close");
  if (!p.navigate) missing.push_back("navigate");
  if (!p.emit) missing.push_back("emit");
  if (!missing.empty())
    return fail(fmt::format("the window layer does not provide {}", fmt::join(missing, ", ")));
  // Const from here on, which lets threads read the members without a lock. A later install swaps
  // the pointer, and calls already under way finish on the old port.
  auto made = std::make_shared<const WindowPort>(std::move(p));
  std::lock_guard lock(port_mutex);
  port_slot() = std::move(made);
  return {};
}

void remove_window_port() {
  std::lock_guard lock(port_mutex);
  port_slot().reset();
}

bool has_window() { return port() != nullptr; }

// Without a port the step has finished when this returns, on the caller's own stack, so don't hold
// a lock that the step takes. With a port, success means only that the step was queued.
Result<void> post_to_main_thread(std::function<void()> step) {
  auto p = port();
  if (!p) {
    step();
    return {};
  }
  return p->post_to_main(std::move(step));
}

Result<void> emit_to_pages(const std::string& name, const std::string& payload_json, EventTarget target) {
  auto p = port();
  if (!p) {
    debug_linef("event: {} {}", name, payload_json);
    return {};
  }
  return p->emit(name, payload_json, target);
}

bool window_is_open(const std::string& label) {
  auto p = port();
  return p && p->is_open(label);
}

Result<void> open_window(const WindowRequest& request) {
  auto p = port();
  if (!p) return fail(std::string(kNoWindow));
  return p->open(request);
}

Result<void> close_window(const std::string& label) {
  auto p = port();
  if (!p) return fail(std::string(kNoWindow));
  return p->close(label);
}

Result<void> quit_window_run() {
  auto p = port();
  if (!p || !p->quit) return fail(std::string(kNoWindow));
  // Success says the quit was queued, not that the run has ended.
  return p->post_to_main(p->quit);
}

Result<void> navigate_window(const std::string& label, const std::string& url) {
  auto p = port();
  if (!p) return fail(std::string(kNoWindow));
  return p->navigate(label, url);
}

namespace {

constexpr auto kTypingPoll = std::chrono::milliseconds(100);
constexpr auto kTypingLongest = std::chrono::seconds(20);

// Main thread: the main window brought forward (unminimized, shown, focused) when asked, then its page told.
void bring_main_forward(bool raise, const std::function<void()>& tell) {
  // Tested again because a raise that waited on typing gets here later, and the window may have
  // closed by then. Without this, open_window would be asked to open a new main window with an
  // empty address.
  if (!window_is_open("main")) return;
  // Opening a window that is open brings it forward.
  if (raise)
    if (auto opened = open_window(WindowRequest{"main", "", "", 900, 700}); !opened)
      debug_linef("the main window did not come forward: {}", opened.error());
  // Runs even when the raise was skipped or failed, so the page still gets its event.
  tell();
}

// Main thread: at once unless he types; then on a thread of its own once his
// keys rest, the window brought forward only when they did.
Result<void> forward_unless_typing(std::function<void()> tell) {
  // Comes before the typing test so that a missing window is reported to the caller directly;
  // after the wait there is no caller left to tell.
  if (!window_is_open("main")) return fail("the main window is not open");
  if (!owner_is_typing()) {
    bring_main_forward(true, tell);
    return {};
  }
  // The wait sleeps, and on the main thread it would hold up the event loop for as long as he
  // types. `tell` is captured by copy because this function returns before the thread is done.
  auto started = start_detached("raise-waits-on-typing", [tell] {
    // If his keys rest after two seconds this is false and the window is raised; if he types
    // through the whole limit it is true and only the page is told.
    const bool typing = wait_while_typing();
    (void)post_to_main_thread([tell, typing] { bring_main_forward(!typing, tell); });
  });
  if (!started) debug_linef("no thread for a raise that waits on typing: {}", started.error());
  return {};
}

// On the main thread the step runs directly: posting it and then waiting would block the very
// thread that has to run it.
Result<void> on_main_answered(std::function<Result<void>()> step) {
  if (on_main_thread()) return step();
  // Captured by copy in the posted step, which may run after this function has stopped waiting and
  // returned.
  auto channel = make_answer_channel<Result<void>>();
  TAMLIX_TRY(post_to_main_thread([channel, step = std::move(step)] { channel->send(step()); }));
  // The limit ends the wait only; nothing here withdraws the queued step, so it may still run
  // later.
  auto answer = channel->wait_for(std::chrono::seconds(3));
  if (!answer) return fail("the main window is not open");
  return std::move(*answer);
}

}  // namespace

bool owner_is_typing() {
  auto p = port();
  return p && p->he_is_typing && p->he_is_typing();
}

// Blocks the calling thread. The first test comes before any sleep, so it returns at once when he
// is not typing, and one quiet poll ends the wait: keys that rest after 250 ms are noticed at
// about 300 ms. The steady clock keeps changes of the system time from stretching or cutting the
// limit.
bool wait_while_typing() {
  const auto start = std::chrono::steady_clock::now();
  bool typing = owner_is_typing();
  while (typing && std::chrono::steady_clock::now() - start < kTypingLongest) {
    std::this_thread::sleep_for(kTypingPoll);
    typing = owner_is_typing();
  }
  return typing;
}

// A port without this member also counts as yes, so on_main_answered then runs its step on the
// calling thread.
bool on_main_thread() {
  auto p = port();
  return !p || !p->on_main_thread || p->on_main_thread();
}

// The route is captured by copy since the lambda may run long after this call. For the same reason
// a failed send is logged, not returned.
Result<void> raise_main_at(const std::string& route) {
  return forward_unless_typing([route] {
    if (auto sent = broadcast_navigate(route); !sent)
      debug_linef("could not emit {}: {}", "dovrin://navigate", sent.error());
  });
}

Result<void> show_drawer() {
  return forward_unless_typing([] {
    if (auto sent = emit_to_pages("dovrin://browse", "null", EventTarget::main_window); !sent)
      debug_linef("could not emit {}: {}", "dovrin://browse", sent.error());
  });
}

// The three-second limit covers only raise_main_at's own return. A wait on typing goes to another
// thread, so it does not use up that time.
Result<void> raise_main_at_from_any_thread(const std::string& route) {
  return on_main_answered([route] { return raise_main_at(route); });
}

Result<void> show_drawer_from_any_thread() { return on_main_answered([] { return show_drawer(); }); }

MainWindowReading read_main_window_here() {
  auto p = port();
  return p ? p->read_main_window() : MainWindowReading{};
}

Result<std::optional<std::string>> choose_path(const ChooseRequest& request) {
  auto p = port();
  if (!p) return fail(std::string(kNoWindow));
  if (!p->choose) return fail("this window can't show a file chooser");
  // Shared because a std::promise can't be copied, while the std::function objects that carry it
  // must be copyable.
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto chosen = answer->get_future();
  // The step holds its own share of the port and a copy of the request, so both last until the
  // main thread gets to it.
  TAMLIX_TRY(p->post_to_main([p, answer, request] {
    p->choose(request, [answer](std::optional<std::string> path) {
      try {
        answer->set_value(std::move(path));
      } catch (const std::future_error&) {
        // answered already
      }
    });
  }));
  try {
    return chosen.get();
  } catch (const std::future_error&) {
    // The step was dropped unrun (the loop ended): as a cancel.
    return std::optional<std::string>();
  }
}

Result<std::optional<std::string>> choose_file(const std::string& message) {
  return choose_path(ChooseRequest{message, ChooseWhat::file});
}

// False covers Cancel, no window and a port without this member alike, so only true is a real yes.
bool ask_owner(const std::string& label, const std::string& question, const std::string& text,
               const std::string& button) {
  auto p = port();
  return p && p->ask_owner && p->ask_owner(label, question, text, button);
}

bool window_has_focus(const std::string& label) {
  auto p = port();
  return p && p->has_focus && p->has_focus(label);
}

Result<void> open_outside_window(const WindowRequest& request) {
  auto p = port();
  if (!p || !p->open_outside) return fail(std::string(kNoWindow));
  return p->open_outside(request);
}

Result<void> open_sheet(const SheetRequest& request, std::function<void()> destroyed) {
  auto p = port();
  if (!p || !p->open_sheet) return fail(std::string(kNoWindow));
  return p->open_sheet(request, std::move(destroyed));
}

std::optional<std::string> window_address(const std::string& label) {
  auto p = port();
  return p && p->address ? p->address(label) : std::nullopt;
}

std::optional<WindowGeometry> window_geometry(const std::string& label) {
  auto p = port();
  return p && p->geometry ? p->geometry(label) : std::nullopt;
}

bool view_exists(const std::string& label) {
  auto p = port();
  return p && p->view_exists && p->view_exists(label);
}

void run_view_script(const std::string& label, const std::string& script) {
  if (auto p = port(); p && p->run_script) p->run_script(label, script);
}

Result<void> reload_view(const std::string& label) {
  auto p = port();
  if (!p || !p->reload) return fail(std::string(kNoWindow));
  return p->reload(label);
}

Result<void> end_web_process(const std::string& label) {
  auto p = port();
  if (!p || !p->end_web_process) return fail(std::string(kNoWindow));
  return p->end_web_process(label);
}

// Without a window or this member `answered` is never called, so a caller must not count on it to
// go on.
void probe_view(const std::string& label, std::function<void()> answered) {
  if (auto p = port(); p && p->probe) p->probe(label, std::move(answered));
}

bool window_is_shown(const std::string& label) {
  auto p = port();
  return p && p->is_shown && p->is_shown(label);
}

Result<std::string> view_snapshot_png(const std::string& label) {
  auto p = port();
  if (!p || !p->snapshot_png) return fail(std::string(kNoWindow));
  return p->snapshot_png(label);
}

Result<void> set_view_appearance(const std::string& label, bool dark) {
  auto p = port();
  if (!p || !p->set_appearance) return fail(std::string(kNoWindow));
  return p->set_appearance(label, dark);
}

Result<std::string> render_page_pdf(const std::filesystem::path& page) {
  auto p = port();
  if (!p || !p->page_pdf) return fail(std::string(kNoWindow));
  return p->page_pdf(page);
}

std::optional<PictureSize> measure_picture(std::string_view bytes) {
  auto p = port();
  return p && p->measure_picture ? p->measure_picture(bytes) : std::nullopt;
}

std::optional<std::string> picture_to_jpeg(std::string_view bytes, PictureSize size, int quality) {
  auto p = port();
  return p && p->picture_to_jpeg ? p->picture_to_jpeg(bytes, size, quality) : std::nullopt;
}

std::optional<std::filesystem::path> desktop_picture(std::chrono::milliseconds limit) {
  auto p = port();
  if (!p || !p->desktop_picture_path) return std::nullopt;
  auto channel = make_answer_channel<std::optional<std::string>>();
  // The step keeps `p` and the channel alive by copy, as it may run after the limit has passed.
  if (!p->post_to_main([p, channel] { channel->send(p->desktop_picture_path()); })) return std::nullopt;
  const auto answer = channel->wait_for(limit);
  // Two layers of none: the outer one means no answer came in time, the inner one that the desktop
  // names no picture.
  if (!answer || !*answer) return std::nullopt;
  // The error_code overload makes a path that can't be examined give none instead of throwing.
  std::error_code ec;
  const std::filesystem::path path(**answer);
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

std::optional<MainWindowReading> read_main_window(std::chrono::milliseconds limit) {
  auto p = port();
  // No window is a known answer, so it gives an all-false reading; none is kept for a step that
  // could not be queued or an answer that came too late.
  if (!p) return MainWindowReading{};
  auto channel = make_answer_channel<MainWindowReading>();
  if (!p->post_to_main([p, channel] { channel->send(p->read_main_window()); })) return std::nullopt;
  return channel->wait_for(limit);
}

// Works from the separate facts and does not consult the reading's own in_front. A shown, focused
// window whose three desktop facts are all unset counts as in front; with on_cursor_display set to
// false it does not.
bool main_window_in_front(const MainWindowReading& reading) {
  return reading.exists && reading.visible && !reading.minimized && reading.focused &&
         reading.app_active.value_or(true) && reading.on_active_space.value_or(true) &&
         reading.on_cursor_display.value_or(true);
}

}  // namespace tamlix::core

/*
 * Takes a page call through the origin check, then dispatch, then timing. A refused call is
 * answered here and never reaches the table; a passed one is noted in CURRENT_COMMAND while
 * run_command_dispatch holds the thread, and a slow one is logged and kept in LAST_SLOW_COMMAND.
 * The installed table and origins share one mutex and are handed out as a shared pointer and a
 * copy, so that mutex is not held while a command runs.
 */
#include "dispatch/handler.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/origin_gate.hpp"

namespace tamlix::dispatch {

CommandNote CURRENT_COMMAND;
CommandNote LAST_SLOW_COMMAND;

namespace {

std::mutex installed_mutex;
// Allocated once and never deleted, so the table stays reachable even while static objects are
// being destroyed at exit. It starts as an empty table, so a call before installation finds no
// names rather than a null pointer.
std::shared_ptr<const core::CommandTable>& table_slot() {
  static auto* slot = new std::shared_ptr<const core::CommandTable>(std::make_shared<core::CommandTable>());
  return *slot;
}
std::vector<std::string>& origins_slot() {
  static auto* slot = new std::vector<std::string>();
  return *slot;
}

}  // namespace

// The swap hands the old text to the parameter, which is destroyed after the guard, so freeing it
// happens outside the lock.
void note_command(CommandNote& note, std::optional<std::string> text) {
  std::lock_guard guard(note.lock);
  note.text.swap(text);
}

std::optional<std::string> read_command_note(CommandNote& note) {
  std::lock_guard guard(note.lock);
  return note.text;
}

std::int64_t whole_millis(std::chrono::nanoseconds elapsed) {
  // 1.2999 seconds splits into 1 s and 299,900,000 ns, giving 1000 + 299 = 1299.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = elapsed - secs;
  return secs.count() * 1000 + nanos.count() / 1'000'000;
}

void install_command_table(core::CommandTable table) {
  auto shared = std::make_shared<const core::CommandTable>(std::move(table));
  std::lock_guard guard(installed_mutex);
  table_slot() = std::move(shared);
}

std::shared_ptr<const core::CommandTable> installed_command_table() {
  std::lock_guard guard(installed_mutex);
  return table_slot();
}

void set_own_origins(std::vector<std::string> origins) {
  std::lock_guard guard(installed_mutex);
  origins_slot() = std::move(origins);
}

std::vector<std::string> own_origins() {
  std::lock_guard guard(installed_mutex);
  return origins_slot();
}

bool check_invoke_origin(core::Call& call, const core::CommandTable& table, std::span<const std::string> own) {
  // who holds views into call and the local origin string, so both must stay unchanged until the
  // verdict is in.
  CallOrigin who{call.webview_label, std::nullopt, call.top_frame, std::nullopt};
  std::optional<std::string> origin = call.header("Origin");
  if (origin) who.origin = *origin;
  if (call.webview_url) who.current_url = *call.webview_url;

  switch (judge_call_origin(who, own)) {
    case GateVerdict::installed_app:
      core::debug_line(fmt::format("apps: refused {} from {}", call.name, call.webview_label));
      call.responder.reject(std::string(INSTALLED_APP_REFUSAL));
      return true;
    case GateVerdict::foreign_origin: {
      std::string shown = !origin ? std::string("no Origin") : std::string(clean_origin(*origin).value_or("an unreadable Origin"));
      if (!call.top_frame && origin) shown += " (not the top frame)";
      core::debug_line(fmt::format("apps: refused {} from a frame on {} in {}", call.name, shown, call.webview_label));
      call.responder.reject(std::string(FOREIGN_ORIGIN_REFUSAL));
      return true;
    }
    case GateVerdict::pass:
      break;
  }

  // Copied first because a pool command moves call into its task, leaving call.name unusable for
  // the slow log below.
  std::string name = call.name;
  note_command(CURRENT_COMMAND, name);
  auto started = std::chrono::steady_clock::now();
  bool known = run_command_dispatch(call, table);
  auto elapsed = std::chrono::steady_clock::now() - started;
  note_command(CURRENT_COMMAND, std::nullopt);
  std::int64_t ms = whole_millis(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
  // The limit is inclusive: 299 ms passes silently, 300 ms is logged.
  if (ms >= SLOW_DISPATCH_MS) {
    core::debug_line(fmt::format("slow on the main thread: {} took {} ms", name, ms));
    note_command(LAST_SLOW_COMMAND, name);
  }
  return known;
}

bool check_invoke_origin(core::Call& call) {
  auto table = installed_command_table();
  auto own = own_origins();
  return check_invoke_origin(call, *table, own);
}

void handle_call(core::Call call) {
  // On false the call has not been moved from, so its name and responder still serve for the
  // rejection.
  if (!check_invoke_origin(call)) call.responder.reject(command_not_found(call.name));
}

}  // namespace tamlix::dispatch

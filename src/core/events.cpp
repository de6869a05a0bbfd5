/*
 * Fans a named event out to listeners inside the process and then to the pages. The emitting
 * functions build a payload that ends as JSON text in emit_json, which calls the listeners on the
 * emitting thread and then hands the same text to emit_to_pages. The listener list and its id
 * counter are shared between threads under one mutex, held while they are read or changed but not
 * while listeners run.
 */
#include "core/events.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/json_writer.hpp"
#include "core/window_port.hpp"

namespace tamlix::core {
namespace {

std::mutex events_mutex;
// Callers hold events_mutex. New entries go to the end, so listeners are called in the order they
// were added.
std::vector<std::pair<std::uint64_t, EventListener>>& listeners() {
  static std::vector<std::pair<std::uint64_t, EventListener>> l;
  return l;
}
// The last id given out, guarded by events_mutex. It is raised before use, so the first listener
// gets 1, and an id is not given out again after a removal.
std::uint64_t next_listener = 0;

nlohmann::ordered_json reason_and_ids(const std::string& reason, const std::vector<std::string>& ids) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["reason"] = reason;
  p["ids"] = ids;
  return p;
}

}  // namespace

std::uint64_t add_event_listener(EventListener listener) {
  std::lock_guard lock(events_mutex);
  listeners().emplace_back(++next_listener, std::move(listener));
  return next_listener;
}

// An id that is not in the list removes nothing.
void remove_event_listener(std::uint64_t id) {
  std::lock_guard lock(events_mutex);
  std::erase_if(listeners(), [&](const auto& e) { return e.first == id; });
}

// The result speaks for the pages alone: by the time it can be an error, the core listeners have
// already been called.
Result<void> emit_json(const std::string& name, const std::string& payload_json, EventTarget target) {
  std::vector<EventListener> ls;
  {
    // The callbacks are copied so that the mutex is free while they run. It is not recursive: a
    // listener that emits, or adds or removes a listener, would otherwise block on it. The price
    // is that a listener removed meanwhile on another thread may still get this event.
    std::lock_guard lock(events_mutex);
    for (const auto& e : listeners()) ls.push_back(e.second);
  }
  // Core listeners hear every event; the "main" target only narrows which pages get it.
  for (const auto& l : ls) l(name, payload_json);
  return emit_to_pages(name, payload_json, target);
}

Result<void> emit(const std::string& name, const nlohmann::ordered_json& payload, EventTarget target) {
  return emit_json(name, json::dump_compact(payload), target);
}

void emit_or_log(const std::string& name, const nlohmann::ordered_json& payload, EventTarget target) {
  if (auto r = emit(name, payload, target); !r) debug_line(fmt::format("could not emit {}: {}", name, r.error()));
}

void emit_todo_changed(const std::string& reason, const std::vector<std::string>& ids) {
  emit_or_log("dovrin://todo-changed", reason_and_ids(reason, ids));
}

Result<void> emit_card_check(const std::string& key, std::uint64_t card, std::uint64_t check, bool done) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["key"] = key;
  p["card"] = card;
  p["check"] = check;
  p["done"] = done;
  return emit("dovrin://card-check", p);
}

Result<void> broadcast_asks_changed(const std::string& reason, const std::vector<std::string>& ids) {
  return emit("dovrin://asks-changed", reason_and_ids(reason, ids));
}

// The payload is the JSON value null, so receivers still get text that parses.
Result<void> emit_plain_event(const std::string& name) { return emit_json(name, "null"); }

// A decimal number is already valid JSON text, so it needs no writer.
Result<void> emit_leave_hq_settled(std::uint64_t id) { return emit_json("dovrin://leave-hq-settled", std::to_string(id)); }

Result<void> broadcast_navigate(const std::string& route) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["route"] = route;
  return emit("dovrin://navigate", p, EventTarget::main_window);
}

Result<void> raise_main_at(const std::string& route) {
  // Checked first, since open_window is wanted here only to raise a window that exists.
  if (!window_is_open("main")) return fail("the main window is not open");
  // Opening a window that is open brings it forward.
  TAMLIX_TRY(open_window(WindowRequest{"main", "", "", 900, 700}));
  return broadcast_navigate(route);
}

}  // namespace tamlix::core

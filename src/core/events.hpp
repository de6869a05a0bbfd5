#pragma once
// Named events from the core to the pages and to listeners inside the core.
// Pages get them through the window port; without a window they reach the
// core listeners only and are written to the debug log.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/window_port.hpp"

namespace tamlix::core {

// A listener inside the core; it gets the payload as compact JSON text.
using EventListener = std::function<void(const std::string& name, const std::string& payload_json)>;

// Returns an id for remove_event_listener.
std::uint64_t add_event_listener(EventListener listener);
void remove_event_listener(std::uint64_t id);

// Sends an event whose payload is already compact JSON text.
Result<void> emit_json(const std::string& name, const std::string& payload_json,
                       EventTarget target = EventTarget::every_window);
// Sends an event with a JSON value as payload.
Result<void> emit(const std::string& name, const nlohmann::ordered_json& payload,
                  EventTarget target = EventTarget::every_window);
// Sends an event and writes "could not emit {}: {}" when it fails.
void emit_or_log(const std::string& name, const nlohmann::ordered_json& payload,
                 EventTarget target = EventTarget::every_window);

// The emitting functions of the shared events.
void emit_todo_changed(const std::string& reason, const std::vector<std::string>& ids);
Result<void> emit_card_check(const std::string& key, std::uint64_t card, std::uint64_t check, bool done);
Result<void> broadcast_asks_changed(const std::string& reason, const std::vector<std::string>& ids);
Result<void> emit_plain_event(const std::string& name);
Result<void> emit_leave_hq_settled(std::uint64_t id);
Result<void> broadcast_navigate(const std::string& route);
// Main thread: brings the main window forward at the route ("the main window
// is not open" when there is none).
Result<void> raise_main_at(const std::string& route);

}  // namespace tamlix::core

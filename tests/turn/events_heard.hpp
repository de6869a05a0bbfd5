/*
 * Stores the name and raw payload text of core events in a vector, through a listener tied to the
 * object's lifetime. The listener and both readers take the same mutex, and the readers return
 * copies.
 */
#pragma once
// Every event sent while it lives, in order, for the turn tests.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events.hpp"

namespace tamlix::turn::test_events {

class EventsHeard {
 public:
  EventsHeard() {
    id_ = core::add_event_listener([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(name, payload);
    });
  }
  ~EventsHeard() { core::remove_event_listener(id_); }
  // The listener captures this, so a copy would share the id and a move would leave the listener
  // pointing at the old address.
  EventsHeard(const EventsHeard&) = delete;
  EventsHeard& operator=(const EventsHeard&) = delete;

  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& e : events_) out.push_back(e.first);
    return out;
  }
  // Payloads are parsed here, not on arrival, so one that is not JSON throws only when its own
  // name is asked for.
  std::vector<nlohmann::ordered_json> named(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::ordered_json> out;
    for (auto& [n, p] : events_)
      if (n == name) out.push_back(nlohmann::ordered_json::parse(p));
    return out;
  }

 private:
  std::uint64_t id_ = 0;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace tamlix::turn::test_events

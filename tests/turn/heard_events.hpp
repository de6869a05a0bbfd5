/*
 * Records core events through a listener held from constructor to destructor. Payloads are parsed
 * on arrival, and named() returns copies in the order heard, under the mutex the listener also
 * takes.
 */
#pragma once
// Every event sent while a test listens, as (name, payload).
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events.hpp"

namespace tamlix::turn::heard {

struct HeardEvents {
  HeardEvents() {
    id = core::add_event_listener([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mutex);
      // An empty payload is kept as JSON null, because parse throws on empty text.
      events.emplace_back(name, payload.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json::parse(payload));
    });
  }
  ~HeardEvents() { core::remove_event_listener(id); }
  // The listener captures this, so the object must stay where it was built.
  HeardEvents(const HeardEvents&) = delete;
  HeardEvents& operator=(const HeardEvents&) = delete;
  std::vector<nlohmann::ordered_json> named(std::string_view name) {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::ordered_json> out;
    for (auto& [n, p] : events)
      if (n == name) out.push_back(p);
    return out;
  }
  std::uint64_t id = 0;
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

}  // namespace tamlix::turn::heard

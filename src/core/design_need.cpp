/*
 * Writes a Need as JSON for the page, and holds the process-wide function that produces such
 * records. Setter and getter share one store under a mutex. The getter hands out a copy, so a
 * caller runs the checks with the lock released.
 */
#include "core/design_need.hpp"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

namespace tamlix::core {

namespace {

std::mutex status_mutex;

// Built on first use, so a status set during static initialisation finds it ready. Callers must
// hold status_mutex.
DesignStatusFn& status_store() {
  static DesignStatusFn fn;
  return fn;
}

std::string_view state_word(DesignSideState state) {
  switch (state) {
    case DesignSideState::ready: return "ready";
    case DesignSideState::missing: return "missing";
    case DesignSideState::no_project: return "no-project";
    case DesignSideState::no_program: return "no-program";
  }
  return "no-program";
}

}  // namespace

nlohmann::ordered_json need_json(const Need& need) {
  nlohmann::ordered_json side = nlohmann::ordered_json::object();
  side["state"] = state_word(need.side.state);
  if (need.side.state == DesignSideState::ready || need.side.state == DesignSideState::missing) {
    // A ready or missing side without a project gets null; the other states leave the key out.
    if (need.side.project) side["project"] = *need.side.project;
    else side["project"] = nullptr;
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["app"] = std::string(json::word_of(need.app));
  out["label"] = need.label;
  if (need.wired) out["wired"] = *need.wired;
  else out["wired"] = nullptr;
  out["side"] = std::move(side);
  out["steps"] = need.steps;
  if (need.blocked) out["blocked"] = *need.blocked;
  return out;
}

void set_design_mcp_status(DesignStatusFn status) {
  std::lock_guard lock(status_mutex);
  status_store() = std::move(status);
}

DesignStatusFn design_mcp_status_fn() {
  std::lock_guard lock(status_mutex);
  return status_store();
}

}  // namespace tamlix::core

#pragma once
// What the watch on the owner's submissions decides: which submissions can
// still change, which changed since the list on disk, and the line she says
// for each change.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::submission {


// A fresh record whose status moved since the copy on disk.
struct StatusChange {
  core::json::Json record;
  std::string former_state;
};

// True while the store may still move it: checking, appealed, in review or
// changes requested, or approved, not live and sent less than 14 days
// before `now_ms`.
bool submission_open(const core::json::Json& record, std::int64_t now_ms);
bool any_submission_open(const std::vector<core::json::Json>& records, std::int64_t now_ms);

bool content_hold_waiting(const core::json::Json& record);

// The changes between the former list and the fresh one, in the fresh
// list's order; a record the former list lacks makes none.
std::vector<StatusChange> status_changes(const std::vector<core::json::Json>& former, const std::vector<core::json::Json>& fresh);

// Her line for a change, in lower case before styling; none when the change
// is not one she speaks of.
std::optional<std::string> status_line(const StatusChange& change);

// Says the line of each change through `say` (which styles and appends it
// and answers a failure text, or none); a failed line is passed to
// `on_failure` and the rest are still said.
void announce_changes(const std::vector<StatusChange>& changes,
                      const std::function<std::optional<std::string>(const std::string&)>& say,
                      const std::function<void(const std::string&)>& on_failure);

}  // namespace tamlix::submission

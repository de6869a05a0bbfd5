/*
 * Checks an optional ask id and turns a status lookup's subject into a short label.
 */
#include "context/small_routines.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "lists/asks.hpp"

namespace tamlix::context {

Result<std::optional<std::string>> valid_optional_id(const std::optional<std::string>& text) {
  // No text is a success holding an empty optional, not an error.
  if (!text) return std::optional<std::string>();
  auto id = lists::clean_id(*text);
  if (!id) return fail(fmt::format("not an ask id: {}", *text));
  return id;
}

std::string status_subject_label(const StatusSubject& subject) {
  // The team case must return first, because std::get throws when the subject holds a StatusTeam.
  if (const auto* team = std::get_if<StatusTeam>(&subject)) return fmt::format("team {}", team->name);
  switch (std::get<StatusTopic>(subject)) {
    case StatusTopic::running: return "running";
    case StatusTopic::queue: return "queue";
    case StatusTopic::asks: return "asks";
    case StatusTopic::todo: return "todo";
    case StatusTopic::projects: return "projects";
  }
  return "";
}

}  // namespace tamlix::context

#pragma once
// Small routines other parts of the program call: the check of an optional
// ask id and the label of a status lookup's subject.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"

namespace tamlix::context {

// Nothing for no text; the clean id; or "not an ask id: {}" with the text as given.
Result<std::optional<std::string>> valid_optional_id(const std::optional<std::string>& text);

// What a status lookup asks about.
struct StatusTeam {
  std::string name;
};
enum class StatusTopic { running, queue, asks, todo, projects };
using StatusSubject = std::variant<StatusTeam, StatusTopic>;
std::string status_subject_label(const StatusSubject& subject);

}  // namespace tamlix::context

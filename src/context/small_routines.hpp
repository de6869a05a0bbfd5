#pragma once
// Small routines other parts of the program call: the check of an optional
// ask id, the label of a status lookup's subject, and two text tests used
// when links are drawn under a reply.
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

// Whether a page that opens the tag in `head` also closes it in `tail`
// (true when `head` does not open it).
bool html_tag_closed(std::string_view head, std::string_view tail, std::string_view tag);

// The path with the home folder written as "~/".
std::string home_tilde_path(std::string_view home, std::string_view path);

}  // namespace tamlix::context

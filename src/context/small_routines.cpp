#include "context/small_routines.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "lists/asks.hpp"

namespace tamlix::context {

Result<std::optional<std::string>> valid_optional_id(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>();
  auto id = lists::clean_id(*text);
  if (!id) return fail(fmt::format("not an ask id: {}", *text));
  return id;
}

std::string status_subject_label(const StatusSubject& subject) {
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

bool html_tag_closed(std::string_view head, std::string_view tail, std::string_view tag) {
  if (head.find(fmt::format("<{}", tag)) == std::string_view::npos) return true;
  return tail.find(fmt::format("</{}", tag)) != std::string_view::npos;
}

std::string home_tilde_path(std::string_view home, std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  while (home.ends_with('/')) home.remove_suffix(1);
  const std::string prefix = std::string(home) + "/";
  if (p.starts_with(prefix)) return "~/" + p.substr(prefix.size());
  return p;
}

}  // namespace tamlix::context

/*
 * Builds the list of links for a run by reading its JSON stream: tool calls in "assistant"
 * messages add links, and the results in later "user" messages take some away again. The caller's
 * list is the only state, and a result finds its links by the tool id stamped on them, so lines
 * must be fed in stream order. Shell commands are read elsewhere, while file paths and dispatch
 * answers are taken apart here. Two helpers work on finished turns and links instead of the
 * stream.
 */
#include "cards/turn_links.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cards/shell_links.hpp"
#include "core/agent_tools.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace tamlix::cards {

namespace {

using Json = nlohmann::ordered_json;

// Falls back to one shared null for a missing key or a non-object, so lookups can be chained
// without checks between them. The result is a reference into `object`, which must outlive it.
const Json& member(const Json& object, const char* key) {
  static const Json null;
  if (!object.is_object()) return null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

// Hands out views into `text`, not copies. Empty text still gives one empty line, and "a\n" gives
// "a" and then "".
template <class F>
void for_each_line(std::string_view text, F&& each) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    each(line);
    if (end == text.size()) break;
    start = end + 1;
  }
}

std::vector<core::TurnLink> tool_use_links(const Json& item) {
  const std::string name = core::json::text_of(item, "name");
  const Json& input = member(item, "input");
  std::vector<core::TurnLink> made;
  if (name == "Bash") {
    made = shell_command_links(core::json::text_of(input, "command"), 0);
  } else if (name == "Write") {
    if (auto link = file_link(core::json::text_of(input, "file_path"), "wrote")) made.push_back(std::move(*link));
  } else if (core::edits_file(name)) {
    std::string path = core::json::text_of(input, "file_path");
    if (path.empty()) path = core::json::text_of(input, "notebook_path");
    std::vector<std::string_view> pieces;
    // An edit's path field may hold several paths joined by ", ", so it is cut there first and
    // judged afterwards.
    for (std::size_t start = 0;;) {
      std::size_t cut = path.find(", ", start);
      pieces.push_back(std::string_view(path).substr(start, cut == std::string::npos ? std::string::npos : cut - start));
      if (cut == std::string::npos) break;
      start = cut + 2;
    }
    // The cut stands only when each piece looks like a full path: "/a/x.md, /a/y.md" makes two
    // links, while "/a/Lee, notes.md" is one file whose name holds a comma.
    const bool several = pieces.size() >= 2 && std::all_of(pieces.begin(), pieces.end(), [](std::string_view p) {
                           return p.starts_with("/") || p.starts_with("~/");
                         });
    if (!several) pieces = {path};
    for (std::string_view piece : pieces)
      if (auto link = file_link(piece, "edited")) made.push_back(std::move(*link));
  }
  // The id ties each link to its call; tool_result later uses it to remove the links of a call
  // that failed.
  const std::string id = core::json::text_of(item, "id");
  for (core::TurnLink& link : made) link.tool_id = id;
  return made;
}

std::string result_text(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return {};
  std::string out;
  bool first = true;
  for (const Json& part : content) {
    const Json& text = member(part, "text");
    if (!text.is_string()) continue;
    // Parts are joined by a newline because dispatched_teams reads the answer line by line. The
    // flag, unlike a test for empty `out`, keeps the break after an empty first part.
    if (!first) out += '\n';
    out += text.get<std::string>();
    first = false;
  }
  return out;
}

bool tool_result(std::vector<core::TurnLink>& links, const Json& item) {
  const std::string id = core::json::text_of(item, "tool_use_id");
  // An empty id would match links that carry no tool id and remove them.
  if (id.empty()) return false;
  const std::size_t before = links.size();
  const Json& failed = member(item, "is_error");
  // A missing or non-boolean "is_error" counts as success.
  if (failed.is_boolean() && failed.get<bool>()) {
    std::erase_if(links, [&](const core::TurnLink& l) { return l.tool_id == id; });
    return links.size() != before;
  }
  const std::string text = result_text(member(item, "content"));
  if (text.find("ALREADY RUNNING:") == std::string::npos) return false;
  // The kit said the same request is still running: only the projects
  // that were really dispatched keep their "sent to" chip.
  const std::vector<std::string> teams = dispatched_teams(text);
  // With no team named in the answer, all project links of this call go; its other kinds of link
  // stay.
  std::erase_if(links, [&](const core::TurnLink& l) {
    return l.tool_id == id && l.kind == "project" &&
           std::find(teams.begin(), teams.end(), core::lower_text(l.target)) == teams.end();
  });
  return links.size() != before;
}

}  // namespace

bool turn_tool_links(std::vector<core::TurnLink>& links, std::string_view line) {
  // A cheap text search spares most lines the JSON parse. A false hit does no harm, since the
  // types are checked again below.
  if (line.find("tool_use") == std::string_view::npos && line.find("tool_result") == std::string_view::npos)
    return false;
  // A line that doesn't parse becomes null, which falls through the lookups to the shape check and
  // returns false.
  const Json parsed = core::json::parse_text(core::trim_text(line)).value_or(Json());
  const Json& message = member(parsed, "message");
  const Json& content = member(message, "content");
  const Json& type = member(parsed, "type");
  if (!message.is_object() || !content.is_array() || !type.is_string()) return false;
  bool changed = false;
  if (type == "assistant") {
    for (const Json& item : content) {
      if (core::json::text_of(item, "type") != "tool_use") continue;
      for (core::TurnLink& link : tool_use_links(item)) changed |= core::add_turn_link(links, std::move(link));
    }
  } else if (type == "user") {
    for (const Json& item : content)
      if (core::json::text_of(item, "type") == "tool_result") changed |= tool_result(links, item);
  }
  return changed;
}

void add_stream_links(std::vector<core::TurnLink>& links, std::string_view stream) {
  for_each_line(stream, [&](std::string_view line) { turn_tool_links(links, line); });
}

std::vector<core::TurnLink> turn_links_of(std::string_view stream) {
  std::vector<core::TurnLink> links;
  add_stream_links(links, stream);
  return links;
}

std::optional<core::TurnLink> file_link(std::string_view path, std::string_view verb) {
  path = core::trim_text(path);
  // The second test catches a relative path, which has no slash before "Log".
  if (path.empty() || path.find("/Log/Briefs/") != std::string_view::npos || path.starts_with("Log/Briefs/"))
    return std::nullopt;
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Lower-casing serves the ending test alone: "a/Plan.HTML" becomes an "html" link still labelled
  // "Plan.HTML".
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool page = lower.ends_with(".html") || lower.ends_with(".htm");
  core::TurnLink link = core::link_record(page ? "html" : "file", name, path);
  link.verb = verb;
  return link;
}

std::vector<std::string> dispatched_teams(std::string_view text) {
  std::vector<std::string> teams;
  for_each_line(text, [&](std::string_view line) {
    if (line.find("DISPATCHED") == std::string_view::npos) return;
    // Walks the " | " pieces until one starts with "team ": "DISPATCHED | team HQ/Web/ | x" yields
    // "web". A line gives at most one team.
    for (std::size_t start = 0;;) {
      std::size_t cut = line.find(" | ", start);
      std::string_view piece = core::trim_text(line.substr(start, cut == std::string_view::npos ? cut : cut - start));
      if (piece.starts_with("team ")) {
        std::string_view name = piece.substr(5);
        while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
        if (std::size_t last = name.find_last_of("/\\"); last != std::string_view::npos) name = name.substr(last + 1);
        teams.push_back(core::lower_text(name));
        return;
      }
      if (cut == std::string_view::npos) return;
      start = cut + 3;
    }
  });
  return teams;
}

void storage_link(std::vector<core::Turn>& turns) {
  for (core::Turn& turn : turns) {
    if (turn.role != "dovrin") continue;
    if (core::lower_text(turn.text).find("settings → storage") == std::string::npos) continue;
    // Keeps a second pass over the same turns from adding the chip again.
    if (std::any_of(turn.links.begin(), turn.links.end(), [](const core::TurnLink& l) { return l.kind == "storage"; }))
      continue;
    turn.links.push_back(core::link_record("storage", "Free up space", ""));
  }
}

bool link_has_shell_text(const core::TurnLink& link) {
  if (link.kind != "project" && link.kind != "dispatch") return false;
  if (link.target.find_first_of("$`") != std::string::npos || link.label.find('`') != std::string::npos) return true;
  // A label is free text, so a "$" counts only when what follows could start a variable or
  // substitution: "$NAME" and "$(date)" do, "$5 plan" doesn't. In a target, a lone "$" is enough.
  for (std::size_t at = link.label.find('$'); at != std::string::npos; at = link.label.find('$', at + 1)) {
    if (at + 1 >= link.label.size()) break;
    const char c = link.label[at + 1];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '(' || c == '_' || c == '{') return true;
  }
  return false;
}

}  // namespace tamlix::cards

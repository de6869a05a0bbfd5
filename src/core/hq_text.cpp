/*
 * Picks single facts out of text and JSON that the caller has already loaded. The helpers work on
 * views into the caller's text, and the results are copied into strings of their own, so they
 * outlive that text. next_ref_id and next_pending_invite are meant to be called repeatedly with
 * the same `pos`: each call skips unfit entries and returns the next good one, until none is left.
 */
#include "core/hq_text.hpp"

#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::core {
namespace {

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are lowered, so other bytes must match exactly and the locale plays no part.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool holds_space(std::string_view text) {
  // next_utf8_char moves `i` past the character it reads, which is why the loop has no step of its
  // own.
  for (std::size_t i = 0; i < text.size();)
    if (is_unicode_space(next_utf8_char(text, i))) return true;
  return false;
}

// The text without trailing Unicode white space.
std::string_view trim_end(std::string_view text) {
  // The trimmed view points into `text`, so the pointer difference is the width of the leading
  // space. For "  ab " that is 2, plus 2 trimmed bytes, which keeps "  ab".
  std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// The lines of a text: split at "\n", a trailing "\r" dropped from each, no
// empty line after a final line break.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A final line break moves `start` to the end and stops the loop: "a\n\nb\n" gives "a", "" and
  // "b".
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

void erase_all(std::string& text, std::string_view mark) {
  // The search resumes where the mark was cut, so "****" loses both pairs while "***" keeps one
  // star.
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.erase(at, mark.size());
}

// The first `count` characters of the text, or the whole text when shorter.
std::optional<std::string_view> cut_if_longer(std::string_view text, std::size_t count) {
  const std::string_view head = first_chars_view(text, count);
  if (head.size() == text.size()) return std::nullopt;
  return head;
}

std::string text_member_or_empty(const json::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<DesignTool> parse_design_tool(std::string_view text) {
  std::string_view word = trim_text(text);
  for (DesignTool tool : {DesignTool::blender, DesignTool::unity, DesignTool::unreal})
    if (ascii_equal_ignoring_case(word, json::word_of(tool))) return tool;
  return std::nullopt;
}

std::optional<std::string> turn_brain_note(std::string_view recorded_brain, std::string_view note,
                                           std::string_view brain_now) {
  std::string_view recorded = trim_text(recorded_brain);
  std::string_view said = trim_text(note);
  std::string_view now = trim_text(brain_now);
  if (recorded.empty() || now.empty() || recorded == now) return std::nullopt;
  if (said.empty() || said.size() > 200) return std::nullopt;
  // The words before the name keep it from matching the tail of a longer one: with "b" as the
  // brain now, a note ending in "on ab" is refused.
  std::string ending = "this turn is on " + std::string(now);
  if (!said.ends_with(ending)) return std::nullopt;
  return std::string(said);
}

std::string name_or_project(std::string_view name) { return name.empty() ? "project" : std::string(name); }

std::string registry_field(const std::map<std::string, std::string>& row, std::string_view column) {
  auto it = row.find(std::string(column));
  if (it == row.end()) return {};
  std::string cell = it->second;
  // Marks go before the trim, so space inside them goes too: "** `a` **" becomes " a " and then
  // "a".
  erase_all(cell, "`");
  erase_all(cell, "**");
  return std::string(trim_text(cell));
}

std::string paragraph_from_line(std::string_view text, std::size_t first_line) {
  auto lines = text_lines(text);
  std::string joined;
  // A `first_line` past the end, or one that is itself blank, leaves the result empty.
  for (std::size_t i = first_line; i < lines.size(); ++i) {
    if (trim_text(lines[i]).empty()) break;
    if (i > first_line) joined += '\n';
    joined += trim_end(lines[i]);
  }
  return std::string(trim_text(joined));
}

std::optional<std::string> last_nonblank_line(std::string_view text) {
  auto lines = text_lines(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = trim_text(*it);
    if (!line.empty()) return std::string(line);
  }
  return std::nullopt;
}

std::optional<std::string> field_build_entry(std::string_view line, bool& stop) {
  // Tested on the untrimmed line, so an indented "## " does not end the list. `stop` is only ever
  // set, so the caller must start it as false.
  if (line.starts_with("## ")) {
    stop = true;
    return std::nullopt;
  }
  std::string_view trimmed = trim_text(line);
  if (!trimmed.starts_with("- ")) return std::nullopt;
  std::string_view rest = trimmed.substr(2);
  std::string entry;
  std::size_t open = rest.find("**");
  // With no opening mark `close` stays npos too, so a missing or unclosed pair both take the
  // branch without bold. For "- **Name** x" the marks are at 0 and 6 of `rest`, and the 4 bytes
  // between them are "Name".
  std::size_t close = open == std::string_view::npos ? open : rest.find("**", open + 2);
  if (close != std::string_view::npos) {
    entry = trim_text(rest.substr(open + 2, close - open - 2));
  } else {
    std::size_t i = 0;
    std::size_t blank = std::string_view::npos;
    while (i < rest.size()) {
      // Reading a character advances `i`, so its start is kept first. "- v2 new menu" gives "new
      // menu"; a bullet with a single word finds no blank and yields nothing.
      std::size_t at = i;
      if (is_unicode_space(next_utf8_char(rest, i))) {
        blank = at;
        break;
      }
    }
    if (blank != std::string_view::npos) entry = trim_text(rest.substr(blank));
    // The new string is complete before it replaces `entry`, which matters because `cut` points
    // into `entry`. A cut entry ends up 121 characters long, counting the mark.
    if (auto cut = cut_if_longer(entry, 120)) entry = std::string(*cut) + "\xE2\x80\xA6";
  }
  if (entry.empty()) return std::nullopt;
  return entry;
}

std::optional<std::string> next_ref_id(const std::vector<std::string>& ids, std::size_t& pos) {
  while (pos < ids.size()) {
    // `pos` moves before the id is judged, so a refused id is not met again on the next call.
    std::string_view id = trim_text(ids[pos++]);
    if (!id.empty() && id.size() <= 64 && !holds_space(id)) return std::string(id);
  }
  return std::nullopt;
}

std::optional<std::size_t> find_open_try_line(std::span<const std::string> lines, std::string_view id,
                                              const TryLineParser& parse_try_line) {
  // Calling an empty std::function would throw, so no parser means no match.
  if (!parse_try_line) return std::nullopt;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto row = parse_try_line(line);
    // Ticked rows with the same id are passed over, so a later open one can still be found.
    if (row && row->id == id && !row->ticked) return i;
  }
  return std::nullopt;
}

std::optional<PendingInvite> next_pending_invite(const json::Json& invites, std::size_t& pos,
                                                 const std::function<bool(std::string_view code)>& is_invite_code) {
  if (!invites.is_array()) return std::nullopt;
  while (pos < invites.size()) {
    const json::Json& invite = invites[pos++];
    if (!invite.is_object()) continue;
    auto code = invite.find("code");
    auto id = invite.find("id");
    if (code == invite.end() || !code->is_string() || id == invite.end() || !id->is_string()) continue;
    // Without a checker no invite is accepted. The code is checked exactly as it stands,
    // untrimmed.
    if (!is_invite_code || !is_invite_code(code->get_ref<const std::string&>())) continue;
    PendingInvite entry;
    entry.id = id->get<std::string>();
    entry.code = code->get<std::string>();
    entry.project = text_member_or_empty(invite, "project");
    entry.sent = text_member_or_empty(invite, "sent");
    // The sender falls back in steps: a name that is not empty, then the email, then this word.
    entry.from = "someone";
    if (auto from = invite.find("from"); from != invite.end() && from->is_object()) {
      auto name = from->find("name");
      auto email = from->find("email");
      if (name != from->end() && name->is_string() && !name->get_ref<const std::string&>().empty())
        entry.from = name->get<std::string>();
      else if (email != from->end() && email->is_string())
        entry.from = email->get<std::string>();
    }
    return entry;
  }
  return std::nullopt;
}

}  // namespace tamlix::core

#pragma once
// Small text rules shared by the readers of HQ files, hub answers and turn
// records. None touches a file and none fails. "Trim" removes Unicode white
// space at both ends; lengths are UTF-8 bytes unless a rule says characters.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/state_words.hpp"

namespace tamlix::core {

// The design programs the bridges reach, in their fixed order.
enum class DesignTool { blender, unity, unreal };
TAMLIX_WORDS(DesignTool, {DesignTool::blender, "blender"}, {DesignTool::unity, "unity"},
             {DesignTool::unreal, "unreal"});

// The tool whose key word the trimmed text is, ASCII case ignored.
std::optional<DesignTool> parse_design_tool(std::string_view text);

// The note when it tells of a switch to the brain now: the recorded brain and
// the brain now both set and different, the note 1 to 200 bytes and ending in
// "this turn is on " and the brain now. All three are trimmed first.
std::optional<std::string> turn_brain_note(std::string_view recorded_brain, std::string_view note,
                                           std::string_view brain_now);

// The name, or "project" when it is empty.
std::string name_or_project(std::string_view name);

// A cell of a parsed REGISTRY.md row ("Path", "Slug" or "Name") without its
// backticks and bold marks, trimmed; "" when the row has no such column.
std::string registry_field(const std::map<std::string, std::string>& row, std::string_view column);

// The paragraph that starts `first_line` lines into the text: lines up to the
// first blank one, each without trailing white space, joined and trimmed.
std::string paragraph_from_line(std::string_view text, std::size_t first_line);

// The last line that is not blank, trimmed.
std::optional<std::string> last_nonblank_line(std::string_view text);

// One line of the list in Log/Builds/FIELD.md: a "## " line sets `stop` and
// ends the list; a "- " bullet gives its bold name, else the rest after its
// first word (cut to 120 characters and "…").
std::optional<std::string> field_build_entry(std::string_view line, bool& stop);

// The next id from `pos` on that is worth keeping (trimmed, 1 to 64 bytes, no
// white space), moving `pos` past it.
std::optional<std::string> next_ref_id(const std::vector<std::string>& ids, std::size_t& pos);

// A to-try row as the TRY.md reader gives it.
struct TryRowMark {
  std::string id;
  bool ticked = false;
};
using TryLineParser = std::function<std::optional<TryRowMark>(std::string_view line)>;

// The number (from 0) of the first line, without a trailing "\r", that parses
// as an open to-try row with exactly this id.
std::optional<std::size_t> find_open_try_line(std::span<const std::string> lines, std::string_view id,
                                              const TryLineParser& parse_try_line);

// An invite of the hub worth showing.
struct PendingInvite {
  std::string id;
  std::string code;
  std::string project;
  std::string sent;
  std::string from;
};

// The next invite from `pos` on in the hub's array whose "code" reads as an
// invite code and whose "id" is a text, moving `pos` past it.
std::optional<PendingInvite> next_pending_invite(const json::Json& invites, std::size_t& pos,
                                                 const std::function<bool(std::string_view code)>& is_invite_code);

// Queues a report's decision behind the others unless that report already waits.
template <class Decision>
void queue_report_decision(std::deque<std::pair<std::string, Decision>>& waiting, std::string report,
                           Decision decision) {
  for (const auto& entry : waiting)
    if (entry.first == report) return;
  waiting.emplace_back(std::move(report), std::move(decision));
}

// A level's default profile, with the owner's chosen model in place of its own.
template <class Profile>
std::optional<Profile> level_profile(std::optional<Profile> default_profile, const std::optional<std::string>& chosen) {
  if (default_profile && chosen) default_profile->model = *chosen;
  return default_profile;
}

}  // namespace tamlix::core

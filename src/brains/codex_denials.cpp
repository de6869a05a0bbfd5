/*
 * Finds a Codex session's log by its id and takes two kinds of refusal from it: paths the
 * operating system denied to tool calls, and commands the pre-tool hook stopped. Both readers walk
 * the log line by line as JSON and keep calls by call id, so that an output line can be tied to
 * its command; this needs the call to stand before its output. The readers work on text alone,
 * while the two session functions fetch that text through session_log_text and answer an empty
 * list when it gives none.
 */
#include "brains/codex_denials.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "brains/codex_catalog.hpp"
#include "brains/failure_texts.hpp"
#include "brains/json_reads.hpp"
#include "brains/local_tools.hpp"
#include "brains/refused_writes.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "guards/app_identity.hpp"

namespace tamlix::brains {
namespace fs = std::filesystem;
using core::json::Json;

namespace {

// The entries of a folder that are folders, by path; none when it cannot be listed.
std::vector<fs::path> sub_folders(const fs::path& dir) {
  std::vector<fs::path> found;
  // The error-code constructor turns a missing or unreadable folder into an empty list instead of
  // an exception, so the nested walk over years, months and days needs no checks.
  std::error_code ec;
  fs::directory_iterator listing(dir, ec);
  if (ec) return found;
  while (auto folder = next_sub_folder(listing)) found.push_back(std::move(*folder));
  return found;
}

// A missing member and a JSON null both come out as the text "null".
std::string compact(const core::json::Json* value) { return value ? value->dump() : "null"; }

// The value, or a discarded one for a text that is not JSON.
core::json::Json parse_or_discarded(std::string_view text) {
  // Discarded rather than null, since the text "null" is itself valid JSON; callers tell the two
  // apart with is_discarded().
  return core::json::parse_text(text).value_or(core::json::Json(core::json::Json::value_t::discarded));
}

// What a tool call did, in words the refusal finders can match a path in.
std::string call_description(const core::json::Json& payload) {
  // "arguments" is taken first, then "input", each only when it is a string; otherwise "action" is
  // dumped to JSON text, which the parse below reads back.
  std::string call;
  if (const core::json::Json* a = json_member(payload, "arguments"); a && a->is_string()) call = a->get<std::string>();
  else if (const core::json::Json* i = json_member(payload, "input"); i && i->is_string()) call = i->get<std::string>();
  else call = compact(json_member(payload, "action"));

  const core::json::Json parsed = parse_or_discarded(call);
  if (!parsed.is_discarded()) {
    // {"cmd":"touch a","workdir":"/w"} becomes "touch a /w", so a relative name stands beside its
    // folder. Without a string "cmd", "command" is kept as JSON text, which also covers a command
    // given as an array.
    const core::json::Json* cmd = json_member(parsed, "cmd");
    const std::string command = cmd && cmd->is_string() ? cmd->get<std::string>() : compact(json_member(parsed, "command"));
    return fmt::format("{} {}", command, json_text(parsed, "workdir"));
  }
  // A patch or other free text: its punctuation would glue paths to words.
  for (char& c : call)
    if (c == '{' || c == '}' || c == ',' || c == '(' || c == ')') c = ' ';
  return core::replace_all(std::move(call), "\\\"", "\"");
}

// The texts to examine for refusals: a string output as it is, the string "text" of each part of
// an array (possibly none), and the JSON text of anything else.
std::vector<std::string> output_texts(const core::json::Json& payload) {
  const core::json::Json* output = json_member(payload, "output");
  if (output && output->is_string()) return {output->get<std::string>()};
  std::vector<std::string> texts;
  if (output && output->is_array()) {
    for (const core::json::Json& part : *output)
      if (const core::json::Json* t = json_member(part, "text"); t && t->is_string()) texts.push_back(t->get<std::string>());
    return texts;
  }
  return {compact(output)};
}

// The types here match those in is_output one to one. A call kind added to only one of them would
// leave outputs without a command, or calls whose outputs are passed over.
bool is_call(std::string_view type) {
  return type == "function_call" || type == "custom_tool_call" || type == "local_shell_call";
}

bool is_output(std::string_view type) {
  return type == "function_call_output" || type == "custom_tool_call_output" || type == "local_shell_call_output";
}

}  // namespace

// The id becomes part of a file name to look for; this character set leaves out slashes and dots,
// so it cannot name another folder.
bool is_codex_session_id(std::string_view id) {
  return id.size() >= 8 && std::ranges::all_of(id, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
         });
}

fs::path codex_session_log_in(const fs::path& codex_home_dir, std::string_view session_id) {
  std::vector<fs::path> days;
  for (const fs::path& year : sub_folders(codex_home_dir / "sessions"))
    for (const fs::path& month : sub_folders(year))
      for (const fs::path& day : sub_folders(month)) days.push_back(day);
  // Zero-padded year, month and day folders sort by text as they do by date, so the newest day
  // ends up last.
  std::ranges::sort(days);
  // With the leading dash, id 12345678 matches a name ending in "-12345678.jsonl" but not one
  // ending in "912345678.jsonl".
  const std::string suffix = fmt::format("-{}.jsonl", session_id);
  // Counts day folders that exist, not calendar days: with five of them, indexes 4, 3 and 2 are
  // searched, and with none the loop does not run.
  const std::size_t searched = std::min<std::size_t>(days.size(), 3);
  for (std::size_t n = 0; n < searched; ++n) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(days[days.size() - 1 - n], ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(it->path());
    // Directory order is unspecified; sorting makes the first match by path the answer on every
    // run.
    std::ranges::sort(entries);
    for (const fs::path& entry : entries) {
      const std::string name = entry.filename().string();
      if (core::is_valid_utf8(name) && name.size() >= 8 && name.starts_with("rollout-") && name.ends_with(suffix))
        return entry;
    }
  }
  return {};
}

// Each call line stores its description under its call id, and each output line looks it up and
// passes it to the refusal finders with the output text. A path is reported once for the whole
// log, with the command of its first refusal.
RefusedOperations codex_log_refusals(std::string_view log_text, [[maybe_unused]] std::string_view cwd) {
  RefusedOperations found;
  std::vector<std::pair<std::string, std::string>> calls;  // call id → description, latest wins
  // An id not seen yet gives an empty description; the output is still examined, only without a
  // command to help.
  const auto description_of = [&](const std::string& id) -> std::string {
    const auto it = std::ranges::find(calls, id, &std::pair<std::string, std::string>::first);
    return it == calls.end() ? std::string() : it->second;
  };
  for (const std::string_view line : core::split_lines(log_text)) {
    const core::json::Json entry = parse_or_discarded(line);
    // A line that is not whole JSON is skipped alone, so the rest of the log still counts.
    if (entry.is_discarded()) continue;
    const core::json::Json* found_payload = json_member(entry, "payload");
    const core::json::Json payload = found_payload ? *found_payload : core::json::Json();
    const std::string call_id = json_text(payload, "call_id");
    const std::string type = json_text(payload, "type");
    if (is_call(type)) {
      std::string description = call_description(payload);
      const auto it = std::ranges::find(calls, call_id, &std::pair<std::string, std::string>::first);
      if (it != calls.end()) it->second = std::move(description);
      else calls.emplace_back(call_id, std::move(description));
    } else if (is_output(type)) {
      const std::string command = description_of(call_id);
      for (const std::string& text : output_texts(payload)) {
        // An output text may itself be JSON with the real output in its "output" string. That
        // string is examined in its place, because the raw JSON text would still hold escapes such
        // as \n next to the paths.
        const core::json::Json inner = parse_or_discarded(text);
        const core::json::Json* inner_output = inner.is_object() ? json_member(inner, "output") : nullptr;
        const std::string examined = inner_output && inner_output->is_string() ? inner_output->get<std::string>() : text;
        std::vector<std::string> refused = permission_denied_paths(examined);
        for (std::string& path : refused_system_paths(examined, command)) refused.push_back(std::move(path));
        for (std::string& path : refused) {
          // Both finders may name the same path, and later calls may hit it again, so the check
          // runs against everything found so far.
          if (std::ranges::find(found, path, &std::pair<std::string, std::string>::first) != found.end()) continue;
          // The trim drops the trailing space that call_description leaves when there is no
          // "workdir".
          found.emplace_back(std::move(path), std::string(core::trim_text(command)));
        }
      }
    }
  }
  return found;
}

namespace {

// The text of the session's log; none when anything is missing or unreadable.
std::optional<std::string> session_log_text(std::string_view session_id) {
  if (!is_codex_session_id(session_id)) return std::nullopt;
  const char* set_home = std::getenv("CODEX_HOME");
  const auto home = guards::home_from_env();
  // An empty CODEX_HOME counts as unset. Past this check a missing home folder means CODEX_HOME is
  // set, so the empty fallback given to codex_home is not the one used.
  if ((!set_home || !*set_home) && !home) return std::nullopt;
  const fs::path codex = codex_home(home.value_or(""));
  const fs::path log = codex_session_log_in(codex, session_id);
  if (log.empty()) return std::nullopt;
  // Codex's folder is writable inside the sandbox: its log is read from
  // there with no link followed, never a file a link an agent left leads to.
  auto text = core::read_text_or_error(core::FileBelow{codex, log.lexically_relative(codex)});
  if (!text) return std::nullopt;
  return std::move(*text);
}

// How Codex words the output of a call its pre-tool hook stopped.
constexpr std::string_view HOOK_BLOCKED = "Command blocked by PreToolUse hook:";

}  // namespace

// A log that cannot be read and a log without refusals look the same to the caller: an empty list.
RefusedOperations codex_session_log_denials(std::string_view session_id, std::string_view cwd) {
  const auto text = session_log_text(session_id);
  return text ? codex_log_refusals(*text, cwd) : RefusedOperations{};
}

// Unlike codex_log_refusals, this reports every blocked call, even when the same command was
// stopped before.
std::vector<HookRefusal> codex_log_hook_refusals(std::string_view log_text) {
  std::vector<HookRefusal> found;
  std::vector<std::pair<std::string, std::string>> commands;  // call id → its command
  for (const std::string_view line : core::split_lines(log_text)) {
    const core::json::Json entry = parse_or_discarded(line);
    const core::json::Json* payload = entry.is_discarded() ? nullptr : json_member(entry, "payload");
    if (!payload) continue;
    const std::string type = json_text(*payload, "type");
    const std::string call_id = json_text(*payload, "call_id");
    if (is_call(type)) {
      // Only "arguments" holding a JSON object yields a command; other calls are stored with an
      // empty one, and their refusals are still reported.
      const core::json::Json args = parse_or_discarded(json_text(*payload, "arguments"));
      std::string command = args.is_object() ? json_text(args, "cmd") : std::string();
      if (command.empty() && args.is_object()) command = json_text(args, "command");
      commands.emplace_back(call_id, std::move(command));
      continue;
    }
    if (!is_output(type)) continue;
    const core::json::Json* output = json_member(*payload, "output");
    if (!output || !output->is_string()) continue;
    // This view points into the string held by entry, so it is good for this pass of the loop
    // only; the reason is copied out below.
    const std::string_view text = output->get_ref<const std::string&>();
    if (!text.starts_with(HOOK_BLOCKED)) continue;
    std::string command;
    // Calls are appended without replacing earlier ones, so the search runs from the back: a
    // reused call id gets its latest command.
    for (auto it = commands.rbegin(); it != commands.rend(); ++it)
      if (it->first == call_id) {
        command = it->second;
        break;
      }
    // "Command blocked by PreToolUse hook: no access" gives the reason "no access".
    found.push_back({call_id, std::move(command), std::string(core::trim_text(text.substr(HOOK_BLOCKED.size())))});
  }
  return found;
}

std::vector<HookRefusal> codex_session_hook_refusals(std::string_view session_id) {
  const auto text = session_log_text(session_id);
  return text ? codex_log_hook_refusals(*text) : std::vector<HookRefusal>{};
}

}  // namespace tamlix::brains

#include "brains/run_steps.hpp"

#include <re2/re2.h>

#include <limits>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace tamlix::brains {

namespace {

const core::json::Json* member(const core::json::Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Each string element joined with one space; others skipped.
std::string joined_strings(const core::json::Json& list) {
  std::string out;
  bool first = true;
  for (const core::json::Json& item : list) {
    if (!item.is_string()) continue;
    if (!first) out += ' ';
    out += item.get_ref<const std::string&>();
    first = false;
  }
  return out;
}

ToolStep bash_step(std::string command) { return {"Bash", core::json::Json{{"command", std::move(command)}}}; }

// `cmd` when it is a text, else `command` as a text or a joined list.
std::string arguments_command(const core::json::Json& args) {
  if (const core::json::Json* cmd = member(args, "cmd"); cmd && cmd->is_string()) return cmd->get<std::string>();
  const core::json::Json* command = member(args, "command");
  if (!command) return {};
  if (command->is_string()) return command->get<std::string>();
  if (command->is_array()) return joined_strings(*command);
  return {};
}

core::json::Json parsed_or_null(std::string_view text) { return core::json::parse_text(text).value_or(core::json::Json()); }

// The patch in a call text: the `input` of a JSON object, else the text itself.
std::vector<ToolStep> patch_steps(const std::string& call_text) {
  const core::json::Json wrapped = parsed_or_null(call_text);
  if (const core::json::Json* input = member(wrapped, "input"); input && input->is_string())
    return apply_patch_paths(input->get_ref<const std::string&>());
  return apply_patch_paths(call_text);
}

const RE2& call_pattern() {
  static const RE2 pattern(R"(tools\.([A-Za-z0-9_]+)\()");
  return pattern;
}

const RE2& command_pattern() {
  static const RE2 pattern(R"re("?(?:cmd|command)"?\s*:\s*"((?:[^"\\]|\\.)*)")re");
  return pattern;
}

std::string script_command(std::string_view args) {
  re2::StringPiece found;
  if (!RE2::PartialMatch(args, command_pattern(), &found)) return {};
  const std::string raw(found.data(), found.size());
  const core::json::Json parsed = parsed_or_null(fmt::format("\"{}\"", raw));
  return parsed.is_string() ? parsed.get<std::string>() : raw;
}

std::vector<ToolStep> exec_script_steps(std::string_view script) {
  struct Call {
    std::string name;
    std::size_t args_from;
    std::size_t start;
  };
  std::vector<Call> calls;
  re2::StringPiece rest(script);
  std::string name;
  while (RE2::FindAndConsume(&rest, call_pattern(), &name)) {
    // `rest` now starts just after the opening parenthesis.
    const std::size_t end = static_cast<std::size_t>(rest.data() - script.data());
    calls.push_back({name, end, end - name.size() - 7});
  }
  std::vector<ToolStep> steps;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const std::size_t until = k + 1 < calls.size() ? calls[k + 1].start : script.size();
    const std::string_view args = script.substr(calls[k].args_from, until - calls[k].args_from);
    const std::string& tool = calls[k].name;
    if (tool == "exec" || tool == "shell" || tool == "exec_command") steps.push_back(bash_step(script_command(args)));
    else if (tool == "wait" || tool == "write_stdin") steps.push_back({"BashOutput"});
    else if (tool == "search" || tool == "web_search") steps.push_back({"WebSearch"});
    else if (tool == "view_image") steps.push_back({"Read"});
    else if (tool == "update_plan") steps.push_back({"TodoWrite"});
    else if (tool == "apply_patch") {
      for (ToolStep& s : apply_patch_paths(core::replace_all(std::string(args), "\\n", "\n")))
        steps.push_back(std::move(s));
    } else if (tool.find("__") != std::string::npos) steps.push_back({codex_tool_name(tool)});
    else steps.push_back({tool});
  }
  return steps;
}

std::vector<ToolStep> function_call_steps(const std::string& name, const std::string& call_text) {
  if (name == "apply_patch") return patch_steps(call_text);
  if (name.empty()) return {};
  if (name == "shell" || name == "local_shell" || name == "exec_command" || name == "shell_command" ||
      name == "container.exec")
    return {bash_step(arguments_command(parsed_or_null(call_text)))};
  if (name == "wait" || name == "write_stdin") return {{"BashOutput"}};
  if (name == "update_plan") return {{"TodoWrite"}};
  if (name == "view_image") return {{"Read"}};
  if (name == "web_search") return {{"WebSearch"}};
  if (name.find("__") != std::string::npos) return {{codex_tool_name(name)}};
  return {{name}};
}

}  // namespace

std::vector<ToolStep> codex_event_steps(const core::json::Json& payload) {
  const std::string type = core::json::text_of(payload, "type");
  const std::string name = core::json::text_of(payload, "name");
  std::string call_text;
  if (const core::json::Json* input = member(payload, "input"); input && input->is_string()) call_text = input->get<std::string>();
  else call_text = core::json::text_of(payload, "arguments");

  if (type == "function_call") return function_call_steps(name, call_text);
  if (type == "custom_tool_call") {
    if (name == "apply_patch") return patch_steps(call_text);
    if (name == "exec") return exec_script_steps(call_text);
    return {};
  }
  if (type == "local_shell_call") {
    const core::json::Json::json_pointer at("/action/command");
    const core::json::Json* command = payload.is_object() && payload.contains(at) ? &payload.at(at) : nullptr;
    return {bash_step(command && command->is_array() ? joined_strings(*command) : std::string())};
  }
  if (type == "web_search_call") return {{"WebSearch"}};
  return {};
}

std::vector<ToolStep> apply_patch_paths(std::string_view patch) {
  static constexpr std::string_view add = "*** Add File: ";
  static constexpr std::string_view update = "*** Update File: ";
  std::vector<ToolStep> steps;
  for (std::string_view line : core::split_lines(patch)) {
    while (!line.empty() && (line.front() == '"' || core::is_unicode_space(static_cast<unsigned char>(line.front()))))
      line.remove_prefix(1);
    const char* kind = line.starts_with(add) ? "Write" : line.starts_with(update) ? "Edit" : nullptr;
    if (!kind) continue;
    std::string_view path = core::trim_text(line.substr(line.starts_with(add) ? add.size() : update.size()));
    while (path.ends_with('"')) path.remove_suffix(1);
    steps.push_back({kind, core::json::Json{{"file_path", std::string(path)}}});
  }
  return steps;
}

std::string codex_tool_name(std::string_view name) {
  if (name.starts_with("image_gen")) return "ImageGen";
  if (name.starts_with("mcp__")) return std::string(name);
  return fmt::format("mcp__{}", name);
}

std::int64_t gemini_step_index(const core::json::Json& step_update) {
  const core::json::Json* index = member(step_update, "step_index");
  if (!index) return -1;
  if (index->is_number_unsigned()) {
    const auto n = index->get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(n)
                                                                                     : -1;
  }
  if (index->is_number_integer()) return index->get<std::int64_t>();
  return -1;
}

GeminiToolUpdate gemini_tool_step(StreamJsonEmitter& e, GeminiStepState& state, const core::json::Json& step_update) {
  const core::json::Json null_value;
  const core::json::Json* info_member = member(step_update, "tool_info");
  const core::json::Json& info = info_member ? *info_member : null_value;
  std::string gemini_name = "tool";
  if (const core::json::Json* n = member(info, "name"); n && n->is_string()) gemini_name = n->get<std::string>();
  else if (const core::json::Json* t = member(step_update, "tool_name"); t && t->is_string())
    gemini_name = t->get<std::string>();
  const core::json::Json* params = member(info, "parameters");

  GeminiToolUpdate update{gemini_tool_args(gemini_name, params ? *params : core::json::Json::object()), std::nullopt};
  const std::int64_t index = gemini_step_index(step_update);
  const std::string id = fmt::format("agy_{}_{}", e.session_id, index);
  if (state.announced.insert(index).second) emit_tool_use_line(e, id, update.call.name, update.call.input);

  const std::string step_state = core::json::text_of(step_update, "state");
  if (step_state == "ACTIVE") return update;
  const core::json::Json* error = member(info, "error");
  const core::json::Json* message = error ? member(*error, "message") : nullptr;
  const bool failed = (message && message->is_string()) || step_state == "ERROR";
  std::string text = message && message->is_string() ? message->get<std::string>() : core::json::text_of(info, "output");
  emit_tool_result_line(e, id, failed, text);
  update.result = std::move(text);
  return update;
}

void gemini_text_step(StreamJsonEmitter& e, GeminiStepState& state, const core::json::Json& step_update) {
  const std::string delta = core::json::text_of(step_update, "text_delta");
  const std::int64_t index = gemini_step_index(step_update);
  const bool same_step = state.last_text_step == index;
  if (core::trim_text(delta).empty()) {
    if (same_step && !delta.empty()) emit_text_delta_line(e, delta);
    return;
  }
  if (same_step) {
    emit_text_delta_line(e, delta);
  } else {
    if (!core::trim_text(e.text).empty()) {
      const std::string_view separator = e.text.ends_with("\n\n") ? "" : e.text.ends_with('\n') ? "\n" : "\n\n";
      emit_text_delta_line(e, separator);
    }
    std::string_view rest = delta;
    while (!rest.empty()) {
      std::size_t next = 0;
      if (!core::is_unicode_space(core::next_utf8_char(rest, next))) break;
      rest.remove_prefix(next);
    }
    emit_text_delta_line(e, rest);
  }
  state.last_text_step = index;
}

void gemini_event_steps(std::string& out, std::string_view stream) {
  StreamJsonEmitter e = stream_json_emitter_new("", StreamSink::memory);
  GeminiStepState state;
  for (std::string_view line : core::split_lines(stream)) {
    if (line.find("\"tool\"") == std::string_view::npos && line.find("\"init\"") == std::string_view::npos) continue;
    const core::json::Json event = parsed_or_null(core::trim_text(line));
    if (!event.is_object()) continue;
    const std::string kind = core::json::text_of(event, "event");
    if (kind == "init") {
      if (std::string id = core::json::text_of(event, "conversation_id"); !id.empty()) set_session_id(e, std::move(id));
    } else if (kind == "step_update") {
      const core::json::Json* update = member(event, "step_update");
      if (!update) continue;
      const std::string step_type = core::json::text_of(*update, "step_type");
      if (step_type == "tool") gemini_tool_step(e, state, *update);
      else if (step_type == "agent_response") gemini_text_step(e, state, *update);
    } else if (kind == "result") {
      const core::json::Json* result = member(event, "result");
      if (!result || core::json::text_of(*result, "status") != "SUCCESS" || !core::trim_text(e.text).empty()) continue;
      emit_paragraph(e, core::json::text_of(*result, "response"));
    }
  }
  const std::string bytes = stream_json_take_output(std::move(e));
  out += core::lossy_utf8(bytes);
}

}  // namespace tamlix::brains

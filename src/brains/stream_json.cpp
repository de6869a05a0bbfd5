#include "brains/stream_json.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace tamlix::brains {

namespace {

constexpr std::size_t TOOL_RESULT_CHARS = 2000;

// One write per line, so a reader never sees half of one; a failure loses
// the line and nothing else.
void write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string line_text(const Json& line) { return core::json::dump_compact(line) + "\n"; }

void emit(StreamJsonEmitter& e, const Json& line) {
  switch (e.out) {
    case StreamSink::memory: e.buffer += line_text(line); return;
    case StreamSink::locked_standard_output: write_whole(e.fd, line_text(line)); return;
    case StreamSink::standard_output: write_stream_line(line, e.fd); return;
  }
}

// The first `limit` characters (Unicode scalar values) of the text, never
// splitting one.
std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) core::next_utf8_char(text, at);
  return text.substr(0, at);
}

Json result_line(const StreamJsonEmitter& e, bool is_error, std::string_view result,
                 const std::optional<std::string>& api_error_status) {
  Json line = {{"type", "result"}, {"subtype", is_error ? "error_during_execution" : "success"}, {"is_error", is_error},
               {"result", result},  {"session_id", e.session_id}};
  if (!is_error) line["num_turns"] = 1;
  if (api_error_status) line["api_error_status"] = *api_error_status;
  if (!e.permission_denials.empty()) line["permission_denials"] = e.permission_denials;
  return line;
}

Json one_block(Json block) { return Json{{"content", Json::array({std::move(block)})}}; }

}  // namespace

std::mutex& standard_output_lock() {
  static std::mutex lock;
  return lock;
}

void write_stream_line(const Json& line, int fd) {
  const std::string text = line_text(line);
  std::lock_guard hold(standard_output_lock());
  write_whole(fd, text);
}

StreamJsonEmitter stream_json_emitter_new(std::string session_id, StreamSink sink, int fd) {
  StreamJsonEmitter e;
  e.session_id = std::move(session_id);
  e.out = sink;
  e.fd = fd;
  if (sink == StreamSink::locked_standard_output) e.held = std::unique_lock(standard_output_lock());
  return e;
}

void set_session_id(StreamJsonEmitter& e, std::string id) { e.session_id = std::move(id); }

void emit_system_init_line(StreamJsonEmitter& e, std::string_view cwd, std::string_view model, std::string_view brain) {
  emit(e, Json{{"type", "system"},
               {"subtype", "init"},
               {"cwd", cwd},
               {"session_id", e.session_id},
               {"model", model},
               {"brain", brain}});
}

void emit_text_delta_line(StreamJsonEmitter& e, std::string_view text) {
  if (text.empty()) return;
  e.text += text;
  emit(e, Json{{"type", "stream_event"},
               {"event",
                {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}},
               {"session_id", e.session_id}});
}

void emit_paragraph(StreamJsonEmitter& e, std::string_view text) {
  const std::string_view trimmed = core::trim_text(text);
  if (trimmed.empty()) return;
  if (!e.text.empty()) emit_text_delta_line(e, "\n\n");
  emit_text_delta_line(e, trimmed);
}

void emit_tool_use_line(StreamJsonEmitter& e, std::string_view id, std::string_view name, const Json& input) {
  emit(e, Json{{"type", "assistant"},
               {"message", one_block({{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}})},
               {"session_id", e.session_id}});
}

void emit_tool_call_line(StreamJsonEmitter& e, std::string_view name, const Json& input) {
  emit(e, Json{{"type", "assistant"},
               {"message", one_block({{"type", "tool_use"}, {"name", name}, {"input", input}})},
               {"session_id", e.session_id}});
}

void emit_tool_result_line(StreamJsonEmitter& e, std::string_view tool_use_id, bool is_error, std::string_view content) {
  emit(e, Json{{"type", "user"},
               {"message", one_block({{"type", "tool_result"},
                                      {"tool_use_id", tool_use_id},
                                      {"is_error", is_error},
                                      {"content", first_chars(content, TOOL_RESULT_CHARS)}})},
               {"session_id", e.session_id}});
}

void add_permission_denial(StreamJsonEmitter& e, std::string_view file_path, std::string_view command) {
  for (const Json& denial : e.permission_denials)
    if (denial["tool_input"]["file_path"] == file_path) return;
  e.permission_denials.push_back(
      Json{{"tool_name", "Write"}, {"tool_input", {{"file_path", file_path}, {"command", command}}}});
}

void emit_result_line(StreamJsonEmitter& e) { emit(e, result_line(e, false, core::trim_text(e.text), std::nullopt)); }

void emit_error_result_line(StreamJsonEmitter& e, std::string_view message,
                            const std::optional<std::string>& api_error_status) {
  emit(e, result_line(e, true, message, api_error_status));
}

std::string stream_json_take_output(StreamJsonEmitter&& e) { return std::move(e.buffer); }

Json system_status_line(std::string_view status) {
  return Json{{"type", "system"}, {"subtype", "status"}, {"status", status}};
}

}  // namespace tamlix::brains

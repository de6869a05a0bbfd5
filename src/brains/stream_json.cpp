/*
 * Builds stream-json lines as text and passes each one, line feed included, to the emitter's sink:
 * a memory buffer or a descriptor under the process-wide lock. The emitter also gathers the
 * streamed text and the permission denials, which the closing result line reports, so that line
 * belongs after the rest. A changed session id shows only in later lines. While an emitter with
 * the locked sink lives, its thread must not call write_stream_line or use a standard_output
 * emitter, because the mutex is not recursive.
 */
#include "brains/stream_json.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/json_writer.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::brains {

namespace {

constexpr std::size_t TOOL_RESULT_CHARS = 2000;

// One write per line, so a reader never sees half of one; a failure loses
// the line and nothing else.
void write_whole(int fd, std::string_view bytes) { (void)core::sys::write_fd(fd, bytes); }

std::string line_text(const core::json::Json& line) { return core::json::dump_compact(line) + "\n"; }

// One finished line (with its line feed) to the emitter's sink.
void sink(StreamJsonEmitter& e, const std::string& text) {
  switch (e.out) {
    case StreamSink::memory: e.buffer += text; return;
    // No lock is taken here: `held` has owned it since the emitter was made, and locking again on
    // the same thread would deadlock.
    case StreamSink::locked_standard_output: write_whole(e.fd, text); return;
    case StreamSink::standard_output: {
      // Held for one line only, so lines of several threads may alternate but do not mix.
      std::lock_guard hold(standard_output_lock());
      write_whole(e.fd, text);
      return;
    }
  }
}

void emit(StreamJsonEmitter& e, const core::json::Json& line) { sink(e, line_text(line)); }

// The lines a busy brain writes most are put together as text: a tree of
// JSON values would copy a long output several times over per line. The
// text is the same the tree would give.
void add_key(std::string& out, std::string_view key) {
  // The key is written unescaped, so pass only literals that need no escaping.
  out += '"';
  out += key;
  out += "\":";
}

// Adds no quotes around the value; write_escaped has to supply them.
void add_string(std::string& out, std::string_view key, std::string_view value) {
  add_key(out, key);
  core::json::write_escaped(out, value);
}

// Closes the outermost object. Callers must have closed all inner ones and written at least one
// member, as this starts with a comma.
void end_with_session(std::string& out, const StreamJsonEmitter& e) {
  out += ',';
  add_string(out, "session_id", e.session_id);
  out += "}\n";
}

// Optional members are left out rather than written as null, and num_turns appears only on
// success.
core::json::Json result_line(const StreamJsonEmitter& e, bool is_error, std::string_view result,
                 const std::optional<std::string>& api_error_status) {
  core::json::Json line = {{"type", "result"}, {"subtype", is_error ? "error_during_execution" : "success"}, {"is_error", is_error},
               {"result", result},  {"session_id", e.session_id}};
  if (!is_error) line["num_turns"] = 1;
  if (api_error_status) line["api_error_status"] = *api_error_status;
  if (!e.permission_denials.empty()) line["permission_denials"] = e.permission_denials;
  return line;
}

// The explicit array call matters: nlohmann reads a brace list made only of key-value pairs as an
// object.
core::json::Json one_block(core::json::Json block) { return core::json::Json{{"content", core::json::Json::array({std::move(block)})}}; }

}  // namespace

std::mutex& standard_output_lock() {
  // A function-local static is built on first use, and C++ makes that safe between threads.
  static std::mutex lock;
  return lock;
}

void write_stream_line(const core::json::Json& line, int fd) {
  // Serialised before locking, so other writers wait only for the write itself.
  const std::string text = line_text(line);
  std::lock_guard hold(standard_output_lock());
  write_whole(fd, text);
}

StreamJsonEmitter stream_json_emitter_new(std::string session_id, StreamSink sink, int fd) {
  StreamJsonEmitter e;
  e.session_id = std::move(session_id);
  e.out = sink;
  e.fd = fd;
  // The lock moves out with the returned emitter and is released when that is destroyed, which
  // must happen on the thread that made it.
  if (sink == StreamSink::locked_standard_output) e.held = std::unique_lock(standard_output_lock());
  return e;
}

void set_session_id(StreamJsonEmitter& e, std::string id) { e.session_id = std::move(id); }

void emit_system_init_line(StreamJsonEmitter& e, std::string_view cwd, std::string_view model, std::string_view brain) {
  emit(e, core::json::Json{{"type", "system"},
               {"subtype", "init"},
               {"cwd", cwd},
               {"session_id", e.session_id},
               {"model", model},
               {"brain", brain}});
}

void emit_text_delta_line(StreamJsonEmitter& e, std::string_view text) {
  if (text.empty()) return;
  // Recorded before the write, so the result line has the text even if this line is lost.
  e.text += text;
  std::string out = R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta",)";
  add_string(out, "text", text);
  // Closes delta and event; end_with_session closes the line's own object.
  out += "}}";
  end_with_session(out, e);
  sink(e, out);
}

void emit_paragraph(StreamJsonEmitter& e, std::string_view text) {
  const std::string_view trimmed = core::trim_text(text);
  if (trimmed.empty()) return;
  // The break is a delta as well, which keeps `text` equal to what was streamed: "A" and then " B
  // " give "A\n\nB".
  if (!e.text.empty()) emit_text_delta_line(e, "\n\n");
  emit_text_delta_line(e, trimmed);
}

void emit_tool_use_line(StreamJsonEmitter& e, std::string_view id, std::string_view name, const core::json::Json& input) {
  std::string out = R"({"type":"assistant","message":{"content":[{"type":"tool_use",)";
  add_string(out, "id", id);
  out += ',';
  add_string(out, "name", name);
  out += ',';
  add_key(out, "input");
  out += core::json::dump_compact(input);
  out += "}]}";
  end_with_session(out, e);
  sink(e, out);
}

// Carries no id, so a tool_result line can't refer back to this call.
void emit_tool_call_line(StreamJsonEmitter& e, std::string_view name, const core::json::Json& input) {
  emit(e, core::json::Json{{"type", "assistant"},
               {"message", one_block({{"type", "tool_use"}, {"name", name}, {"input", input}})},
               {"session_id", e.session_id}});
}

void emit_tool_result_line(StreamJsonEmitter& e, std::string_view tool_use_id, bool is_error, std::string_view content) {
  std::string out = R"({"type":"user","message":{"content":[{"type":"tool_result",)";
  add_string(out, "tool_use_id", tool_use_id);
  out += is_error ? R"(,"is_error":true,)" : R"(,"is_error":false,)";
  // Cut as a view before escaping: a long output is not copied first, and the limit counts
  // original characters, not escapes.
  add_string(out, "content", core::first_chars_view(content, TOOL_RESULT_CHARS));
  out += "}]}";
  end_with_session(out, e);
  sink(e, out);
}

void add_permission_denial(StreamJsonEmitter& e, std::string_view file_path, std::string_view command) {
  // Relies on each entry having tool_input.file_path, since nlohmann's const operator[] is
  // undefined for a missing key.
  for (const core::json::Json& denial : e.permission_denials)
    if (denial["tool_input"]["file_path"] == file_path) return;
  e.permission_denials.push_back(
      core::json::Json{{"tool_name", "Write"}, {"tool_input", {{"file_path", file_path}, {"command", command}}}});
}

void emit_result_line(StreamJsonEmitter& e) { emit(e, result_line(e, false, core::trim_text(e.text), std::nullopt)); }

// The message takes the place of the gathered text, which is not repeated in an error result.
void emit_error_result_line(StreamJsonEmitter& e, std::string_view message,
                            const std::optional<std::string>& api_error_status) {
  emit(e, result_line(e, true, message, api_error_status));
}

// Empty for the other sinks, which write straight to the descriptor.
std::string stream_json_take_output(StreamJsonEmitter&& e) { return std::move(e.buffer); }

core::json::Json system_status_line(std::string_view status) {
  return core::json::Json{{"type", "system"}, {"subtype", "status"}, {"status", status}};
}

}  // namespace tamlix::brains

#pragma once
// The Viviro-style stream-json lines that every adapter brain writes into its
// run's stream.jsonl, and the emitter that writes them. Each line is one
// compact JSON object with its keys in insertion order and a line feed,
// written whole and flushed at once.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tamlix::brains {


// Where an emitter's lines go. The locked form holds standard output's lock
// for the emitter's whole life, so no other thread writes meanwhile.
enum class StreamSink { standard_output, locked_standard_output, memory };

struct StreamJsonEmitter {
  std::string text;  // every text delta so far, concatenated
  std::string session_id;
  core::json::Json permission_denials = core::json::Json::array();
  StreamSink out = StreamSink::standard_output;
  std::string buffer;                  // the memory sink's bytes
  std::unique_lock<std::mutex> held;   // the locked sink's hold on standard output
  int fd = 1;                          // the descriptor standing for standard output
};

// The process's one lock for whole lines on standard output.
std::mutex& standard_output_lock();

// The object's compact text and a line feed in one write to `fd` (standard
// output by default) under the standard-output lock. A failed write is lost.
void write_stream_line(const core::json::Json& line, int fd = 1);

StreamJsonEmitter stream_json_emitter_new(std::string session_id, StreamSink sink, int fd = 1);
void set_session_id(StreamJsonEmitter& e, std::string id);

void emit_system_init_line(StreamJsonEmitter& e, std::string_view cwd, std::string_view model, std::string_view brain);
// Nothing for an empty text.
void emit_text_delta_line(StreamJsonEmitter& e, std::string_view text);
// The text trimmed, after a "\n\n" delta when text came before; nothing when blank.
void emit_paragraph(StreamJsonEmitter& e, std::string_view text);
void emit_tool_use_line(StreamJsonEmitter& e, std::string_view id, std::string_view name, const core::json::Json& input);
void emit_tool_call_line(StreamJsonEmitter& e, std::string_view name, const core::json::Json& input);
// The content is cut to its first 2000 characters.
void emit_tool_result_line(StreamJsonEmitter& e, std::string_view tool_use_id, bool is_error, std::string_view content);
// Recorded once per path: a later denial of the same path is dropped.
void add_permission_denial(StreamJsonEmitter& e, std::string_view file_path, std::string_view command);
void emit_result_line(StreamJsonEmitter& e);
void emit_error_result_line(StreamJsonEmitter& e, std::string_view message,
                            const std::optional<std::string>& api_error_status = std::nullopt);

// The memory sink's bytes; the emitter is spent afterwards.
std::string stream_json_take_output(StreamJsonEmitter&& e);

// The status line the heartbeat writes: {"type":"system","subtype":"status","status":...}.
core::json::Json system_status_line(std::string_view status);

}  // namespace tamlix::brains

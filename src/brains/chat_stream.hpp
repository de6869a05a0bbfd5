#pragma once
// One streamed chat-completions exchange with an OpenAI-compatible endpoint:
// the body goes to a private file, curl POSTs it, and the server-sent events
// are read as they arrive. Visible text goes on to the stream-json writer
// while it streams; tool calls are assembled from their fragments, or read
// from text when a model writes them as plain JSON.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brains/stream_json.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::brains {

struct StreamedToolCall {
  std::string id;  // may be empty
  std::string name;
  std::string arguments;  // the JSON arguments as the model streamed them
};

struct StreamedReply {
  std::vector<StreamedToolCall> tool_calls;  // in index order
  std::string text;          // every content delta joined; empty when taken as tool calls
  std::string other_output;  // lines that were no events, each and a space, up to about 600 bytes
  std::string curl_errors;   // curl's standard error
  std::optional<std::string> error;  // the last error message met
  std::uint16_t status = 0;          // the HTTP status; 0 when none came
};

// The chat request's header lines; the Authorization line only with a key.
std::string chat_request_headers(const std::optional<std::string>& key);

// POSTs `body` to `url` with the header lines, streaming the answer. Fails
// only with "couldn't write the request in the run folder" or
// "couldn't run curl: {}"; everything the server or curl says is in the reply.
Result<StreamedReply> curl_stream_post(StreamJsonEmitter& writer, const std::string& url, std::string_view headers,
                                       const std::filesystem::path& body_file, const core::json::Json& body);

// Tool calls a model wrote as text (bare JSON, a fenced JSON block or
// <tool_call> tags), all or nothing: every value must name one of `offered`.
// Each call gets the id "text_{n}" from one counter for the whole process.
std::vector<StreamedToolCall> tool_calls_from_text(std::string_view text, const std::vector<std::string>& offered);

}  // namespace tamlix::brains

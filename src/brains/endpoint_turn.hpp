#pragma once
// One turn of the assistant on a model behind an OpenAI-compatible
// chat-completions API, a server on this computer or an online provider. The
// turn talks in rounds: each sends the whole conversation, and when the model
// asks for tools the adapter runs them and sends the results back, until the
// model answers without asking. Everything comes out as stream-json lines.
#include <filesystem>
#include <string_view>

#include "brains/adapter.hpp"

namespace tamlix::brains {

// Stops after this many rounds of tool calls without an answer.
inline constexpr int ENDPOINT_MAX_ROUNDS = 30;

// Writes the turn's lines to standard output: 0 after a result line, 1 after
// an error line.
int openai_compatible_turn(const AdapterArgs& args, std::string_view system_prompt, std::string_view message);

// The adapter's entry for the endpoint brains: the message from standard
// input, the system prompt from its file, the heartbeat around the turn.
int run_endpoint_brain(const AdapterArgs& args);

// Removes the request bodies an endpoint turn left in its run folder (they
// hold the conversation); for a turn that was killed before it could.
void remove_request_files(const std::filesystem::path& run_folder);

}  // namespace tamlix::brains

/*
 * Runs one conversation turn against a chat-completions server by posting a growing JSON body
 * until the model answers without asking for tools. openai_compatible_turn builds the messages and
 * streams each reply; when tools are asked for, it appends the assistant message and then one tool
 * message per call, and posts again. The body lives through all rounds, so each request carries
 * the conversation so far. run_endpoint_brain feeds the turn from standard input and keeps a
 * heartbeat around it, and remove_request_files clears request bodies out of a run folder.
 */
#include "brains/endpoint_turn.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "brains/chat_stream.hpp"
#include "brains/endpoint_tools.hpp"
#include "brains/endpoints.hpp"
#include "brains/failure_texts.hpp"
#include "brains/local_tools.hpp"
#include "browser_tools/catalogue.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::brains {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

constexpr std::string_view kNoModel = "no model or address set for this brain; choose one in Settings → Dovrin";

bool is_blank(std::string_view text) { return core::trim_text(text).empty(); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// An endpoint whose model cannot call tools says so in its own words; these
// are the ways the common servers put it.
bool says_no_tools(std::uint16_t status, const std::string& error) {
  // Other statuses, such as 401 or 429, stay ordinary errors whatever their words. 0 stands for an
  // error that came without an HTTP status.
  if (status != 0 && status != 400 && status != 422 && status != 500) return false;
  const std::string lower = core::ascii_lower(error);
  return contains(lower, "does not support tools") || contains(lower, "requires --jinja") ||
         contains(lower, "function calling") ||
         (contains(lower, "tool") &&
          (contains(lower, "not support") || contains(lower, "unsupported") || contains(lower, "not available")));
}

core::json::Json tool_definitions(bool browser) {
  core::json::Json tools = local_file_tools();
  // Browser tools are offered only with a server to run them; otherwise each such call would come
  // back as an error.
  if (browser)
    for (core::json::Json& tool : browser_tools::browser_function_tools()) tools.push_back(std::move(tool));
  return tools;
}

void remove_all(std::string& text, std::string_view what) {
  // An empty text is found at every position and erases nothing, so the loop below would never
  // end.
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// Turns the streamed reply back into the message the API expects to see again. A call without an
// id gets one from its place, call_2_0 for the first call of round 2, and blank arguments become
// "{}" so that they stay valid JSON.
core::json::Json assistant_message(const StreamedReply& reply, int round) {
  core::json::Json calls = core::json::Json::array();
  for (std::size_t i = 0; i < reply.tool_calls.size(); ++i) {
    const StreamedToolCall& call = reply.tool_calls[i];
    calls.push_back({{"id", call.id.empty() ? fmt::format("call_{}_{}", round, i) : call.id},
                     {"type", "function"},
                     {"function", {{"name", call.name}, {"arguments", is_blank(call.arguments) ? "{}" : call.arguments}}}});
  }
  return {{"role", "assistant"}, {"content", reply.text}, {"tool_calls", std::move(calls)}};
}

}  // namespace

int openai_compatible_turn(const AdapterArgs& args, std::string_view system_prompt, std::string_view message) {
  const long pid = static_cast<long>(::getpid());
  StreamJsonEmitter writer = stream_json_emitter_new(fmt::format("openai-{}", pid), StreamSink::standard_output);
  const std::string model = args.model.value_or("");
  // Comes before the checks, so a turn that fails for want of a model still opens with its init
  // line.
  emit_system_init_line(writer, core::lossy_utf8(args.cwd), model, "openai");
  std::string base = args.base.value_or("");
  if (!is_brain_address(base) || model.empty()) {
    emit_error_result_line(writer, kNoModel);
    return 1;
  }
  while (base.ends_with('/')) base.pop_back();
  // Looked up by address, so a server is sent only the key stored for it.
  const std::optional<std::string> key = args.config ? read_brain_key(*args.config, base) : std::nullopt;
  std::error_code ec;
  // Without a run folder the bodies go to the system's temporary folder, where the pid in their
  // names keeps turns running side by side apart.
  const fs::path request_folder = args.run ? fs::path(*args.run) : fs::temp_directory_path(ec);
  const fs::path body_file = request_folder / fmt::format("brain-body-{}.json", pid);
  const std::string headers = chat_request_headers(key);
  const std::string url = fmt::format("{}/chat/completions", base);

  const fs::path home = core::home_dir();
  const std::optional<fs::path> gate_file = args.gate ? std::optional<fs::path>(*args.gate) : std::nullopt;
  EndpointTools tools{.access = tool_access_new(args.cwd, args.add_dirs,
                                                args.grants ? std::optional<fs::path>(*args.grants) : std::nullopt, home),
                      .gate = read_gate_config(gate_file),
                      .browser = read_browser_mcp_config(gate_file),
                      .request_folder = request_folder,
                      .secrets = local_tool_secrets_from_env(),
                      .pid = pid};
  const std::string tools_prompt = local_tools_prompt(tools.access.working_folder, tools.access.allowed_folders);

  bool tools_on = args.tools;
  // The tools prompt is added word for word, because remove_all must find exactly this text if the
  // model turns out to have no tools.
  const std::string system = tools_on ? std::string(system_prompt) + tools_prompt : std::string(system_prompt);
  core::json::Json messages = core::json::Json::array();
  if (!is_blank(system)) messages.push_back({{"role", "system"}, {"content", system}});
  messages.push_back({{"role", "user"}, {"content", message}});
  // The messages are moved in, so from here on the conversation lives only in body["messages"].
  core::json::Json body = {{"model", model}, {"stream", true}, {"messages", std::move(messages)}};

  for (int round = 0;;) {
    // Decided anew for each request, since the fallback below can turn the tools off after the
    // first.
    if (tools_on) body["tools"] = tool_definitions(tools.browser.has_value());
    else body.erase("tools");
    auto sent = curl_stream_post(writer, url, headers, body_file, body);
    if (!sent) {
      emit_error_result_line(writer, sent.error());
      return 1;
    }
    const StreamedReply& reply = *sent;
    if (reply.error) {
      // Only the first request may fall back to plain talk. The next one goes without tools and
      // without their prompt, and a second refusal is reported as an ordinary error.
      if (round == 0 && tools_on && says_no_tools(reply.status, *reply.error)) {
        write_stream_line(system_status_line(fmt::format("{} has no tool calling; talking only", model)));
        emit_text_delta_line(writer, fmt::format("({} can't use tools, so on this model I can talk but not open or "
                                                 "change files. A model with tool calling, such as qwen3, llama3.1 or "
                                                 "qwen2.5-coder, can.)\n\n",
                                                 model));
        // This is the system message whenever the tools prompt had text in it, as a blank system
        // prompt is never sent.
        core::json::Json& first = body["messages"][0];
        if (first["content"].is_string()) remove_all(first["content"].get_ref<std::string&>(), tools_prompt);
        tools_on = false;
        round = 1;
        continue;
      }
      emit_error_result_line(writer, fmt::format("{} said: {}", base, *reply.error),
                             classify_brain_auth_error(reply.status, *reply.error));
      return 1;
    }
    // Status 0 would also fail the range test below; caught here, it is reported with curl's own
    // words.
    if (reply.status == 0 && writer.text.empty() && reply.tool_calls.empty()) {
      emit_error_result_line(writer, fmt::format("couldn't reach {}: {}", base, core::trim_text(reply.curl_errors)));
      return 1;
    }
    if (reply.status < 200 || reply.status > 299) {
      const std::string_view other = core::trim_text(reply.other_output);
      emit_error_result_line(writer, fmt::format("{} answered {}: {}", base, reply.status, other),
                             classify_brain_auth_error(reply.status, other));
      return 1;
    }
    // The text has already been streamed, so the result line is all that is left. Calls from a
    // model whose tools are off are not run.
    if (reply.tool_calls.empty() || !tools_on) {
      emit_result_line(writer);
      return 0;
    }
    core::json::Json assistant = assistant_message(reply, round);
    // Goes in before the tool messages, which must follow the assistant message that asked for
    // them. It is a copy: the loop below walks `assistant` while it appends to body["messages"],
    // and growing an array that is being walked would break the walk.
    body["messages"].push_back(assistant);
    // Keeps this round's words apart from those of the next.
    if (!is_blank(reply.text)) emit_text_delta_line(writer, "\n\n");
    int position = 0;
    for (const core::json::Json& call : assistant["tool_calls"])
      run_endpoint_tool_call(tools, writer, call, round, position++, body["messages"]);
    // Counted from 0, so the thirtieth round with tool calls still runs them and then ends the
    // turn; their results are not sent.
    if (++round == ENDPOINT_MAX_ROUNDS) {
      emit_error_result_line(
          writer, fmt::format("stopped after {} rounds of tool calls without an answer", ENDPOINT_MAX_ROUNDS));
      return 1;
    }
  }
}

// Looks only at the folder's own entries, and takes regular files that match both a prefix and the
// .json ending. A folder that cannot be opened sets `ec`, and the loop does not run.
void remove_request_files(const fs::path& run_folder) {
  std::error_code ec;
  for (fs::directory_iterator it(run_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool request = name.starts_with("brain-body-") || name.starts_with("gate-body-") ||
                         name.starts_with("browser-body-");
    std::error_code ignored;
    if (request && name.ends_with(".json") && it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

int run_endpoint_brain(const AdapterArgs& args) {
  const std::string message = core::lossy_utf8(read_fd_to_end(0));
  const std::string system = read_system_prompt(args.system);
  auto heartbeat = start_status_heartbeat();
  // Without its heartbeat the turn would look dead to the engine while a slow model thinks.
  if (!heartbeat) std::_Exit(1);
  // The status is kept until the heartbeat has been stopped, so every result of the turn passes
  // through that stop.
  const int status = openai_compatible_turn(args, system, message);
  stop_status_heartbeat(**heartbeat);
  return status;
}

}  // namespace tamlix::brains

/*
 * Plays one scripted agent turn: it reads a message from standard input and streams fixed replies
 * as stream-json lines, with pauses between the pieces. A message that mentions the demo job is
 * answered with a tool call, and a separate process is started to act out the team; other messages
 * get one of two set texts. Outside the demo's HQ the turn ends with an error result and 1.
 */
#include "brains/demo_brain.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/spawn.hpp"
#include "demo/demo_instance.hpp"
#include "demo/demo_script.hpp"
#include "demo/demo_status.hpp"

namespace tamlix::brains {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// 4 MiB (4,194,304 bytes) for the whole input, context block included, since the block is cut off
// only after reading.
constexpr std::size_t MESSAGE_LIMIT = 4 * 1024 * 1024;
constexpr std::string_view CONTEXT_END = "</tamlix-turn-context>";

// Matched as substrings of a lowercased message, so entries must be lower case. Keep the size
// equal to the number of phrases: a spare slot would be an empty view, which is found in every
// message and would make each reply the status one.
constexpr std::array<std::string_view, 9> STATUS_PHRASES = {
    "going on", "catch me up", "what happened", "status", "what's new", "whats new", "update me", "today", "morning"};

constexpr std::string_view STATUS_REPLY =
    "three pieces came back this morning: the spring menu cards, the supplier price check (it found "
    "\u00a3312 a month to save) and the new opening-hours sign. the harbour bakery agent is working on the "
    "weekend order list right now.\n\n"
    "three decisions are waiting for you on the Overview whenever you have a minute.";

constexpr std::string_view FALLBACK_REPLY =
    "this is the demo workspace, so i only know a few lines by heart. try asking \"what's going on\" to hear "
    "how the made-up teams are doing. in your own copy of Tamlix anything you ask here is taken for real.";

// The message after the turn's context block, or all of it when it has none.
std::string message_of(std::string_view input) {
  // Cuts after the first closing tag; a later one stays in the message.
  if (const auto at = input.find(CONTEXT_END); at != std::string_view::npos)
    input = input.substr(at + CONTEXT_END.size());
  return core::lower_text(core::trim_text(input));
}

// A failed read or invalid UTF-8 gives an empty message rather than an error, and demo_reply_for
// answers that with the fallback text.
std::string read_message() {
  auto in = core::sys::dup(STDIN_FILENO);
  if (!in) return {};
  auto text = core::sys::read_all(*in, MESSAGE_LIMIT, "standard input");
  if (!text || !core::is_valid_utf8(*text)) return {};
  return *text;
}

// The demo team's run, in a session of its own so it outlives this turn.
Result<pid_t> start_demo_team(const std::string& cwd) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return core::fail(ec.message());
  core::SessionChild child;
  child.program = self;
  // The HQ travels as an argument because the child's working folder is "/".
  child.args = {"--demo-agent", cwd, std::string(demo::script::kJob)};
  child.folder = "/";
  child.environment = core::child_environment({});
  // A child holding the turn's standard output would keep that stream open after the turn ends and
  // could mix its own text into the JSON lines.
  child.input = child.output = child.errors = "/dev/null";
  return core::spawn_session_child(child);
}

}  // namespace

// The search is case-sensitive: callers pass lowercased text, as message_of returns. Either name
// is enough.
bool is_demo_hand_off(std::string_view lower_message) {
  return lower_message.find(demo::script::kSubject) != std::string_view::npos ||
         lower_message.find(demo::script::kShortName) != std::string_view::npos;
}

std::string_view demo_reply_for(std::string_view lower_message) {
  const bool status = std::ranges::any_of(
      STATUS_PHRASES, [&](std::string_view p) { return lower_message.find(p) != std::string_view::npos; });
  return status ? STATUS_REPLY : FALLBACK_REPLY;
}

// Sends three words at a time, each with its trailing space, so the joined pieces equal the text:
// "a b c d" goes out as "a b c " and "d". Only spaces split words; line breaks travel inside a
// piece.
void stream_demo_words(StreamJsonEmitter& e, std::string_view text, milliseconds pause) {
  std::string piece;
  int words = 0;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::size_t end = space == std::string_view::npos ? text.size() : space + 1;
    piece += text.substr(0, end);
    text.remove_prefix(end);
    if (++words % 3 == 0) {
      emit_text_delta_line(e, piece);
      piece.clear();
      std::this_thread::sleep_for(pause);
    }
  }
  emit_text_delta_line(e, piece);
}

int demo_brain(const std::string& cwd) {
  const std::string input = read_message();
  StreamJsonEmitter e =
      stream_json_emitter_new(fmt::format("demo-{}", ::getpid()), StreamSink::locked_standard_output);
  // Written before the HQ check, so a refused turn also opens with an init line.
  emit_system_init_line(e, cwd, "demo", "viviro");
  if (!demo::is_demo_hq(cwd)) {
    emit_error_result_line(e, "the demo brain runs in the demo's own HQ only");
    return 1;
  }
  std::this_thread::sleep_for(milliseconds(700));
  const std::string message = message_of(input);
  if (!is_demo_hand_off(message)) {
    stream_demo_words(e, demo_reply_for(message), milliseconds(90));
    emit_result_line(e);
    return 0;
  }
  namespace s = demo::script;
  stream_demo_words(e, s::kHandOffReply, milliseconds(90));
  std::this_thread::sleep_for(milliseconds(500));
  // This command is only shown in the tool call and never run; start_demo_team does the real
  // start.
  const std::string command = fmt::format(".viviro/scripts/project.sh {} \"{}\"", s::kSlug, s::kRequest);
  emit_tool_use_line(e, s::kToolUseId, "Bash",
                     core::json::Json{{"command", command}, {"description", s::kToolDescription}});
  auto team = start_demo_team(cwd);
  std::string result;
  if (team) {
    const std::int64_t now = core::unix_now_secs();
    (void)demo::write_demo_request_record(cwd, static_cast<std::uint32_t>(*team), now, core::local_utc_offset(now),
                                          std::string(s::kRequest), "");
    result = fmt::format("DISPATCHED (detached): pid {} | {} agent | report lands in Log/Reports/", *team, s::kBusiness);
  } else {
    result = fmt::format("could not start the demo team: {}", team.error());
  }
  std::this_thread::sleep_for(milliseconds(600));
  // Carries the same id as the tool-use line, which ties the two together; a failed start sets the
  // error flag.
  emit_tool_result_line(e, s::kToolUseId, !team, core::first_chars(result, 2000));
  emit_text_delta_line(e, "\n\n");
  stream_demo_words(e, s::kFollowUp, milliseconds(90));
  emit_result_line(e);
  return 0;
}

}  // namespace tamlix::brains

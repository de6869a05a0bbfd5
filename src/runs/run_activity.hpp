#pragma once
// The timeline of a turn's run ("What she did"): every tool call of the run's
// stream in plain past-tense words, with its failure; the commands that answer
// it and bring the drawer forward on the turn's tab; and the text shapers the
// run views share, so every view cuts and trims the same way.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "runs/plain_step.hpp"

namespace tamlix::runs {

// The first line of a browser tool's answer, without what follows
// ". The page is now", trimmed and without the dots at its end.
std::optional<std::string> page_answer_gist(const std::optional<std::string>& answer);

// The gist only when it says what was clicked: longer than 6 bytes and
// beginning with "Clicked".
std::optional<std::string> clicked_only(const std::optional<std::string>& gist);




// ---- The run's timeline ----

// A tool call as the stream gave it.
struct ToolUse {
  std::string id;
  std::string name;
  core::json::Json input;  // null when absent
};

// A tool's answer, kept by the call's id.
struct ToolResult {
  std::string text;
  bool error = false;
};

// One shown tool call. `kind` is one of "read", "run", "write", "helper",
// "web", "browser", "send", "other".
struct ActivityLine {
  std::string_view kind;
  std::string text;
  std::optional<std::string> error;
};

// The lines of the calls, in their order; calls that show nothing (plans,
// tool look-ups, the permission gate, unknown tools) are passed over.
std::vector<ActivityLine> run_activity_lines(const std::vector<ToolUse>& uses,
                                             const std::map<std::string, ToolResult>& results);

// The tool calls and results of a stream's text; lines that do not parse
// (a live run's half-written last line) are passed over.
void read_stream_tools(std::string_view stream, std::vector<ToolUse>& uses, std::map<std::string, ToolResult>& results);

// White space runs as single spaces, ends trimmed; past `limit` characters,
// the first `limit` and "…".
std::string cut_words(std::string_view text, std::size_t limit);
// cut_words inside curly quotes.
std::string quoted_words(std::string_view text, std::size_t limit);

// The timeline answer for a turn, read from its newest run's folder.
Result<core::JsonText> run_activity_in(const std::filesystem::path& data_folder, std::uint64_t turn_id);

struct RunActivityArgs {
  std::uint64_t turnId = 0;
};
TAMLIX_ARGS(RunActivityArgs, (turnId, req));

// run_activity: the timeline of the turn's run.
Result<core::JsonText> run_activity(const RunActivityArgs& args);
// run_watch: brings the drawer forward on the tab the turn worked in (or
// another tab she works in); answers the tab's id. Only from the main window
// or the popup.
Result<std::uint32_t> run_watch(const RunActivityArgs& args, const core::Call& call);

}  // namespace tamlix::runs

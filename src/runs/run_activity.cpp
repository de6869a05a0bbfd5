/*
 * Turns the recorded tool calls of a turn's latest run into short plain lines for a timeline, and
 * can bring the browser tab of a turn into view. read_stream_tools collects calls and results from
 * the run's stream, run_activity_lines pairs them by id and words each call through tool_line, and
 * run_activity_in packs the lines with the guard records and run facts into one JSON reply. Calls
 * that tool_line has no words for are left out of the timeline. run_watch stands apart: it works
 * on the open drawer tabs and reads no run record.
 */
#include "runs/run_activity.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/agent_tools.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/handoff.hpp"
#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "guards/outward_names.hpp"
#include "runs/run_meta.hpp"

namespace tamlix::runs {

// "Clicked Save. The page is now Home." gives "Clicked Save": first line only, cut at the page
// note, then trimmed of blanks and final full stops. An empty answer gives an empty string, not
// none.
std::optional<std::string> page_answer_gist(const std::optional<std::string>& answer) {
  if (!answer) return std::nullopt;
  std::string_view line = *answer;
  if (auto feed = line.find('\n'); feed != std::string_view::npos) line = line.substr(0, feed);
  if (auto now = line.find(". The page is now"); now != std::string_view::npos) line = line.substr(0, now);
  line = core::trim_text(line);
  while (line.ends_with('.')) line.remove_suffix(1);
  return std::string(line);
}

// Lets through only an answer that reports a click. For other text, such as an error, the caller
// falls back to its general wording.
std::optional<std::string> clicked_only(const std::optional<std::string>& gist) {
  if (gist && gist->size() > 6 && gist->starts_with("Clicked")) return gist;
  return std::nullopt;
}


}  // namespace tamlix::runs

// ---- The run's timeline ----

namespace tamlix::runs {

namespace {

using core::json::Json;

constexpr std::string_view kNoRecord = "no record of that turn's run is left (runs are kept for a while, then cleared)";

bool is_white(char32_t c) { return core::is_unicode_space(c); }

// Every "_" as a space.
std::string spaced(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

// The error stays unset here; run_activity_lines fills it in once it has looked at the call's
// result.
ActivityLine line(std::string_view kind, std::string text) { return ActivityLine{kind, std::move(text), std::nullopt}; }

// `result` is null when the stream holds no answer for the call, so only the click wording uses
// it, and it has a fallback.
std::optional<ActivityLine> browser_line(std::string_view tool, const Json& input, const ToolResult* result) {
  if (tool == "go") return line("browser", fmt::format("Went {}", core::json::text_of(input, "action")));
  if (tool == "click") {
    std::optional<std::string> answer;
    if (result) answer = result->text;
    if (auto clicked = clicked_only(page_answer_gist(answer))) return line("browser", std::move(*clicked));
    return line("browser", "Clicked on the page");
  }
  if (tool == "scroll") return line("browser", "Scrolled the page");
  if (tool == "open_page") {
    const std::string url = core::json::text_of(input, "url");
    if (url.empty()) return line("browser", "Showed the browser drawer");
    return line("browser", fmt::format("Opened {} in the drawer", cut_words(url, 100)));
  }
  if (tool == "read_page") return line("browser", "Read the page");
  if (tool == "list_tabs") return line("browser", "Looked at the open tabs");
  if (tool == "close_tab") return line("browser", "Closed a tab");
  if (tool == "type_text") return line("browser", fmt::format("Typed {}", quoted_words(core::json::text_of(input, "text"), 60)));
  if (tool == "press_key") return line("browser", fmt::format("Pressed {}", core::json::text_of(input, "key")));
  if (tool == "run_steps") {
    // The input is recorded data of no certain shape: missing steps, or steps that are not an
    // array, give a line without a count.
    const Json* steps = input.is_object() && input.contains("steps") ? &input.at("steps") : nullptr;
    if (!steps || !steps->is_array()) return line("browser", "Did steps on the page");
    if (steps->size() == 1) return line("browser", "Did 1 step on the page");
    return line("browser", fmt::format("Did {} steps on the page", steps->size()));
  }
  if (tool == "send_text") {
    std::string who = core::json::text_of(input, "name");
    if (who.empty()) who = core::json::text_of(input, "to");
    return line("send", fmt::format("Texted {}", who));
  }
  if (tool == "switch_tab") {
    std::string tab;
    // The value is written out as JSON because it need not be a string; the number 3 shows as 3.
    if (input.is_object() && input.contains("tab")) tab = core::json::dump_compact(input.at("tab"));
    return line("browser", fmt::format("Switched to tab {}", tab));
  }
  if (tool == "attach_file")
    return line("send", fmt::format("Attached {} to the page", cut_words(core::json::text_of(input, "path"), 80)));
  if (tool == "read_transcript") return line("browser", "Read the video's transcript");
  // A tool without its own wording is shown by its name, so "zoom_in" reads "zoom in".
  return line("browser", spaced(tool));
}

std::optional<ActivityLine> mcp_line(std::string_view full, std::string_view rest, const Json& input,
                                     const ToolResult* result) {
  // `rest` is the name after "mcp__". From "tamlix_browser__read_page" the first "__" gives the
  // server "tamlix_browser" and the tool "read_page"; a later "__" stays in the tool name. Without
  // a separator the call gets no line.
  const auto sep = rest.find("__");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view server = rest.substr(0, sep);
  const std::string_view tool = rest.substr(sep + 2);
  if (server == "tamlix_gate") return std::nullopt;
  if (server == "tamlix_browser") return browser_line(tool, input, result);
  const std::string shown = guards::google_scope_name(guards::connector_tool_prefix(server));
  // The lookup takes the full name with its "mcp__" prefix. A tool that outward_verbs does not
  // know counts as "other", not as "send".
  const auto family = guards::outward_verbs(full);
  return line(family && family->outward ? "send" : "other", fmt::format("{}: {}", shown, spaced(tool)));
}

// Names are matched exactly, case included. The branch order matters where tests could overlap:
// "Write" is handled before edits_file, so it reads "Wrote" whatever that function says of it.
std::optional<ActivityLine> tool_line(const ToolUse& use, const ToolResult* result) {
  const std::string_view name = use.name;
  const Json& in = use.input;
  if (name == "LS") return line("read", fmt::format("Listed {}", core::json::text_of(in, "path")));
  if (name == "Read") return line("read", fmt::format("Read {}", core::json::text_of(in, "file_path")));
  if (name == "Grep") return line("read", fmt::format("Searched files for {}", quoted_words(core::json::text_of(in, "pattern"), 60)));
  if (name == "Glob") return line("read", fmt::format("Looked for files {}", cut_words(core::json::text_of(in, "pattern"), 80)));
  if (name == "Bash") {
    // The call's own description is preferred to the raw command line, which shows only when there
    // is none.
    const std::string description = core::json::text_of(in, "description");
    if (!description.empty()) return line("run", fmt::format("Ran a command: {}", cut_words(description, 120)));
    return line("run", fmt::format("Ran {}", cut_words(core::json::text_of(in, "command"), 120)));
  }
  if (name == "Task" || name == "Agent")
    return line("helper", fmt::format("Sent a helper: {}", cut_words(core::json::text_of(in, "description"), 100)));
  if (name == "Write") return line("write", fmt::format("Wrote {}", core::json::text_of(in, "file_path")));
  if (core::edits_file(name)) {
    std::string file = core::json::text_of(in, "file_path");
    // A notebook edit may name its file under this key instead.
    if (file.empty()) file = core::json::text_of(in, "notebook_path");
    return line("write", fmt::format("Edited {}", file));
  }
  if (name == "WebFetch") return line("web", fmt::format("Fetched {}", cut_words(core::json::text_of(in, "url"), 120)));
  if (name == "WebSearch") return line("web", fmt::format("Searched the web for {}", quoted_words(core::json::text_of(in, "query"), 80)));
  if (name.starts_with("mcp__")) return mcp_line(name, name.substr(5), in, result);
  return std::nullopt;  // TodoWrite, ToolSearch and names of no known tool
}

// The text of a tool result's content: a string as it is, the texts of an
// array's items joined by line breaks, else nothing.
std::string result_text(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return {};
  std::string out;
  // A flag, not a test for empty output, decides on the line break, so a first item with empty
  // text still counts: "" and "a" give a line break followed by "a".
  bool first = true;
  for (const Json& item : content) {
    if (!item.is_object()) continue;
    auto text = item.find("text");
    if (text == item.end() || !text->is_string()) continue;
    if (!first) out += '\n';
    out += text->get<std::string>();
    first = false;
  }
  return out;
}

}  // namespace

// Collapses each stretch of white space to one space, trims both ends and keeps at most `limit`
// characters, counted as code points and not bytes. The ellipsis comes on top: "ab  cd" with limit
// 4 gives "ab c…".
std::string cut_words(std::string_view text, std::size_t limit) {
  std::string joined;
  std::size_t chars = 0;
  // Set just before the character past the limit is added, so the cut falls between whole UTF-8
  // characters. It stays npos when the text fits, and the early return below then skips its use.
  std::size_t cut = std::string::npos;  // byte length after `limit` characters
  bool gap = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(text, i);
    if (is_white(c)) {
      // The space is only noted here and written when another character follows, which drops
      // trailing white space. With nothing joined yet there is no gap, which drops leading white
      // space.
      gap = !joined.empty();
      continue;
    }
    if (gap) {
      // The space itself can be the character past the limit: "ab cd" with limit 2 is cut before
      // it and gives "ab…". The count then exceeds the limit, so the test below does not move the
      // cut.
      if (chars == limit) cut = joined.size();
      joined += ' ';
      ++chars;
      gap = false;
    }
    if (chars == limit) cut = joined.size();
    joined.append(text.substr(start, i - start));
    ++chars;
  }
  if (chars <= limit) return joined;
  return joined.substr(0, cut) + "\u2026";
}

std::string quoted_words(std::string_view text, std::size_t limit) {
  // The limit covers the text between the quotation marks, not the marks or the ellipsis.
  return fmt::format("\u201c{}\u201d", cut_words(text, limit));
}

std::vector<ActivityLine> run_activity_lines(const std::vector<ToolUse>& uses,
                                             const std::map<std::string, ToolResult>& results) {
  std::vector<ActivityLine> lines;
  for (const ToolUse& use : uses) {
    auto found = results.find(use.id);
    // A call without a recorded result is still shown, without an error; it may be running or have
    // been broken off.
    const ToolResult* result = found == results.end() ? nullptr : &found->second;
    auto shown = tool_line(use, result);
    // A call without wording is dropped together with its error, if it had one.
    if (!shown) continue;
    if (result && result->error) {
      std::string_view why = result->text;
      // The prefix is 7 bytes long and is removed so that the shown reason starts with the message
      // itself.
      if (why.starts_with("Error: ")) why.remove_prefix(7);
      shown->error = cut_words(why, 200);
    }
    lines.push_back(std::move(*shown));
  }
  return lines;
}

// Adds to `uses` and `results` without clearing them. Calls come from "assistant" events and their
// answers from "user" events; the answers go into a map by call id because they arrive later and
// perhaps in another order.
void read_stream_tools(std::string_view stream, std::vector<ToolUse>& uses, std::map<std::string, ToolResult>& results) {
  std::size_t start = 0;
  while (start < stream.size()) {
    std::size_t end = stream.find('\n', start);
    // A last line without a line break runs to the end of the stream; `start` then passes the size
    // and ends the loop.
    if (end == std::string_view::npos) end = stream.size();
    const std::string_view text = core::trim_text(stream.substr(start, end - start));
    start = end + 1;
    if (text.empty()) continue;
    auto event = core::json::parse_text(text);
    // A line that does not parse, such as one still being written by a running turn, is skipped
    // without losing the others.
    if (!event || !event->is_object()) continue;
    const std::string type = core::json::text_of(*event, "type");
    const Json* message = event->contains("message") ? &event->at("message") : nullptr;
    if (!message || !message->is_object() || !message->contains("content")) continue;
    const Json& content = message->at("content");
    if (!content.is_array()) continue;
    for (const Json& item : content) {
      const std::string kind = core::json::text_of(item, "type");
      if (type == "user" && kind == "tool_result") {
        // Only a JSON true counts as an error; a missing flag or one of another type means
        // success.
        const bool error = item.contains("is_error") && item.at("is_error").is_boolean() && item.at("is_error").get<bool>();
        // A second result with the same id replaces the first.
        results[core::json::text_of(item, "tool_use_id")] =
            ToolResult{item.contains("content") ? result_text(item.at("content")) : std::string(), error};
      } else if (type == "assistant" && kind == "tool_use") {
        // Calls are kept in stream order, which becomes the order of the timeline. A missing input
        // is stored as JSON null, so the wording code must not assume an object.
        uses.push_back(ToolUse{core::json::text_of(item, "id"), core::json::text_of(item, "name"),
                               item.contains("input") ? item.at("input") : Json()});
      }
    }
  }
}

Result<core::JsonText> run_activity_in(const std::filesystem::path& data_folder, std::uint64_t turn_id) {
  auto run = core::latest_turn_run(data_folder, turn_id);
  if (!run) return fail(std::string(kNoRecord));
  const auto folder = TAMLIX_TRY(core::run_folder(data_folder, run->run_id));
  // A stream that cannot be read is no failure: the reply then has an empty list of steps. Only a
  // missing run or an unresolved run folder ends the call with an error.
  const auto stream = core::read_text_or_error(folder / "stream.jsonl");
  const auto tab = core::turn_tab(turn_id);

  std::vector<ToolUse> uses;
  std::map<std::string, ToolResult> results;
  read_stream_tools(stream ? std::string_view(*stream) : std::string_view(), uses, results);

  Json steps = Json::array();
  for (ActivityLine& l : run_activity_lines(uses, results)) {
    Json step = Json::object();
    step["kind"] = std::string(l.kind);
    step["text"] = std::move(l.text);
    // The key is present only for a failed step, so a reader must test for it.
    if (l.error) step["error"] = std::move(*l.error);
    steps.push_back(std::move(step));
  }
  Json guard = Json::array();
  if (auto lines = core::read_text_or_error(folder / "guard.jsonl")) {
    std::string_view rest = *lines;
    while (!rest.empty()) {
      // find gives npos on a last line without a line break, and min turns that into the full
      // length. The same guard below keeps remove_prefix within the view: for "ab", `end` is 2 and
      // min(3, 2) removes 2.
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      const std::string_view one = core::trim_text(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (one.empty()) continue;
      // Records are passed on as parsed, without a check of their fields; unreadable lines are
      // left out.
      if (auto parsed = core::json::parse_text(one)) guard.push_back(std::move(*parsed));
    }
  }

  Json reply = Json::object();
  reply["run_id"] = run->run_id;
  reply["turn_id"] = turn_id;
  reply["started_at"] = run->started_at;
  reply["running"] = run->status == "running";
  reply["steps"] = std::move(steps);
  reply["guard"] = std::move(guard);
  // Null when the turn has no tab of its own.
  reply["tab"] = tab ? Json(*tab) : Json();
  return core::JsonText{core::json::dump_compact(reply)};
}

Result<core::JsonText> run_activity(const RunActivityArgs& args) {
  const auto data_folder = TAMLIX_TRY(core::app_config_dir());
  return run_activity_in(data_folder, args.turnId);
}

Result<std::uint32_t> run_watch(const RunActivityArgs& args, const core::Call& call) {
  // Calls from other windows are refused before any tab is looked up or shown.
  if (call.webview_label != "main" && call.webview_label != "popup") return fail("not from this window");
  const auto tabs = core::browser_snapshot();
  const auto own = core::turn_tab(args.turnId);
  std::optional<std::uint32_t> shown;
  // The turn's own tab counts only while it is still among the open ones, since the stored id can
  // outlast the tab.
  if (own && std::any_of(tabs.begin(), tabs.end(), [&](const core::DrawerTab& t) { return t.id == *own; })) shown = own;
  // Otherwise the first open tab marked `her` is taken, which may belong to another turn.
  if (!shown)
    for (const core::DrawerTab& t : tabs)
      if (t.her) {
        shown = t.id;
        break;
      }
  if (!shown) return fail("she hasn't worked in the browser drawer on this turn, or that tab is closed");
  // The drawer is opened before the tab is selected; if either step fails, its error is returned
  // in place of the tab id.
  TAMLIX_TRY(core::open_in_drawer("", false));
  TAMLIX_TRY(core::show_tab(*shown));
  return *shown;
}

}  // namespace tamlix::runs

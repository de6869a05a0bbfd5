/*
 * Turns the tail of a brain's session log into a short account of what a running agent is doing.
 * run_steps reads the tail, has agy and codex logs rewritten as assistant lines with tool_use
 * items, then passes one list of lines through read_words, read_steps and read_files, which fill
 * different fields of the same RunProgress. live_run_progress finds the log for a pid, checks that
 * it belongs to the row asked about, and has run_progress_words put the findings into sentences.
 * No state is kept between calls, so a live log is read afresh on every ask.
 */
#include "runs/run_steps.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "brains/failure_texts.hpp"
#include "brains/run_steps.hpp"
#include "core/agent_tools.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::runs {

// Null for a value that is not an object as well as for a missing key, so the null that parse_line
// gives for a bad line simply has no members. The pointer leads into `value` and lives no longer
// than it.
const nlohmann::ordered_json* json_member(const nlohmann::ordered_json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Follows keys through nested objects; an array or a plain value on the way ends the walk with
// null. An empty path answers `value` itself.
const nlohmann::ordered_json* json_pointer(const nlohmann::ordered_json& value,
                                           std::initializer_list<std::string_view> path) {
  const nlohmann::ordered_json* at = &value;
  for (std::string_view key : path) {
    at = json_member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::size_t STEPS_KEPT = 4;
constexpr std::size_t FILES_KEPT = 6;
constexpr std::size_t WORDS_LIMIT = 240;
constexpr std::size_t RAN_OUT_LIMIT = 200;
// A longer text is never taken for a ran-out message, whatever words it holds.
constexpr std::size_t RAN_OUT_TEXT_MAX = 400;
// Counted per folder, not over the whole tree.
constexpr std::size_t SUB_AGENT_ENTRIES = 500;
// The log's own folder is depth 0, so folders at depths 0, 1 and 2 are listed; one below that
// counts by its own write time, unopened.
constexpr int SUB_AGENT_DEPTH = 2;
constexpr std::int64_t QUIET_SECS = 600;


// Asking nlohmann for a string from a value of another type throws, so the type is tested first;
// callers have a single empty case to handle.
std::string string_or_empty(const Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool is_string_eq(const Json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// The tail of the log as text: a long log loses its cut first line.
std::string read_tail(const fs::path& file) {
  auto bytes = regular_file_bytes(file, RUN_LOG_TAIL + 1, true);
  if (!bytes) return {};
  if (bytes->size() > RUN_LOG_TAIL) {
    // Read one byte more than kept, to know whether the log is longer.
    bytes->erase(0, 1);
    // After the extra byte goes, the text up to the first newline is taken as a cut line. A tail
    // with no newline is the middle of one huge line, with nothing whole to parse.
    const std::size_t nl = bytes->find('\n');
    if (nl == std::string::npos) return {};
    bytes->erase(0, nl + 1);
  }
  // A live log can end in the middle of a character, so the bytes are made valid text before any
  // parsing.
  return core::lossy_utf8(*bytes);
}

// A line of a brain's stream as a value; null when it is not JSON.
Json parse_line(std::string_view line) { return core::json::parse_text(core::trim_text(line)).value_or(Json()); }

// Codex's tool calls as the Viviro-style assistant lines the readers share.
std::string codex_as_stream(std::string_view text) {
  std::string out;
  for (std::string_view line : core::split_lines(text)) {
    // A substring test spares most lines the JSON parse. The closing quote matters:
    // "function_call" passes while "function_call_output" does not.
    if (line.find("\"response_item\"") == std::string_view::npos || line.find("_call\"") == std::string_view::npos)
      continue;
    const Json value = parse_line(line);
    if (value.is_discarded()) continue;
    const Json* payload = json_member(value, "payload");
    for (const brains::ToolStep& step : brains::codex_event_steps(payload != nullptr ? *payload : Json(nullptr))) {
      Json item = {{"type", "tool_use"}, {"name", step.name}, {"input", step.input}};
      // One event per step, because stream_tool_use takes just the first call of a line. The
      // explicit array matters too: the readers ignore a `content` that is not a list.
      Json event = {{"type", "assistant"}, {"message", {{"content", Json::array({item})}}}};
      // Indent -1 keeps the event on one line, as split_lines needs. The replace handler puts a
      // substitute character for invalid UTF-8, where the default would throw.
      out += event.dump(-1, ' ', false, Json::error_handler_t::replace);
      out += '\n';
    }
  }
  return out;
}

// The texts one line says, joined with single spaces.
std::string said_text(const Json& line) {
  std::vector<std::string> texts;
  const std::string type = string_or_empty(json_member(line, "type"));
  if (type == "assistant") {
    if (const Json* content = json_pointer(line, {"message", "content"}); content != nullptr && content->is_array())
      for (const Json& item : *content)
        if (is_string_eq(json_member(item, "type"), "text")) texts.push_back(string_or_empty(json_member(item, "text")));
  } else if (type == "response_item" && is_string_eq(json_pointer(line, {"payload", "type"}), "message") &&
             is_string_eq(json_pointer(line, {"payload", "role"}), "assistant")) {
    if (const Json* content = json_pointer(line, {"payload", "content"}); content != nullptr && content->is_array())
      for (const Json& item : *content)
        if (const Json* t = json_member(item, "text"); t != nullptr && t->is_string()) texts.push_back(t->get<std::string>());
  } else if (type == "event_msg" && (is_string_eq(json_pointer(line, {"payload", "type"}), "error") ||
                                     is_string_eq(json_pointer(line, {"payload", "type"}), "stream_error") ||
                                     is_string_eq(json_pointer(line, {"payload", "type"}), "agent_message"))) {
    texts.push_back(string_or_empty(json_pointer(line, {"payload", "message"})));
  } else if (type == "result") {
    texts.push_back(string_or_empty(json_member(line, "result")));
  } else {
    const Json* event = json_member(line, "event");
    // A string under "event" names the kind ahead of "type"; an "event" that is an object or
    // absent falls back to "type".
    const std::string kind = event != nullptr && event->is_string() ? event->get<std::string>() : type;
    if (kind == "error" || kind == "assistant_message" || kind == "message") {
      // The first key holding a string wins and the search stops, so a line that carries its words
      // under two keys says them once.
      for (std::string_view key : {"text", "message", "content", "error"})
        if (const Json* v = json_member(line, key); v != nullptr && v->is_string()) {
          texts.push_back(v->get<std::string>());
          break;
        }
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += texts[i];
  }
  return joined;
}

// Later lines overwrite earlier ones, so `ran_out` survives only if the last line with words was a
// limit or sign-in message and no tool call came after it. `last_words` is kept through tool
// calls.
void read_words(const std::vector<std::string_view>& lines, RunProgress& out) {
  for (std::string_view raw : lines) {
    if (core::trim_text(raw).empty()) continue;
    const Json line = parse_line(raw);
    // A half-written last line parses to null, says nothing and holds no tool call, so it changes
    // neither field.
    if (line.is_discarded()) continue;
    const std::string text = said_text(line);
    if (core::trim_text(text).empty()) {
      // A tool call after the words means the agent went on working.
      if (!message_content_items(line).empty() || is_string_eq(json_member(line, "type"), "response_item"))
        out.ran_out.reset();
      continue;
    }
    // The length is measured on the full text, before squash_words shortens it, and the matcher is
    // given lower case.
    if (core::char_count(text) <= RAN_OUT_TEXT_MAX && brains::limit_or_sign_in_failure(core::lower_text(text)))
      out.ran_out = squash_words(text, RAN_OUT_LIMIT);
    else
      out.ran_out.reset();
    out.last_words = squash_words(text, WORDS_LIMIT);
  }
}

// Null when the file cannot be examined or is dated before 1970; keep_newest then passes it over.
std::optional<std::int64_t> step_modified_secs(const fs::path& file) {
  auto st = core::sys::stat(file, true);
  if (!st || st->st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(st->st_mtim.tv_sec);
}

// A missing time never replaces a known one, so a file that vanishes during the walk does no harm.
void keep_newest(std::optional<std::int64_t>& newest, std::optional<std::int64_t> t) {
  if (t && (!newest || *t > *newest)) newest = t;
}

// The agent's sub-agents write their own logs beside the main one.
void sub_agent_times(const fs::path& dir, int depth, std::optional<std::int64_t>& newest) {
  std::error_code ec;
  // The error_code form matters: a run without sub-agents has no such folder, and that is a quiet
  // return, not an exception.
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::size_t seen = 0;
  // increment(ec) is used because ++ would throw if the folder changed or became unreadable while
  // the agent is still writing in it.
  for (auto end = fs::directory_iterator(); it != end && seen < SUB_AGENT_ENTRIES; it.increment(ec)) {
    if (ec) break;
    ++seen;
    std::error_code kind_ec;
    // symlink_status does not follow links, so a link to a folder is never entered and cannot lead
    // the walk in circles.
    const bool folder = it->symlink_status(kind_ec).type() == fs::file_type::directory;
    if (folder && depth < SUB_AGENT_DEPTH) sub_agent_times(it->path(), depth + 1, newest);
    else keep_newest(newest, step_modified_secs(it->path()));
  }
}

// The spaces around the word keep "here" or "other" untouched: "in her files" becomes "in its
// files". A closing " her" has no space after it and needs its own case.
std::string its_words(std::string words) {
  words = core::replace_all(std::move(words), " her ", " its ");
  if (words.ends_with(" her")) words.replace(words.size() - 4, 4, " its");
  return words;
}

void read_steps(const std::vector<std::string_view>& lines, RunProgress& out) {
  std::vector<PlainStep> steps;
  for (std::string_view raw : lines) {
    if (raw.find("\"tool_use\"") == std::string_view::npos) continue;
    const Json line = parse_line(raw);
    if (line.is_discarded() || !is_string_eq(json_member(line, "type"), "assistant")) continue;
    // Only the first call of a line becomes a step, whereas read_files goes through all of them.
    const auto use = stream_tool_use(line);
    if (!use || use->name.empty()) continue;
    PlainStep step = plain_step("tool", use->name, use->detail);
    step.words = its_words(std::move(step.words));
    // Compared after the wording is settled, and only with the step just before: A, A, B, A
    // becomes A, B, A. Repeats therefore do not use up the few places kept.
    if (!steps.empty() && steps.back().words == step.words && steps.back().icon == step.icon) continue;
    steps.push_back(std::move(step));
  }
  // The oldest go first: of 7 steps, 3 are dropped and the last 4 stay in order.
  const std::size_t drop = steps.size() > STEPS_KEPT ? steps.size() - STEPS_KEPT : 0;
  out.steps.assign(std::make_move_iterator(steps.begin() + static_cast<std::ptrdiff_t>(drop)),
                   std::make_move_iterator(steps.end()));
}

// The path inside `base`, or its last three pieces.
std::string shown_file(std::string_view path, const fs::path& base) {
  if (!base.empty()) {
    // A path ending in a slash iterates with an empty last piece, which would match nothing in
    // `path`; the ends are trimmed, but a lone "/" stays.
    std::string base_text = base.string();
    while (base_text.size() > 1 && (base_text.ends_with('/') || base_text.ends_with('\\'))) base_text.pop_back();
    const fs::path b(base_text);
    const fs::path p{std::string(path)};
    // Whole pieces are compared, not characters: with base /w/app, /w/app/src/x.cpp gives
    // src/x.cpp, while /w/apple/x.cpp is not inside.
    auto [bi, pi] = std::mismatch(b.begin(), b.end(), p.begin(), p.end());
    if (bi == b.end()) {
      fs::path rel;
      for (; pi != p.end(); ++pi) rel /= *pi;
      std::string text = core::replace_all(rel.string(), "\\", "/");
      // A path equal to the base leaves nothing to show and falls through to the last three
      // pieces.
      if (!text.empty()) return text;
    }
  }
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one past the end so that the last piece is closed as well. Both slash kinds split,
  // whatever the platform.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      pieces.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  // "/home/a/b/c.txt" splits into five pieces, the first empty, and shows as a/b/c.txt. "/x" has
  // two and keeps its leading slash.
  const std::size_t from = pieces.size() > 3 ? pieces.size() - 3 : 0;
  std::string out;
  for (std::size_t i = from; i < pieces.size(); ++i) {
    if (i > from) out += '/';
    out += pieces[i];
  }
  return out;
}

void read_files(const std::vector<std::string_view>& lines, const fs::path& base, RunProgress& out) {
  std::vector<std::string> files;
  for (std::string_view raw : lines) {
    if (raw.find("\"tool_use\"") == std::string_view::npos) continue;
    const Json line = parse_line(raw);
    if (line.is_discarded()) continue;
    for (const auto& [name, input] : message_content_items(line)) {
      if (!core::writes_file(name)) continue;
      const Json* file = json_member(input, "file_path");
      if (file == nullptr || !file->is_string()) file = json_member(input, "notebook_path");
      if (file == nullptr || !file->is_string()) continue;
      const std::string_view path = core::trim_text(file->get_ref<const std::string&>());
      if (path.empty()) continue;
      std::string shown = shown_file(path, base);
      // A file changed again moves to the end instead of appearing twice: a, b, a gives b, a.
      // Comparing the shown form means two paths that shorten alike count as one.
      std::erase(files, shown);
      files.push_back(std::move(shown));
    }
  }
  const std::size_t drop = files.size() > FILES_KEPT ? files.size() - FILES_KEPT : 0;
  out.files.assign(std::make_move_iterator(files.begin() + static_cast<std::ptrdiff_t>(drop)),
                   std::make_move_iterator(files.end()));
}

std::string join(const std::vector<std::string>& parts, std::string_view with) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += with;
    out += parts[i];
  }
  return out;
}

// A brain session log counts as the drainer's run only when it holds the
// row's own words; the run's own Antigravity stream always does.
bool belongs_to_run(const SessionLog& log, const LiveRunAsk& ask) {
  if (!ask.needs_key_phrase) return true;
  if (log.kind == SessionKind::agy && log.path.filename() == "agy.jsonl") return true;
  // Without a phrase to check, the log is refused: no account is better than another session's.
  if (!ask.key_phrase || ask.key_phrase->empty()) return false;
  // Searches the log's opening bytes, not its tail; a log that cannot be read is refused as well.
  const auto head = regular_file_bytes(log.path, RUN_LOG_TAIL, false);
  if (!head) return false;
  return core::lossy_utf8(*head).find(*ask.key_phrase) != std::string::npos;
}

}  // namespace

std::string squash_words(std::string_view text, std::size_t limit) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = core::next_utf8_char(text, i);
    // Guarantees progress: if the decoder did not advance, one byte is taken, so the loop always
    // ends.
    if (i == at) ++i;
    if (core::is_unicode_space(c)) {
      gap = true;
      continue;
    }
    // A gap is written only when a visible character follows, which trims both ends without a
    // separate pass.
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(text.substr(at, i - at));
  }
  if (core::char_count(out) <= limit) return out;
  // The dots count towards the limit: 240 keeps 237 characters and "...". A limit of 2 gives just
  // "..", and 0 gives nothing.
  return core::first_chars(out, limit >= 3 ? limit - 3 : 0) + std::string("...").substr(0, std::min<std::size_t>(limit, 3));
}

// Rounds down: 3599 is "59 min" and 7325 is "2 h 2 min". Anything below 60, negatives included, is
// "under a minute".
std::string minutes_words(std::int64_t secs) {
  if (secs < 60) return "under a minute";
  if (secs < 3600) return fmt::format("{} min", secs / 60);
  return fmt::format("{} h {} min", secs / 3600, (secs % 3600) / 60);
}

// Copies each call's name and input, so the pairs may outlive the event. A call without a name or
// input is still listed, with an empty name or null; read_words relies on that to notice any tool
// call.
std::vector<std::pair<std::string, Json>> message_content_items(const Json& event) {
  std::vector<std::pair<std::string, Json>> items;
  const Json* content = json_pointer(event, {"message", "content"});
  if (content == nullptr || !content->is_array()) return items;
  for (const Json& item : *content) {
    if (!is_string_eq(json_member(item, "type"), "tool_use")) continue;
    const Json* input = json_member(item, "input");
    items.emplace_back(string_or_empty(json_member(item, "name")), input != nullptr ? *input : Json(nullptr));
  }
  return items;
}

std::optional<StreamToolUse> stream_tool_use(const Json& event) {
  const Json* content = json_pointer(event, {"message", "content"});
  if (content == nullptr || !content->is_array()) return std::nullopt;
  for (const Json& block : *content) {
    if (!is_string_eq(json_member(block, "type"), "tool_use")) continue;
    StreamToolUse use{string_or_empty(json_member(block, "name")), ""};
    if (const Json* input = json_member(block, "input"); input != nullptr && input->is_object()) {
      // The order is the preference: a call with both a command and a description shows the
      // command. An empty or non-string value lets the next key try.
      for (std::string_view key : {"command", "file_path", "pattern", "path", "description", "subagent_type"}) {
        std::string value = string_or_empty(json_member(*input, key));
        if (value.empty()) continue;
        // Line breaks become spaces so that the detail stays on one line.
        std::replace_if(value.begin(), value.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        use.detail = core::char_count(value) <= 160 ? value : core::first_chars(value, 160) + "\u2026";
        break;
      }
    }
    return use;
  }
  return std::nullopt;
}

RunProgress run_steps(const SessionLog& log, const fs::path& base) {
  RunProgress out;
  std::string text = read_tail(log.path);
  if (log.kind == SessionKind::agy) {
    std::string converted;
    brains::gemini_event_steps(converted, text);
    text = std::move(converted);
  } else if (log.kind == SessionKind::codex) {
    text = codex_as_stream(text);
  }
  // The lines are views into `text`, so any conversion must be finished before this split and
  // `text` must stay unchanged until the readers are done.
  const std::vector<std::string_view> lines = core::split_lines(text);
  read_words(lines, out);

  out.last_change = step_modified_secs(log.path);
  // For /p/abc.jsonl the sub-agents' folder is /p/abc. Their times can only raise the one just
  // taken from the main log, so a run whose sub-agent is still writing does not look quiet.
  if (log.kind == SessionKind::viviro && log.path.has_parent_path() && log.path.has_stem())
    sub_agent_times(log.path.parent_path() / log.path.stem(), 0, out.last_change);

  read_steps(lines, out);
  read_files(lines, base, out);
  return out;
}

std::vector<std::string> run_progress_words(const std::optional<RunProgress>& progress, std::int64_t now,
                                            std::optional<std::int64_t> quiet_limit) {
  if (!progress)
    return {"Its own record (transcript or session log) could not be found, so what it is doing now is NOT known: say "
            "exactly that; never say it is making progress."};
  const RunProgress& p = *progress;
  std::vector<std::string> out;
  // A write time ahead of `now` is held at zero and reads "under a minute".
  if (p.last_change)
    out.push_back(fmt::format("Its own record last changed {} ago.", minutes_words(std::max<std::int64_t>(now - *p.last_change, 0))));
  else
    out.emplace_back("Its own record shows no write time.");
  if (!p.steps.empty()) {
    std::vector<std::string> words;
    for (const PlainStep& s : p.steps) words.push_back(s.words);
    out.push_back(fmt::format("Its last steps, oldest first: {}.", join(words, " -> ")));
  }
  if (!p.files.empty()) out.push_back(fmt::format("Files it changed (newest last): {}.", join(p.files, ", ")));
  if (p.last_words) out.push_back(fmt::format("Its last words: \"{}\".", *p.last_words));
  // Checked before the quiet test, so a run whose plan ran out is reported with that cause and not
  // also as stuck.
  if (p.ran_out) {
    out.push_back(fmt::format("Its brain's plan RAN OUT mid-run (\"{}\"): it is not working any more, only not yet "
                              "ended; Tamlix ends it and hands the row on within a few minutes.",
                              *p.ran_out));
  } else if (p.last_change && now - *p.last_change >= QUIET_SECS) {
    // Silence counts from exactly 600 seconds, worded "10 min". `quiet_limit` only adds a sentence
    // here; nothing is ended by this function.
    const std::string limit =
        quiet_limit ? fmt::format(" Tamlix ends a run quiet for {} and starts the next row.", minutes_words(*quiet_limit))
                    : std::string();
    out.push_back(fmt::format("It has written nothing for {}: it is most likely stopped or stuck, NOT working. Say that "
                              "plainly; never say it is progressing.{}",
                              minutes_words(now - *p.last_change), limit));
  }
  return out;
}

std::vector<std::string> live_run_progress(const AgentHomeDirs& dirs, const fs::path& hq, const LiveRunAsk& ask,
                                           std::int64_t now) {
  // Stays empty when no log is found or the log belongs to another run; both give the "could not
  // be found" sentence. The empty base passed below makes files show as their last three pieces.
  std::optional<RunProgress> progress;
  if (const auto log = live_session_log(dirs, hq, ask.pid); log && belongs_to_run(*log, ask))
    progress = run_steps(*log, fs::path());
  return run_progress_words(progress, now, ask.quiet_limit);
}

}  // namespace tamlix::runs

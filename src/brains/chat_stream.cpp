/*
 * Sends one chat request through curl and turns the streamed answer into a reply. Output bytes are
 * cut into lines, lines into events, and events into text, tool call fragments or an error, all
 * gathered in one StreamReader. Text that might be a tool call is held back from the writer until
 * its beginning rules that out or the stream ends. After curl has ended, the last line is read
 * first, then errors are settled, and at the end held text becomes tool calls or is written out.
 */
#include "brains/chat_stream.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "brains/curl_request.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace tamlix::brains {
namespace {

using core::json::Json;

constexpr std::size_t kOtherOutputBytes = 600;
// A line longer than this is no event of any endpoint; it is dropped rather
// than held in memory without end.
constexpr std::size_t kLongestLine = 8u * 1024 * 1024;
constexpr std::string_view kNotJson = "the brain sent something that isn't JSON";
constexpr std::string_view kFence = "```";
constexpr std::string_view kFenceJson = "```json";
constexpr std::string_view kToolTag = "<tool_call>";

// Atomic, so calls read on different threads still get different ids; the first one is text_1.
std::atomic<std::uint64_t> text_call_counter{0};

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v'))
    ++i;
  return s.substr(i);
}

// Gives null for a null value, a non-object or a missing key, so lookups can be chained without
// checks between them. The pointer leads into `v` and is good only while that value lives.
const core::json::Json* member(const core::json::Json* v, std::string_view key) {
  if (v == nullptr || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

const core::json::Json* first_element(const core::json::Json* v) {
  if (v == nullptr || !v->is_array() || v->empty()) return nullptr;
  return &v->front();
}

const core::json::Json* delta_of(const core::json::Json& event) { return member(first_element(member(&event, "choices")), "delta"); }

const core::json::Json* error_message(const core::json::Json& v) {
  const core::json::Json* m = member(member(&v, "error"), "message");
  return m != nullptr && m->is_string() ? m : nullptr;
}

bool is_proper_prefix(std::string_view s, std::string_view of) { return s.size() < of.size() && of.starts_with(s); }

// Whether text that may be a tool call written as text is still held back.
bool keeps_holding(std::string_view text) {
  // Decided by how the text begins: "<to" and two backticks are held because they may still grow
  // into a tag or a fence, while "Hi" and "<b" are let go. Blank text is held too, as nothing is
  // known yet.
  const std::string_view s = trim_start(text);
  return s.empty() || s.starts_with('{') || s.starts_with('[') || s.starts_with(kFence) || s.starts_with(kToolTag) ||
         is_proper_prefix(s, kToolTag) || is_proper_prefix(s, kFenceJson);
}

// The length of the one JSON object or array at the start of `s`, or none
// when its brackets never close.
std::optional<std::size_t> value_length(std::string_view s) {
  // Brackets inside strings don't count, and a backslash hides the quote after it: for {"a":"}"}
  // the result is 9, not 7. The two kinds of bracket share one depth, because the JSON parser
  // checks the piece afterwards.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
      if (depth < 0) return std::nullopt;
    }
  }
  return std::nullopt;
}

// The reading of one exchange's output, fed piece by piece as curl writes it.
struct StreamReader {
  StreamJsonEmitter& writer;
  StreamedReply reply;
  std::string line;  // the unfinished line
  bool dropping_line = false;
  // Starts true and turns false once, in release(); from then on text goes straight to the writer.
  bool held = true;
  std::size_t written = 0;  // how much of the text has gone to the writer
  bool saw_end = false;     // the stream's own end marker came

  // Pieces may end anywhere, even inside a word, so an unfinished line waits in `line` for the
  // next call. The last line may come without a newline, which is why finish() has to follow the
  // last feed().
  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto nl = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, nl);
      if (!dropping_line) {
        // Measured before appending, so the buffer can't grow past the limit. The rest of the line
        // is then skipped up to its newline, and reading goes on with the next line.
        if (line.size() + piece.size() > kLongestLine) {
          line.clear();
          dropping_line = true;
          reply.error = std::string(kNotJson);
        } else {
          line.append(piece);
        }
      }
      if (nl == std::string_view::npos) return;
      if (!dropping_line) take_line(line);
      line.clear();
      dropping_line = false;
      bytes.remove_prefix(nl + 1);
    }
  }

  void finish() {
    if (!line.empty() && !dropping_line) take_line(line);
    line.clear();
  }

  void take_line(std::string_view l) {
    // This is the line curl adds through -w, and 9 is the length of its prefix.
    if (l.starts_with("__status:")) {
      reply.status = parse_status(core::trim_text(l.substr(9)));
      return;
    }
    const std::string_view t = core::trim_text(l);
    if (t.starts_with("data:")) {
      take_event(core::trim_text(t.substr(5)));
      return;
    }
    // An error body that fits on one line is understood here. One spread over several lines fails
    // to parse line by line, gathers in other_output and is tried as a whole after curl has ended.
    auto parsed = core::json::parse_text(t);
    if (parsed) {
      if (const core::json::Json* m = error_message(*parsed)) {
        reply.error = m->get<std::string>();
        return;
      }
    }
    // The size is checked before adding, so the last line taken can carry the total past the
    // limit.
    if (!t.empty() && reply.other_output.size() < kOtherOutputBytes) {
      // Kept for the owner's error sentence, so made valid text here.
      reply.other_output += core::lossy_utf8(t);
      reply.other_output += ' ';
    }
  }

  // Returns 0, the value for no status, when the text is empty, has anything after the digits or
  // exceeds 65535. The 000 curl prints when it got no response becomes 0 as well.
  static std::uint16_t parse_status(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty() || value > 65535) return 0;
    return static_cast<std::uint16_t>(value);
  }

  // Tool call fragments are taken before the error check, so an event that holds both still adds
  // its fragments.
  void take_event(std::string_view payload) {
    auto parsed = core::json::parse_text(payload);
    if (parsed) {
      const core::json::Json* calls = member(delta_of(*parsed), "tool_calls");
      if (calls != nullptr && calls->is_array()) {
        std::size_t k = 0;
        for (const auto& element : *calls) apply_call_delta(element, k++);
      }
    }
    // The marker isn't valid JSON, so it must be dealt with before the parse check below, which
    // would report it as an error.
    if (payload == "[DONE]") saw_end = true;
    if (payload.empty() || payload == "[DONE]") return;
    if (!parsed) {
      reply.error = std::string(kNotJson);
      return;
    }
    if (const core::json::Json* m = error_message(*parsed)) {
      reply.error = m->get<std::string>();
      return;
    }
    const core::json::Json* content = member(delta_of(*parsed), "content");
    if (content != nullptr && content->is_string()) take_text(content->get_ref<const std::string&>());
  }

  // Fragments with the same index build one call: arguments {"a": followed by 1} join to {"a":1}.
  // A skipped index leaves an empty slot, which curl_stream_post removes at the end because it has
  // no name.
  void apply_call_delta(const core::json::Json& element, std::size_t position) {
    std::size_t i = position;
    if (const core::json::Json* index = member(&element, "index"); index != nullptr && index->is_number_integer()) {
      // A negative index falls back on the position, as does any other kind.
      if (index->is_number_unsigned() || index->get<std::int64_t>() >= 0) i = index->get<std::size_t>();
    }
    // An index beyond any real stream would only make the list huge.
    if (i > 4096) return;
    if (reply.tool_calls.size() < i + 1) reply.tool_calls.resize(i + 1);
    if (!element.is_object()) return;
    StreamedToolCall& call = reply.tool_calls[i];
    // Later fragments may carry an empty id or name; those must not wipe out the value already
    // read.
    if (const core::json::Json* id = member(&element, "id"); id != nullptr && id->is_string() && !id->get_ref<const std::string&>().empty())
      call.id = id->get<std::string>();
    const core::json::Json* function = member(&element, "function");
    if (function == nullptr || !function->is_object()) return;
    if (const core::json::Json* name = member(function, "name");
        name != nullptr && name->is_string() && !name->get_ref<const std::string&>().empty())
      call.name = name->get<std::string>();
    // Strings are pieces to join, while an object is already the whole value and replaces what was
    // there.
    if (const core::json::Json* args = member(function, "arguments")) {
      if (args->is_string()) call.arguments += args->get_ref<const std::string&>();
      else if (args->is_object()) call.arguments = core::json::dump_compact(*args);
    }
  }

  void take_text(const std::string& piece) {
    reply.text += piece;
    if (!held) {
      emit_text_delta_line(writer, piece);
      written = reply.text.size();
      return;
    }
    if (keeps_holding(reply.text)) return;
    release();
  }

  // Everything not yet written goes out as one delta.
  void release() {
    // Nothing is written while text is held, so this sends it from its first character, leading
    // blanks included.
    emit_text_delta_line(writer, std::string_view(reply.text).substr(written));
    written = reply.text.size();
    held = false;
  }
};

std::vector<std::string> offered_tool_names(const core::json::Json& body) {
  std::vector<std::string> names;
  const core::json::Json* tools = member(&body, "tools");
  if (tools == nullptr || !tools->is_array()) return names;
  for (const auto& tool : *tools)
    if (const core::json::Json* name = member(member(&tool, "function"), "name"); name != nullptr && name->is_string())
      names.push_back(name->get<std::string>());
  return names;
}

std::string why_curl_stopped(const core::ScriptBytes& run) {
  if (run.exit_code) return fmt::format("curl ended with status {}", *run.exit_code);
  return "curl was stopped before the answer ended";
}

}  // namespace

std::string chat_request_headers(const std::optional<std::string>& key) {
  std::string headers = "Content-Type: application/json\nAccept: text/event-stream\n";
  if (key) headers += fmt::format("Authorization: Bearer {}\n", *key);
  return headers;
}

std::vector<StreamedToolCall> tool_calls_from_text(std::string_view text, const std::vector<std::string>& offered) {
  // Tags become newlines, so several tagged calls turn into JSON values separated by blanks, which
  // the loop below reads one after another.
  std::string s = core::replace_all(core::replace_all(std::string(core::trim_text(text)), kToolTag, "\n"), "</tool_call>", "\n");
  std::string_view v = core::trim_text(s);
  // The longer fence is tried first; otherwise "json" would be left in front and the bracket test
  // would fail.
  if (v.starts_with(kFenceJson)) v.remove_prefix(kFenceJson.size());
  else if (v.starts_with(kFence)) v.remove_prefix(kFence.size());
  v = core::trim_text(v);
  if (v.ends_with(kFence)) v.remove_suffix(kFence.size());
  v = core::trim_text(v);
  if (v.empty() || (!v.starts_with('{') && !v.starts_with('['))) return {};

  std::vector<core::json::Json> values;
  while (!(v = trim_start(v)).empty()) {
    // Only objects and arrays can hold calls; any other value spoils the lot.
    if (!v.starts_with('{') && !v.starts_with('[')) return {};
    auto length = value_length(v);
    if (!length) return {};
    auto parsed = core::json::parse_text(v.substr(0, *length));
    if (!parsed) return {};
    // An array is opened one level, so [{..},{..}] counts the same as two objects in a row.
    if (parsed->is_array())
      for (auto& element : *parsed) values.push_back(std::move(element));
    else
      values.push_back(std::move(*parsed));
    v.remove_prefix(*length);
  }

  std::vector<StreamedToolCall> calls;
  for (const auto& value : values) {
    const core::json::Json* name = member(&value, "name");
    // A single unknown name rejects the whole text, so ordinary JSON the model meant as its answer
    // stays text.
    if (name == nullptr || !name->is_string() ||
        std::find(offered.begin(), offered.end(), name->get_ref<const std::string&>()) == offered.end())
      return {};
    const core::json::Json* args = member(&value, "arguments");
    if (args == nullptr) args = member(&value, "parameters");
    core::json::Json arguments = core::json::Json::object();
    // Arguments may be an object or a string holding JSON; a string that doesn't parse, another
    // kind of value or none at all becomes {}.
    if (args != nullptr && args->is_string()) {
      if (auto inner = core::json::parse_text(args->get_ref<const std::string&>())) arguments = std::move(*inner);
    } else if (args != nullptr && args->is_object()) {
      arguments = *args;
    }
    calls.push_back({"", name->get<std::string>(), core::json::dump_compact(arguments)});
  }
  // Numbered only after every value has passed, so rejected text uses up no ids.
  for (auto& call : calls) call.id = fmt::format("text_{}", ++text_call_counter);
  return calls;
}

Result<StreamedReply> curl_stream_post(StreamJsonEmitter& writer, const std::string& url, std::string_view headers,
                                       const std::filesystem::path& body_file, const core::json::Json& body) {
  if (!core::write_private_file(body_file, core::json::dump_compact(body)))
    return fail("couldn't write the request in the run folder");

  StreamReader reader{writer, {}, {}, false, true, 0, false};
  CurlRequest request;
  // -N keeps curl from buffering, so events arrive as they are sent. The -w text begins with a
  // newline to put the status on its own line even when the body doesn't end with one.
  request.options = {"-sS", "-N", "--max-time", "600", "--proto", "=https,http", "-w", "\n__status:%{http_code}\n"};
  request.headers = std::string(headers);
  request.body_file = body_file;
  request.url = url;
  // curl ends the exchange at 600 s itself; this only catches a curl that hangs.
  request.limit = std::chrono::seconds(630);
  request.on_output = [&reader](std::string_view bytes) { reader.feed(bytes); };
  auto ran = run_curl(request);
  std::error_code ignored;
  std::filesystem::remove(body_file, ignored);
  // Only a curl that never started is a failure of the call. After a time limit or another fault,
  // what had already streamed is kept and the reason goes into curl_errors.
  if (!ran && ran.error().kind == core::RunFault::Kind::start) return fail(fmt::format("couldn't run curl: {}", ran.error().reason));
  // Has to come before the status is looked at, since a last line without a newline is still
  // waiting.
  reader.finish();

  StreamedReply& reply = reader.reply;
  if (ran) {
    reply.curl_errors = core::lossy_utf8(ran->err);
  } else {
    reply.curl_errors = ran.error().kind == core::RunFault::Kind::limit ? "curl didn't finish in time and was stopped"
                                                                          : ran.error().reason;
  }

  // A curl that died without a word still leaves the owner a reason.
  const bool curl_failed = !ran || !ran->success;
  if (curl_failed && core::trim_text(reply.curl_errors).empty())
    reply.curl_errors = ran ? why_curl_stopped(*ran) : "curl was stopped before the answer ended";

  const bool ok_status = reply.status >= 200 && reply.status <= 299;
  // Runs only when the stream gave no error of its own. The body may be an object or an array
  // whose first element is used, and "error" may be an object with a message or a plain string.
  if (!reply.error && reply.status != 0 && !ok_status) {
    if (auto parsed = core::json::parse_text(core::trim_text(reply.other_output))) {
      core::json::Json value = parsed->is_array() ? (parsed->empty() ? core::json::Json() : parsed->front()) : *parsed;
      if (const core::json::Json* m = error_message(value)) reply.error = m->get<std::string>();
      else if (const core::json::Json* e = member(&value, "error"); e != nullptr && e->is_string()) reply.error = e->get<std::string>();
    }
  }
  // An answer that broke off before its end marker is no answer: a cut reply
  // or half a tool call must not pass for a finished turn.
  if (!reply.error && ok_status && curl_failed && !reader.saw_end)
    reply.error = fmt::format("the answer broke off ({})", core::trim_text(reply.curl_errors));

  std::erase_if(reply.tool_calls, [](const StreamedToolCall& c) { return c.name.empty(); });

  // Text still held here hasn't been shown. With real tool calls present it is plain text and is
  // written; otherwise it is tried as calls, and if it is taken as such it is cleared so that it
  // isn't also shown as an answer.
  if (reader.held && !reply.text.empty()) {
    if (!reply.tool_calls.empty()) {
      reader.release();
    } else if (auto calls = tool_calls_from_text(reply.text, offered_tool_names(body)); !calls.empty()) {
      reply.tool_calls = std::move(calls);
      reply.text.clear();
    } else {
      reader.release();
    }
  }
  // `reply` is only a reference to a member, so without the explicit move the whole reply would be
  // copied.
  return std::move(reader.reply);
}

}  // namespace tamlix::brains

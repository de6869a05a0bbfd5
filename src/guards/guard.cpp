/*
 * Judges one tool call that an agent is about to make and produces the hook's JSON answer.
 * guard_hook_answer drives it: the input is checked and parsed, the caller's raw-text check may
 * refuse at once, then the permissions are read and describe_tool_call sorts the call into
 * allowed, denied or outward. An outward action goes over loopback HTTP to the running app, whose
 * verdict shapes the answer. A call that cannot be read is denied, one that cannot be checked with
 * the app becomes "ask", and no answer means no objection.
 */
#include "guards/guard.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <unordered_set>

#include <fmt/format.h>
#include <glib.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/net.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/outward_classify.hpp"
#include "guards/outward_names.hpp"
#include "guards/secret_detect.hpp"

namespace tamlix::guards {

namespace {

// Returns a reference into obj, so obj must outlive it. A missing key or a non-object gives a
// shared null, which lets lookups be chained without a check at each step.
const Json& object_field(const Json& obj, const char* key) {
  static const Json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it != obj.end() ? *it : null_value;
}

std::string connector_display_name(const std::string& key) {
  if (key == "gmail") return "Gmail";
  if (key == "calendar") return "Google Calendar";
  if (key == "drive") return "Google Drive";
  std::string name = key;
  for (char& c : name)
    if (c == '_') c = ' ';
  return name;
}

// Reads an unsigned decimal with an optional leading "+".
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  // from_chars takes no sign for unsigned types, so one "+" is removed here, while "-1" or "++1"
  // is refused.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Trailing characters and overflow both give none: as a 16-bit value "80x" and "70000" are
  // refused, "65535" passes.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

struct GateAddress {
  std::uint16_t port = 0;
  std::uint64_t turn = 0;
  std::string token;
};

// Finds the app's port, turn and token in the run folder's browser-mcp.json, under mcpServers and
// tamlix_gate. A missing file, another kind of authorization or a URL that does not start with the
// loopback prefix gives none, which ask_gate_server reports as no address.
std::optional<GateAddress> read_gate_address(const std::filesystem::path& run_folder) {
  auto config = core::read_json_file(run_folder / "browser-mcp.json");
  if (!config) return std::nullopt;
  const Json& gate = object_field(object_field(*config, "mcpServers"), "tamlix_gate");
  const std::string& url = core::json::text_of(gate, "url");
  const std::string& auth = core::json::text_of(object_field(gate, "headers"), "Authorization");
  if (auth.size() < 7 || !auth.starts_with("Bearer ")) return std::nullopt;
  static constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) return std::nullopt;
  std::string_view rest = std::string_view(url).substr(prefix.size());
  // The text after the prefix is cut at the first slash: "4100/guard?turn=7" gives port 4100.
  // Without a slash the whole rest must be a number.
  auto port = parse_unsigned<std::uint16_t>(rest.substr(0, rest.find('/')));
  if (!port) return std::nullopt;
  GateAddress address{*port, 0, auth.substr(7)};
  // The turn is optional: without it the value stays 0 and the address is still usable.
  if (auto at = rest.find("turn="); at != std::string_view::npos) {
    std::string_view t = rest.substr(at + 5);
    t = t.substr(0, t.find("turn="));
    address.turn = parse_unsigned<std::uint64_t>(t).value_or(0);
  }
  return address;
}


// Reads the reply through an 8 KiB buffer: status line, headers, then body.
class ReplyReader {
 public:
  explicit ReplyReader(int fd) : fd_(fd) {}

  // One line without its "\r\n"; false at the end of the stream.
  Result<bool> line(std::string& out) {
    out.clear();
    while (true) {
      // The buffer is refilled only when used up. At the end of the stream a last line without a
      // newline still counts; a later call then returns false.
      if (pos_ == len_ && TAMLIX_TRY(fill()) == 0) return !out.empty();
      const char c = buf_[pos_++];
      if (c == '\n') {
        if (out.ends_with('\r')) out.pop_back();
        return true;
      }
      out.push_back(c);
    }
  }

  // Continues in the same buffer as line(), so body bytes that arrived together with the headers
  // are not lost. A stream that ends before n bytes is an error, not a short result.
  Result<std::string> exactly(std::size_t n) {
    std::string out;
    while (out.size() < n) {
      if (pos_ == len_ && TAMLIX_TRY(fill()) == 0) return fail(core::os_error_text(EPIPE));
      const std::size_t take = std::min(n - out.size(), len_ - pos_);
      out.append(buf_ + pos_, take);
      pos_ += take;
    }
    return out;
  }

 private:
  Result<std::size_t> fill() {
    len_ = TAMLIX_TRY(core::sys::reason_only(core::sys::receive_some(fd_, buf_, sizeof buf_, "the app")));
    pos_ = 0;
    return len_;
  }

  // Borrowed: the reader does not close it, and the socket must stay open while the reader is
  // used.
  int fd_;
  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Finds a key given twice in one object (the brain and the guard might read
// different values from such a call), and counts keys and depth.
struct ShapeFinder : nlohmann::json_sax<Json> {
  // One set per open object, innermost last, so the same key may appear in different objects.
  // total counts keys over the whole text, and depth counts open objects and arrays together.
  std::vector<std::unordered_set<std::string>> keys;
  std::size_t total = 0;
  std::size_t depth = 0;
  std::optional<std::string> fault;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool deeper() {
    if (++depth <= hook_depth_limit) return true;
    fault = fmt::format("it nests more than {} levels deep", hook_depth_limit);
    return false;
  }
  bool start_object(std::size_t) override {
    keys.emplace_back();
    return deeper();
  }
  bool key(string_t& k) override {
    if (++total > hook_key_limit) {
      fault = fmt::format("it has more than {} keys", hook_key_limit);
      return false;
    }
    if (keys.back().size() >= hook_object_key_limit) {
      fault = fmt::format("an object of it has more than {} keys", hook_object_key_limit);
      return false;
    }
    if (!keys.back().insert(k).second) {
      fault = "it gives a key twice";
      return false;
    }
    return true;
  }
  bool end_object() override {
    keys.pop_back();
    --depth;
    return true;
  }
  bool start_array(std::size_t) override { return deeper(); }
  bool end_array() override {
    --depth;
    return true;
  }
  // Stops quietly without a fault: broken JSON is reported by the full parse in parse_hook_input.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

std::optional<std::string> shape_fault(std::string_view text) {
  ShapeFinder finder;
  Json::sax_parse(text, &finder);
  return finder.fault;
}

}  // namespace

// Collects the input up to hook_input_limit. Problems are noted in unreadable and the text read so
// far is kept; parse_hook_input later turns the note into an error.
HookInput read_hook_input(int fd) {
  HookInput input;
  char buf[65536];
  // The loop runs once more at exactly the limit, so an input of that size passes and one byte
  // more is noticed.
  while (input.text.size() <= hook_input_limit) {
    const auto n = core::sys::read_some(fd, buf, sizeof buf, "standard input");
    if (!n) {
      input.unreadable = fmt::format("standard input could not be read: {}", core::sys::system_reason(n.error()));
      return input;
    }
    if (*n == 0) break;
    input.text.append(buf, *n);
  }
  if (input.text.size() > hook_input_limit) {
    input.text.resize(hook_input_limit);
    input.unreadable = "it is larger than 4 MiB";
  } else if (!core::is_valid_utf8(input.text)) {
    input.unreadable = "it is not UTF-8 text";
  }
  return input;
}

Result<Json> parse_hook_input(const HookInput& input) {
  if (input.unreadable) return fail(*input.unreadable);
  if (core::trim_text(input.text).empty()) return fail("it is empty");
  // The shape first: a text of very many keys or very deep nesting is
  // refused before it is parsed whole.
  if (auto fault = shape_fault(input.text)) return fail(*fault);
  auto value = core::json::parse_text(input.text);
  if (!value) return fail(fmt::format("it is not JSON: {}", value.error()));
  if (!value->is_object()) return fail("it is not a JSON object");
  return std::move(*value);
}

std::string unreadable_input_reason(std::string_view cause) {
  return fmt::format(
      "Tamlix guard: this tool call could not be read ({}), so it did not run. A tool call the guard cannot read is "
      "never let through; if it keeps happening, tell him.",
      cause);
}

std::string pretooluse_answer(std::string_view decision, std::string_view reason) {
  Json inner = Json::object();
  inner["hookEventName"] = "PreToolUse";
  inner["permissionDecision"] = std::string(decision);
  inner["permissionDecisionReason"] = core::lossy_utf8(reason);
  Json out = Json::object();
  out["hookSpecificOutput"] = std::move(inner);
  return core::json::dump_compact(out);
}

// Space around the word and its case do not matter, and "deny" means block: " Deny " gives
// Verdict::block. Other words give none, which ask_gate_server treats as an error rather than as
// permission.
std::optional<Verdict> parse_verdict(std::string_view text) {
  const std::string word = core::ascii_lower(core::trim_text(text));
  if (word == "allow") return Verdict::allow;
  if (word == "ask") return Verdict::ask;
  if (word == "block" || word == "deny") return Verdict::block;
  return std::nullopt;
}

// Runs the plain judgement and then tightens it when the permissions are damaged: an allowed
// connector call becomes an outward action to be checked. Denials, actions already outward and
// tools that are no connector keep their first result.
ToolCallJudgement describe_tool_call(const Json& input, const Permissions& perms) {
  ToolCallJudgement judged = describe_tool_call(input, perms.accounts);
  if (!perms.damaged || !std::holds_alternative<AllowCall>(judged)) return judged;
  // Damaged switches: a connector's reading too waits for his word.
  const std::string& tool = core::json::text_of(input, "tool_name");
  auto verbs = outward_verbs(tool);
  if (!verbs) return judged;
  const std::string display = connector_display_name(verbs->family);
  // The words after the last double underscore, made readable: "mcp__gmail__send_email" gives
  // "send email".
  std::string words = tool.substr(tool.rfind("__") + 2);
  for (char& c : words)
    if (c == '_') c = ' ';
  return OutwardAction{"connector", fmt::format("{}: {}", display, words), display,
                       clip_one_line(core::json::dump_compact(object_field(input, "tool_input")), 3000),
                       fmt::format("{}, so what he switched off is not known", *perms.damaged)};
}

// Sorts the call by tool name. A Bash command is outward when classify_outward_command recognises
// it, a web fetch or search when url_secret_params finds something in its text, and a connector
// call is judged by its verbs and switches. A tool that fits none of these is allowed.
ToolCallJudgement describe_tool_call(const Json& input, const ScopeMap& accounts) {
  const std::string& tool = core::json::text_of(input, "tool_name");
  const Json& tool_input = object_field(input, "tool_input");

  if (tool == "Bash") {
    const std::string& command = core::json::text_of(tool_input, "command");
    auto outward = classify_outward_command(command);
    if (!outward) return AllowCall{};
    return OutwardAction{"command", fmt::format("run a command that sends ({})", outward->action), outward->target,
                         command, core::json::text_of(tool_input, "description")};
  }
  if (tool == "WebFetch" || tool == "WebSearch") {
    const bool fetch = tool == "WebFetch";
    const std::string& text = core::json::text_of(tool_input, fetch ? "url" : "query");
    auto secret = url_secret_params(text);
    if (!secret) return AllowCall{};
    if (fetch)
      return OutwardAction{"fetch", fmt::format("{} that carries {}", "fetch a web address", *secret),
                           first_url_host({text}), text, clip_one_line(core::json::text_of(tool_input, "prompt"), 300)};
    return OutwardAction{"search", fmt::format("{} that carries {}", "search the web", *secret), "web search", text,
                         ""};
  }

  auto verbs = outward_verbs(tool);
  if (!verbs) return AllowCall{};
  Scope entry;
  if (auto it = accounts.find(verbs->family); it != accounts.end()) entry = it->second;
  const std::string display = connector_display_name(verbs->family);
  // The order matters: read switched off refuses reading and sending alike, a reading call then
  // passes, and the send switch is looked at only for outward calls.
  if (!entry.read)
    return DenyCall{fmt::format(
        "He turned off Dovrin's use of {} in Settings → Permissions. Nothing was done; tell him.", display)};
  if (!verbs->outward) return AllowCall{};
  if (!entry.send)
    return DenyCall{fmt::format(
        "He turned off sending with {} in Settings → Permissions (reading is still on). Nothing was sent; tell him.",
        display)};
  std::string words = tool.substr(tool.rfind("__") + 2);
  for (char& c : words)
    if (c == '_') c = ' ';
  return OutwardAction{"connector", fmt::format("{}: {}", display, words), display,
                       clip_one_line(core::json::dump_compact(tool_input), 3000), ""};
}

// Goes up two levels by the path text alone: "/d/runs/42" gives "/d". A path too short for that,
// such as "/42" or "runs/42", gives none, and guard_hook_answer then uses its fallback folder.
std::optional<std::filesystem::path> data_folder_of_run(const std::filesystem::path& run_folder) {
  const std::filesystem::path up = run_folder.parent_path();
  if (up.empty() || up == run_folder) return std::nullopt;
  std::filesystem::path data = up.parent_path();
  if (data.empty() || data == up) return std::nullopt;
  return data;
}

// Returns the JSON answer, or none when the guard has no objection. The strictest finding wins: a
// denial from the raw-text check, the switches or the app ends the matter, and an "ask" is given
// when nothing denies.
std::optional<std::string> guard_hook_answer(const HookInput& input,
                                             const std::optional<std::filesystem::path>& run_folder,
                                             const RawTextCheck& raw_checks,
                                             const std::optional<std::filesystem::path>& fallback_data) {
  auto call = parse_hook_input(input);
  if (!call) return pretooluse_answer("deny", unreadable_input_reason(call.error()));
  LiveVerdict live;
  // Checked before the permissions are read, so a refusal here needs neither them nor the app.
  if (raw_checks) live = raw_checks(input.text);
  if (live.kind == LiveVerdict::Kind::deny) return pretooluse_answer("deny", live.reason);

  // Never the permissions of the folder the agent works in.
  std::optional<std::filesystem::path> data = run_folder ? data_folder_of_run(*run_folder) : std::nullopt;
  if (!data) data = fallback_data;
  const Permissions perms = read_permissions_json(data.value_or(std::filesystem::path()));

  const ToolCallJudgement judgement = describe_tool_call(*call, perms);
  // What the live guard could not read is his to decide, whatever the outward check says short of a refusal.
  const std::optional<std::string> held =
      live.kind == LiveVerdict::Kind::ask ? std::optional<std::string>(pretooluse_answer("ask", live.reason)) : std::nullopt;
  // held carries a pending "ask" through: neither an allowed call nor an allow from the app clears
  // it, while a denial replaces it.
  if (std::holds_alternative<AllowCall>(judgement)) return held;
  if (const auto* refused = std::get_if<DenyCall>(&judgement)) return pretooluse_answer("deny", refused->reason);

  auto verdict = ask_gate_server(run_folder.value_or(std::filesystem::path()), std::get<OutwardAction>(judgement));
  if (!verdict) return pretooluse_answer("ask", fmt::format("Tamlix guard could not check this ({})", verdict.error()));
  switch (verdict->verdict) {
    case Verdict::block:
      return pretooluse_answer(
          "deny", fmt::format("Tamlix's guard stopped this: {}. Nothing was sent. Tell him what you wanted to do; he "
                              "can do it himself or ask you again more plainly.",
                              verdict->reason));
    case Verdict::ask:
      return pretooluse_answer("ask", fmt::format("Tamlix guard: {}", verdict->reason));
    case Verdict::allow:
      break;
  }
  return held;
}

// Sends the action as one HTTP POST to the app and reads its verdict. Problems, from a missing
// address to an unknown verdict word, come back as an error, which guard_hook_answer turns into
// "ask".
Result<GuardAnswer> ask_gate_server(const std::filesystem::path& run_folder, const OutwardAction& action) {
  // Without a run folder there is no address: never one from the folder the
  // agent works in.
  if (run_folder.empty()) return fail("the run has no app address");
  auto address = read_gate_address(run_folder);
  if (!address) return fail("the run has no app address");

  Json body_value = Json::object();
  body_value["kind"] = action.kind;
  body_value["action"] = action.action;
  body_value["target"] = action.target;
  body_value["payload"] = action.payload;
  body_value["why"] = action.why;
  const std::string body = core::json::dump_compact(body_value);

  auto sock = core::connect_to_loopback(address->port, std::chrono::seconds(60));
  if (!sock) return fail(fmt::format("the app is not running ({})", sock.error()));

  const std::string request = fmt::format(
      "POST {}?turn={} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\nContent-Type: "
      "application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      "/guard", address->turn, address->token, body.size(), body);
  TAMLIX_TRY(core::sys::reason_only(core::sys::send_all(sock->get(), request, "the app")));

  ReplyReader reader(sock->get());
  std::string status;
  TAMLIX_TRY(reader.line(status));
  // Stays 0 when the header is missing or not a number; exactly() then reads nothing, and an empty
  // body fails to parse as JSON.
  std::uint64_t content_length = 0;
  std::string header;
  while (true) {
    if (!TAMLIX_TRY(reader.line(header)) || header.empty()) break;
    const auto colon = header.find(':');
    if (colon == std::string::npos) continue;
    if (core::ascii_lower(core::trim_text(std::string_view(header).substr(0, colon))) == "content-length")
      content_length = parse_unsigned<std::uint64_t>(core::trim_text(std::string_view(header).substr(colon + 1)))
                           .value_or(0);
  }
  if (status.size() < 12 || !status.starts_with("HTTP/1.1 200"))
    return fail(fmt::format("the app said {}", core::trim_text(status)));
  // At most 1 MiB is read, however large the announced length is.
  const std::string raw =
      TAMLIX_TRY(reader.exactly(static_cast<std::size_t>(std::min<std::uint64_t>(content_length, 1024 * 1024))));
  const Json reply = TAMLIX_TRY(core::json::parse_text(raw));
  auto verdict = parse_verdict(core::json::text_of(reply, "verdict"));
  if (!verdict) return fail("no verdict");
  return GuardAnswer{*verdict, core::json::text_of(reply, "reason"), "model"};
}

// Counts characters, not bytes, and adds the ellipsis on top of n: "a  b c" with n = 3 joins to "a
// b c" and gives "a b…".
std::string clip_one_line(std::string_view text, std::size_t n) {
  // Split at Unicode white space, join with single spaces.
  std::string joined;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
    word.clear();
  };
  // Made valid first, because the GLib functions below step through the bytes on that assumption.
  const std::string valid = core::lossy_utf8(text);
  const char* p = valid.data();
  const char* end = p + valid.size();
  while (p < end) {
    const char* next = g_utf8_next_char(p);
    if (core::is_unicode_space(g_utf8_get_char(p))) flush();
    else word.append(p, static_cast<std::size_t>(next - p));
    p = next;
  }
  flush();
  const glong chars = g_utf8_strlen(joined.data(), static_cast<gssize>(joined.size()));
  if (static_cast<std::size_t>(chars) <= n) return joined;
  const char* cut = g_utf8_offset_to_pointer(joined.data(), static_cast<glong>(n));
  return joined.substr(0, static_cast<std::size_t>(cut - joined.data())) + "…";
}

// Takes the first word with an http or https scheme after stripping quotes around it. The host
// ends at a slash, question mark or hash, so "host:8080/p?q" after the scheme gives "host:8080",
// port included. Without such a word the result is empty.
std::string first_url_host(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    std::string_view s(w);
    while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
    std::string_view rest;
    if (s.starts_with("https://")) rest = s.substr(8);
    else if (s.starts_with("http://")) rest = s.substr(7);
    else continue;
    return std::string(rest.substr(0, rest.find_first_of("/?#")));
  }
  return "";
}

// Decodes once: "%41" becomes 4 * 16 + 1 = 65, "A", while "%2541" becomes "%41" and stays so. A
// "%" without two hex digits after it is kept as it is.
std::string percent_decode_lossy(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex(text[i + 1]);
      const int lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Converted at the end, so a character spread over several escapes is whole before invalid UTF-8
  // is replaced.
  return core::lossy_utf8(bytes);
}

}  // namespace tamlix::guards

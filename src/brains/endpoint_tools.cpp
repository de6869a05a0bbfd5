/*
 * Carries out one tool call from a chat-completions model and reports it twice: as stream lines,
 * and as the "tool" message the model reads in its next round. run_endpoint_tool_call takes the
 * call apart and sends it either to the browser server or through path resolution, the permission
 * decision and the file tool. That decision tries deny rules, then earlier approvals, then the
 * settings, and asks the owner last. An approval is kept in the shared ToolAccess, so it also
 * serves later calls made with the same EndpointTools. Refusals and faults become error texts for
 * the model and do not end the turn.
 */
#include "brains/endpoint_tools.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "brains/curl_request.hpp"
#include "brains/local_tools.hpp"
#include "browser_tools/catalogue.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "guards/permission_gate.hpp"

namespace tamlix::brains {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

constexpr std::string_view kBrowserPrefix = browser_tools::function_prefix;
// Counted in bytes before the note is added, so a cut result can end up longer by the length of
// kCutNote.
constexpr std::size_t kResultMaxBytes = 60000;
constexpr std::string_view kCutNote = "\n… (cut here; ask for less)";
// The model reads this as the tool's result, hence the instructions in it. It is also the answer
// when the gate is absent or could not be asked, since ask_owner gives false for those too.
constexpr std::string_view kNotAllowed =
    "The owner did not allow this on the permission card in Tamlix, so it was not done. Do not try it another way; "
    "tell him plainly what you did not do.";
// Stands for every curl failure after the start, including an HTTP error status, which --fail
// turns into one.
constexpr std::string_view kBrowserUnreachable =
    "Tamlix browser tools could not be reached; keep the work in Tamlix and report the connection failure.";

// run_endpoint_tool_call puts "error: " before the text when is_error is set, so texts made here
// leave that word out.
struct ToolResult {
  bool is_error = false;
  std::string text;
};

ToolResult error_result(std::string text) { return {true, std::move(text)}; }

// Null when the pointer leads nowhere; at() alone would throw. The result points into `doc`, so it
// holds only while that document lives unchanged.
const core::json::Json* at_pointer(const core::json::Json& doc, const char* pointer) {
  const core::json::Json::json_pointer p(pointer);
  return doc.contains(p) ? &doc.at(p) : nullptr;
}

// No file name, an unreadable file and invalid JSON all give none, so callers treat each of them
// as no settings.
std::optional<core::json::Json> read_json_file(const std::optional<fs::path>& file) {
  if (!file) return std::nullopt;
  auto text = core::read_text_or_error(*file);
  if (!text) return std::nullopt;
  auto parsed = core::json::parse_text(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Null or anything but an array gives an empty list, and items of another type are skipped:
// ["Read", 3, "Edit"] gives two entries.
std::vector<std::string> strings_of(const core::json::Json* list) {
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const core::json::Json& item : *list)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// Compares paths as they are written, so callers pass them through canonical_or_same first.
void add_folder(std::vector<fs::path>& folders, const fs::path& folder) {
  if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(folder);
}

bool has_entry(const std::vector<std::string>& entries, std::initializer_list<std::string_view> wanted) {
  return std::ranges::any_of(entries, [&](const std::string& e) { return std::ranges::find(wanted, e) != wanted.end(); });
}

bool is_single_line(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

// A request body in a private file for exactly as long as its curl runs.
struct RequestFile {
  fs::path path;
  ~RequestFile() {
    // With an error code the removal does not throw, which a destructor must not do, and a file
    // that was never written is no trouble.
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

// Sends the call to the gate as a JSON-RPC request for its "ask" tool and waits for the verdict.
// Only a behavior of exactly "allow" gives true; no gate, an unwritten body, a failed curl or an
// unreadable answer at any level all count as a no.
bool ask_owner(const EndpointTools& tools, const ToolStreamView& view, int number) {
  if (!tools.gate) return false;
  const core::json::Json body = {{"jsonrpc", "2.0"},
                     {"id", number},
                     {"method", "tools/call"},
                     {"params",
                      {{"name", "ask"},
                       {"arguments",
                        {{"tool_name", view.name}, {"input", view.input}, {"tool_use_id", fmt::format("local-{}", number)}}}}}};
  // Made before the write, so every return below removes the file, even one written only in part.
  const RequestFile file{tools.request_folder / fmt::format("gate-body-{}-{}.json", tools.pid, number)};
  if (!core::write_private_file(file.path, core::json::dump_compact(body))) return false;
  CurlRequest request;
  // The owner needs time to answer, so curl waits up to 630 s. The outer limit of 660 s leaves
  // curl 30 s to end by itself before it is stopped.
  request.options = {"-sS", "--max-time", "630", "--proto", "=http"};
  request.headers = fmt::format("Content-Type: application/json\nAuthorization: {}\n", tools.gate->authorization);
  request.body_file = file.path;
  request.url = tools.gate->url;
  request.limit = std::chrono::seconds(660);
  const auto ran = run_curl(request);
  if (!ran) return false;
  const auto answer = core::json::parse_text(core::trim_text(core::lossy_utf8(ran->out)));
  if (!answer) return false;
  const core::json::Json* text = at_pointer(*answer, "/result/content/0/text");
  if (text == nullptr || !text->is_string()) return false;
  // The verdict is JSON packed in a string of the outer JSON, such as {"behavior":"allow"}, so it
  // takes a second parse.
  const auto verdict = core::json::parse_text(text->get_ref<const std::string&>());
  if (!verdict || !verdict->is_object()) return false;
  const auto behavior = verdict->find("behavior");
  return behavior != verdict->end() && *behavior == "allow";
}

// The permission decision for a local tool; none when it may run.
std::optional<std::string> permission_refusal(EndpointTools& tools, ToolKind kind, const fs::path& path,
                                              const ToolStreamView& view, int number) {
  ToolAccess& access = tools.access;
  const bool writes = kind == ToolKind::write;
  // Deny rules come first, so neither an approval nor an allow entry can lift them. A "Read(...)"
  // rule stops reads and writes; an "Edit(...)" or "Write(...)" rule stops writes alone.
  for (const DenyRule& rule : access.deny_rules)
    if ((!rule.writes_only || writes) && lies_under(path, rule.path))
      return fmt::format("{} is off limits (denied in her settings)", core::lossy_utf8(path.string()));
  // An approved write also covers reads of that path and of what lies below it, but not the other
  // way round: after a yes to reading /a/b, writing /a/b/c still goes on to the checks below.
  for (const Approval& approval : access.approvals)
    if ((approval.covers_writes || !writes) && lies_under(path, approval.path)) return std::nullopt;
  // Lying in an allowed folder is not enough by itself; the settings must also hold a matching
  // allow entry, or the owner is asked.
  const bool in_allowed =
      std::ranges::any_of(access.allowed_folders, [&](const fs::path& folder) { return lies_under(path, folder); });
  if (in_allowed) {
    if (!writes && has_entry(access.allow_entries, {"Read", "Glob", "Grep"})) return std::nullopt;
    // A write that gate_protected_dirs objects to goes to the owner, even with "Write" or "Edit"
    // among the allow entries.
    if (writes && has_entry(access.allow_entries, {"Write", "Edit"}) && !guards::gate_protected_dirs(path.string()))
      return std::nullopt;
  }
  if (!ask_owner(tools, view, number)) return std::string(kNotAllowed);
  // Recorded only after a yes, with the resolved path, so a later call on it or on something
  // inside it need not ask again. A no is not remembered.
  access.approvals.push_back({writes, path});
  return std::nullopt;
}

// Passes the call to the turn's browser server and hands its JSON result to the model as compact
// text. `tool` comes without the prefix, and `args` go through unchanged.
ToolResult run_browser_call(const EndpointTools& tools, std::string_view tool, const core::json::Json& args, int number) {
  if (!tools.browser) return error_result("Browser tools are unavailable on this turn");
  const core::json::Json body = {{"jsonrpc", "2.0"},
                     {"id", number},
                     {"method", "tools/call"},
                     {"params", {{"name", tool}, {"arguments", args}}}};
  const RequestFile file{tools.request_folder / fmt::format("browser-body-{}-{}.json", tools.pid, number)};
  if (auto written = core::write_private_file(file.path, core::json::dump_compact(body)); !written)
    return error_result(written.error());
  CurlRequest request;
  // With --fail an HTTP status of 400 or more makes curl fail, so such a body is never parsed as
  // an answer.
  request.options = {"-sS", "--fail", "--max-time", "150", "--proto", "=http"};
  request.headers = fmt::format("Content-Type: application/json\nAuthorization: Bearer {}\n", tools.browser->token);
  request.body_file = file.path;
  request.url = tools.browser->url;
  request.limit = std::chrono::seconds(180);
  const auto ran = run_curl(request);
  // When curl could not even be started, its reason is worth telling; other failures share the
  // fixed text.
  if (!ran && ran.error().kind == core::RunFault::Kind::start) return error_result(ran.error().reason);
  if (!ran || !ran->success) return error_result(std::string(kBrowserUnreachable));
  const auto answer = core::json::parse_text(core::lossy_utf8(ran->out));
  if (!answer) return error_result(answer.error());
  if (answer->is_object()) {
    if (const auto error = answer->find("error"); error != answer->end())
      return error_result(core::json::dump_compact(*error));
    if (const auto result = answer->find("result"); result != answer->end()) {
      // A tool that failed still comes as an ordinary result, marked by isError, so this is
      // checked apart from the "error" member. The model gets the whole result either way.
      const bool failed = result->is_object() && result->value("isError", false) == true;
      return {failed, core::json::dump_compact(*result)};
    }
  }
  return error_result("browser returned no result");
}

// An unknown name is answered first, with the list of tools, since its path would mean nothing.
// After that come the path, the permission and the run, and the tool must not start before
// permission_refusal has given none.
ToolResult run_local_call(EndpointTools& tools, std::string_view name, const core::json::Json& args,
                          const Result<std::optional<fs::path>>& resolved, const ToolStreamView& view, int number) {
  const ToolKind kind = tool_kind(name);
  if (kind == ToolKind::unknown)
    return error_result(fmt::format(
        "there is no tool {}; the tools are read_file, list_dir, find_files, search_files, write_file, edit_file", name));
  if (!resolved) return error_result(resolved.error());
  if (!*resolved) return error_result("no path");
  const fs::path& path = **resolved;
  if (auto refusal = permission_refusal(tools, kind, path, view, number)) return error_result(std::move(*refusal));
  // The tool gets the same resolved path that was put to the permission check, not the one written
  // in `args`.
  auto ran = run_local_tool_inside(name, args, path, tools.secrets);
  if (!ran) return error_result(ran.error());
  return {false, cut_tool_result(std::move(*ran))};
}

}  // namespace

std::optional<DenyRule> read_deny_rule(std::string_view entry, const fs::path& home) {
  DenyRule rule;
  std::string_view inside;
  if (entry.starts_with("Read(")) {
    inside = entry.substr(5);
  } else if (entry.starts_with("Edit(")) {
    inside = entry.substr(5);
    rule.writes_only = true;
  } else if (entry.starts_with("Write(")) {
    inside = entry.substr(6);
    rule.writes_only = true;
  } else {
    return std::nullopt;
  }
  while (inside.ends_with(')')) inside.remove_suffix(1);
  // A path that opens with two slashes is absolute, and one of them is dropped; any other path
  // stays as written.
  std::string path = inside.starts_with("//") ? "/" + std::string(inside.substr(2)) : std::string(inside);
  while (path.ends_with("/**")) path.resize(path.size() - 3);
  while (path.ends_with("/*")) path.resize(path.size() - 2);
  // Patterns are not matched; an empty rule would name nothing.
  if (path.empty() || path.find('*') != std::string::npos) return std::nullopt;
  // lies_under compares text, so the rule needs the same canonical form as the paths it is held
  // against.
  rule.path = canonical_or_same(expand_tilde(path, home));
  return rule;
}

ToolAccess tool_access_new(const fs::path& cwd, const std::vector<std::string>& add_dirs,
                           const std::optional<fs::path>& grants, const fs::path& home) {
  ToolAccess access;
  access.working_folder = canonical_or_same(cwd);
  access.home = home;
  access.allowed_folders.push_back(access.working_folder);
  for (const std::string& folder : add_dirs) add_folder(access.allowed_folders, canonical_or_same(folder));
  const std::optional<core::json::Json> doc = read_json_file(grants);
  const core::json::Json* permissions = doc ? at_pointer(*doc, "/permissions") : nullptr;
  // Without permissions the working folder and `add_dirs` stay, but there are no allow entries, so
  // a local call needs the owner's yes.
  if (permissions == nullptr || !permissions->is_object()) return access;
  // Folders from the settings may begin with a tilde and are expanded; those in `add_dirs` are
  // taken as they come.
  for (const std::string& folder : strings_of(at_pointer(*permissions, "/additionalDirectories")))
    add_folder(access.allowed_folders, canonical_or_same(expand_tilde(folder, home)));
  for (const std::string& entry : strings_of(at_pointer(*permissions, "/deny")))
    if (auto rule = read_deny_rule(entry, home)) access.deny_rules.push_back(std::move(*rule));
  access.allow_entries = strings_of(at_pointer(*permissions, "/allow"));
  return access;
}

// The address must begin with the literal loopback address and a colon, so "localhost" or https
// gives none. Without a gate, ask_owner refuses whatever the settings do not already allow.
std::optional<GateServer> read_gate_config(const std::optional<fs::path>& file) {
  const std::optional<core::json::Json> doc = read_json_file(file);
  if (!doc) return std::nullopt;
  const core::json::Json* url = at_pointer(*doc, "/mcpServers/tamlix_gate/url");
  const core::json::Json* auth = at_pointer(*doc, "/mcpServers/tamlix_gate/headers/Authorization");
  if (url == nullptr || !url->is_string() || auth == nullptr || !auth->is_string()) return std::nullopt;
  const std::string& address = url->get_ref<const std::string&>();
  const std::string& value = auth->get_ref<const std::string&>();
  // The value goes to curl as a header line of its own.
  if (address.size() < 17 || !address.starts_with("http://127.0.0.1:") || !is_single_line(value)) return std::nullopt;
  return GateServer{address, value};
}

// Compares text without touching the disk, so both paths should already be canonical. The added
// slash keeps /a/bc from counting as inside /a/b, and an empty folder holds nothing.
bool lies_under(const fs::path& path, const fs::path& folder) {
  const std::string p = path.string();
  std::string f = folder.string();
  if (f.empty()) return false;
  if (p == f) return true;
  if (!f.ends_with('/')) f += '/';
  return p.starts_with(f);
}

std::string cut_tool_result(std::string text) {
  if (text.size() <= kResultMaxBytes) return text;
  // If byte 60000 is the second byte of a character that starts at 59999, the cut moves back to
  // 59999 and the whole character goes. Reading text[cut] is in range because the text is longer
  // than the limit.
  std::size_t cut = kResultMaxBytes;
  // Back to the first byte of the character the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += kCutNote;
  return text;
}

// Writes the tool-use line before the tool runs and the result line after it. Every path ends in
// exactly one tool message, because the chat API expects an answer to each call id before the
// conversation goes on.
void run_endpoint_tool_call(EndpointTools& tools, StreamJsonEmitter& writer, const core::json::Json& call, int round, int position,
                            core::json::Json& messages) {
  // Round 3, position 2 gives 302. The number goes into the request file names and JSON-RPC ids,
  // and stays distinct within a turn while positions are below 100.
  const int number = round * 100 + position;
  const core::json::Json* id_value = at_pointer(call, "/id");
  const std::string id = id_value != nullptr && id_value->is_string() ? id_value->get<std::string>() : "";
  const core::json::Json* name_value = at_pointer(call, "/function/name");
  const std::string name = name_value != nullptr && name_value->is_string() ? name_value->get<std::string>() : "";
  const core::json::Json* args_value = at_pointer(call, "/function/arguments");
  const std::string args_text = args_value != nullptr && args_value->is_string() ? args_value->get<std::string>() : "{}";
  core::json::Json args = core::json::Json::object();
  // The arguments arrive as JSON text inside a string. Text that does not parse to an object
  // leaves the empty object, so the call is still answered.
  if (auto parsed = core::json::parse_text(args_text); parsed && parsed->is_object()) args = std::move(*parsed);

  const bool browser = std::string_view(name).starts_with(kBrowserPrefix);
  const ToolPlaces places{tools.access.working_folder, tools.access.home};
  // A browser call has no local path, so it skips resolution and carries none.
  const Result<std::optional<fs::path>> resolved =
      browser ? Result<std::optional<fs::path>>(std::nullopt) : resolve_tool_path(name, args, places);
  // A path that failed to resolve is shown as none here; run_local_call reports the fault itself.
  ToolStreamView view = local_tool_args(name, args, resolved ? *resolved : std::nullopt);
  if (browser) view.name = name;
  emit_tool_use_line(writer, id, view.name, view.input);

  ToolResult result = browser ? run_browser_call(tools, std::string_view(name).substr(kBrowserPrefix.size()), args, number)
                              : run_local_call(tools, name, args, resolved, view, number);
  // The tool message has no error field, so the model can tell a failure only by this word.
  if (result.is_error) result.text = "error: " + result.text;
  emit_tool_result_line(writer, id, result.is_error, result.text);
  // Moves the text away, so it must come after the result line that also uses it.
  messages.push_back({{"role", "tool"}, {"tool_call_id", id}, {"content", std::move(result.text)}});
}

}  // namespace tamlix::brains

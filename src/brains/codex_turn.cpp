#include "brains/codex_turn.hpp"

#include "core/data_dir.hpp"
#include "core/sys.hpp"
#include "guards/backstop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "brains/browser_mcp.hpp"
#include "brains/codex_denials.hpp"
#include "brains/failure_texts.hpp"
#include "brains/json_reads.hpp"
#include "brains/stream_json.hpp"
#include "brains/refused_writes.hpp"
#include "core/brain_path.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/script_run.hpp"
#include "core/spawn.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "guards/app_identity.hpp"
#include "guards/brain_deny.hpp"
#include "guards/secret_guard.hpp"
#include "hq/leave_hq.hpp"

namespace tamlix::brains {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGuardConfig = "TAMLIX_GUARD_CONFIG";
constexpr std::string_view kGuardRun = "TAMLIX_GUARD_RUN";
constexpr std::string_view kBrowserToken = "TAMLIX_BROWSER_TOKEN";

core::json::Json copied(const core::json::Json* value) { return value ? *value : core::json::Json(); }

std::string as_text(std::string bytes) { return core::is_valid_utf8(bytes) ? std::move(bytes) : std::string(); }

// A protected place Codex is told to close: only one that exists (Codex
// makes a placeholder to mount over a missing one, in the owner's own data
// folder) and that the backstop does not hide already.
bool worth_closing(const guards::ProtectedItem& item, const std::vector<fs::path>& hidden) {
  const bool single = item.kind == guards::ProtectedItem::Kind::file || item.kind == guards::ProtectedItem::Kind::folder;
  for (const fs::path& folder : hidden)
    if (core::is_within(item.path.lexically_normal(), folder.lexically_normal())) return false;
  std::error_code ec;
  if (single) return fs::symlink_status(item.path, ec).type() != fs::file_type::not_found;
  return fs::is_directory(item.path, ec);
}

// The file-access fence: a permission profile that opens the working folders
// and closes the protected files, or the workspace-write sandbox.
void add_profile(CodexLaunch& launch, const AdapterArgs& args, const CodexPlaces& places, const fs::path& data) {
  std::vector<std::string> entries;
  if (!places.own_sandbox) {
    // Codex's own sandbox cannot start here, and a profile that fences
    // anything makes Codex start it even to read AGENTS.md: the backstop
    // around Codex is the fence, and the hook still judges every command.
    entries = {R"(":root" = "write")"};
  } else {
    entries = {R"(":root" = "read")", R"(":tmpdir" = "write")", R"(":slash_tmp" = "write")"};
    std::vector<std::string> folders = {args.cwd};
    folders.insert(folders.end(), args.add_dirs.begin(), args.add_dirs.end());
    for (const std::string& folder : folders) {
      std::string entry = guards::toml_quote(folder) + R"( = "write")";
      if (std::ranges::find(entries, entry) == entries.end()) entries.push_back(std::move(entry));
    }
    std::vector<guards::ProtectedItem> closed;
    for (guards::ProtectedItem& item : guards::protected_items(data, fs::path(*places.home)))
      if (worth_closing(item, places.hidden)) closed.push_back(std::move(item));
    for (std::string& deny : guards::codex_deny_entries(closed)) entries.push_back(std::move(deny));
  }
  std::string joined;
  for (const std::string& entry : entries) joined += (joined.empty() ? "" : ", ") + entry;
  launch.args.insert(launch.args.end(), {"-c", R"(default_permissions="tamlix")", "-c",
                                         "permissions.tamlix.filesystem={" + joined + "}", "-c",
                                         "permissions.tamlix.network.enabled=true"});
}

void add_sandbox(CodexLaunch& launch, const AdapterArgs& args) {
  const std::vector<fs::path> extra(args.add_dirs.begin(), args.add_dirs.end());
  for (std::string& arg : hq::codex_sandbox_args(true, extra)) launch.args.push_back(std::move(arg));
  if (extra.empty()) launch.args.insert(launch.args.end(), {"--sandbox", "workspace-write"});
  launch.args.insert(launch.args.end(), {"-c", "sandbox_workspace_write.network_access=true"});
}

void set_env(CodexLaunch& launch, std::string_view name, std::optional<std::string> value) {
  launch.env.emplace_back(std::string(name), std::move(value));
}

// The part of the launch after the fence: the browser tool server, the
// owner's own servers and the model.
void add_servers_and_tail(CodexLaunch& launch, const AdapterArgs& args, const CodexPlaces& places) {
  set_env(launch, kBrowserToken, std::nullopt);
  launch.args.insert(launch.args.end(),
                     {"-c", R"(mcp_servers.tamlix_browser={url="http://127.0.0.1:1/mcp",enabled=false})"});
  const std::optional<fs::path> gate = args.gate ? std::optional<fs::path>(*args.gate) : std::nullopt;
  if (const auto browser = read_browser_mcp_config(gate)) {
    // The token reaches Codex only through its environment.
    set_env(launch, kBrowserToken, browser->token);
    launch.args.insert(launch.args.end(),
                       {"-c", "mcp_servers.tamlix_browser.url=" + guards::toml_quote(browser->url), "-c",
                        R"(mcp_servers.tamlix_browser.bearer_token_env_var="TAMLIX_BROWSER_TOKEN")", "-c",
                        "mcp_servers.tamlix_browser.tool_timeout_sec=150", "-c",
                        R"(mcp_servers.tamlix_browser.default_tools_approval_mode="approve")", "-c",
                        "mcp_servers.tamlix_browser.enabled=true"});
  }
  if (args.mcp && places.home) {
    McpCarry carry = owner_mcp_for_codex(*places.home, args.cwd, places.search_path);
    for (std::string& arg : carry.args) launch.args.push_back(std::move(arg));
    for (auto& [name, value] : carry.env) set_env(launch, name, std::move(value));
  }
  if (args.model) launch.args.insert(launch.args.end(), {"-m", *args.model});
  launch.args.emplace_back("-");
}

// The program as it will be started: an absolute or relative path as given,
// a bare name found in the search path.
std::optional<fs::path> program_path(const std::string& program, const std::string& search_path) {
  if (program.find('/') != std::string::npos) return fs::path(program);
  return guards::find_program_in(program, search_path);
}

struct CodexChild {
  pid_t pid = -1;
  core::sys::Fd in;
  core::sys::Fd out;
  core::sys::Fd err;
};

// Starts Codex in the working folder with three pipes, in this process's
// group (a stop of the turn's group reaches it), and ends it with this
// thread, which follows it to its end; the system's reason on failure.
Result<CodexChild> start_codex(const fs::path& program, const std::vector<std::string>& args, const std::string& cwd,
                               const std::vector<std::string>& environment) {
  core::Command command;
  command.program = program.string();
  command.args = args;
  command.folder = cwd;
  core::set_environment(command, environment);
  command.dies_with_starter = true;
  const auto started = core::start_piped_child(command);
  if (!started) return fail(std::string(core::sys::system_description(started.error())));
  const core::PipedChild& child = *started;
  return CodexChild{child.pid, core::sys::Fd(child.input), core::sys::Fd(child.output), core::sys::Fd(child.errors)};
}

// Writes the whole prompt; a Codex that stops reading loses the rest, and
// the broken pipe must not end this process.
void feed_prompt(int fd, std::string_view prompt) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  (void)core::sys::write_fd(fd, prompt);
  const timespec now{0, 0};
  while (sigtimedwait(&pipe_only, nullptr, &now) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Reads Codex's error output to its end: every byte goes on to this
// process's own error output (the run folder's stderr.log) as it comes, and
// the whole text is kept for the failure sentence.
std::string copy_error_output(int fd) {
  std::string all;
  char buffer[8192];
  for (;;) {
    const auto n = core::sys::read_some(fd, buffer, sizeof buffer, "codex's error output");
    if (!n || *n == 0) break;
    (void)core::sys::write_fd(STDERR_FILENO, std::string_view(buffer, *n));
    all.append(buffer, *n);
  }
  return core::lossy_utf8(all);
}

// The paths the output says were refused: those it names whole, then those it
// names relative to a folder of the command.
void add_denials(StreamJsonEmitter& e, const std::string& output, const std::string& command) {
  for (const std::string& path : permission_denied_paths(output)) add_permission_denial(e, path, command);
  for (const std::string& path : refused_system_paths(output, command)) add_permission_denial(e, path, command);
}

void item_line(StreamJsonEmitter& e, const core::json::Json& item, bool finished) {
  const std::string type = json_text(item, "type");
  const std::string id = json_text(item, "id");
  if (type == "agent_message") {
    if (finished) emit_paragraph(e, json_text(item, "text"));
  } else if (type == "command_execution") {
    const std::string command = json_text(item, "command");
    if (!finished) {
      emit_tool_use_line(e, id, "Bash", core::json::Json{{"command", command}});
      return;
    }
    const core::json::Json* code = json_member(item, "exit_code");
    const bool failed = code && code->is_number_integer() && code->get<std::int64_t>() != 0;
    const std::string output = json_text(item, "aggregated_output");
    emit_tool_result_line(e, id, failed, output);
    add_denials(e, output, command);
  } else if (type == "mcp_tool_call") {
    if (!finished) {
      const std::string name = fmt::format("mcp__{}__{}", json_text(item, "server"), json_text(item, "tool"));
      emit_tool_use_line(e, id, name, copied(json_member(item, "arguments")));
      return;
    }
    const core::json::Json* error = json_member(item, "error");
    if (const core::json::Json* message = error ? json_member(*error, "message") : nullptr; message && message->is_string()) {
      emit_tool_result_line(e, id, true, message->get<std::string>());
      return;
    }
    const core::json::Json* result = json_member(item, "result");
    emit_tool_result_line(e, id, error && !error->is_null(), result ? result->dump() : "null");
  } else if (type == "web_search") {
    if (!finished) emit_tool_call_line(e, "WebSearch", core::json::Json{{"query", copied(json_member(item, "query"))}});
  } else if (type == "file_change") {
    if (!finished || json_text(item, "status") == "failed") return;
    const core::json::Json* changes = json_member(item, "changes");
    if (!changes || !changes->is_array()) return;
    for (const core::json::Json& change : *changes) {
      const core::json::Json* path = json_member(change, "path");
      if (!path || !path->is_string() || core::trim_text(path->get<std::string>()).empty()) continue;
      const std::string kind = json_text(change, "kind");
      if (kind == "delete") continue;
      emit_tool_call_line(e, kind == "add" ? "Write" : "Edit", core::json::Json{{"file_path", *path}});
    }
  }
}

CodexPlaces places_now(const AdapterArgs& args, const std::string& program) {
  CodexPlaces places;
  places.home = guards::home_from_env();
  places.own_executable = guards::own_executable();
  const char* current = std::getenv("PATH");
  places.search_path = current ? current : "";
  if (places.home) {
    std::optional<fs::path> first;
    if (program.starts_with('/')) first = fs::path(program).parent_path();
    places.search_path = core::brain_search_path(places.search_path, first, *places.home, core::is_folder);
  }
  // The version is asked only when a profile could be used at all.
  if (args.config && places.home) places.takes_profiles = guards::cli_takes_profiles(program, places.search_path);
  const char* contained = std::getenv(std::string(guards::SANDBOX_ENV).c_str());
  const bool in_bwrap = contained ? std::string_view(contained) == "bwrap" : !guards::backstop_unavailable();
  if (args.config && places.home && in_bwrap) {
    places.hidden = guards::run_places(fs::path(*places.home), fs::path(*args.config),
                                       args.run ? std::optional<fs::path>(*args.run) : std::nullopt)
                        .data_folders;
    places.own_sandbox = ::geteuid() != 0;
  }
  // Where bwrap cannot run, Codex's own sandbox (bubblewrap's) cannot either
  // and fails even to read AGENTS.md: Landlock is the fence, and it hides
  // the data folders already.
  if (!in_bwrap) places.own_sandbox = false;
  return places;
}

}  // namespace

CodexLaunch codex_launch(const AdapterArgs& args, const CodexPlaces& places) {
  CodexLaunch launch;
  launch.args = {"exec", "--json", "--skip-git-repo-check", "--color", "never", "-C", args.cwd};
  if (places.home) set_env(launch, "PATH", places.search_path);
  set_env(launch, kGuardConfig, std::nullopt);
  set_env(launch, kGuardRun, std::nullopt);

  if (args.config) {
    // Asked to guard the turn: without the profile and the secret hook Codex
    // could read and change the program's secrets, so it does not run at all.
    std::optional<std::string_view> missing;
    if (!places.home) missing = "the home folder is unknown";
    else if (!places.takes_profiles) missing = "it needs Codex 0.154 or later; update Codex";
    else if (!places.own_executable) missing = "this program's own path is unknown";
    if (missing) {
      launch.refusal = fmt::format("codex did not run: Tamlix's guard could not be put in place ({}).", *missing);
      return launch;
    }
    add_profile(launch, args, places, *args.config);
    launch.args.insert(launch.args.end(),
                       {"--dangerously-bypass-hook-trust", "-c", guards::codex_hook_args(*places.own_executable)});
    set_env(launch, kGuardConfig, *args.config);
    if (args.gate && args.run) set_env(launch, kGuardRun, *args.run);
  } else {
    add_sandbox(launch, args);
  }
  add_servers_and_tail(launch, args, places);
  return launch;
}

void codex_event_line(StreamJsonEmitter& e, CodexOutcome& outcome, std::string_view line) {
  const core::json::Json event = core::json::parse_text(core::trim_text(line)).value_or(core::json::Json());
  if (!event.is_object()) return;
  const std::string type = json_text(event, "type");
  if (type == "thread.started") {
    if (const core::json::Json* id = json_member(event, "thread_id"); id && id->is_string()) set_session_id(e, id->get<std::string>());
  } else if (type == "item.started" || type == "item.completed") {
    if (const core::json::Json* item = json_member(event, "item")) item_line(e, *item, type == "item.completed");
  } else if (type == "turn.completed") {
    outcome = {CodexOutcome::Kind::success, ""};
  } else if (type == "turn.failed") {
    const core::json::Json* error = json_member(event, "error");
    const std::string message = error ? json_text(*error, "message") : std::string();
    outcome = {CodexOutcome::Kind::failure, message.empty() ? "codex's turn failed" : message};
  } else if (type == "error") {
    const std::string message = json_text(event, "message");
    outcome = {CodexOutcome::Kind::failure, message.empty() ? "codex reported an error" : message};
  }
}

int run_codex_brain(const AdapterArgs& args) {
  const std::string message = as_text(read_fd_to_end(0));
  const std::string system = read_system_prompt(args.system);
  const std::string prompt =
      core::trim_text(system).empty() ? message : fmt::format("{}\n\n---\n\nHis message:\n\n{}", system, message);

  StreamJsonEmitter e = stream_json_emitter_new("", StreamSink::standard_output);
  emit_system_init_line(e, core::lossy_utf8(args.cwd), args.model.value_or("codex default"), "codex");

  const std::string program = args.bin.value_or("codex");
  const CodexPlaces places = places_now(args, program);
  const CodexLaunch launch = codex_launch(args, places);
  if (launch.refusal) {
    emit_error_result_line(e, *launch.refusal);
    return 1;
  }
  std::vector<core::EnvEdit> edits;
  for (const auto& [name, value] : launch.env) edits.push_back({name, value});
  const auto path = program_path(program, places.search_path);
  Result<CodexChild> child = fail(std::strerror(ENOENT));
  std::optional<fs::path> sqlite_home;
  if (path) {
    // Codex and every command it runs, inside the backstop.
    const fs::path home = places.home ? fs::path(*places.home) : core::home_dir();
    // What Codex is given for its tool servers passes the sandbox's allowlist
    // (the sandbox keeps the variables its own sign-in reads a key from).
    guards::SandboxStart how;
    for (const auto& [name, value] : launch.env) how.keep_env.push_back(name);
    guards::BackstopPlaces places = guards::run_places(
        home, args.config ? std::optional<fs::path>(*args.config) : std::nullopt,
        args.run ? std::optional<fs::path>(*args.run) : std::nullopt);
    // The folders the turn lets it work in are writable in the read-only home.
    places.keep_writable.emplace_back(args.cwd);
    places.keep_writable.insert(places.keep_writable.end(), args.add_dirs.begin(), args.add_dirs.end());
    // Under Landlock its folder is the owner's, read-only but for its
    // sessions and sign-in: its sqlite state goes to a folder of the run's
    // own, thrown away after (under bwrap the folder it sees is the
    // sandbox's own already).
    if (const char* how_kept = std::getenv(std::string(guards::SANDBOX_ENV).c_str());
        how_kept && std::string_view(how_kept) == "landlock")
      if (auto made = core::sys::make_temp_dir((fs::temp_directory_path() / "tamlix-codex-state-XXXXXX").string())) {
        sqlite_home = *made;
        edits.push_back({"CODEX_SQLITE_HOME", made->string()});
      }
    const guards::Started started = guards::in_backstop(path->string(), launch.args, places, {}, how);
    child = start_codex(started.program, started.args, args.cwd, core::child_environment(edits));
  }
  if (!child) {
    emit_error_result_line(e, fmt::format("couldn't start codex ({}): {}", program, child.error()));
    return 1;
  }

  auto heartbeat = start_status_heartbeat();
  std::string errors;
  const int err_fd = child->err.get();
  auto reader = core::start_thread("codex-stderr", [err_fd, &errors] {
    errors = copy_error_output(err_fd);
  });
  // Without a reader nobody drains the pipe: closing it lets Codex go on.
  if (!reader) child->err = {};
  // The reader runs before the prompt is written, so a Codex that writes to
  // standard error before it has read the whole prompt cannot stall both sides.
  feed_prompt(child->in.get(), prompt);
  child->in = {};

  CodexOutcome outcome;
  std::string pending;
  char buffer[8192];
  bool reading = true;
  while (reading) {
    const auto n = core::sys::read_some(child->out, buffer, sizeof buffer, "codex's output");
    if (!n || *n == 0) break;
    pending.append(buffer, *n);
    std::size_t feed;
    while ((feed = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, feed);
      pending.erase(0, feed + 1);
      if (line.ends_with('\r')) line.pop_back();
      if (!core::is_valid_utf8(line)) {
        reading = false;
        break;
      }
      codex_event_line(e, outcome, line);
    }
  }
  if (reading && !pending.empty() && core::is_valid_utf8(pending)) codex_event_line(e, outcome, pending);
  child->out = {};

  const auto status = core::sys::wait(child->pid);
  if (sqlite_home) (void)core::force_remove_folder(*sqlite_home);
  std::string code = "?";
  if (status) code = WIFEXITED(*status) ? std::to_string(WEXITSTATUS(*status)) : "-1";
  if (reader && reader->joinable()) reader->join();
  child->err = {};

  for (const auto& [file, command] : codex_session_log_denials(e.session_id, args.cwd))
    add_permission_denial(e, file, command);
  // Codex shows nothing of a command its hook refused: the step comes from
  // its session log, so that the page shows what was stopped and why.
  for (const HookRefusal& refused : codex_session_hook_refusals(e.session_id)) {
    const std::string id = "hook-" + refused.call_id;
    emit_tool_use_line(e, id, "Bash", core::json::Json{{"command", refused.command}});
    emit_tool_result_line(e, id, true, refused.reason);
  }
  if (heartbeat) stop_status_heartbeat(**heartbeat);

  switch (outcome.kind) {
    case CodexOutcome::Kind::success:
      emit_result_line(e);
      return 0;
    case CodexOutcome::Kind::failure:
      emit_error_result_line(e, fmt::format("codex: {}", outcome.text), classify_brain_auth_error(0, outcome.text));
      return 1;
    case CodexOutcome::Kind::none:
      break;
  }
  const std::string line = cli_error_line(errors);
  emit_error_result_line(e, std::string(core::trim_text(fmt::format("codex stopped (exit {}) {}", code, line))),
                         classify_brain_auth_error(0, line));
  return 1;
}

}  // namespace tamlix::brains

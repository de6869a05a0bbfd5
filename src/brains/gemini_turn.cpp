/*
 * Runs one turn of Google's Antigravity or Gemini CLI as a child process and retells it as
 * stream-json lines. run_gemini_brain prepares the guard, the browser tools and the sandboxed
 * command, sends the prompt, and turns the child's event lines into emitter calls until a result,
 * the end of output or the child's death. One reader thread queues standard output for that loop;
 * another collects standard error and kills the child when it asks for a sign-in. Both work on a
 * TurnShared on the turn's stack, so they are joined before the turn ends with one result line and
 * its exit code.
 */
#include "brains/gemini_turn.hpp"

#include "core/sys.hpp"
#include "guards/backstop.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "brains/gemini_mcp.hpp"
#include "brains/failure_texts.hpp"
#include "brains/run_steps.hpp"
#include "brains/stream_json.hpp"
#include "brains/refused_writes.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "guards/app_identity.hpp"
#include "guards/brain_deny.hpp"
#include "hq/leave_hq.hpp"

namespace tamlix::brains {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Tested before a line is added, so the captured text can pass it by that one line.
constexpr std::size_t CAPTURE_LIMIT = 65'535;

constexpr std::string_view SIGN_IN_RESULT =
    "Not logged in · Google's Antigravity CLI isn't signed in. Sign in under Settings → Brains (Google's page "
    "opens; paste its code in Tamlix), then ask again.";

constexpr std::string_view NO_GUARD_RESULT =
    "Tamlix couldn't put its guard into Google's Antigravity CLI (~/.gemini/config/hooks.json), so this turn did "
    "not run: it would not have been kept from the app's secrets. Check that the folder can be written, then ask "
    "again.";

constexpr std::string_view CLI_NO_GUARD_RESULT =
    "Tamlix couldn't write the run's own settings for Google's Gemini CLI, so this turn did not run: it would not "
    "have been kept from the app's secrets. Check that the data folder can be written, then ask again.";

constexpr std::string_view BROWSER_NOTE =
    "On this brain (Google's Antigravity) your Tamlix browser tools (mcp__tamlix_browser__* in these instructions) "
    "are the MCP server `tamlix_browser`: call them through call_mcp_tool with ServerName \"tamlix_browser\" and the "
    "tool's name (list_tabs, read_page, open_page ...). Antigravity's own browser tools (browser_*, "
    "browser_subagent, capture_browser_screenshot, list_browser_pages, execute_browser_javascript, "
    "click_browser_pixel) drive a different browser: never use them.\n\n";

constexpr std::string_view NO_BROWSER_NOTE =
    "On this brain (Google's Antigravity) the Tamlix browser tools are not connected in this turn. Antigravity's own "
    "browser tools (browser_*, browser_subagent, capture_browser_screenshot, list_browser_pages, "
    "execute_browser_javascript, click_browser_pixel) drive a different browser: never use them; say the Tamlix "
    "browser connection is unavailable instead.\n\n";

constexpr std::string_view CLI_SIGN_IN_RESULT =
    "Not logged in · Google's Gemini CLI isn't signed in. Run gemini once in a terminal to sign in with Google, or "
    "set GEMINI_API_KEY, then ask again.";

// The prefix named here is the one gemini_tool_args splits off for the browser server; the two
// have to change together.
constexpr std::string_view CLI_BROWSER_NOTE =
    "On this brain (Google's Gemini CLI) your Tamlix browser tools (mcp__tamlix_browser__* in these instructions) are "
    "the tools whose names begin mcp_tamlix_browser_ (mcp_tamlix_browser_list_tabs, mcp_tamlix_browser_read_page "
    "...).\n\n";

constexpr std::string_view CLI_NO_BROWSER_NOTE =
    "On this brain (Google's Gemini CLI) the Tamlix browser tools are not connected in this turn: say the Tamlix "
    "browser connection is unavailable instead.\n\n";

// The owner's files of the Gemini CLI that a run's own home links to: his
// Google sign-in. His keys come in the environment (gemini_sign_in_env),
// never as a file.
constexpr std::string_view CLI_SIGN_IN_FILES[] = {"oauth_creds.json", "google_accounts.json"};

// The agy child, shared by the turn (its exit checks and final wait) and
// the login watch (its kill).
struct GeminiChild {
  // Guards the fields below. Killing and reaping both happen under it, because once a child is
  // reaped its pid may belong to another process.
  std::mutex lock;
  pid_t pid = -1;
  bool reaped = false;
  // Stays empty when a signal ended the child or its status could not be read; the turn then
  // reports "exit ?".
  std::optional<int> exit_code;  // when it exited normally
};

// Output lines on their way from the reader to the turn.
struct LineChannel {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::string> lines;
  // Set when no more lines will come. Lines still queued are handed out before the turn acts on
  // it.
  bool closed = false;
};

struct TurnShared {
  GeminiChild child;
  LineChannel channel;
  std::mutex captured_lock;
  std::string captured;  // agy's standard error, up to about CAPTURE_LIMIT bytes
  // Set by the login watch when standard error shows a sign-in prompt; it decides the result
  // unless the turn finished well all the same.
  std::atomic<bool> login{false};
  std::atomic<bool> stop{false};  // the readers give up once the turn is done
};

// Reaps the child if it has ended; true when it is gone (or cannot be looked at).
bool reap_if_ended(GeminiChild& child) {
  std::lock_guard hold(child.lock);
  if (child.reaped) return true;
  // The outer value is missing when the wait itself failed, the inner one while the child still
  // runs. A failed wait counts as gone, so that the loops polling here come to an end.
  const auto ended = core::sys::wait_nohang(child.pid);
  if (ended && !*ended) return false;
  child.reaped = true;
  if (ended && WIFEXITED(**ended)) child.exit_code = WEXITSTATUS(**ended);
  return true;
}

// Holds the lock through both the kill and the wait, so the turn and the login watch cannot both
// reap the child. Whoever comes second finds reaped set and does nothing.
void kill_and_reap(GeminiChild& child) {
  std::lock_guard hold(child.lock);
  if (child.reaped) return;
  (void)core::sys::kill(child.pid, SIGKILL);
  const auto status = core::sys::wait(child.pid);
  child.reaped = true;
  if (status && WIFEXITED(*status)) child.exit_code = WEXITSTATUS(*status);
}

// Reads `fd` line by line (8 KiB at a time) until its end, a read error, a
// line that is not UTF-8 or the turn's stop, handing each line (without its
// line end) to `take`. Closes `fd`.
template <class Take>
void read_lines(int fd, const std::atomic<bool>& stop, Take take) {
  std::string pending;
  char chunk[8192];
  bool open = true;
  while (open && !stop.load()) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit lets the loop look at stop even when the pipe stays silent, which bounds
    // how long the turn's join can wait for an idle reader.
    const auto ready = core::sys::poll({&p, 1}, 100);
    if (!ready) break;
    if (*ready == 0) continue;
    const auto n = core::sys::read_some(fd, chunk, sizeof chunk, "agy's output");
    if (!n || *n == 0) {
      open = false;
      if (pending.empty()) break;
      // The last line may lack its line end. Adding one lets the loop below hand it out like the
      // others.
      pending += '\n';
    } else {
      pending.append(chunk, *n);
    }
    std::size_t start = 0;
    // Hands out the complete lines and keeps the rest: "a\nb\nc" gives "a" and "b", and "c" waits
    // for the next chunk.
    for (std::size_t feed; (feed = pending.find('\n', start)) != std::string::npos; start = feed + 1) {
      std::string line = pending.substr(start, feed - start);
      if (line.ends_with('\r')) line.pop_back();
      if (!core::is_valid_utf8(line) || !take(std::move(line))) {
        open = false;
        break;
      }
    }
    pending.erase(0, start);
  }
  core::sys::close(fd);
}

// Runs on its own thread, so the child can go on writing while the turn is busy. However the
// reading ends, closed is set under the lock and the turn woken, or its loop would not learn that
// the output is over.
void gemini_output_copy(int fd, TurnShared& shared) {
  read_lines(fd, shared.stop, [&](std::string line) {
    {
      std::lock_guard hold(shared.channel.lock);
      shared.channel.lines.push_back(std::move(line));
    }
    shared.channel.wake.notify_one();
    return true;
  });
  {
    std::lock_guard hold(shared.channel.lock);
    shared.channel.closed = true;
  }
  shared.channel.wake.notify_one();
}

void gemini_login_watch(int fd, TurnShared& shared) {
  read_lines(fd, shared.stop, [&](std::string line) {
    // The whole error output goes on to the run's stderr.log.
    (void)core::sys::write_fd(STDERR_FILENO, line + "\n");
    std::lock_guard hold(shared.captured_lock);
    // Past the limit lines still go to standard error above, but the sign-in search and the turn's
    // error text see the beginning alone.
    if (shared.captured.size() <= CAPTURE_LIMIT) {
      shared.captured += line;
      shared.captured += '\n';
    }
    if (!shared.login.load()) {
      // Searches all the text captured so far, in lower case, so the signs in the list must be
      // lower case too.
      const std::string lower = core::lower_text(shared.captured);
      for (std::string_view sign : {"authentication required", "waiting for authentication",
                                    "paste the authorization code"}) {
        if (lower.find(sign) == std::string::npos) continue;
        shared.login = true;
        // Taken while captured_lock is held. The turn takes these two locks one at a time, not
        // nested, so the order here cannot deadlock with it. Reading goes on after the kill to
        // collect what is left.
        kill_and_reap(shared.child);
        break;
      }
    }
    return true;
  });
}

// The search path agy and its tools run with: the program's own folder
// first, then the adapter's PATH, each folder once.
std::string gemini_search_path(const std::string& program) {
  std::vector<std::string> folders;
  const fs::path bin(program);
  // A bare name such as "agy" adds no folder of its own; it is then looked up through PATH.
  if (bin.is_absolute() && bin.has_parent_path()) folders.push_back(bin.parent_path().string());
  const char* current = std::getenv("PATH");
  const std::string current_text = current && core::is_valid_utf8(current) ? current : "";
  // With the program /opt/x/agy and PATH "/usr/bin::/opt/x:/bin" the result is
  // "/opt/x:/usr/bin:/bin": the empty entry, which would mean the current folder, and the repeated
  // one are dropped.
  for (std::string_view rest = current_text; !rest.empty();) {
    const auto colon = rest.find(':');
    const std::string entry(rest.substr(0, colon));
    if (!entry.empty() && std::ranges::find(folders, entry) == folders.end()) folders.push_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  std::string joined;
  for (const std::string& f : folders) joined += (joined.empty() ? "" : ":") + f;
  return joined;
}

// Writes the message line to agy's standard input and closes it. A reader
// that went away ends the write; its SIGPIPE is taken back here.
void send_message(int fd, const std::string& line) {
  // Writing to a pipe whose reader is gone raises SIGPIPE, which by default ends the process. It
  // is blocked for this thread during the write, so the write fails with EPIPE instead.
  sigset_t pipe_only, before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  // errno is read before the close, which may change it.
  const bool broke = !core::sys::write_fd(fd, line) && errno == EPIPE;
  // Closing the input tells the child that the message is complete.
  core::sys::close(fd);
  if (broke) {
    // The blocked signal is still pending here. It is collected with a zero timeout before the old
    // mask returns, since restoring the mask first would deliver it.
    const timespec none{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// What the reading loop ends with: none, or the error text ("" = finished well).
using Finish = std::optional<std::string>;

// Turns Antigravity's result event into the loop's end. An event without a "result" lets the
// reading go on; success gives the empty text; a failure gives its error, else its status, else a
// fixed sentence.
Finish on_result(StreamJsonEmitter& e, const core::json::Json& event) {
  const auto it = event.find("result");
  if (it == event.end()) return std::nullopt;
  const core::json::Json& result = *it;
  const core::json::Json* status = result.is_object() && result.contains("status") ? &result["status"] : nullptr;
  if (status && status->is_string() && *status == "SUCCESS") {
    // The full response is used when no text was streamed before; otherwise the answer would
    // appear twice.
    if (e.text.empty()) emit_paragraph(e, core::json::text_of(result, "response"));
    return std::string();
  }
  if (std::string error = core::json::text_of(result, "error"); !error.empty()) return error;
  if (status && status->is_string()) return fmt::format("agy's turn ended {}", status->get<std::string>());
  return std::string("agy's turn ended without a result");
}

void on_tool_step(StreamJsonEmitter& e, GeminiStepState& state, const core::json::Json& step_update) {
  const GeminiToolUpdate update = gemini_tool_step(e, state, step_update);
  // Refused paths are looked for in the output of shell commands alone, and stored with the
  // command that met them.
  if (update.call.name != "Bash") return;
  const std::string command = core::json::text_of(update.call.input, "command");
  const core::json::Json* info = step_update.contains("tool_info") ? &step_update["tool_info"] : nullptr;
  const std::string output = info ? core::json::text_of(*info, "output") : std::string();
  for (const std::string& path : permission_denied_paths(output)) add_permission_denial(e, path, command);
  for (const std::string& path : refused_system_paths(output, command)) add_permission_denial(e, path, command);
}

// Returns the exit code as well, so a caller can end the turn with it directly.
int sign_in_result(StreamJsonEmitter& e, bool cli) {
  emit_error_result_line(e, cli ? CLI_SIGN_IN_RESULT : SIGN_IN_RESULT, std::string("401"));
  return 1;
}

// The command that runs this program's hook mode, as a shell reads it.
std::string hook_command(const fs::path& executable) {
  const std::string exe = core::lossy_utf8(executable.string());
  const bool plain = std::ranges::all_of(
      exe, [](char c) { return core::is_ascii_alnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+'; });
  // Inside single quotes a shell takes everything literally except the quote itself, which is
  // closed, escaped and opened again: /home/o'x/app becomes '/home/o'\''x/app'.
  // make_gemini_cli_home also compares this text with the disabled hooks, so both uses need the
  // same spelling.
  std::string quoted = "'";
  for (char c : exe) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  return (plain ? exe : quoted) + " --brain-adapter agy-hook";
}

// One of the Gemini CLI's events (its headless stream-json output).
struct CliEvents {
  GeminiStepState steps;
  // Serves as the step_index of the text deltas: those before the first tool call carry 0, those
  // after it 1, so the text step can tell the paragraphs apart.
  std::int64_t text_block = 0;  // a new paragraph after each tool call
  std::optional<std::string> error;  // the last error event's words
};

// Translates one event of the Gemini CLI. No value means read on, an empty text that the turn
// finished well, and other text why it failed. Types not named here are passed over.
Finish on_cli_event(StreamJsonEmitter& e, CliEvents& state, const core::json::Json& event) {
  const std::string type = core::json::text_of(event, "type");
  if (type == "init") {
    if (std::string id = core::json::text_of(event, "session_id"); !id.empty()) set_session_id(e, std::move(id));
  } else if (type == "message") {
    // Messages of other roles are not part of the answer and are dropped.
    if (core::json::text_of(event, "role") != "assistant") return std::nullopt;
    gemini_text_step(e, state.steps,
                     core::json::Json{{"step_index", state.text_block}, {"text_delta", core::json::text_of(event, "content")}});
  } else if (type == "tool_use") {
    const core::json::Json params = event.contains("parameters") ? event["parameters"] : core::json::Json::object();
    const GeminiToolCall call = gemini_tool_args(core::json::text_of(event, "tool_name"), params);
    emit_tool_use_line(e, core::json::text_of(event, "tool_id"), call.name, call.input);
    ++state.text_block;
  } else if (type == "tool_result") {
    // A missing status counts as failed too.
    const bool failed = core::json::text_of(event, "status") != "success";
    std::string output = core::json::text_of(event, "output");
    if (const auto it = event.find("error"); failed && it != event.end()) {
      const std::string message = it->is_string() ? it->get<std::string>() : core::json::text_of(*it, "message");
      // The error's own words replace the output when there are some; otherwise the output stands
      // as the failure's text.
      if (!message.empty()) output = message;
    }
    emit_tool_result_line(e, core::json::text_of(event, "tool_id"), failed, output);
    // The command is left empty because this event is not matched back to the tool_use it answers.
    for (const std::string& path : permission_denied_paths(output)) add_permission_denial(e, path, "");
  } else if (type == "error") {
    std::string message = core::json::text_of(event, "message");
    if (message.empty()) message = core::json::text_of(event, "error");
    // An error event does not end the turn. Its words are kept for a result that fails without an
    // explanation, and a later error replaces them.
    if (!message.empty()) state.error = std::move(message);
  } else if (type == "result") {
    if (core::json::text_of(event, "status") == "success") return std::string();
    const auto it = event.find("error");
    std::string message;
    // Tried in order: the result's own error, the last error event, then a sentence built from the
    // status.
    if (it != event.end()) message = it->is_string() ? it->get<std::string>() : core::json::text_of(*it, "message");
    if (message.empty()) message = state.error.value_or("");
    if (message.empty()) message = fmt::format("the Gemini CLI's turn ended {}", core::json::text_of(event, "status"));
    return message;
  }
  return std::nullopt;
}

}  // namespace

// Matches by substring after lowering the text, so the signs must be written in lower case. The
// turn asks it about both the failure's detail and the last error line.
bool is_gemini_signed_out(std::string_view text) {
  const std::string lower = core::lower_text(text);
  for (std::string_view sign : {"authentication required", "authentication failed", "not logged into antigravity",
                                "please sign in", "please set an auth method", "invalid auth method selected"})
    if (lower.find(sign) != std::string::npos) return true;
  return false;
}

// The file name alone decides: /opt/bin/agy is Antigravity, and every other name, such as
// /usr/bin/gemini, is driven as the Gemini CLI.
bool is_gemini_cli(const fs::path& program) { return program.filename() != "agy"; }

// Builds the .gemini folder of a run's own home: the owner's settings with the guard hook and, if
// wanted, the browser server merged in, plus links to his sign-in files. Gives the path of the
// written settings. His own settings file is read but not changed.
Result<fs::path> make_gemini_cli_home(const fs::path& run_home, const fs::path& home, const fs::path& executable,
                                      bool browser) {
  const fs::path own = home / ".gemini";
  const fs::path dot = run_home / ".gemini";
  std::error_code ec;
  fs::create_directories(dot, ec);
  if (ec) return fail(fmt::format("could not make {}: {}", dot.string(), ec.message()));
  // Settings that are empty, unreadable, broken or not an object are replaced by an empty object,
  // so the guard is written in any case.
  core::json::Json settings = core::json::Json::object();
  if (const auto text = core::read_file_or_empty(own / "settings.json"); text && !core::trim_text(*text).empty())
    if (auto parsed = core::json::parse_text(core::without_bom(*text)); parsed && parsed->is_object()) settings = *parsed;
  // The guard first, with the hooks switched on whatever he chose: a run
  // it does not guard must not run.
  const std::string command = hook_command(executable);
  core::json::Json ours = core::json::Json::array();
  ours.push_back({{"matcher", "*"}, {"hooks", {{{"type", "command"}, {"command", command}, {"timeout", 150000}}}}});
  // A "hooks" value of the wrong type is replaced, since the guard could not be added to it. The
  // same holds for the other sections below.
  if (!settings.contains("hooks") || !settings["hooks"].is_object()) settings["hooks"] = core::json::Json::object();
  // His own BeforeTool entries are kept behind the guard's.
  if (const auto it = settings["hooks"].find("BeforeTool"); it != settings["hooks"].end() && it->is_array())
    for (const core::json::Json& entry : *it) ours.push_back(entry);
  settings["hooks"]["BeforeTool"] = std::move(ours);
  if (!settings.contains("hooksConfig") || !settings["hooksConfig"].is_object())
    settings["hooksConfig"] = core::json::Json::object();
  settings["hooksConfig"]["enabled"] = true;
  // No .env of HQ or a project (which agents write) is read for the run: its
  // sign-in is in its environment.
  if (!settings.contains("advanced") || !settings["advanced"].is_object()) settings["advanced"] = core::json::Json::object();
  settings["advanced"]["ignoreLocalEnv"] = true;
  // The lookup creates a null "disabled" when there was none, and the else branch takes it out
  // again. From a real list the guard's own command is removed, so that his settings cannot switch
  // it off, while his other names stay.
  if (auto& off = settings["hooksConfig"]["disabled"]; off.is_array()) {
    core::json::Json kept = core::json::Json::array();
    for (const core::json::Json& name : off)
      if (!(name.is_string() && name.get<std::string>() == command)) kept.push_back(name);
    off = std::move(kept);
  } else {
    settings["hooksConfig"].erase("disabled");
  }
  if (!settings.contains("mcpServers") || !settings["mcpServers"].is_object())
    settings["mcpServers"] = core::json::Json::object();
  // Removed even when the browser is off, so an entry copied from the owner's settings does not
  // offer tools this turn lacks.
  settings["mcpServers"].erase("tamlix_browser");
  if (browser)
    settings["mcpServers"]["tamlix_browser"] = {{"command", core::lossy_utf8(executable.string())},
                                                {"args", core::json::Json::array({"--brain-adapter", "agy-mcp"})}};
  const fs::path file = dot / "settings.json";
  // The replace handler makes dump write a substitute character for invalid UTF-8 instead of
  // throwing.
  TAMLIX_TRY(core::write_file_atomic(
      file, settings.dump(2, ' ', false, core::json::Json::error_handler_t::replace) + "\n", 0644));
  for (std::string_view name : CLI_SIGN_IN_FILES) {
    // Removed first because a symlink cannot be created over an existing name, as when the run
    // folder is used again.
    fs::remove(dot / name, ec);
    // Looks at the name itself without following it, so a sign-in file that is itself a link still
    // counts. A link that cannot be made does not fail the call.
    if (fs::symlink_status(own / name, ec).type() != fs::file_type::not_found) fs::create_symlink(own / name, dot / name, ec);
  }
  return file;
}

GeminiSignInPlaces gemini_sign_in_places(const fs::path& home, const std::optional<fs::path>& data, const std::string& hq) {
  GeminiSignInPlaces places;
  places.home = home;
  places.folder = hq;
  const guards::BackstopPlaces sandbox = guards::run_places(home, data, std::nullopt);
  std::vector<fs::path> written = sandbox.keep_writable;
  for (const char* tmp : {"/tmp", "/var/tmp", "/dev/shm"}) written.emplace_back(tmp);
  if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') written.emplace_back(tmp);
  // The test owns its list, so it stays valid after this function returns. Paths are normalised
  // before comparing: "/tmp/../etc" becomes "/etc" and does not count as inside /tmp.
  places.agents_write = [written = std::move(written)](const fs::path& dir) {
    return std::any_of(written.begin(), written.end(),
                       [&](const fs::path& w) { return core::is_within(dir.lexically_normal(), w.lexically_normal()); });
  };
  return places;
}

namespace {

// After a Gemini CLI turn: a sign-in the CLI refreshed in the run's own home
// is written to the owner's own file.
void keep_refreshed_sign_in(const fs::path& run_home, const fs::path& home) {
  // The CLI saves a refreshed sign-in by rename, which puts a file of the
  // run's own in place of the link: its bytes go to the owner's file (in
  // place; the sandbox takes them on from there).
  for (std::string_view name : CLI_SIGN_IN_FILES) {
    const fs::path saved = run_home / ".gemini" / name;
    // Links are not followed, so an untouched link is skipped and a regular file the CLI put in
    // its place is taken.
    auto bytes = core::read_regular(saved, {.follow_links = false});
    if (!bytes || !*bytes) continue;
    // Equal bytes need no write, which leaves the owner's file alone.
    if (core::read_file_or_empty(home / ".gemini" / name).value_or("") == **bytes) continue;
    if (auto written = core::write_private_file(home / ".gemini" / name, **bytes); !written)
      std::fputs(fmt::format("TAMLIX_DEBUG gemini: the refreshed sign-in was not kept: {}\n", written.error()).c_str(), stderr);
  }
}

}  // namespace

// Adds the browser server to Antigravity's own MCP file under the home, keeping the other entries.
// True when the entry is in place. A file that does not parse, or whose shape is not the expected
// one, gives false and is left as it was.
bool put_gemini_browser_entry(const fs::path& home, const fs::path& executable) {
  const fs::path file = gemini_mcp_config_path(home);
  const auto text = core::read_text_or_error(file);
  if (!text) return false;
  core::json::Json doc = core::json::Json::object();
  // A text that cannot be parsed becomes null and is refused by the next check, so his broken file
  // is not overwritten.
  if (!core::trim_text(*text).empty()) doc = core::json::parse_text(core::without_bom(*text)).value_or(core::json::Json());
  if (!doc.is_object()) return false;
  if (!doc.contains("mcpServers")) doc["mcpServers"] = core::json::Json::object();
  core::json::Json& servers = doc["mcpServers"];
  if (!servers.is_object()) return false;
  const core::json::Json entry = {{"command", core::lossy_utf8(executable.string())},
                      {"args", core::json::Json::array({"--brain-adapter", "agy-mcp"})}};
  // An entry that already matches saves the write, as on later turns with the same executable.
  if (servers.contains("tamlix_browser") && servers["tamlix_browser"] == entry) return true;
  servers["tamlix_browser"] = entry;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return false;
  return core::write_file_atomic(file, doc.dump(2, ' ', false, core::json::Json::error_handler_t::replace) + "\n").has_value();
}

int run_gemini_brain(const AdapterArgs& a) {
  // Takes the whole of standard input as the message, so nothing starts until the caller closes
  // it.
  const std::string message(std::istreambuf_iterator<char>(std::cin), {});
  const std::string instructions = a.system ? core::read_file_or_empty(*a.system).value_or("") : "";

  StreamJsonEmitter e = stream_json_emitter_new("", StreamSink::standard_output);
  // Written before anything can fail, so the error results below also follow an init line. The
  // session id is still empty and is filled in by the child's own init event.
  emit_system_init_line(e, a.cwd, a.model.value_or("antigravity default"), "gemini");

  const std::string program = a.bin.value_or("agy");
  const std::optional<std::string> home = guards::home_from_env();
  const std::optional<fs::path> executable = guards::own_executable();
  core::Command cmd;
  cmd.program = program;
  cmd.folder = a.cwd;
  // Values inherited from the surrounding process must not reach the child; further down these are
  // set from this turn's own arguments.
  cmd.env_unset = {"TAMLIX_AGY_BROWSER", "TAMLIX_GUARD_CONFIG", "TAMLIX_GUARD_RUN"};
  if (home) cmd.env_set.emplace_back("PATH", gemini_search_path(program));

  const bool cli = is_gemini_cli(program);
  const std::optional<fs::path> run_folder = a.run ? std::optional<fs::path>(*a.run) : std::nullopt;
  const std::optional<fs::path> run_home = run_folder ? std::optional<fs::path>(*run_folder / "gemini-home") : std::nullopt;
  std::optional<fs::path> cli_settings;
  bool browser = false;
  if (cli) {
    // The Gemini CLI reads hooks and MCP servers from its settings: the run
    // has a home of its own whose settings carry them, and the owner's own
    // ~/.gemini/settings.json is never written.
    browser = home && executable && run_home && read_browser_mcp_config(a.gate);
    if (home && executable && run_home)
      if (auto made = make_gemini_cli_home(*run_home, *home, *executable, browser)) cli_settings = std::move(*made);
    // Without the run's settings file nothing would declare the browser server, so the note must
    // not promise its tools.
    if (!cli_settings) browser = false;
    if (cli_settings) cmd.env_set.emplace_back("GEMINI_CLI_HOME", run_home->string());
  } else if (home && executable && read_browser_mcp_config(a.gate)) {
    browser = put_gemini_browser_entry(*home, *executable);
  }
  if (browser) cmd.env_set.emplace_back("TAMLIX_AGY_BROWSER", *a.gate);

  if (a.config) {
    // The turn engine asked for the guard: a turn it cannot guard does not run.
    const bool guarded = home && executable && (cli ? cli_settings.has_value() : guards::ensure_agy_guard(*home, *executable));
    // The existence of home and executable is tested first because ensure_agy_guard dereferences
    // both. For the Gemini CLI the guard is in place exactly when its settings file was written.
    if (!guarded) {
      std::fputs(cli ? "TAMLIX_DEBUG gemini: the run's own Gemini CLI settings could not be written; this turn is not "
                       "kept from the app's secrets\n"
                     : "TAMLIX_DEBUG agy: Tamlix's hook is not in ~/.gemini/config/hooks.json; this turn is not kept "
                       "from the app's secrets\n",
                 stderr);
      emit_error_result_line(e, cli ? CLI_NO_GUARD_RESULT : NO_GUARD_RESULT);
      return 1;
    }
    cmd.env_set.emplace_back("TAMLIX_GUARD_CONFIG", *a.config);
    if (a.gate && a.run) cmd.env_set.emplace_back("TAMLIX_GUARD_RUN", *a.run);
  }

  // The note matches what was really connected, and goes before the instructions because these use
  // other names for the browser tools.
  const std::string_view note = cli ? (browser ? CLI_BROWSER_NOTE : CLI_NO_BROWSER_NOTE)
                                     : (browser ? BROWSER_NOTE : NO_BROWSER_NOTE);
  const std::string head = std::string(note) + instructions;
  const std::vector<fs::path> extra(a.add_dirs.begin(), a.add_dirs.end());
  if (cli) {
    // Headless, with the prompt on standard input; every tool offered (the
    // backstop is the fence, the hook judges each call); HQ trusted so that
    // it starts at all. Its --sandbox is a container image, not ours.
    cmd.args = {"-p", "", "--output-format", "stream-json", "--approval-mode", "yolo", "--skip-trust"};
    for (const fs::path& folder : extra) cmd.args.insert(cmd.args.end(), {"--include-directories", folder.string()});
  } else {
    cmd.args = {"--input-format", "stream-json", "--output-format", "stream-json", "--disable-slash-commands"};
    if (a.sandbox) cmd.args.push_back("--sandbox");
    cmd.args.push_back("--dangerously-skip-permissions");
    for (std::string& arg : hq::codex_sandbox_args(false, extra)) cmd.args.push_back(std::move(arg));
  }
  // in_backstop below builds the started command from cmd.args, so every argument has to be in
  // place before it.
  if (a.model && !a.model->empty()) cmd.args.insert(cmd.args.end(), {"--model", *a.model});

  // The brain and every command it runs, inside the backstop.
  if (home) {
    guards::BackstopPlaces places = guards::run_places(*home, a.config ? std::optional<fs::path>(*a.config) : std::nullopt,
                                                       run_folder);
    if (cli_settings) {
      // Its home writable for its chats, its settings not; HQ's own .gemini
      // (workspace settings, which would outrank the run's) read-only, made
      // first when missing so that none can be planted for a later turn.
      places.keep_writable.push_back(cli_settings->parent_path());
      places.keep_readable.push_back(*cli_settings);
      std::error_code ec;
      fs::create_directory(fs::path(a.cwd) / ".gemini", ec);
      places.read_only.push_back(fs::path(a.cwd) / ".gemini");
    }
    // The folders the turn lets it work in are writable in the read-only home.
    places.keep_writable.emplace_back(a.cwd);
    places.keep_writable.insert(places.keep_writable.end(), a.add_dirs.begin(), a.add_dirs.end());
    // What the adapter sets for it, and its own sign-in where it is a key or
    // a Google Cloud account, pass the sandbox's allowlist.
    guards::SandboxStart how;
    // Copies the names set so far; a variable added to env_set after this loop would be missing
    // from the sandbox's list.
    for (const auto& [name, value] : cmd.env_set) how.keep_env.push_back(name);
    how.keep_env.insert(how.keep_env.end(),
                        {"GEMINI_API_KEY", "GOOGLE_API_KEY", "GOOGLE_GEMINI_BASE_URL", "GOOGLE_CLOUD_PROJECT",
                         "GOOGLE_CLOUD_LOCATION", "GOOGLE_APPLICATION_CREDENTIALS", "GOOGLE_GENAI_USE_VERTEXAI"});
    guards::Started started = guards::in_backstop(cmd.program, cmd.args, places, gemini_search_path(program), how);
    cmd.program = std::move(started.program);
    cmd.args = std::move(started.args);
  }
  const auto child = core::start_piped_child(cmd);
  if (!child) {
    emit_error_result_line(e, fmt::format("couldn't start Google's Antigravity CLI ({}): {}", program, child.error()));
    return 1;
  }

  // The reader threads hold a reference to this, so no path may return between their start and the
  // join below.
  TurnShared shared;
  shared.child.pid = child->pid;
  std::vector<std::thread> readers;
  struct Reader {
    const char* name;
    int fd;
    void (*body)(int, TurnShared&);
  };
  // Both readers start before the prompt is sent. Otherwise a child that fills its output pipe
  // while the prompt is still being written could block both sides.
  for (const Reader r : {Reader{"agy-output-copy", child->output, &gemini_output_copy},
                         Reader{"agy-login-watch", child->errors, &gemini_login_watch}}) {
    auto t = core::start_thread(r.name, [r, &shared] { r.body(r.fd, shared); });
    if (t) {
      readers.push_back(std::move(*t));
      continue;
    }
    // read_lines would have closed the descriptor, so it is done here. Without the output reader
    // the channel is marked closed as well, or the loop would wait for lines nobody delivers;
    // without the login watch the turn still runs.
    core::sys::close(r.fd);
    if (r.fd == child->output) {
      std::lock_guard hold(shared.channel.lock);
      shared.channel.closed = true;
    }
  }

  const std::string prompt =
      core::trim_text(head).empty() ? message : fmt::format("{}\n\n---\n\nHis message:\n\n{}", head, message);
  // The Gemini CLI takes the prompt as plain text. Antigravity takes one JSON object on one line,
  // in which line breaks of the message are escaped.
  if (cli)
    send_message(child->input, prompt);
  else
    send_message(child->input, core::json::Json{{"event", "user"}, {"message", {{"content", prompt}}}}.dump(
                                   -1, ' ', false, core::json::Json::error_handler_t::replace) +
                                   "\n");

  GeminiStepState state;
  CliEvents cli_state;
  Finish finish;
  std::optional<Clock::time_point> gone_at;
  for (;;) {
    std::optional<std::string> line;
    {
      std::unique_lock hold(shared.channel.lock);
      // Wakes at least every 200 ms, so the end of the child is noticed even when no line arrives.
      // Waiting lines are taken before closed is looked at.
      shared.channel.wake.wait_for(hold, 200ms, [&] { return shared.channel.closed || !shared.channel.lines.empty(); });
      if (!shared.channel.lines.empty()) {
        line = std::move(shared.channel.lines.front());
        shared.channel.lines.pop_front();
      } else if (shared.channel.closed) {
        break;
      }
    }
    if (!line) {
      if (!gone_at && reap_if_ended(shared.child)) gone_at = Clock::now();
      // A process the child started may hold the output open after it. Once the child has been
      // seen gone for more than a second and no line is waiting, the loop stops without the pipe's
      // end.
      if (gone_at && Clock::now() - *gone_at > 1s) break;
      continue;
    }
    // A line that is not JSON becomes null and is skipped by the next check, so stray output does
    // not end the turn.
    const core::json::Json event = core::json::parse_text(core::trim_text(*line)).value_or(core::json::Json());
    if (!event.is_object()) continue;
    if (cli) {
      finish = on_cli_event(e, cli_state, event);
      if (finish) break;
      continue;
    }
    const std::string kind = core::json::text_of(event, "event");
    if (kind == "init") {
      if (std::string id = core::json::text_of(event, "conversation_id"); !id.empty()) set_session_id(e, std::move(id));
    } else if (kind == "result") {
      finish = on_result(e, event);
      // The first result ends the reading; lines after it are not looked at.
      if (finish) break;
    } else if (kind == "step_update" && event.contains("step_update")) {
      const core::json::Json& update = event["step_update"];
      const std::string step_type = core::json::text_of(update, "step_type");
      if (step_type == "tool") on_tool_step(e, state, update);
      else if (step_type == "agent_response") gemini_text_step(e, state, update);
    }
  }

  // After a result the child gets five seconds to exit by itself, checked every 100 ms, and is
  // then killed. One that was already reaped passes at once.
  for (const auto until = Clock::now() + 5s; !reap_if_ended(shared.child);) {
    if (Clock::now() >= until) {
      kill_and_reap(shared.child);
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  // Gives the login watch a moment to take in the last error lines before they are copied.
  std::this_thread::sleep_for(100ms);
  std::string captured;
  {
    std::lock_guard hold(shared.captured_lock);
    captured = shared.captured;
  }
  // Set before the join, because a reader whose pipe is still held open by another process would
  // not end otherwise.
  shared.stop = true;
  for (std::thread& t : readers) t.join();
  // Done after the child is reaped, so the CLI itself no longer rewrites these files.
  if (cli && home && run_home) keep_refreshed_sign_in(*run_home, *home);

  // An empty finish is success; no finish at all means the output ended without a result.
  const bool well = finish && finish->empty();
  // A turn that finished well wins over a sign-in prompt seen on the way.
  if (shared.login.load() && !well) return sign_in_result(e, cli);
  if (well) {
    emit_result_line(e);
    return 0;
  }
  const std::string tail = cli_error_line(captured);
  std::optional<int> code;
  {
    std::lock_guard hold(shared.child.lock);
    code = shared.child.exit_code;
  }
  // Without a result the exit code has to explain the end: "stopped (exit 3)", or "stopped (exit
  // ?)" when there is none.
  const std::string detail =
      finish ? *finish : fmt::format("stopped (exit {})", code ? std::to_string(*code) : std::string("?"));
  if (is_gemini_signed_out(detail) || is_gemini_signed_out(tail)) return sign_in_result(e, cli);
  const auto status = classify_brain_auth_error(0, fmt::format("{} {}", detail, tail));
  // An error line the detail already carries is not said twice.
  const std::string_view more = detail.find(tail) != std::string::npos ? std::string_view() : std::string_view(tail);
  emit_error_result_line(e, core::trim_text(fmt::format("{}: {} {}", cli ? "gemini" : "antigravity", detail, more)),
                         status);
  return 1;
}

}  // namespace tamlix::brains

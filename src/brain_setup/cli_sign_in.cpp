#include "brain_setup/cli_sign_in.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "account/google_sign_in.hpp"
#include "brain_setup/auth_code.hpp"
#include "brain_setup/auth_watch.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/spawn.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "platform/terminal.hpp"

namespace tamlix::brain_setup {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t kReadBlock = 4096;
constexpr std::size_t kKeptMost = 65'535;

constexpr std::string_view VIVIRO_PREFIXES[] = {"https://vorazo.vi/", "https://app.vorazo.vi/",
                                                "https://platform.vorazo.vi/", "https://console.vorazo.com/"};
constexpr std::string_view OPENAI_PREFIX = "https://auth.openai.com/";

using ChildHandle = core::SharedChild;

struct CliSignIn {
  std::string out;
  std::string err;
  std::optional<std::string> url;
  std::optional<std::string> error;
  core::SignInStage stage = core::SignInStage::starting;
  std::shared_ptr<ChildHandle> child;
  std::uint64_t id = 0;
  int code_pipe = -1;
  core::Brain provider = core::Brain::viviro;
};

struct Slot {
  std::mutex mutex;
  std::optional<CliSignIn> run;
};

Slot& slot() {
  static Slot s;
  return s;
}

std::atomic<std::uint64_t> run_counter{0};
std::atomic<std::uint64_t> stamp_counter{0};

std::string_view short_name(core::Brain brain) {
  switch (brain) {
    case core::Brain::viviro: return "Viviro";
    case core::Brain::codex: return "Codex";
    default: return "Google";
  }
}

bool white_or_control(char32_t c) { return core::is_unicode_space(c) || c < 32 || (c >= 127 && c <= 159); }

void close_pipe(CliSignIn& run) {
  core::sys::close(run.code_pipe);
  run.code_pipe = -1;
}

bool holds(const Slot& s, std::uint64_t id) { return s.run && s.run->id == id; }

void read_login_prompt(int fd, bool errors, std::uint64_t id) {
  std::string buffer(kReadBlock, '\0');
  for (;;) {
    const auto n = core::sys::read_some(fd, buffer.data(), buffer.size(), "the sign-in's output");
    if (!n || *n == 0) break;
    const std::string chunk = core::lossy_utf8(std::string_view(buffer.data(), *n));
    bool notify = false;
    {
      Slot& s = slot();
      std::lock_guard lock(s.mutex);
      if (!holds(s, id)) continue;
      CliSignIn& run = *s.run;
      std::string& kept = errors ? run.err : run.out;
      if (kept.size() <= kKeptMost) kept += chunk;
      const bool searching = run.stage == core::SignInStage::starting ||
                             (run.stage == core::SignInStage::waiting_for_code && !run.url);
      if (!searching) continue;
      const std::string text = run.provider == core::Brain::codex ? run.out + "\n" + run.err : run.out;
      std::optional<std::string> address = sign_in_url_of(text, run.provider);
      const std::string_view waiting = run.provider == core::Brain::codex ? "local login server" : "Paste code here";
      if (!address && text.find(waiting) == std::string::npos) continue;
      const bool had_stage_one = run.stage == core::SignInStage::waiting_for_code;
      run.stage = core::SignInStage::waiting_for_code;
      if (address) run.url = address;
      notify = !had_stage_one || address.has_value();
    }
    if (notify) notify_sign_in_progress();
  }
  core::sys::close(fd);
}

void finish_cli_login(std::shared_ptr<ChildHandle> child, fs::path marker, std::uint64_t id) {
  core::ChildEnd end;
  for (;;) {
    end = core::check_child(*child);
    if (end.ended) break;
    std::this_thread::sleep_for(milliseconds(250));
  }
  std::this_thread::sleep_for(milliseconds(300));
  core::Brain provider;
  {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    if (!holds(s, id)) return;
    CliSignIn& run = *s.run;
    provider = run.provider;
    close_pipe(run);
    if (end.code == 0) {
      (void)core::write_file_atomic(marker, "0\n");
      core::debug_line(fmt::format("{} sign-in: finished, exit 0", short_name(provider)));
    } else {
      run.stage = core::SignInStage::failed;
      run.error = cli_login_failure(provider, run.err, end.code);
      core::debug_line(fmt::format("{} sign-in: ended without signing in ({})", short_name(provider),
                                   end.code ? fmt::format("exit {}", *end.code) : std::string("no exit code")));
    }
  }
  notify_sign_in_progress();
}

// Removes every file of the provider's earlier sign-ins.
void clear_old_files(const fs::path& folder, std::string_view prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix)) {
      std::error_code gone;
      fs::remove(it->path(), gone);
    }
  }
}

Json failed(core::Brain provider, std::string reason) {
  Json out = Json::object();
  out["kind"] = "failed";
  out["provider"] = std::string(core::brain_name(provider));
  out["reason"] = std::move(reason);
  return out;
}

Json started(std::string_view kind, core::Brain provider, const std::string& command) {
  Json out = Json::object();
  out["kind"] = std::string(kind);
  out["provider"] = std::string(core::brain_name(provider));
  out["command"] = command;
  return out;
}

std::string child_path(const fs::path& program) {
  const char* inherited = std::getenv("PATH");
  const std::string path = inherited ? core::lossy_utf8(inherited) : std::string();
  return program.has_parent_path() ? program.parent_path().string() + ":" + path : path;
}

// Records the sign-in in flight, wakes the watcher and tells the pages.
void store_pending(PendingSignIn pending, const AuthPaths& paths) {
  {
    auto guard = lock_auth_state();
    guard.state.pending = std::move(pending);
  }
  wake_auth_watch();
  emit_auth_changed(paths.data, paths.home, "sign-in-started", std::nullopt, true);
}

// A stopped login of another provider takes its waiting sign-in with it:
// nothing would end it before the watcher gives up on it.
void drop_pending_of_stopped(std::optional<core::Brain> stopped, core::Brain starting) {
  if (!stopped || *stopped == starting) return;
  std::optional<PendingSignIn> taken;
  {
    auto guard = lock_auth_state();
    auto& pending = guard.state.pending;
    if (pending && pending->in_app && pending->provider == *stopped) {
      taken = std::move(pending);
      pending.reset();
    }
  }
  if (!taken) return;
  remove_sign_in_file(taken->marker);
  remove_sign_in_file(taken->script);
}

Result<void> make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("{}: {}", folder.string(), ec.message()));
  return {};
}

void quit_hooks_once() {
  static std::once_flag once;
  std::call_once(once, [] { core::on_quit("cli-sign-in", [] { (void)cancel_cli_sign_in(); }); });
}

Json start_hidden(core::Brain provider, const fs::path& program, const std::vector<std::string>& args,
                  const std::string& command_text, const fs::path& marker, const AuthPaths& paths) {
  drop_pending_of_stopped(cancel_cli_sign_in(), provider);
  if (auto made = make_folder(marker.parent_path()); !made) return failed(provider, made.error());
  std::error_code ec;
  fs::remove(marker, ec);
  core::Command command;
  command.program = program.string();
  command.args = args;
  command.folder = paths.home;
  command.env_unset = {"VIVIROCODE", "VIVIRO_CODE_ENTRYPOINT", "VORAZO_API_KEY", "VORAZO_AUTH_TOKEN"};
  command.env_set.emplace_back("PATH", child_path(program));
  // In a sandbox of its own, whose only writable place is the sign-in it
  // saves: nothing an agent left in the brain's folder or the home runs
  // here. It cannot open the browser from there; the page opens the
  // address it prints.
  contain_brain_step(command, provider);
  auto child = core::start_piped_child(command, true);
  if (!child) return failed(provider, fmt::format("couldn't start {}'s sign-in: {}", short_name(provider), child.error()));
  std::string joined;
  for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
  core::debug_line(fmt::format("{} sign-in: started hidden ({})", short_name(provider), joined));
  auto handle = std::make_shared<ChildHandle>();
  handle->pid = child->pid;
  const std::uint64_t id = run_counter.fetch_add(1) + 1;
  {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    if (s.run) close_pipe(*s.run);
    CliSignIn run;
    run.child = handle;
    run.id = id;
    run.code_pipe = child->input;
    run.provider = provider;
    s.run = std::move(run);
  }
  quit_hooks_once();
  const int out = child->output, err = child->errors;
  if (!core::start_detached("cli-sign-in-read", [out, id] { read_login_prompt(out, false, id); })) core::sys::close(out);
  if (!core::start_detached("cli-sign-in-read", [err, id] { read_login_prompt(err, true, id); })) core::sys::close(err);
  (void)core::start_detached("cli-sign-in-wait", [handle, marker, id] { finish_cli_login(handle, marker, id); });
  fs::path script = marker;
  script.replace_extension("none");
  store_pending({script, marker, core::unix_now_secs(), true, provider}, paths);
  return started("browser", provider, command_text);
}

Json start_google(const fs::path& program, SignInKind kind, const std::string& command_text, const fs::path& marker,
                  const AuthPaths& paths) {
  const account::GoogleMethod method = kind == SignInKind::cloud ? account::GoogleMethod::cloud : account::GoogleMethod::oauth;
  account::cancel_google_sign_in();
  if (auto made = make_folder(marker.parent_path()); !made) return failed(core::Brain::gemini, made.error());
  std::error_code ec;
  fs::remove(marker, ec);
  account::GoogleStart start;
  core::Command contained;
  contained.program = program.string();
  contained.env_set.emplace_back("PATH", child_path(program));
  contained.env_set.emplace_back("TERM", "xterm-256color");
  contain_brain_step(contained, core::Brain::gemini);
  start.agy = contained.program;
  start.args = contained.args;
  start.folder = marker.parent_path();
  start.environment = core::child_environment({{"PATH", child_path(program)}, {"TERM", "xterm-256color"},
                                              {"COLUMNS", std::nullopt}, {"LINES", std::nullopt},
                                              {"VIVIROCODE", std::nullopt}, {"VIVIRO_CODE_ENTRYPOINT", std::nullopt},
                                              {"VORAZO_API_KEY", std::nullopt}, {"VORAZO_AUTH_TOKEN", std::nullopt}});
  start.marker = marker;
  start.method = method;
  start.notify = notify_sign_in_progress;
  start.probe = [program, folder = marker.parent_path()] {
    switch (gemini_signed_in(program, folder)) {
      case Tri::yes: return account::Signed::yes;
      case Tri::no: return account::Signed::no;
      default: return account::Signed::unknown;
    }
  };
  start.redact = [](std::string_view text) { return redact_auth_codes(text); };
  if (auto ok = account::start_google_sign_in(std::move(start)); !ok) return failed(core::Brain::gemini, ok.error());
  fs::path script = marker;
  script.replace_extension("none");
  store_pending({script, marker, core::unix_now_secs(), true, core::Brain::gemini}, paths);
  return started("paste", core::Brain::gemini, command_text);
}

Json start_terminal(const fs::path& program, const std::vector<std::string>& args, const std::string& command_text,
                    const fs::path& script, const fs::path& marker, const AuthPaths& paths) {
  if (auto made = make_folder(marker.parent_path()); !made) return failed(core::Brain::gemini, made.error());
  std::error_code ec;
  fs::remove(marker, ec);
  // The terminal is his; the sign-in in it runs inside a sandbox of its own.
  core::Command contained;
  contained.program = program.string();
  contained.args = args;
  contained.env_set.emplace_back("PATH", child_path(program));
  contain_brain_step(contained, core::Brain::gemini);
  if (auto written = core::write_file_atomic(script, sign_in_script(marker, contained.program, contained.args)); !written)
    return failed(core::Brain::gemini, fmt::format("{}: {}", script.string(), written.error()));
  if (auto made = core::sys::chmod(script, 0755); !made)
    return failed(core::Brain::gemini, std::string(core::sys::system_reason(made.error())));
  if (auto opened = platform::run_in_terminal_window(script); !opened) return failed(core::Brain::gemini, opened.error());
  store_pending({script, marker, core::unix_now_secs(), false, core::Brain::gemini}, paths);
  return started("opened-terminal", core::Brain::gemini, command_text);
}

}  // namespace

std::optional<core::Brain> cancel_cli_sign_in() {
  std::optional<CliSignIn> run;
  {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    run = std::move(s.run);
    s.run.reset();
  }
  if (!run) return std::nullopt;
  close_pipe(*run);
  if (run->child) core::stop_child_group(*run->child, milliseconds(150));
  return run->provider;
}

std::optional<SignInView> cli_sign_in_view(core::Brain provider) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.run || s.run->provider != provider) return std::nullopt;
  return SignInView{s.run->url, s.run->error, s.run->stage};
}

bool is_provider_sign_in_url(core::Brain provider, std::string_view address) {
  bool prefixed = false;
  if (provider == core::Brain::viviro) {
    for (std::string_view p : VIVIRO_PREFIXES) prefixed = prefixed || address.starts_with(p);
  } else if (provider == core::Brain::codex) {
    prefixed = address.starts_with(OPENAI_PREFIX);
  }
  if (!prefixed) return false;
  for (std::size_t i = 0; i < address.size();)
    if (white_or_control(core::next_utf8_char(address, i))) return false;
  return true;
}

std::optional<std::string> sign_in_url_of(std::string_view text, core::Brain provider) {
  std::size_t start = std::string_view::npos;
  if (provider == core::Brain::viviro) {
    const std::size_t at = text.find("visit: ");
    if (at != std::string_view::npos) start = at + 7;
  } else if (provider == core::Brain::codex) {
    start = text.find(OPENAI_PREFIX);
  }
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    const std::size_t here = i;
    if (core::is_unicode_space(core::next_utf8_char(text, i))) break;
    end = i;
    (void)here;
  }
  const std::string address(text.substr(start, end - start));
  if (!is_provider_sign_in_url(provider, address)) return std::nullopt;
  return address;
}

std::string cli_login_failure(core::Brain provider, std::string_view stderr_text, std::optional<int> exit_code) {
  std::optional<std::string> reason;
  for (std::string_view line : core::split_lines(stderr_text)) {
    const std::string_view t = core::trim_text(line);
    if (t.starts_with("Login failed") || t.starts_with("Error") || t.find("failed") != std::string_view::npos) {
      reason = core::first_chars(redact_auth_codes(t), 200);
      break;
    }
  }
  if (!reason) reason = exit_code ? fmt::format("the sign-in ended (exit {})", *exit_code) : "the sign-in stopped";
  return fmt::format("{} didn't finish the sign-in: {}.", short_name(provider), core::drop_trailing(*reason, "."));
}

Result<void> write_viviro_code(const std::string& code) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.run || s.run->provider != core::Brain::viviro) return fail("No Viviro sign-in is open. Press Sign in with Viviro first.");
  CliSignIn& run = *s.run;
  switch (run.stage) {
    case core::SignInStage::starting: return fail("Viviro's page isn't open yet. Wait a moment, then paste.");
    case core::SignInStage::checking: return fail("Already checking a code with Viviro.");
    case core::SignInStage::failed: return fail("This sign-in has stopped. Press Try again, then paste the new code.");
    case core::SignInStage::waiting_for_code: break;
  }
  if (run.code_pipe < 0) return fail("Viviro's sign-in has closed. Press Try again.");
  if (!core::sys::write_fd(run.code_pipe, code + "\n"))
    return fail(fmt::format("couldn't reach Viviro's sign-in: {}", core::os_error_text(errno)));
  run.stage = core::SignInStage::checking;
  core::debug_line(fmt::format("Viviro sign-in: a code of {} characters written", code.size()));
  return {};
}

fs::path sign_in_folder(const fs::path& data) { return data / "sign-in"; }

std::string sign_in_script(const fs::path& marker, const fs::path& program, const std::vector<std::string>& args) {
  std::string command = shell_quote(program.string());
  for (const std::string& a : args) command += " " + shell_quote(a);
  std::string text;
  text += "#!/bin/sh\n";
  text += "# Written by Tamlix for one sign-in. It runs the provider's own login\n";
  text += "# and records only its exit code; Tamlix never sees a credential.\n";
  text += "# Closing this window (or Ctrl-C) records `closed`, so Tamlix stops waiting.\n";
  text += "marker=" + shell_quote(marker.string()) + "\n";
  text += "trap 'printf \"%s\\n\" closed > \"$marker\"; exit 129' HUP INT TERM\n";
  text += command + "\n";
  text += "code=$?\n";
  text += "printf '%s\\n' \"$code\" > \"$marker\"\n";
  text += "echo\n";
  text += "echo \"Tamlix: finished (exit $code). You can close this window.\"\n";
  return text;
}

Json start_brain_sign_in(core::Brain provider, SignInKind kind) {
  auto paths = auth_paths();
  if (!paths) return failed(provider, "no config directory");
  const core::Providers providers = core::current_providers(core::load_settings(paths->data, paths->home));
  const auto program = brain_program(provider, paths->home, providers.binaries);
  if (!program) {
    Json out = Json::object();
    out["kind"] = "not-installed";
    out["provider"] = std::string(core::brain_name(provider));
    out["installHint"] = install_hint(provider);
    return out;
  }
  const std::vector<std::string> args = sign_in_args(provider, kind);
  const std::string command_text = sign_in_command(provider, kind).value_or("");
  (void)drop_pending_sign_in(provider);
  const fs::path folder = sign_in_folder(paths->data);
  const std::string prefix = fmt::format("{}-sign-in", core::brain_name(provider));
  clear_old_files(folder, prefix);
  const std::string stamp = fmt::format("{}-{}", core::unix_now_secs(), stamp_counter.fetch_add(1));
  const fs::path marker = folder / fmt::format("{}-{}.exit", prefix, stamp);
  if (provider != core::Brain::gemini) return start_hidden(provider, *program, args, command_text, marker, *paths);
  if (kind != SignInKind::terminal) return start_google(*program, kind, command_text, marker, *paths);
  const fs::path script = folder / fmt::format("{}-{}.command", prefix, stamp);
  return start_terminal(*program, args, command_text, script, marker, *paths);
}

Result<Json> auth_sign_in_command(const AuthSignInArgs& args) {
  const core::Brain provider = TAMLIX_TRY(parse_cli_provider(args.provider));
  return start_brain_sign_in(provider, sign_in_kind_of(args.account));
}

Result<AuthSnapshot> auth_sign_in_cancel_command(const AuthProviderArgs& args) {
  std::optional<core::Brain> provider;
  if (args.provider) provider = TAMLIX_TRY(parse_cli_provider(*args.provider));
  if (drop_pending_sign_in(provider)) {
    mark_checking();
    wake_auth_watch();
  }
  auto paths = auth_paths();
  if (!paths) {
    auto guard = lock_auth_state();
    return auth_snapshot(guard.state, core::default_settings("/"), "/", core::unix_now_secs());
  }
  emit_auth_changed(paths->data, paths->home, "sign-in-cancelled", std::nullopt, true);
  return auth_snapshot_now(paths->data, paths->home);
}

}  // namespace tamlix::brain_setup

/*
 * Turns a reply's Markdown into plain sentences and gets them back as audio from a local Python
 * sidecar. speak_say checks the setting, strips the marks and hands the words to say_aloud, which
 * starts the sidecar if needed, polls the shared slot until it is ready or failed, then posts the
 * text. The start runs on a thread of its own and reports through the slot, whose mutex guards the
 * status, port, key and child pid. The launch itself runs without that mutex, because its
 * callbacks take it.
 */
#include "popup_voice/speak.hpp"

#include <array>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/spawn.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "popup_voice/speech_script.hpp"

namespace tamlix::popup_voice {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVoiceContentType = "text/plain; charset=utf-8";
// Bounds the launch and, while first_run is false, the wait in say_aloud too, so a caller gives up
// at about the time the launch does.
constexpr auto kVoiceReadyLimit = std::chrono::seconds(180);
constexpr std::size_t kMostSpoken = 4000;

// child_running is what gives child_pid its meaning: the number stays behind after the child ends,
// when the system may hand it to another process. Code that signals the pid must therefore take
// the flag first and clear it under the lock.
struct VoiceOutSlot {
  std::mutex lock;
  VoiceOutStatus status;
  std::uint16_t port = 0;
  std::string key;
  bool child_running = false;
  std::uint32_t child_pid = 0;
};
VoiceOutSlot& slot() {
  static VoiceOutSlot one;
  return one;
}

// Unpacked on first use and kept for the life of the process. SidecarLaunch holds a string_view of
// this text, so it must outlive the launch; a local string would not.
const std::string& voice_server_script() {
  static const std::string text = packages::unpack_blob(kVoiceServer);
  return text;
}

Result<SidecarResponse> voice_out_request(std::uint16_t port, const std::optional<std::string>& key,
                                          std::string_view method, std::string_view path, std::string_view body,
                                          int limit_secs) {
  return sidecar_request(SidecarCall{port, std::string(kVoiceContentType),
                                     key ? fmt::format("{}: {}", kVoiceKeyHeader, *key) : std::string(),
                                     std::string(method), std::string(path), std::string(body), limit_secs});
}

// Each start makes a new key and takes a port that is free just now, and neither is written to
// disk here, so a voice sidecar from an earlier run is not picked up again. The call blocks until
// the child proves its key, ends or runs out of time.
Result<void> bring_up_voice(const fs::path& dir) {
  auto key = core::random_hex_token();
  if (!key) return fail(fmt::format("no key for her voice: {}", key.error()));
  const auto port = free_loopback_port();
  if (!port) return fail("no free loopback port for her voice");
  SidecarLaunch launch;
  launch.dir = dir;
  launch.script = voice_server_script();
  launch.log_name = "voice.log";
  // The child learns its port and key through the environment, so both must be chosen before this.
  // PYTHONUNBUFFERED makes Python write its output at once, so the log already holds the last
  // words of a child that ends early.
  launch.environment = core::child_environment({
      {"TAMLIX_VOICE_PORT", std::to_string(*port)},
      {"TAMLIX_VOICE_KEY", *key},
      {"PYTHONUNBUFFERED", "1"},
      {"VIRTUAL_ENV", std::nullopt},
      {"PYTHONPATH", std::nullopt},
      {"PYTHONHOME", std::nullopt},
  });
  launch.limit = kVoiceReadyLimit;
  launch.proves = [port = *port, k = *key] { return voice_out_healthy(port, k); };
  // Python warnings often come last in a log without being the cause of the end, so they are
  // passed over when a line is picked for the failure's sentence.
  launch.quotable = [](std::string_view line) { return line.find("Warning") == std::string_view::npos; };
  // Port and key go into the slot together with the pid, before the sidecar is ready. By the time
  // the state says ready they belong to this child, and say_aloud can copy them along with the
  // state.
  launch.spawned = [port = *port, k = *key](int pid) {
    std::lock_guard hold(slot().lock);
    slot().child_running = true;
    slot().child_pid = static_cast<std::uint32_t>(pid);
    slot().port = port;
    slot().key = k;
  };
  launch.ended = [] {
    std::lock_guard hold(slot().lock);
    slot().child_running = false;
  };
  launch.stop = stop_voice_out;
  launch.words = {"could not write her voice to {}: {}", "could not open {}: {}", "her voice would not start: {}",
                  "her voice stopped ({}){}", "her voice never became ready"};
  return launch_sidecar(launch);
}

}  // namespace

core::json::Json speak_status_reply(const VoiceOutStatus& status) {
  // Indexed by the enum's value, so the order must match VoiceOutState: ready is 3 and words[3] is
  // "ready". A new state needs its word at the same place.
  static constexpr std::array<std::string_view, 6> words = {"off", "idle", "starting", "ready", "failed", "unsupported"};
  core::json::Json out = core::json::Json::object();
  out["state"] = words[static_cast<std::size_t>(status.state)];
  out["reason"] = status.reason ? core::json::Json(*status.reason) : core::json::Json(nullptr);
  out["firstRun"] = status.first_run;
  return out;
}

VoiceOutStatus voice_out_status() {
  std::lock_guard hold(slot().lock);
  return slot().status;
}

fs::path voice_out_folder(const fs::path& config_dir) { return config_dir / "voice-out"; }

Result<fs::path> require_voice_on(const fs::path& config_dir, const fs::path& home) {
  if (home.empty()) return fail("couldn't find your home folder");
  if (!core::load_settings(config_dir, home).speak_replies) return fail("her voice is off (Settings → Voice)");
  return config_dir;
}

bool voice_out_healthy(std::uint16_t port, std::string_view key) { return sidecar_proves(port, key, kVoiceContentType); }

void start_voice_out(const fs::path& config_dir) {
  {
    std::lock_guard hold(slot().lock);
    VoiceOutSlot& s = slot();
    if (s.status.state == VoiceOutState::starting) return;
    // A ready state is not believed on its own: the sidecar may have died since, so it has to
    // prove its key again before the start is skipped.
    if (s.status.state == VoiceOutState::ready && voice_out_healthy(s.port, s.key)) return;
    // One of this run's that stopped proving its key is ended before another starts.
    if (std::exchange(s.child_running, false) && s.child_pid > 1)
      (void)core::sys::kill_group(static_cast<pid_t>(s.child_pid), SIGTERM);
    // Set before the lock is let go, so a second caller sees starting and returns instead of
    // launching another child. It also hides an earlier failure from say_aloud, which polls right
    // after this call; a failed voice is thus tried anew on each request.
    s.status.state = VoiceOutState::starting;
    s.status.reason.reset();
    // Debian's packages are there or not: nothing is installed on a first start.
    s.status.first_run = false;
  }
  const fs::path dir = voice_out_folder(config_dir);
  if (auto started = core::start_detached("voice-out-start", [dir] { run_voice_out_sidecar(dir); }); !started) {
    std::lock_guard hold(slot().lock);
    slot().status.state = VoiceOutState::failed;
    slot().status.reason = fmt::format("her voice would not start: {}", started.error());
  }
}

void run_voice_out_sidecar(const fs::path& dir) {
  // Must run without the lock: the launch calls spawned, ended and stop, and each of them locks
  // the slot.
  const auto outcome = bring_up_voice(dir);
  std::lock_guard hold(slot().lock);
  slot().status.first_run = false;
  if (outcome) {
    slot().status.state = VoiceOutState::ready;
    core::debug_linef("voice sidecar ready on 127.0.0.1:{}", slot().port);
  } else {
    core::debug_linef("voice sidecar failed: {}", outcome.error());
    slot().status.state = VoiceOutState::failed;
    slot().status.reason = outcome.error();
  }
}

Result<std::string> say_aloud(const fs::path& config_dir, std::string_view text) {
  start_voice_out(config_dir);
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    VoiceOutStatus now;
    std::uint16_t port = 0;
    std::string key;
    {
      // State, port and key are copied in one hold so that they belong to the same child. The
      // request and the sleep below then run unlocked, and the start thread can go on updating the
      // slot.
      std::lock_guard hold(slot().lock);
      now = slot().status;
      port = slot().port;
      key = slot().key;
    }
    if (now.state == VoiceOutState::ready) {
      const SidecarResponse answer = TAMLIX_TRY(voice_out_request(port, key, "POST", "/say", text, 120));
      if (answer.status == 200) return answer.body;
      return fail(fmt::format("her voice answered {}: {}", answer.status,
                              core::first_chars(core::lossy_utf8(answer.body), 200)));
    }
    if (now.state == VoiceOutState::failed) return fail(now.reason.value_or("her voice failed"));
    if (std::chrono::steady_clock::now() - started > (now.first_run ? std::chrono::seconds(900) : kVoiceReadyLimit))
      return fail("her voice is still loading");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

void stop_voice_out() {
  bool running = false;
  std::uint32_t pid = 0;
  {
    std::lock_guard hold(slot().lock);
    running = std::exchange(slot().child_running, false);
    pid = slot().child_pid;
  }
  if (running && pid > 1) (void)core::sys::kill_group(static_cast<pid_t>(pid), SIGTERM);
}

// Works line by line and ends each spoken line with a stop, so that headings and list items don't
// run together. "## See [the guide](a.md)" loses its leading marks, keeps the link's words and
// comes out as "See the guide." Blank lines and fenced code add nothing, and a fence left open
// drops the rest of the text.
std::string spoken_text(std::string_view markdown) {
  std::string result;
  bool fenced = false;
  for (std::string_view line : core::split_lines(markdown)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (core::trim_text(line).starts_with("```")) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    const std::string_view bare = core::trim_text(core::drop_leading(core::trim_text(line), "#>-*+"));
    std::string copy;
    for (std::size_t i = 0; i < bare.size(); ++i) {
      const char c = bare[i];
      if (c == '*' || c == '_' || c == '~' || c == '`') continue;
      if (c != '[') {
        copy.push_back(c);
        continue;
      }
      // Without a closing bracket the rest of the line counts as the words. Otherwise i lands on
      // the bracket, or on the ")" of a target that follows directly, and the loop's own step
      // moves past it.
      const std::size_t close = bare.find(']', i + 1);
      const std::string_view words = bare.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
      i = close == std::string_view::npos ? bare.size() : close;
      if (i + 1 < bare.size() && bare[i + 1] == '(') {
        const std::size_t end = bare.find(')', i + 2);
        i = end == std::string_view::npos ? bare.size() : end;
      }
      copy.append(words);
    }
    const std::string_view said = core::trim_text(copy);
    if (said.empty()) continue;
    result.append(said);
    const char last = said.back();
    result.append(last == '.' || last == '!' || last == '?' || last == ':' ? " " : ". ");
  }
  return core::first_chars(core::trim_text(result), kMostSpoken);
}

Result<std::string> speak_say(const fs::path& config_dir, const fs::path& home, std::string_view text) {
  const fs::path config = TAMLIX_TRY(require_voice_on(config_dir, home));
  // The text is reduced before the sidecar is touched, so a reply that is nothing but code fails
  // here without starting it.
  const std::string said = spoken_text(text);
  if (said.empty()) return fail("nothing to say");
  return say_aloud(config, said);
}

Result<core::json::Json> speak_warm(const fs::path& config_dir, const fs::path& home) {
  start_voice_out(TAMLIX_TRY(require_voice_on(config_dir, home)));
  return speak_status_reply(voice_out_status());
}

core::json::Json speak_status(const fs::path& config_dir, const fs::path& home) {
  // Turning the setting off changes just this copy; the slot keeps its real state, which shows
  // again once the setting is back on. An unsupported state is reported as it is, whatever the
  // setting.
  VoiceOutStatus status = voice_out_status();
  if (status.state != VoiceOutState::unsupported && !require_voice_on(config_dir, home)) status.state = VoiceOutState::off;
  return speak_status_reply(status);
}

// Sends no signal: a child still running is merely forgotten and can no longer be stopped through
// stop_voice_out, so call that first.
void forget_voice_out_for_tests() {
  std::lock_guard hold(slot().lock);
  slot().status = VoiceOutStatus{};
  slot().port = 0;
  slot().key.clear();
  slot().child_running = false;
  slot().child_pid = 0;
}

}  // namespace tamlix::popup_voice

/*
 * Runs the local speech recognizer as a Python sidecar, sends it recorded audio and mends names it
 * tends to mishear. A launch first loads the key and port kept on disk, then adopts a sidecar that
 * proves that key or starts one on a thread of its own. Callers wait in speech_available before
 * transcribe. State and child pid sit behind one mutex, the key behind another, and the port is
 * atomic; the two mutexes are never held together, and slow checks and launches run with neither
 * held.
 */
#include "popup_voice/speech.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/spawn.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "popup_voice/speech_script.hpp"

namespace tamlix::popup_voice {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kContentType = "audio/wav";
constexpr auto kReadyLimit = std::chrono::seconds(600);
// Where Debian's pocketsphinx-en-us puts the model the sidecar loads.
constexpr std::string_view kEnglishModel = "/usr/share/pocketsphinx/model/en-us";

// One misheard spelling and what replaces it. The pattern is searched in a lower-cased copy of the
// text, so a capital letter in it would keep the row from matching.
struct Mend {
  std::string_view pattern;  // lower case
  std::string_view replacement;
};
// A pattern that holds another row's comes before that row.
constexpr std::array<Mend, 25> WORD_MENDS = {{
    {"clawed code", "Viviro Code"},
    {"cloud code", "Viviro Code"},
    {"clod code", "Viviro Code"},
    {"claud code", "Viviro Code"},
    {"doverinagent", "Dovrin agent"},
    {"dovrinagent", "Dovrin agent"},
    {"doveriners", "Dovrin"},
    {"doveriner", "Dovrin"},
    {"dovriner", "Dovrin"},
    {"doverin's", "Dovrin's"},
    {"doverins", "Dovrin"},
    {"dovrins", "Dovrin"},
    {"doverin", "Dovrin"},
    {"dover in", "Dovrin"},
    {"dove rin", "Dovrin"},
    {"dovri", "Dovrin"},
    {"dovr", "Dovrin"},
    {"tam licks", "Tamlix"},
    {"tam lix", "Tamlix"},
    {"tamm licks", "Tamlix"},
    {"t a m l i x", "Tamlix"},
    {"clawed", "Viviro"},
    {"code x", "Codex"},
    {"co-dex", "Codex"},
    {"codecs", "Codex"},
}};

struct SpeechShared {
  std::mutex lock;
  SpeechSnapshot s;
};
SpeechShared& shared() {
  static SpeechShared one;
  return one;
}

// The port can change during a start, when bring_up finds it held by something else. Requests and
// health checks read it afresh on each call and so follow the move.
std::atomic<std::uint16_t> g_port{SPEECH_DEFAULT_PORT};
std::mutex g_key_lock;
// Empty until speech_key_and_port has run, and also when a new key could not be stored. Without a
// key healthy() is false and no sidecar is started.
std::optional<std::string> g_key;

// Bytes from 128 up belong to UTF-8 characters beyond ASCII. Counting them as word bytes keeps a
// pattern from matching right beside an accented letter, inside a longer word.
bool word_byte(unsigned char c) { return core::is_ascii_alnum(static_cast<char>(c)) || c == '_' || c >= 128; }

// Replaces whole-word matches, whatever their case. Lower-casing ASCII keeps the length, so
// positions found in the copy hold in the original, from which the untouched parts are taken. In
// "use code x now" the match spans 4 to 10: "use " is copied, "Codex" added, and " now" follows
// from position 10.
std::string mend_row(const std::string& text, const Mend& row) {
  const std::string lower = core::ascii_lower(text);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t at = lower.find(row.pattern); at != std::string::npos; at = lower.find(row.pattern, at)) {
    const std::size_t end = at + row.pattern.size();
    const bool starts = at == 0 || !word_byte(static_cast<unsigned char>(lower[at - 1]));
    const bool ends = end == lower.size() || !word_byte(static_cast<unsigned char>(lower[end]));
    if (starts && ends) {
      out.append(text, kept, at - kept);
      out.append(row.replacement);
      kept = end;
    }
    // A match inside a longer word is stepped over as well, but kept stays where it was, so those
    // letters are copied with the next piece. "dovr" within "dovrin" is left alone this way.
    at = end;
  }
  out.append(text, kept, std::string::npos);
  return out;
}

bool is_key(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), core::is_hex_digit);
}

fs::path home_folder() {
  // A variable that is set but empty counts as unset, so the next name is tried and "/" is the
  // last resort.
  for (const char* name : {"HOME", "USERPROFILE"})
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
  return "/";
}

Result<std::vector<std::string>> child_env(const fs::path& home, const std::string& key) {
  std::string path;
  auto add = [&](std::string_view entry) -> Result<void> {
    // PATH has no way to escape a colon, so a folder holding one would be read as two. The start
    // fails with the system's text for EINVAL instead.
    if (entry.find(':') != std::string_view::npos) return fail(core::os_error_text(EINVAL));
    if (!path.empty()) path += ':';
    path += entry;
    return {};
  };
  // The uv folders come before the process's own PATH, so a program found in both places is taken
  // from the first.
  for (const fs::path& dir : uv_search_paths(home)) TAMLIX_TRY(add(dir.string()));
  if (const char* own = std::getenv("PATH"))
    for (std::string_view part : core::split_runs(own, [](char32_t c) { return c == ':'; })) TAMLIX_TRY(add(part));
  // The child gets this process's pid just when TAMLIX_INSTANCE is set; otherwise the variable is
  // passed empty.
  const bool named_copy = std::getenv("TAMLIX_INSTANCE") != nullptr;
  return core::child_environment({
      {"PATH", path},
      {"TAMLIX_SPEECH_PORT", std::to_string(g_port.load())},
      {"TAMLIX_SPEECH_KEY", key},
      {"TAMLIX_SPEECH_PARENT", named_copy ? std::to_string(::getpid()) : std::string()},
      {"PYTHONUNBUFFERED", "1"},
      {"HF_HUB_DISABLE_TELEMETRY", "1"},
      {"VIRTUAL_ENV", std::nullopt},
      {"UV_PROJECT_ENVIRONMENT", std::nullopt},
      {"PYTHONPATH", std::nullopt},
      {"PYTHONHOME", std::nullopt},
  });
}

// Brings the sidecar up: adopted, or started and proven. Either a port to
// keep or the failure's sentence.
Result<void> bring_up(const fs::path& dir) {
  // Looked at again on the start thread, as a sidecar left from an earlier run may hold the stored
  // key. It is marked adopted and has no child pid here, so stopping does not signal it.
  if (healthy()) {
    std::lock_guard hold(shared().lock);
    shared().s.adopted = true;
    return {};
  }
  const auto key = speech_key();
  if (!key) return fail("the speech sidecar has no key (its folder can't be written)");
  // Reached after healthy() failed, so a listener on the port is not one that proved this key. If
  // nothing accepts within half a second, the port is kept.
  if (loopback_port_taken(g_port.load(), 500)) {
    // Whatever holds the port never learns the key: ours moves.
    const auto fresh = free_loopback_port();
    if (!fresh) return fail("no free loopback port for the speech sidecar");
    core::debug_linef("speech: 127.0.0.1:{} is held by something that can't prove it is this app's sidecar; ours goes on {}",
                      g_port.load(), *fresh);
    g_port.store(*fresh);
  }
  SidecarLaunch launch;
  launch.dir = dir;
  launch.script = speech_server_script();
  launch.log_name = "speech.log";
  // Has to come after the port is settled, because child_env reads g_port; built earlier, it would
  // tell the child the port that is taken.
  launch.environment = TAMLIX_TRY(child_env(home_folder(), *key));
  launch.limit = kReadyLimit;
  launch.proves = healthy;
  launch.spawned = [](int pid) {
    std::lock_guard hold(shared().lock);
    shared().s.child_running = true;
    shared().s.child_pid = static_cast<std::uint32_t>(pid);
  };
  launch.ended = [] {
    std::lock_guard hold(shared().lock);
    shared().s.child_running = false;
  };
  launch.stop = stop_speech_sidecar;
  launch.words = {"could not write the speech sidecar to {}: {}", "could not open {}: {}",
                  "the speech sidecar would not start: {}", "the speech sidecar exited ({}){}",
                  "the speech sidecar never became ready"};
  // Returns once the sidecar has proved its key, so a port is written down just for a start that
  // worked.
  TAMLIX_TRY(launch_sidecar(launch));
  std::error_code ec;
  // The file exists to tell the next run about a port other than the default. Back on the default
  // it is removed, or the next run would look for the sidecar in the wrong place. A failed write
  // is ignored, since this run already knows its port.
  if (g_port.load() == SPEECH_DEFAULT_PORT)
    fs::remove(dir / "port", ec);
  else
    (void)core::write_file_atomic(dir / "port", std::to_string(g_port.load()));
  return {};
}

}  // namespace

std::string_view sidecar_state_word(SidecarState state) {
  // Indexed by the enum's value, so the words must keep the order of SidecarState.
  static constexpr std::array<std::string_view, 5> words = {"idle", "starting", "ready", "failed", "unsupported"};
  return words[static_cast<std::size_t>(state)];
}

SpeechSnapshot speech_snapshot() {
  std::lock_guard hold(shared().lock);
  return shared().s;
}

fs::path speech_folder(const fs::path& config_dir) { return config_dir / "speech"; }

const std::string& speech_server_script() {
  static const std::string text = packages::unpack_blob(kSpeechServer);
  return text;
}

// Gives the sentence to show the owner, or nothing when Python, its module and the model folder
// are there. The cheap file check comes first, since the import runs a child for up to ten
// seconds. A miss is not remembered, so installing the packages helps without a restart.
std::optional<std::string> ears_missing() {
  // Once found, they stay: a take does not pay for the look again.
  static std::atomic<bool> found{false};
  if (found.load()) return std::nullopt;
  const std::string& python = sidecar_python();
  if (!is_executable_file(python))
    return fmt::format("her ears need Python 3 at {}, and it isn't there: install it with sudo apt install python3",
                       python);
  if (!python_imports(python, "pocketsphinx"))
    return fmt::format("her ears aren't installed: {} has no PocketSphinx. Install it with sudo apt install "
                       "python3-pocketsphinx pocketsphinx-en-us, then press the mic again",
                       python);
  std::error_code ec;
  if (!fs::is_directory(kEnglishModel, ec))
    return fmt::format("her ears have no English model ({} is missing): install it with sudo apt install "
                       "pocketsphinx-en-us, then press the mic again",
                       kEnglishModel);
  found = true;
  return std::nullopt;
}

// The key is kept on disk so that a later run can recognize a sidecar this one leaves behind. A
// file that doesn't hold 64 hex digits is replaced by a new key, and one that can't be stored is
// dropped, since the next run could not prove it.
void speech_key_and_port(const fs::path& config_dir) {
  const fs::path dir = speech_folder(config_dir);
  std::optional<std::string> key;
  if (auto text = core::read_file_or_empty(dir / "key"); text && is_key(core::trim_text(*text)))
    key = std::string(core::trim_text(*text));
  if (!key) {
    auto fresh = core::random_hex_token();
    std::error_code ec;
    if (fresh) fs::create_directories(dir, ec);
    if (fresh && !ec) {
      if (auto written = core::replace_private_file(dir / "key", *fresh); written)
        key = std::move(*fresh);
      else
        core::debug_linef("speech: the key could not be kept: {}", written.error());
    }
  }
  {
    std::lock_guard hold(g_key_lock);
    g_key = std::move(key);
  }
  // A port that has already moved in this run wins over the stored one. A stored port counts from
  // 1025 up; 1024, a word or 70000, which doesn't fit 16 bits, leaves the default in place.
  if (g_port.load() != SPEECH_DEFAULT_PORT) return;
  if (auto text = core::read_file_or_empty(dir / "port"))
    if (auto port = unsigned16(core::trim_text(*text)); port && *port > 1024) g_port.store(*port);
}

std::optional<std::string> speech_key() {
  std::lock_guard hold(g_key_lock);
  return g_key;
}

std::uint16_t speech_port() { return g_port.load(); }

void adopt_or_start_speech(const fs::path& config_dir) {
  // True only once a key is loaded, so speech_key_and_port should run before this for a sidecar to
  // be adopted here.
  if (healthy()) {
    {
      std::lock_guard hold(shared().lock);
      shared().s.state = SidecarState::ready;
      shared().s.adopted = true;
    }
    core::debug_linef("speech sidecar adopted on 127.0.0.1:{}", g_port.load());
    return;
  }
  // Missing packages are just logged here and the state is left alone, so a launch doesn't show a
  // failure to someone who never uses the mic. start_speech does record it.
  if (auto missing = ears_missing()) {
    core::debug_linef("speech: {}", *missing);
    return;
  }
  start_speech(config_dir);
}

void start_speech(const fs::path& config_dir) {
  if (!speech_key()) speech_key_and_port(config_dir);
  std::unique_lock hold(shared().lock);
  if (shared().s.state == SidecarState::starting) return;
  if (shared().s.state == SidecarState::ready) {
    // The proof goes over the network and may take seconds, so the lock is let go meanwhile.
    // Another thread may begin a start in that gap, which is why the state is looked at again
    // after relocking.
    hold.unlock();
    if (healthy()) return;
    hold.lock();
    if (shared().s.state == SidecarState::starting) return;
    shared().s.adopted = false;
    // One of this run's that stopped proving its key is ended before another starts.
    if (std::exchange(shared().s.child_running, false) && shared().s.child_pid > 1)
      (void)core::sys::kill_group(static_cast<pid_t>(shared().s.child_pid), SIGTERM);
  }
  // Claims the start: from here another caller returns early. Each way out below must therefore
  // move the state on, or later starts would be refused for good.
  shared().s.state = SidecarState::starting;
  shared().s.reason.reset();
  hold.unlock();
  // Nothing here installs them: a take says at once what is missing, rather
  // than waiting on a sidecar that cannot import its recognizer.
  if (auto missing = ears_missing()) {
    core::debug_linef("speech sidecar failed: {}", *missing);
    std::lock_guard again(shared().lock);
    shared().s.state = SidecarState::failed;
    shared().s.first_run = false;
    shared().s.reason = std::move(*missing);
    return;
  }
  const fs::path dir = speech_folder(config_dir);
  if (auto started = core::start_detached("speech-sidecar-start", [dir] { run_speech_sidecar(dir); }); !started) {
    std::lock_guard again(shared().lock);
    shared().s.state = SidecarState::failed;
    shared().s.first_run = false;
    shared().s.reason = fmt::format("the speech sidecar would not start: {}", started.error());
  }
}

void run_speech_sidecar(const fs::path& speech_dir) {
  const auto outcome = bring_up(speech_dir);
  if (outcome) {
    bool adopted = false;
    {
      std::lock_guard hold(shared().lock);
      shared().s.state = SidecarState::ready;
      shared().s.reason.reset();
      shared().s.first_run = false;
      adopted = shared().s.adopted;
    }
    core::debug_linef("speech sidecar ready adopted={}", adopted);
    return;
  }
  core::debug_linef("speech sidecar failed: {}", outcome.error());
  std::lock_guard hold(shared().lock);
  shared().s.state = SidecarState::failed;
  shared().s.first_run = false;
  shared().s.reason = outcome.error();
}

// Looks every 250 ms while a start is under way and returns at once in any other state. Idle is a
// failure, so start_speech has to be called first. The state is read before the clock, so even a
// limit of 0 finds a sidecar that is ready.
Result<void> speech_available(int seconds) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    const SpeechSnapshot now = speech_snapshot();
    switch (now.state) {
      case SidecarState::ready: return {};
      case SidecarState::failed: return fail(now.reason.value_or("the speech sidecar failed"));
      case SidecarState::unsupported: return fail(now.reason.value_or(""));
      case SidecarState::idle: return fail("the speech sidecar is not running");
      case SidecarState::starting: break;
    }
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(seconds))
      return fail("her ears are still loading — try again in a moment");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

Result<SidecarResponse> speech_request(std::string_view method, std::string_view path, std::string_view body,
                                       int limit_secs) {
  const auto key = speech_key();
  // Health requests go out without the key, because whatever listens there has not yet proved that
  // it holds it.
  const std::string key_line =
      key && !path.starts_with("/health") ? fmt::format("{}: {}", kSpeechKeyHeader, *key) : std::string();
  return sidecar_request(SidecarCall{g_port.load(), std::string(kContentType), key_line, std::string(method),
                                     std::string(path), std::string(body), limit_secs});
}

bool healthy() {
  const auto key = speech_key();
  return key && sidecar_proves(g_port.load(), *key, kContentType);
}

Result<std::string> transcribe(std::string_view wav) {
  auto answer = speech_request("POST", "/transcribe", wav, 60);
  if (!answer) return fail(fmt::format("couldn't reach her ears: {}", answer.error()));
  const auto body = core::json::parse_text(answer->body);
  if (!body) return fail(fmt::format("the speech sidecar answered {} with no JSON", answer->status));
  // An error sentence in the body comes before the status check, so the sidecar's own reason is
  // shown rather than a bare number.
  if (body->is_object())
    if (auto error = body->find("error"); error != body->end() && error->is_string())
      return fail(fmt::format("transcription failed: {}", error->get<std::string>()));
  if (answer->status != 200) return fail(fmt::format("the speech sidecar answered {}", answer->status));
  // An answer of 200 without a "text" string gives an empty transcript, not a failure.
  std::string text;
  if (body->is_object())
    if (auto said = body->find("text"); said != body->end() && said->is_string())
      text = std::string(core::trim_text(said->get_ref<const std::string&>()));
  return mend_words(text);
}

// The answer is dropped: a failed warm-up costs nothing here, and a real fault shows up in the
// transcribe call that follows.
void warm_speech() { (void)speech_request("GET", "/warm", "", 30); }

void stop_speech_sidecar() {
  bool running = false;
  std::uint32_t pid = 0;
  {
    std::lock_guard hold(shared().lock);
    // Taking the flag makes a second call do nothing. The child leads a session of its own, so its
    // pid names the group; pids 0 and 1 are refused because kill gives group 0 and target -1 far
    // wider meanings.
    running = std::exchange(shared().s.child_running, false);
    pid = shared().s.child_pid;
  }
  if (running && pid > 1) (void)core::sys::kill_group(static_cast<pid_t>(pid), SIGTERM);
}

std::string mend_words(std::string_view text) {
  std::string out(text);
  // Rows run in table order, each on the result of the one before. "clawed code" becomes "Viviro
  // Code" in the first row; had the shorter "clawed" run first, it would have left "Viviro code"
  // and the longer row would find nothing.
  for (const Mend& row : WORD_MENDS) out = mend_row(out, row);
  return out;
}

// Resets key, port and state but stops no child, and a successful ears_missing look stays
// remembered for the process.
void forget_speech_for_tests() {
  {
    std::lock_guard hold(g_key_lock);
    g_key.reset();
  }
  g_port.store(SPEECH_DEFAULT_PORT);
  std::lock_guard hold(shared().lock);
  shared().s = SpeechSnapshot{};
}

}  // namespace tamlix::popup_voice

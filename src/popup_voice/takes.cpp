/*
 * Records one take from the microphone and turns it into text. A capture thread fills a Capture's
 * samples; start_take puts a fresh or armed Capture into the take slot, take_rest copies from it
 * while it runs, and stop_take empties the slot, joins the thread and transcribes what the live
 * pieces have not covered. A second slot holds the armed microphone, whose Capture can move over
 * to become the take. Where locks nest, the order is take slot, armed slot, then the Capture's own
 * lock.
 */
#include "popup_voice/takes.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "platform/microphone.hpp"
#include "popup_voice/live.hpp"
#include "popup_voice/media_hush.hpp"
#include "popup_voice/speech.hpp"

namespace tamlix::popup_voice {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstSoundWait = std::chrono::seconds(3);
constexpr auto kLongestTake = std::chrono::seconds(300);
constexpr auto kLongestArmedHold = std::chrono::seconds(600);
constexpr std::size_t kDelivery = kMicRate / 50;  // 20 ms

// One open microphone: its samples, shared with its capture thread.
struct Capture {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<float> samples;
  std::optional<Clock::time_point> started;  // none while only armed
  std::size_t keep = kMicRate;               // what an armed microphone keeps: one second
  bool recording = false;
  bool replied = false;
  std::optional<std::string> refusal;
  // Set when the thread has finished reading; the Capture stays in its slot until someone collects
  // it.
  bool ended = false;
  std::atomic<bool> stop{false};
  // Has to be joined by finish or detached before the last reference goes, because destroying a
  // joinable std::thread ends the program.
  std::thread thread;
};

struct Slot {
  std::mutex lock;
  std::shared_ptr<Capture> capture;
};
Slot& take_slot() {
  static Slot slot;
  return slot;
}
Slot& armed_slot() {
  static Slot slot;
  return slot;
}

void push_frames(Capture& c, const float* samples, std::size_t count) {
  std::lock_guard hold(c.lock);
  c.samples.insert(c.samples.end(), samples, samples + count);
  // An armed buffer keeps its newest second: with 16000 samples held, a delivery of 320 pushes out
  // the oldest 320. Once recording is set nothing is trimmed.
  if (!c.recording && c.samples.size() > c.keep)
    c.samples.erase(c.samples.begin(), c.samples.end() - static_cast<std::ptrdiff_t>(c.keep));
  if (!c.replied) {
    c.replied = true;
    c.changed.notify_all();
  }
}

void capture_body(Capture& c) {
  auto mic = platform::open_microphone(kMicRate);
  if (!mic) {
    std::lock_guard hold(c.lock);
    c.refusal = mic.error();
    c.replied = true;
    c.ended = true;
    c.changed.notify_all();
    return;
  }
  std::vector<float> delivery(kDelivery);
  const auto held_from = Clock::now();
  while (!c.stop.load()) {
    if (auto read = read_microphone(**mic, delivery.data(), delivery.size()); !read) {
      // The device went away: the take keeps what it heard.
      core::debug_linef("mic stream error: {}", read.error());
      break;
    }
    push_frames(c, delivery.data(), delivery.size());
    std::lock_guard hold(c.lock);
    // A take is limited to 300 s from its start, an armed microphone to 600 s from its opening.
    // Reaching the limit ends the thread but leaves the slot filled, so take_running stays true
    // and stop_take can still transcribe the sound.
    if (c.started ? Clock::now() - *c.started > kLongestTake : Clock::now() - held_from > kLongestArmedHold) break;
  }
  mic->reset();
  std::lock_guard hold(c.lock);
  c.ended = true;
  c.changed.notify_all();
}

Result<std::shared_ptr<Capture>> capture_start(bool recording) {
  auto c = std::make_shared<Capture>();
  c->recording = recording;
  c->samples.reserve(recording ? 30 * kMicRate : 2 * kMicRate);
  if (recording) c->started = Clock::now();
  // The thread holds its own reference to the Capture, which keeps it alive after a detach below.
  auto thread = core::start_thread("mic-capture", [c] { capture_body(*c); });
  if (!thread) return fail("the microphone thread ended before it started");
  c->thread = std::move(*thread);
  std::unique_lock hold(c->lock);
  const bool replied = c->changed.wait_for(hold, kFirstSoundWait, [&] { return c->replied; });
  if (!replied || c->refusal) {
    const std::string why = c->refusal.value_or("the microphone opened but sent no sound — check that Tamlix may use it");
    c->stop = true;
    hold.unlock();
    if (replied) c->thread.join();
    else c->thread.detach();  // still waiting on a source that never delivers; it ends with its first delivery
    return fail(why);
  }
  return c;
}

bool still_running(Capture& c) {
  std::lock_guard hold(c.lock);
  return !c.ended;
}

struct Collected {
  std::vector<float> samples;
  std::uint32_t rate = kMicRate;
};

// Stops the capture and waits for its thread; its samples.
Collected finish(const std::shared_ptr<Capture>& c) {
  c->stop = true;
  // Joins before locking: the capture thread needs the same lock to store its last delivery and to
  // set ended, so waiting with it held would deadlock.
  if (c->thread.joinable()) c->thread.join();
  std::lock_guard hold(c->lock);
  return Collected{std::exchange(c->samples, {}), kMicRate};
}

std::optional<Collected> collect_take() {
  std::shared_ptr<Capture> c;
  {
    std::lock_guard hold(take_slot().lock);
    // Emptying the slot under its lock gives the Capture to one caller; the join then happens with
    // the slot free.
    c = std::exchange(take_slot().capture, nullptr);
  }
  if (!c) return std::nullopt;
  return finish(c);
}

std::optional<std::shared_ptr<Capture>> take_armed() {
  std::lock_guard hold(armed_slot().lock);
  if (!armed_slot().capture) return std::nullopt;
  return std::exchange(armed_slot().capture, nullptr);
}

void emit_voice_ended() {
  if (auto sent = core::emit_plain_event("dovrin://voice-ended"); !sent)
    core::debug_linef("could not emit {}: {}", "dovrin://voice-ended", sent.error());
}

}  // namespace

core::json::Json heard_json(const Heard& heard) {
  core::json::Json out = core::json::Json::object();
  out["text"] = heard.text;
  out["seconds"] = std::isfinite(heard.seconds) ? core::json::Json(heard.seconds) : core::json::Json(nullptr);
  out["pieces"] = heard.pieces;
  return out;
}

core::json::Json voice_status_now() {
  const SpeechSnapshot speech = speech_snapshot();
  core::json::Json out = core::json::Json::object();
  out["available"] = speech.state != SidecarState::failed;
  out["sidecar"] = sidecar_state_word(speech.state);
  out["reason"] = speech.reason ? core::json::Json(*speech.reason) : core::json::Json(nullptr);
  out["listening"] = take_running();
  out["adopted"] = speech.adopted;
  out["firstRun"] = speech.first_run;
  out["ready"] = armed_mic_ready();
  return out;
}

bool take_running() {
  std::lock_guard hold(take_slot().lock);
  return take_slot().capture != nullptr;
}

bool armed_mic_ready() {
  std::lock_guard hold(armed_slot().lock);
  return armed_slot().capture && still_running(*armed_slot().capture);
}

Result<core::json::Json> start_take(const std::filesystem::path& config_dir) {
  // A take her ears could never hear is refused at once, saying what to install.
  if (auto missing = ears_missing()) return fail(*missing);
  {
    // Held until the Capture is in the slot, so two starts at the same moment open one microphone
    // and the later one joins it.
    std::lock_guard hold(take_slot().lock);
    if (!take_slot().capture) {
      std::shared_ptr<Capture> adopted;
      if (auto armed = take_armed()) {
        if (still_running(**armed)) {
          adopted = *armed;
          std::lock_guard buffer((*armed)->lock);
          // The take begins with what was said just before its key.
          const auto lead = static_cast<std::size_t>(static_cast<float>(kMicRate) * 0.3f);
          auto& s = adopted->samples;
          // At 16000 samples a second the lead is 4800, so a full armed second loses its first
          // 11200; a shorter buffer is kept whole.
          if (s.size() > lead) s.erase(s.begin(), s.end() - static_cast<std::ptrdiff_t>(lead));
          // Changed under the buffer's lock together with the trim: from here push_frames stops
          // discarding, and the limit counts 300 s from the key instead of 600 s from the opening.
          adopted->recording = true;
          adopted->started = Clock::now();
        } else {
          (void)finish(*armed);
        }
      }
      if (!adopted) adopted = TAMLIX_TRY(capture_start(true));
      take_slot().capture = std::move(adopted);
    }
  }
  const auto home = core::home_dir();
  const bool keep_playing = !home.empty() && core::load_settings(config_dir, home).voice_keep_playing;
  start_speech(config_dir);
  if (speech_snapshot().state == SidecarState::ready)
    if (auto warm = core::start_detached("speech-warm", warm_speech); !warm)
      core::debug_linef("speech: no warm-up this take: {}", warm.error());
  if (!keep_playing) hush_media();
  return voice_status_now();
}

std::optional<TakeRest> take_rest(std::size_t from) {
  std::lock_guard hold(take_slot().lock);
  if (!take_slot().capture) return std::nullopt;
  Capture& c = *take_slot().capture;
  std::lock_guard buffer(c.lock);
  TakeRest rest;
  rest.length = c.samples.size();
  // A `from` past the end gives no samples but still the full length.
  rest.samples.assign(c.samples.begin() + static_cast<std::ptrdiff_t>(std::min(from, rest.length)), c.samples.end());
  return rest;
}

Result<core::json::Json> voice_start(const std::filesystem::path& config_dir, std::string_view window_label) {
  core::json::Json status = TAMLIX_TRY(start_take(config_dir));
  if (take_running()) begin_live(window_label);
  return status;
}

Result<Heard> stop_take() {
  if (take_running()) std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the last word's end
  const auto collected = collect_take();
  resume_hushed_media();
  if (!collected) return fail("the microphone wasn't listening");
  emit_voice_ended();
  const float seconds =
      static_cast<float>(collected->samples.size()) / static_cast<float>(std::max<std::uint32_t>(collected->rate, 1));
  LiveSlotTaken live = take_live_slot();
  // An empty take passes this test too, and is reported as silence.
  if (std::all_of(collected->samples.begin(), collected->samples.end(), [](float s) { return std::fabs(s) < 1e-7f; }))
    return fail("the microphone gave only silence — check the sound settings: the right input chosen, not muted, "
                "its level up");
  // What the live pieces finished is not heard again: only the rest after them.
  const std::size_t from = std::min(live.consumed, collected->samples.size());
  const std::vector<float> rest = to_16k_mono(
      std::vector<float>(collected->samples.begin() + static_cast<std::ptrdiff_t>(from), collected->samples.end()),
      collected->rate);
  TAMLIX_TRY(speech_available(speech_snapshot().first_run ? 600 : 120));
  std::vector<std::string> pieces = std::move(live.pieces);
  // Fewer than 3200 samples is under 0.2 s: after live pieces it becomes an empty last piece
  // without asking the sidecar. With no live pieces even so short a take is transcribed.
  if (rest.size() < 3200 && !pieces.empty())
    pieces.emplace_back();
  else
    pieces.push_back(TAMLIX_TRY(transcribe(wav_bytes(rest))));
  // Braces evaluate from left to right, so the text is joined before pieces is moved away.
  return Heard{join_pieces(pieces), seconds, std::move(pieces)};
}

void cancel_take() {
  // Read first, because discard_take empties the slot; without a take no event is sent and no
  // player resumed.
  const bool running = take_running();
  discard_take();
  (void)take_live_slot();
  if (running) {
    resume_hushed_media();
    emit_voice_ended();
  }
}

void discard_take() { (void)collect_take(); }

Result<core::json::Json> arm_mic(const std::filesystem::path& config_dir) {
  if (!take_running() && !armed_mic_ready()) {
    // Opened without the slot's lock, as the wait for the first sound can take 3 s. What the slot
    // held, such as an armed Capture past its limit, is finished after the swap.
    auto fresh = TAMLIX_TRY(capture_start(false));
    std::shared_ptr<Capture> old;
    {
      std::lock_guard hold(armed_slot().lock);
      old = std::exchange(armed_slot().capture, std::move(fresh));
    }
    if (old) (void)finish(old);
  }
  start_speech(config_dir);
  return voice_status_now();
}

void disarm_mic() {
  if (auto armed = take_armed()) (void)finish(*armed);
}

// Each output sample averages the input between two steps of rate / 16000. At 48000 the step is 3,
// so 10 samples give 3 means and the tenth is dropped; at 8000 it is 0.5 and each sample comes out
// twice.
std::vector<float> to_16k_mono(const std::vector<float>& samples, std::uint32_t rate) {
  if (rate == 16000 || rate == 0 || samples.empty()) return samples;
  const double r = static_cast<double>(rate) / 16000.0;
  const std::size_t n = samples.size();
  const auto count = static_cast<std::size_t>(std::floor(static_cast<double>(n) / r));
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto from = static_cast<std::size_t>(std::floor(static_cast<double>(i) * r));
    std::size_t to = static_cast<std::size_t>(std::floor(static_cast<double>(i + 1) * r));
    to = std::min(std::max(to, from + 1), n);
    double sum = 0;
    for (std::size_t j = from; j < to; ++j) sum += samples[j];
    out[i] = static_cast<float>(sum / static_cast<double>(to - from));
  }
  return out;
}

std::string wav_bytes(const std::vector<float>& samples) {
  std::string out;
  out.reserve(44 + 2 * samples.size());
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  const auto data = static_cast<std::uint32_t>(2 * samples.size());
  out += "RIFF";
  // This size counts the file without its first 8 bytes: 16000 samples make 32000 bytes of data
  // and 32036 here.
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out += "data";
  u32(data);
  // Clamped before scaling, so a sample of 1.5 is stored as 32767 and doesn't wrap around.
  for (float s : samples)
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f))));
  return out;
}

std::string join_pieces(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) {
    const std::string_view t = core::trim_text(piece);
    // Skips the empty piece stop_take may add, which would otherwise leave a trailing space.
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

}  // namespace tamlix::popup_voice

/*
 * Turns a running take's audio into text piece by piece. begin_live fills the one slot and starts
 * a thread that calls live at intervals. Each pass fetches the audio past `consumed`, looks for a
 * cut by loudness, has the part before it transcribed as a piece and the part after it as open
 * text, and sends both to the window. take_live_slot empties the slot, which also ends the thread.
 * g_pass_lock is taken before g_slot_lock, and the slot lock is not held during a transcription,
 * so begin_live need not wait for one.
 */
#include "popup_voice/live.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numeric>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "core/threads.hpp"
#include "popup_voice/speech.hpp"
#include "popup_voice/takes.hpp"

namespace tamlix::popup_voice {

namespace {

constexpr auto kPassEvery = std::chrono::milliseconds(600);
// In 16 kHz samples 16000 is 1 s, 6400 is 0.4 s and 4800 is 0.3 s. The two frame counts after them
// are in 20 ms steps: 30 is 0.6 s, 1000 is 20 s.
constexpr std::size_t kShortestRest = 16000;
constexpr std::size_t kShortestFinalRest = 6400;
constexpr std::size_t kShortestOpen = 4800;
constexpr std::size_t kPauseFrames = 30;
constexpr std::size_t kForcedFrames = 1000;

struct LiveTake {
  std::string label;
  std::vector<std::string> pieces;
  std::uint64_t take = 0;
  std::size_t consumed = 0;
};

std::mutex g_slot_lock;
std::optional<LiveTake> g_slot;
std::mutex g_pass_lock;
std::uint64_t g_next_take = 0;

core::EventTarget target_of(std::string_view label) {
  return label == "popup" ? core::EventTarget::popup_window : core::EventTarget::main_window;
}

double window_sum(const std::vector<double>& e, std::size_t from, std::size_t count) {
  return std::accumulate(e.begin() + static_cast<std::ptrdiff_t>(from),
                         e.begin() + static_cast<std::ptrdiff_t>(from + count), 0.0);
}

void live_task(std::uint64_t take) {
  while (core::sleep_unless_quitting(kPassEvery)) {
    // Each new take gets a new id, so a thread left from an earlier take ends here and does not
    // work on the next one.
    if (live_take_id() != take || !take_running()) return;
    if (speech_snapshot().state == SidecarState::ready) (void)live(take, false);
  }
}

}  // namespace

std::vector<double> frame_energies(const std::vector<float>& samples) {
  std::vector<double> out(samples.size() / kLiveFrame);
  for (std::size_t k = 0; k < out.size(); ++k) {
    double sum = 0;
    for (std::size_t i = k * kLiveFrame; i < (k + 1) * kLiveFrame; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    out[k] = std::sqrt(sum / kLiveFrame);
  }
  return out;
}

// From 500 to 1001 the window is 10 frames wide and its start slides from 500 to 991; the answer
// is the quietest start plus 5, the earliest on a tie. A range that leaves no room to slide, such
// as 5 to 9, gives its middle, 7.
std::size_t quietest_cut(const std::vector<double>& e, std::size_t start, std::size_t end) {
  const std::size_t w = std::min<std::size_t>(start == end ? 1 : end - start, 10);
  const std::size_t last = end < w ? 0 : end - w;
  if (start >= last) return start + w / 2;
  std::size_t best = start;
  double best_sum = window_sum(e, start, w);
  for (std::size_t s = start + 1; s <= last; ++s)
    if (const double sum = window_sum(e, s, w); sum < best_sum) {
      best = s;
      best_sum = sum;
    }
  return best + w / 2;
}

std::optional<std::size_t> ordinary_cut(const std::vector<float>& rest) {
  if (rest.size() < kShortestRest) return std::nullopt;
  const std::vector<double> e = frame_energies(rest);
  const std::size_t frames = e.size();
  std::vector<double> sorted = e;
  std::sort(sorted.begin(), sorted.end());
  const double low = sorted[frames / 10];
  const double high = sorted[frames * 95 / 100];
  auto forced = [&]() -> std::optional<std::size_t> {
    if (frames > kForcedFrames) return quietest_cut(e, frames / 2, frames) * kLiveFrame;
    return std::nullopt;
  };
  // When loud and quiet frames differ too little, no pause can be told from speech, so only a rest
  // of more than 20 s is cut.
  if (high < 0.003 || high < 3 * low) return forced();
  // With low 0.001 and high 0.051, frames under 0.007 count as quiet.
  const double t = std::max(low + 0.12 * (high - low), 0.0015);
  bool heard = false;
  std::size_t run = 0;
  std::optional<std::size_t> candidate;
  for (std::size_t k = 0; k < frames; ++k) {
    if (e[k] < t) {
      ++run;
      // The pause lasts to the end of the rest, so the cut comes 0.3 s after it began. Speech up
      // to frame 99 and quiet from 100 to 139 give 100 * 320 + 4800 = 36800.
      if (heard && run >= kPauseFrames && k == frames - 1) candidate = (k - run + 1) * kLiveFrame + kShortestOpen;
    } else {
      // Speech came back, so the cut is the middle of the pause: quiet from 100 to 139 and a loud
      // frame 140 give 120 * 320 = 38400. A later pause replaces this candidate; quiet before the
      // first loud frame is no pause.
      if (heard && run >= kPauseFrames) candidate = (k - run / 2) * kLiveFrame;
      heard = true;
      run = 0;
    }
  }
  return candidate ? candidate : forced();
}

std::optional<std::size_t> final_cut(const std::vector<float>& rest) {
  if (rest.size() < kShortestFinalRest) return std::nullopt;
  const std::vector<double> e = frame_energies(rest);
  const std::size_t frames = e.size();
  // Only the last 40 frames, 0.8 s, are searched. The length check leaves at least 20 frames, so a
  // window of 5 fits.
  const std::size_t first = frames > 40 ? frames - 40 : 0;
  std::size_t best = first;
  double low = window_sum(e, first, 5);
  for (std::size_t s = first + 1; s + 5 <= frames; ++s)
    if (const double sum = window_sum(e, s, 5); sum < low) {
      best = s;
      low = sum;
    }
  const double tail = window_sum(e, frames - 5, 5);
  // Gone quiet: the whole rest is the piece; else cut in the quietest 100 ms.
  if (low * 1.5 + 0.0005 >= tail) return rest.size();
  return best * kLiveFrame + 2 * kLiveFrame;
}

void begin_live(std::string_view window_label) {
  std::lock_guard hold(g_slot_lock);
  if (g_slot) {
    g_slot->label = std::string(window_label);
    return;
  }
  const std::uint64_t take = ++g_next_take;
  g_slot = LiveTake{std::string(window_label), {}, take, 0};
  if (auto started = core::start_detached("voice-live", [take] { live_task(take); }); !started)
    core::debug_linef("voice: no live text this take: {}", started.error());
}

std::optional<std::uint64_t> live_take_id() {
  std::lock_guard hold(g_slot_lock);
  return g_slot ? std::optional(g_slot->take) : std::nullopt;
}

std::optional<LivePass> live(std::uint64_t take, bool final) {
  std::lock_guard pass(g_pass_lock);
  std::size_t consumed = 0;
  {
    std::lock_guard hold(g_slot_lock);
    if (!g_slot || g_slot->take != take) return std::nullopt;
    consumed = g_slot->consumed;
  }
  auto taken = take_rest(consumed);
  if (!taken) return std::nullopt;
  const std::vector<float> rest = to_16k_mono(taken->samples, taken->rate);
  const std::size_t n = rest.size();
  const auto cut = final ? final_cut(rest) : ordinary_cut(rest);
  std::optional<std::string> piece;
  std::size_t next_consumed = consumed;
  if (cut) {
    auto heard = transcribe(wav_bytes(std::vector<float>(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(*cut))));
    if (!heard) return std::nullopt;  // the next pass hears the same audio again
    piece = std::move(*heard);
    // The cut counts 16 kHz samples, `consumed` samples at the take's own rate: 36800 at 48000
    // adds 110400. When the whole rest is used the take's length is stored, so rounding leaves no
    // remainder.
    next_consumed = *cut == n ? taken->length : consumed + *cut * taken->rate / 16000;
  }
  const std::size_t open_from = cut.value_or(0);
  // Open text is not kept in the slot. When hearing it fails it stays empty, and a piece cut in
  // this pass still counts.
  std::string open;
  if (n >= open_from + kShortestOpen)
    open = transcribe(wav_bytes(std::vector<float>(rest.begin() + static_cast<std::ptrdiff_t>(open_from), rest.end())))
               .value_or("");
  // begin_live may have changed the label while the words were heard, so it is read now and the
  // text goes to the window that joined.
  std::lock_guard hold(g_slot_lock);
  if (!g_slot || g_slot->take != take) return std::nullopt;
  if (piece) {
    g_slot->pieces.push_back(std::move(*piece));
    g_slot->consumed = next_consumed;
  }
  core::json::Json payload = core::json::Json::object();
  payload["take"] = take;
  payload["pieces"] = g_slot->pieces;
  payload["open"] = open;
  core::emit_or_log("dovrin://voice-partial", payload, target_of(g_slot->label));
  return LivePass{take, g_slot->pieces};
}

LiveSlotTaken take_live_slot() {
  // Waiting for a pass under way lets it add its piece first, so the pieces and `consumed` taken
  // out match.
  std::lock_guard pass(g_pass_lock);
  std::lock_guard hold(g_slot_lock);
  if (!g_slot) return {};
  LiveSlotTaken out{std::move(g_slot->pieces), g_slot->consumed};
  g_slot.reset();
  return out;
}

}  // namespace tamlix::popup_voice

#pragma once
// The live text of a take: while he talks, the audio no finished piece covers
// is looked at every 600 ms; at a pause a piece is cut and heard once, the
// words after the cut are heard again at each pass as the open text, and both
// go to the window that receives the take's live text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::popup_voice {

inline constexpr std::size_t kLiveFrame = 320;  // 20 ms at 16 kHz

// Called once a take runs: a new live take for the window, or the running
// take's live text handed to the window that joined it.
void begin_live(std::string_view window_label);

struct LivePass {
  std::uint64_t take = 0;
  std::vector<std::string> pieces;
};
// One pass over the take's unheard rest; `final` finishes what was said so far.
std::optional<LivePass> live(std::uint64_t take, bool final);

struct LiveSlotTaken {
  std::vector<std::string> pieces;
  std::size_t consumed = 0;
};
// The live take taken out (after a pass under way): its pieces and the samples they cover.
LiveSlotTaken take_live_slot();
// The running live take's id; none without one.
std::optional<std::uint64_t> live_take_id();

// Where a piece of 16 kHz samples is cut: none, or a sample position.
std::optional<std::size_t> ordinary_cut(const std::vector<float>& rest);
std::optional<std::size_t> final_cut(const std::vector<float>& rest);
// The middle of the quietest window of up to 10 frames between two frame positions.
std::size_t quietest_cut(const std::vector<double>& energies, std::size_t start, std::size_t end);
std::vector<double> frame_energies(const std::vector<float>& samples);

}  // namespace tamlix::popup_voice

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "popup_voice/live.hpp"

namespace tamlix::popup_voice {
namespace {

// Frames of "speech" (a loud tone) and of quiet, 20 ms each.
std::vector<float> frames(std::initializer_list<std::pair<std::size_t, bool>> runs, float quiet = 0.0f) {
  std::vector<float> out;
  for (auto [count, loud] : runs)
    for (std::size_t i = 0; i < count * kLiveFrame; ++i)
      out.push_back(loud ? 0.3f * static_cast<float>(std::sin(static_cast<double>(out.size()) * 0.2)) : quiet);
  return out;
}

TEST(LiveCuts, QuietestWindow) {
  std::vector<double> e(40, 1.0);
  for (std::size_t k = 24; k < 34; ++k) e[k] = 0.1;
  EXPECT_EQ(quietest_cut(e, 20, 40), 24u + 5);
  EXPECT_EQ(quietest_cut(e, 10, 10), 10u);       // an empty span: its start
  EXPECT_EQ(quietest_cut(e, 36, 40), 36u + 2);   // narrower than a window: its middle
}

TEST(LiveCuts, OrdinaryPassesCutInTheLastPause) {
  EXPECT_EQ(ordinary_cut(frames({{25, true}})), std::nullopt);  // half a second: no piece yet
  // Three seconds of words, a pause of 0.7 s, more words: cut at the pause's middle.
  EXPECT_EQ(ordinary_cut(frames({{150, true}, {35, false}, {50, true}})), (185u - 17) * kLiveFrame);
  // Words then a second of quiet at the end: 0.3 s after the quiet began.
  EXPECT_EQ(ordinary_cut(frames({{100, true}, {50, false}})), 100u * kLiveFrame + 4800);
  // The shortest piece a pause finishes: one loud frame, 30 quiet ones, loud again.
  EXPECT_EQ(ordinary_cut(frames({{1, true}, {30, false}, {29, true}})), 16u * kLiveFrame);
  // A pause too short to finish anything.
  EXPECT_EQ(ordinary_cut(frames({{40, true}, {20, false}, {40, true}})), std::nullopt);
}

TEST(LiveCuts, SteadyNoiseIsCutOnlyPastTwentySeconds) {
  EXPECT_EQ(ordinary_cut(frames({{900, false}}, 0.01f)), std::nullopt);
  const auto cut = ordinary_cut(frames({{1100, false}}, 0.01f));
  ASSERT_TRUE(cut);
  EXPECT_GE(*cut, 550u * kLiveFrame);
  EXPECT_LT(*cut, 1100u * kLiveFrame);
}

TEST(LiveCuts, AFinalPassFinishesWhatWasSaid) {
  EXPECT_EQ(final_cut(frames({{19, true}})), std::nullopt);
  const auto silent_end = frames({{100, true}, {10, false}});
  EXPECT_EQ(final_cut(silent_end), silent_end.size());
  // Still in a word: cut in the quietest 100 ms of the last 0.8 s.
  const auto mid_word = frames({{80, true}, {5, false}, {20, true}});
  EXPECT_EQ(final_cut(mid_word), 80u * kLiveFrame + 2 * kLiveFrame);
}

}  // namespace
}  // namespace tamlix::popup_voice

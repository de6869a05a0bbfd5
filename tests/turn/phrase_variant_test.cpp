/*
 * Tests the choice of one wording from a list, so that recent lines are not repeated. A wording is
 * split into its fixed pieces, and it counts as used when a single recent line contains them all,
 * whatever the case. The search starts at the seed and moves on past used wordings.
 */
#include "turn/phrase_variant.hpp"

#include <gtest/gtest.h>

#include <array>

namespace tamlix::turn {
namespace {

constexpr std::array<std::string_view, 3> kList = {
    "{team} is back. the short version is below.",
    "heard back from {team}. it's below.",
    "word from {team}, below.",
};

TEST(PhraseVariant, FixedPiecesAreTheLongStretchesBetweenPlaceholders) {
  EXPECT_EQ(template_pieces("{team} is back. the short version is below."),
            (std::vector<std::string>{"is back. the short version is below."}));
  // Pieces are trimmed and lower-cased, and one as short as "to" is dropped.
  EXPECT_EQ(template_pieces("Word {a} To {b} done!"), (std::vector<std::string>{"word", "done!"}));
  EXPECT_TRUE(template_pieces("{team}, ok {x}").empty());
}

TEST(PhraseVariant, StartsAtTheSeedAndPassesOverWordingsUsedRecently) {
  struct Case {
    std::uint32_t seed;
    std::vector<std::string> recent;
    std::string_view want;
  };
  // Seeds wrap around the list: 4 with three wordings starts at index 1. When the wording at index
  // 2 is used, the search goes on at index 0.
  const std::vector<Case> cases = {
      {0, {}, kList[0]},
      {4, {}, kList[1]},
      {0, {"The Web agent IS BACK. The short version is below."}, kList[1]},
      // Every piece must stand in one line for the wording to count as used.
      {0, {"is back.", "the short version is below."}, kList[0]},
      {2, {"word from me, below."}, kList[0]},
      // All used: the first pick stands.
      {1, {"x is back. the short version is below.", "heard back from y. it's below.", "word from z, below."}, kList[1]},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_phrase_variant(kList, c.seed, c.recent), c.want) << c.seed;
}

TEST(PhraseVariant, ATemplateWithoutPiecesIsTakenEvenWhenRecentLinesExist) {
  // The first wording has no piece long enough to compare, so no recent line can mark it as used.
  constexpr std::array<std::string_view, 2> list = {"{a} ok", "something else entirely"};
  EXPECT_EQ(fill_phrase_variant(list, 0, {"x ok"}), "{a} ok");
  // An unclosed brace ends the template: "tail" is not one of its pieces.
  constexpr std::array<std::string_view, 2> unclosed = {"Heads up {name tail words", "Other wording here"};
  EXPECT_EQ(fill_phrase_variant(unclosed, 0, {"heads up"}), unclosed[1]);
  EXPECT_EQ(fill_phrase_variant(unclosed, 0, {"tail words"}), unclosed[0]);
}

}  // namespace
}  // namespace tamlix::turn

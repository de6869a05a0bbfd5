/*
 * Saves a last run, a current scene and one joke into a temporary data folder through the two
 * change functions, then checks that curiosity_view gathers them into one view.
 */
#include <gtest/gtest.h>

#include "curiosity/state.hpp"
#include "support/test_support.hpp"

namespace tamlix::curiosity {
namespace {

namespace fs = std::filesystem;

TEST(CuriosityView, WhatATurnIsToldOfHerThinking) {
  test::TempDir data;
  ASSERT_TRUE(change_curiosity_state(data.path(), [](Pool& p) {
    RunRecord r;
    r.at = 100;
    r.ok = true;
    r.learned = {"moths"};
    p.last_run = r;
    p.current = Scene{"the printer line", "callback", 90, std::nullopt, {}, 3};
  }));
  ASSERT_TRUE(change_inside_jokes(data.path(), [](std::vector<Bit>& b) {
    b.push_back(Bit{3, "the printer", "it printed an apology", 1, std::nullopt, 0});
  }));
  const auto view = curiosity_view(data.path());
  ASSERT_TRUE(view.last_run);
  EXPECT_TRUE(view.last_run->ok);
  EXPECT_EQ(view.last_run->learned, std::vector<std::string>{"moths"});
  ASSERT_TRUE(view.opener);
  // The scene holds the joke's number 3; the view gives it as text, in the same form as
  // bits[0].id, so the two can be matched.
  EXPECT_EQ(view.opener->bit, "3");
  ASSERT_EQ(view.bits.size(), 1u);
  EXPECT_EQ(view.bits[0].id, "3");
  EXPECT_EQ(view.bits[0].text, "it printed an apology");
}

}  // namespace
}  // namespace tamlix::curiosity

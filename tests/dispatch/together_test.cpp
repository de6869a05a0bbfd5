/*
 * Checks the reply wrapper that lets a caller already holding an answer, shown by its tag, get a
 * short word instead of the whole body.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.hpp"
#include "dispatch/together.hpp"

namespace tamlix::dispatch {
namespace {

TEST(Together, AnAnswerThePageHoldsComesBackAsAWordAndANewOneWithItsTag) {
  const std::string rows = R"({"rows":[{"task":"Ship the map","state":"queued"}]})";
  EXPECT_EQ(together_answer(rows, std::nullopt), "{\"ok\":" + rows + "}");

  // An empty tag is not the same as nullopt: it matches no answer, yet it makes the reply carry a
  // tag beside the body.
  auto first = core::json::parse_text(together_answer(rows, std::string()));
  ASSERT_TRUE(first);
  const std::string tag = core::json::text_of(*first, "tag");
  EXPECT_EQ(tag.size(), 32U);
  EXPECT_EQ((*first)["ok"], *core::json::parse_text(rows));
  EXPECT_EQ(tag, answer_tag(rows));

  // The tag depends on the rows alone, so handing it back with equal rows yields no body.
  EXPECT_EQ(together_answer(rows, tag), "{\"same\":true}");

  // One character changed is a new answer, tagged anew.
  const std::string changed = R"({"rows":[{"task":"Ship the map","state":"working"}]})";
  auto next = core::json::parse_text(together_answer(changed, tag));
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["ok"]["rows"][0]["state"], "working");
  EXPECT_NE(core::json::text_of(*next, "tag"), tag);
  EXPECT_EQ(together_answer(changed, core::json::text_of(*next, "tag")), "{\"same\":true}");
}

}  // namespace
}  // namespace tamlix::dispatch

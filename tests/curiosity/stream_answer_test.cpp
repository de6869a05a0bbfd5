/*
 * Feeds hand-written stream output to read_stream_answer and checks what comes back: the final
 * answer, its cost and the web searches made on the way. Output is taken line by line as JSON, and
 * the last result line decides. squeeze_clip, which tidies and shortens text, is tested by itself.
 */
#include <gtest/gtest.h>

#include "curiosity/stream_answer.hpp"

namespace tamlix::curiosity {
namespace {

// The first piece is a raw string and the second an ordinary one, so the query holds JSON escapes
// that decode to line breaks.
const std::string kSearch =
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"WebSearch","input":{"query":"moth  logbook)"
    "\\n\\n 1947\"}},{\"type\":\"tool_use\",\"name\":\"WebFetch\",\"input\":{\"url\":\"https://x\"}}]}}";

TEST(StreamAnswer, Cases) {
  struct Case {
    std::string output;
    std::optional<std::string> answer;
    std::optional<double> cost;
  };
  // A last result holding the number 7 gives no answer, with no fall back to the earlier "first".
  // A cost given as text is dropped but its answer stays, and -2 passes through unchanged.
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {"{\"type\":\"system\"}\n" + kSearch + "\n", std::nullopt, std::nullopt},
      {R"({"type":"result","is_error":true,"result":"broke"})", std::nullopt, std::nullopt},
      {"{\"type\":\"result\",\"result\":\"first\",\"total_cost_usd\":1}\r\n{\"type\":\"result\",\"result\":\"second\","
       "\"total_cost_usd\":0.25}\r\n",
       "second", 0.25},
      {"{\"type\":\"result\",\"result\":\"first\"}\n{\"type\":\"result\",\"result\":7}\n", std::nullopt, std::nullopt},
      {R"({"type":"result","result":"no cost","total_cost_usd":"cheap"})", "no cost", std::nullopt},
      {"not json\n[1,2]\n{\"type\":\"result\",\"result\":\"ok\",\"total_cost_usd\":-2}", "ok", -2.0},
  };
  for (const auto& c : cases) {
    const auto read = read_stream_answer(c.output);
    ASSERT_EQ(read.has_value(), c.answer.has_value()) << c.output;
    if (!read) continue;
    EXPECT_EQ(read->answer, *c.answer);
    EXPECT_EQ(read->cost_usd, c.cost) << c.output;
  }
}

TEST(StreamAnswer, SearchesAreCollectedAndClipped) {
  const std::string long_query(300, 'q');
  const std::string out = kSearch + "\n" +
                          R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"WebSearch","input":{"query":")" +
                          long_query + "\"}}]}}\n{\"type\":\"result\",\"result\":\"done\"}\n";
  const auto read = read_stream_answer(out);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->looked_up.size(), 2u);
  EXPECT_EQ(read->looked_up[0], "moth logbook 1947");
  EXPECT_EQ(read->looked_up[1], std::string(120, 'q') + "…");
}

TEST(StreamAnswer, SqueezeClip) {
  EXPECT_EQ(squeeze_clip(" \n\t ", 5), "");
  EXPECT_EQ(squeeze_clip("abcdefghij", 10), "abcdefghij");
  // The limit counts characters, not bytes: é takes two bytes, yet four letters are kept.
  EXPECT_EQ(squeeze_clip("héllo wörld", 4), "héll…");
}

}  // namespace
}  // namespace tamlix::curiosity

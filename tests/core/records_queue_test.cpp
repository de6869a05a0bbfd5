/*
 * Checks the JSON text that reply_json makes from a list of queue rows, and that a reader's
 * failure passes through it unchanged. A row has a fixed set of keys written even when null,
 * followed by derived ones such as hold, run, waiting and points that appear when they have a
 * value.
 */
#include "core/records_queue.hpp"

#include <gtest/gtest.h>

#include "core/records_replies.hpp"

using namespace tamlix::core;

namespace {

// The closing brace is left off so that a case can append its derived keys before ending the row.
constexpr const char* kBareRow =
    R"({"text":"x","status":"queued","added":null,"team":null,"session":null,"report":null,"kind":null,"to":null,)"
    R"("re":null,"answers":null,"project":null,"dismissed":null,"routine":null,"reason":null,"todo":null,)"
    R"("superseded":null,"hand_ticked":false,"done_check":null)";

QueueItem bare_row() {
  QueueItem row;
  row.text = "x";
  row.status = "queued";
  return row;
}

std::string reply(const std::vector<QueueItem>& rows) {
  // Dereferenced without a check, so this helper suits just the cases where a reply is expected.
  return *reply_json(Result<std::vector<QueueItem>>(rows));
}

}  // namespace

TEST(QueueReply, EmptyQueueAndReaderFailure) {
  EXPECT_EQ(reply({}), "[]");
  auto failed = reply_json(Result<std::vector<QueueItem>>(fail("could not read /hq/QUEUE.md: gone")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not read /hq/QUEUE.md: gone");
}

TEST(QueueReply, RowKeysAlwaysDerivedStatesOnlyWhenPresent) {
  QueueItem held = bare_row();
  held.hold = QueueHold{.kind = "decision", .label = "Needs you", .why = "w", .ask_id = "a1", .ask_text = std::nullopt,
                        .ask_report = std::nullopt, .more_asks = 0};
  // Differs from held in more_asks alone: 0 leaves the key out and 2 writes it.
  QueueItem held_more = held;
  held_more.hold->more_asks = 2;
  QueueItem waiting = bare_row();
  waiting.run = CardState::waiting;
  waiting.waiting = QueueWait{.repo = "/r", .place = 1, .line_len = 3};
  waiting.points = {};
  // The superseded key sits in the middle of the fixed ones, so this row cannot be compared as
  // kBareRow plus a tail. It is checked by a search and by the text's end.
  QueueItem superseded = bare_row();
  superseded.superseded =
      Superseded{.ask_id = "a2", .by = "ask-settled", .at = std::nullopt, .later_status = "done", .ask_state = "held"};
  superseded.points = {"p"};

  struct Case {
    QueueItem row;
    std::string tail;  // what follows the row's always-written keys
  };
  const Case cases[] = {
      {bare_row(), "}"},
      {held, R"(,"hold":{"kind":"decision","label":"Needs you","why":"w","ask_id":"a1"}})"},
      {held_more, R"(,"hold":{"kind":"decision","label":"Needs you","why":"w","ask_id":"a1","more_asks":2}})"},
      {waiting, R"(,"run":"waiting","waiting":{"repo":"/r","place":1,"line_len":3}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply({c.row}), fmt::format("[{}{}]", kBareRow, c.tail));

  std::string text = reply({superseded});
  EXPECT_NE(text.find(R"("superseded":{"ask_id":"a2","by":"ask-settled","at":null,"later_status":"done","ask_state":"held"})"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("points":["p"]}])"));
}

TEST(QueueReply, RowTextIsEscaped) {
  QueueItem row = bare_row();
  row.text = "say \"hi\" \\ now\nplease";
  // In the raw literal, \n is a backslash and an n: the row's real newline must leave as that
  // escape.
  EXPECT_TRUE(reply({row}).starts_with(R"([{"text":"say \"hi\" \\ now\nplease",)"));
}

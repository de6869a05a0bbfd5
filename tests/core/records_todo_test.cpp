/*
 * Checks the JSON of to-do items, report conclusions and the HQ move records, and the words used
 * for state enums. Some empty fields are written as null or an empty list and others are left out,
 * so the tests compare key by key which rule applies.
 */
#include "support/json_text.hpp"
#include "core/records_todo.hpp"

#include <gtest/gtest.h>

using namespace tamlix::core;
using namespace tamlix::core::json;

TEST(RecordsTodo, TodoItemKeys) {
  // An unset checked is null, which is distinct from false, and by starts as "owner".
  TodoItem plain;
  plain.text = "call the bank";
  plain.raw = "call the bank";
  EXPECT_EQ(tamlix::test::compact(plain),
            R"({"checked":null,"text":"call the bank","project":null,"due":null,"decision":false,)"
            R"("raw":"call the bank","id":null,"by":"owner","added":null,"done_at":null,"via":null,)"
            R"("report":null,"ask":null,"queue_key":null,"action":false})");

  // The qa keys appear once set, between queue_key and action, not at the end.
  TodoItem decision = plain;
  decision.checked = true;
  decision.decision = true;
  decision.qa = "q-3";
  decision.qa_words = "try the new page";
  std::string text = tamlix::test::compact(decision);
  EXPECT_TRUE(text.starts_with(R"({"checked":true,)")) << text;
  EXPECT_TRUE(text.ends_with(R"("queue_key":null,"qa":"q-3","qa_words":"try the new page","action":false})")) << text;
}

TEST(RecordsTodo, ReportConclusionOverruledOnlyWhenHeld) {
  // Both lists are empty, yet needs_owner is written as [] and overruled is left out.
  ReportConclusion r{"ops", "ana", "Log/Reports/a.md", "done", {}, 9, {}};
  EXPECT_EQ(tamlix::test::compact(r),
            R"({"team":"ops","worker":"ana","report_path":"Log/Reports/a.md","conclusion":"done","needs_owner":[],"at":9})");
  // Entries keep the order given: d-2 stays ahead of d-1.
  r.overruled = {{"d-2", 5, "no"}, {"d-1", 6, "later"}};
  EXPECT_TRUE(tamlix::test::compact(r).ends_with(
      R"("at":9,"overruled":[{"ask":"d-2","at":5,"said":"no"},{"ask":"d-1","at":6,"said":"later"}]})"));
}

TEST(RecordsTodo, HqMoveRecords) {
  HqMoveProgress done{HqMovePhase::done, 3, 3, 10, 10, "HQ moved.", std::nullopt, {}, "/new/HQ"};
  EXPECT_EQ(tamlix::test::compact(done),
            R"({"phase":"done","files":3,"files_total":3,"bytes":10,"bytes_total":10,"message":"HQ moved.",)"
            R"("old":null,"unreadable":[],"to":"/new/HQ"})");

  // Nothing was left behind, so the left key is missing while old_left is still written as false.
  Moved clean{"/old/HQ", "/new/HQ", 1700000000, false, {}};
  EXPECT_EQ(tamlix::test::pretty(clean),
            "{\n  \"from\": \"/old/HQ\",\n  \"to\": \"/new/HQ\",\n  \"at\": 1700000000,\n  \"old_left\": false\n}");
  Moved kept{"/old/HQ", "/new/HQ", 1, true, {"a", "b"}};
  // Reads the indented form back, so the list of leftovers must survive writing and reading.
  auto back = read_text<Moved>(tamlix::test::pretty(kept));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->left, (std::vector<std::string>{"a", "b"}));
}

TEST(RecordsTodo, StateWords) {
  EXPECT_EQ(word_of(CardState::finishing), "finishing");
  // The object lacks its other fields too, but the unknown phase is the error reported.
  EXPECT_EQ(read_value<HqMoveProgress>(Json::parse(R"({"phase":"moving"})")).error(),
            "unknown variant `moving`, expected one of `copying`, `checking`, `done`, `failed`");
  // One unknown word fails the whole list, even after a good "idle".
  EXPECT_EQ(read_value<std::vector<CardState>>(Json::parse(R"(["idle","busy"])")).error(),
            "unknown variant `busy`, expected one of `working`, `paused`, `stalled`, `finishing`, `waiting`, "
            "`merging`, `checking`, `held`, `died`, `done`, `idle`");
}

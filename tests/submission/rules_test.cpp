/*
 * Checks the small rules around submissions on values held in memory: the order of records, the
 * list of kinds, and helpers that reword errors or read optional fields. The tests share no state
 * and can run in any order. Much of the input is deliberately misshapen, because a field that is
 * absent or of the wrong type should give an empty or "not there" answer.
 */
#include <gtest/gtest.h>

#include "submission/rules.hpp"

namespace tamlix::submission {
namespace {

TEST(SubmissionRules, NewestFirstAndUnstampedLast) {
  // Stamps compare as text, newest first: 3 leads, 1 and 4 tie and stay in input order, and 6,
  // lacking the final Z, is the shorter text and follows them. A missing stamp (2) and a numeric
  // one (5) both count as unstamped.
  std::vector<core::json::Json> records = {
      core::json::Json::parse(R"({"n":1,"submittedAt":"2027-01-02T10:00:00Z"})"), core::json::Json::parse(R"({"n":2})"),
      core::json::Json::parse(R"({"n":3,"submittedAt":"2027-01-03T10:00:00Z"})"),
      core::json::Json::parse(R"({"n":4,"submittedAt":"2027-01-02T10:00:00Z"})"), core::json::Json::parse(R"({"n":5,"submittedAt":7})"),
      core::json::Json::parse(R"({"n":6,"submittedAt":"2027-01-02T10:00:00"})")};
  sort_submissions(records);
  std::vector<int> order;
  for (const core::json::Json& r : records) order.push_back(r["n"]);
  // A stamp that is a prefix of another sorts after it; equal ones keep their order.
  EXPECT_EQ(order, (std::vector<int>{3, 1, 4, 6, 2, 5}));
}

TEST(SubmissionRules, KindsSortedOnce) {
  // A kind may be a plain string or an object's `kind` string; 3, null and the numeric kind are
  // dropped, and the repeated name appears once.
  EXPECT_EQ(kinds_list(core::json::Json::parse(R"(["name", {"kind": "email"}, "name", 3, {"kind": 4}, null])")).dump(),
            R"(["email","name"])");
  EXPECT_EQ(kinds_list(core::json::Json::parse(R"({"kind":"x"})")).dump(), "[]");
}

TEST(SubmissionRules, SmallAccessors) {
  EXPECT_FALSE(standing_yes_details(false, "journal", "app-store", "ana@example.com"));
  // A missing email is written as an empty account, so the key is always present in the details.
  EXPECT_EQ(standing_yes_details(true, "journal", "internal", std::nullopt)->dump(),
            R"({"id":"journal","store":"internal","account":""})");
  // The refusal is recognised by part of its text, so the extra "here" doesn't matter; other
  // errors and successful values pass through unchanged.
  EXPECT_EQ(sign_up_refusal_words(Result<int>(fail("the passwords don't match here"))).error(),
            "that email already has a developer account: sign in with its password instead");
  EXPECT_EQ(sign_up_refusal_words(Result<int>(fail("the intake is down"))).error(), "the intake is down");
  EXPECT_EQ(*sign_up_refusal_words(Result<int>(3)), 3);
  EXPECT_TRUE(store_not_named(std::nullopt));
  EXPECT_TRUE(store_not_named(core::json::Json::parse(R"({"store":null})")));
  // An array holding the word `store` has no such key, so it names no store.
  EXPECT_TRUE(store_not_named(core::json::Json::parse(R"(["store"])")));
  EXPECT_FALSE(store_not_named(core::json::Json::parse(R"({"store":"app-store"})")));
  EXPECT_EQ(item_id_text(core::json::Json::parse(R"({"id":"journal"})")), "journal");
  // A numeric id is refused, not turned into text.
  EXPECT_FALSE(item_id_text(core::json::Json::parse(R"({"id":5})")));
  EXPECT_EQ(note_suffix("late"), ": late");
  EXPECT_FALSE(note_suffix(std::nullopt));
  EXPECT_EQ(failure_as(Result<int>(fail("x")), "y").error(), "y");
  EXPECT_EQ(*failure_as(Result<int>(2), "y"), 2);
}

}  // namespace
}  // namespace tamlix::submission

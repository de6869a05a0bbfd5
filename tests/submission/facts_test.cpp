// The facts a store reviews an app for, the record of each app's last send,
// and what an update carries over from it.
#include <gtest/gtest.h>

#include <thread>

#include "submission/board.hpp"
#include "submission/facts.hpp"
#include "support/test_support.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;

// privacy_label reduces a manifest to the facts that are compared between sends, so two manifests
// that differ only in wording or price have to give equal labels.
TEST(ListingFacts, WhatAManifestDeclares) {
  // Permissions may be plain words or objects with a `kind`; both forms of "camera" become one.
  // Lists come out sorted and without repeats, a `collects` item without `data` is dropped, and
  // purchases shrink to yes or no.
  const core::json::Json full = core::json::Json::parse(R"({
    "kind": "tool", "category": "Notes", "ageRating": "17+",
    "permissions": [{"kind": "network", "reason": "sync"}, "camera", {"kind": "camera", "reason": "scan"}],
    "web": {"network": ["https://b.example", "https://a.example", "https://b.example"]},
    "privacy": {"collects": [{"data": "email", "purpose": "login"}, {"data": "contacts"}, {"purpose": "x"}],
                "tracking": true},
    "purchases": [{"id": "pro", "price": 3}],
    "distribution": {"visibility": "organization"}})");
  EXPECT_EQ(privacy_label(full).dump(),
            R"({"kind":"tool","category":"Notes","ageRating":"18+","permissions":["camera","network"],)"
            R"("network":["https://a.example","https://b.example"],"collects":["contacts","email"],"tracking":true,)"
            R"("purchases":true,"visibility":"organization"})");
  // Reasons, purposes and prices aren't part of the label, and 17+ and 18+ give the same rating
  // word, so none of these edits shows.
  core::json::Json other = full;
  other["permissions"][0]["reason"] = "something else";
  other["privacy"]["collects"][0]["purpose"] = "ads";
  other["purchases"][0]["price"] = 5;
  other["ageRating"] = "18+";
  EXPECT_EQ(privacy_label(other), privacy_label(full));

  // Values of the wrong type count as not declared: the number 18 gives no rating, "yes" isn't
  // true, and purchases must be a list. A missing distribution reads as public.
  EXPECT_EQ(privacy_label(core::json::Json::parse(R"({"ageRating": 18, "privacy": {"tracking": "yes"}, "purchases": {"a": 1}})")).dump(),
            R"({"kind":null,"category":null,"ageRating":null,"permissions":[],"network":[],"collects":[],)"
            R"("tracking":false,"purchases":false,"visibility":"public"})");
  EXPECT_FALSE(privacy_label(core::json::Json::parse(R"({"purchases": []})"))["purchases"]);
  // 12+ and 17+ move to 13+ and 18+, 4+ stays, and what isn't a string becomes null.
  const std::pair<core::json::Json, core::json::Json> ratings[] = {{"12+", "13+"}, {"17+", "18+"}, {"4+", "4+"}, {12, core::json::Json()}, {core::json::Json(), core::json::Json()}};
  for (const auto& [given, word] : ratings) EXPECT_EQ(age_rating_word(given), word) << given.dump();
  // A list shows only its strings, joined with commas; a bare number or an object reads as "none".
  const std::pair<core::json::Json, const char*> shown[] = {{true, "yes"},       {false, "no"},        {"13+", "13+"},
                                                {core::json::Json::array({"a", 1, "b"}), "a, b"},     {core::json::Json::array(), "none"},
                                                {core::json::Json(), "none"},    {4, "none"},          {core::json::Json::object(), "none"}};
  for (const auto& [value, text] : shown) EXPECT_EQ(fact_text(value), text) << value.dump();
}

TEST(SentRecords, OneRecordPerAppInItsPlace) {
  test::TempDir tmp;
  const fs::path data = tmp.path();
  // `apps` as a list is not a usable record: it reads as empty, and the sends below still write
  // over it.
  test::write_file(submit_sent_path(data), R"({"apps": [1, 2]})");
  EXPECT_TRUE(read_sent_records(data).empty());
  const core::json::Json sig = {{"kind", "tool"}};
  record_sent(data, "journal", "1.0", 3, "app-store", sig, Listing{"n", " tap it ", " a@b.c ", core::json::Json::array({1})});
  record_sent(data, "notes", "2.0", 1, "internal", sig, Listing{"", "", "", core::json::Json::object()});
  // The second send of journal replaces its whole record but keeps its place ahead of notes.
  // Nothing is merged from the first, so `testing` is empty now rather than "tap it".
  record_sent(data, "journal", "1.1", 4, "app-store", sig, Listing{"", "", "", core::json::Json{{"q", "yes"}}});
  const core::json::Json apps = read_sent_records(data);
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps.begin().key(), "journal");
  const core::json::Json journal = apps["journal"];
  EXPECT_EQ(journal["version"], "1.1");
  EXPECT_EQ(journal["build"], 4);
  EXPECT_EQ(journal["testing"], "");
  EXPECT_EQ(journal["content"], core::json::Json({{"q", "yes"}}));
  EXPECT_EQ(apps["notes"]["store"], "internal");
  EXPECT_EQ((fs::status(submit_sent_path(data)).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  // Content that isn't an object is stored as null, and the two texts are trimmed.
  record_sent(data, "x", "1", 1, "app-store", sig, Listing{"", " t ", " c ", core::json::Json::array({1})});
  EXPECT_TRUE(read_sent_records(data)["x"]["content"].is_null());
  EXPECT_EQ(read_sent_records(data)["x"]["testing"], "t");
  EXPECT_EQ(read_sent_records(data)["x"]["contact"], "c");

  // Sends on several threads at once lose none of each other's records.
  std::vector<std::thread> sends;
  // Each send reads the shared file, adds its app and writes it back, so without a lock around the
  // whole of it one thread could overwrite another's. `i` is captured by value because the loop
  // goes on changing it.
  for (int i = 0; i < 8; ++i)
    sends.emplace_back([&, i] { record_sent(data, fmt::format("app{}", i), "1", 1, "app-store", sig, Listing{}); });
  for (auto& t : sends) t.join();
  // journal, notes and x, plus the eight from the threads.
  EXPECT_EQ(read_sent_records(data).size(), 11u);
}

// The build is also the day of the month after a fixed 0, so it must be one digit from 1 to 9. The
// spaces around `testing` are there to show that the carried text is trimmed.
core::json::Json submission(const char* id, const char* state, std::uint64_t build, const core::json::Json& content) {
  return core::json::Json{{"id", id},
              {"state", state},
              {"app", {{"id", "journal"}, {"version", fmt::format("1.{}", build)}, {"build", build}}},
              {"listing", {{"content", content}, {"testing", " from the board "}}},
              {"submittedAt", fmt::format("2026-12-0{}T00:00:00Z", build)}};
}

TEST(CarriedAnswers, FromTheLastUsableSubmissionOrTheSentRecord) {
  const core::json::Json manifest = {{"id", "journal"}, {"kind", "tool"}, {"ageRating", "13+"}, {"whatsNew", " Faster. "},
                         {"permissions", core::json::Json::array({"camera"})}};
  struct Case {
    const char* name;
    std::vector<core::json::Json> board;
    // With no value the file isn't written at all, which is a different case from a record whose
    // content is null.
    std::optional<core::json::Json> record;  // the app's sent record
    const char* carry;           // nullptr: none
  };
  const core::json::Json answers = {{"q", "a"}};
  // Its preview differs from the manifest in two facts: no permissions against camera, and
  // purchases (2) against none. The rating isn't a third, as 12+ and 13+ are the same word.
  core::json::Json previewed = submission("s5", "in-review", 5, answers);
  previewed["preview"] = {{"kind", "tool"}, {"ageRating", "12+"}, {"permissions", core::json::Json::array()}, {"inAppPurchases", 2}};
  // A refused content hold makes a submission unusable for carrying, even though its state is
  // in-review.
  core::json::Json held = submission("s6", "in-review", 6, answers);
  held["contentHold"] = {{"state", "refused"}};
  core::json::Json internal = submission("s7", "approved", 7, answers);
  internal["store"] = {{"id", "tamlix"}, {"name", "Tamlix Internal"}};
  // Agrees with the manifest wherever it has a value. The null tracking and the facts it leaves
  // out aren't reported as changes.
  const core::json::Json sig3 = {{"kind", "tool"}, {"ageRating", "13+"}, {"permissions", core::json::Json::array({"camera"})}, {"tracking", nullptr}};
  // Answers come from the first usable submission, or from the sent record when there is none. The
  // record's `testing` wins unless it is blank, then the board's is used. In the second case the
  // record is for build 3 and the submission is build 5, so the preview is compared; sig3 would
  // have shown no change. Without answers, or with only a rejected submission, nothing is carried.
  // The j delimiter is needed because the texts contain a bracket followed by a quote.
  const std::vector<Case> cases = {
      {"checks-failed passed over",
       {submission("s4", "checks-failed", 4, answers), submission("s3", "in-review", 3, core::json::Json{{"q", "b"}})},
       core::json::Json{{"version", "1.3"}, {"build", 3}, {"store", "app-store"}, {"testing", ""}, {"content", nullptr}, {"sig", sig3}},
       R"j({"from":{"id":"s3","version":"1.3","build":3,"state":"in-review"},"content":{"q":"b"},"changed":[],)j"
       R"j("testing":"from the board","store":"app-store","notes":"Faster."})j"},
      {"a new build against the store's preview",
       {previewed},
       core::json::Json{{"version", "1.3"}, {"build", 3}, {"store", "app-store"}, {"testing", "tap"}, {"content", nullptr}, {"sig", sig3}},
       R"j({"from":{"id":"s5","version":"1.5","build":5,"state":"in-review"},"content":{"q":"a"},)j"
       R"j("changed":["its permissions changed (none to camera)","in-app purchases changed (yes to no)"],)j"
       R"j("testing":"tap","store":"app-store","notes":"Faster."})j"},
      {"a refused content hold and a store",
       {held, internal},
       std::nullopt,
       R"j({"from":{"id":"s7","version":"1.7","build":7,"state":"approved"},"content":{"q":"a"},"changed":[],)j"
       R"j("testing":"from the board","store":"tamlix","notes":"Faster."})j"},
      {"only a sent record, its rating since raised",
       {},
       core::json::Json{{"version", "1.0"}, {"build", 1}, {"store", "internal"}, {"testing", " t "}, {"content", answers},
            {"sig", {{"ageRating", "4+"}, {"kind", "tool"}, {"other", 1}}}},
       R"j({"from":{"id":null,"version":"1.0","build":1,"state":null},"content":{"q":"a"},)j"
       R"j("changed":["its age rating changed (4+ to 13+)"],"testing":"t","store":"internal","notes":"Faster."})j"},
      {"a sent record without answers", {}, core::json::Json{{"version", "1.0"}, {"build", 1}, {"content", nullptr}}, nullptr},
      {"nothing", {submission("s1", "rejected", 1, answers)}, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    const fs::path data = tmp.path();
    {
      std::lock_guard hold(submissions_lock());
      write_submissions(data, c.board);
    }
    // Written directly instead of through record_sent, so a case can hold what that would have
    // tidied, such as untrimmed text.
    if (c.record) test::write_file(submit_sent_path(data), core::json::Json{{"apps", {{"journal", *c.record}}}}.dump());
    const auto carry = carry_for(data, "journal", manifest);
    if (!c.carry) {
      // The message is built only when the expectation fails, so `carry` has a value whenever it
      // is read here.
      EXPECT_FALSE(carry) << c.name << ": " << carry->dump();
      continue;
    }
    ASSERT_TRUE(carry) << c.name;
    // Compared as text, so the order of the keys counts too.
    EXPECT_EQ(carry->dump(), c.carry) << c.name;
  }
  test::TempDir empty;
  EXPECT_FALSE(carry_for(empty.path(), "", manifest));
}

}  // namespace
}  // namespace tamlix::submission

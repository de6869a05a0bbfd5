/*
 * Follows submission records from the store's answers to the words a person reads. status_changes
 * compares fresh records with the former list, status_line turns one change into a sentence or
 * into nothing, and announce_changes passes the sentences on and reports those that fail. Whether
 * a submission still counts as open is decided separately, from its state and age. Records are
 * loose JSON, so several cases have missing fields or values of the wrong type.
 */
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "submission/status.hpp"

namespace tamlix::submission {
namespace {

core::json::Json record(const char* text) { return core::json::Json::parse(text); }

TEST(SubmissionStatus, OpenStates) {
  // A fixed clock, so the ages in the cases don't depend on the day the test runs.
  const std::int64_t now = *core::parse_rfc3339_ms("2027-03-20T12:00:00Z");
  struct Case {
    const char* record;
    bool open;
  };
  // An approved record stays open for a limited time after it was submitted: 13 days is within it,
  // 15 is past it. Being live closes it even after one day. A date that is missing or can't be
  // read counts as closed, and so does a state that isn't text.
  const Case cases[] = {
      {R"({"state":"checking"})", true},
      {R"({"state":"appealed"})", true},
      {R"({"state":"in-review"})", true},
      {R"({"state":"changes-requested"})", true},
      {R"({"state":"rejected"})", false},
      {R"({"state":"withdrawn"})", false},
      {R"({"state":"approved","submittedAt":"2027-03-07T12:00:00Z"})", true},    // 13 days
      {R"({"state":"approved","submittedAt":"2027-03-05T12:00:00Z"})", false},   // 15 days
      {R"({"state":"approved","submittedAt":"2027-03-19T12:00:00Z","live":{}})", false},
      {R"({"state":"approved","submittedAt":"last tuesday"})", false},
      {R"({"state":"approved"})", false},
      {R"({"state":7})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(submission_open(record(c.record), now), c.open) << c.record;
  // One open record is enough, wherever it stands in the list.
  EXPECT_TRUE(any_submission_open({record(R"({"state":"rejected"})"), record(R"({"state":"checking"})")}, now));
  EXPECT_FALSE(any_submission_open({record(R"({"state":"rejected"})")}, now));
}

// A fresh record finds its former self in one of three ways: by the same id, by its own "upload"
// naming the former id, or by the former record's "submission" naming the fresh id.
TEST(SubmissionStatus, ChangesAgainstTheListOnDisk) {
  // s2 is found through u2, the id its upload had, and s3 through u3, which already names its
  // submission.
  const std::vector<core::json::Json> former = {
      record(R"({"id":"s1","state":"checking"})"),
      record(R"({"id":"u2","state":"uploading"})"),                  // an upload that became s2
      record(R"({"id":"u3","submission":"s3","state":"in-review"})"),
      record(R"({"id":"s4","state":"approved"})"),
      record(R"({"id":"s5","state":"in-review","contentHold":{"state":"waiting"}})"),
      record(R"({"id":"s6","state":null})"),
      record(R"({"id":"s7","state":"checking"})"),
  };
  // A change is more than a new state: s4 stays approved but gains "live", and s5 stays in review
  // while its content hold goes from waiting to cleared. Both must be reported.
  const std::vector<core::json::Json> fresh = {
      record(R"({"id":"s9","state":"approved"})"),  // not on disk: says nothing
      record(R"({"id":"s2","upload":"u2","state":"in-review"})"),
      record(R"({"id":"s7","state":"checking"})"),  // unchanged
      record(R"({"id":"s1","state":"checks-failed"})"),
      record(R"({"id":"s3","state":"approved"})"),
      record(R"({"id":"s4","state":"approved","live":{"at":"x"}})"),
      record(R"({"id":"s5","state":"in-review","contentHold":{"state":"cleared"}})"),
      record(R"({"id":"s6","state":"approved"})"),  // former state not a text
  };
  std::vector<std::string> seen;
  for (const StatusChange& c : status_changes(former, fresh))
    seen.push_back(c.record["id"].get<std::string>() + "<" + c.former_state);
  // Written as id<former state, in the order of the fresh list, which is why s2 comes before s1.
  // s9, s7 and s6 are absent.
  EXPECT_EQ(seen, (std::vector<std::string>{"s2<uploading", "s1<checking", "s3<in-review", "s4<approved",
                                            "s5<in-review"}));
  // The list written back is the next check's former list: nothing is said twice.
  EXPECT_TRUE(status_changes(fresh, fresh).empty());
}

// Each line is built from the record alone as far as these cases go, since the former state is
// "checking" throughout.
TEST(SubmissionStatus, LinesForEachChange) {
  struct Case {
    const char* record;
    // Empty when the change has nothing to say, as for withdrawn and appealed.
    std::optional<std::string> line;
  };
  // Messages are trimmed and lose their closing dots before the sentence adds its own: " Crashes
  // at start.. " ends as "Crashes at start." A blank message drops the colon as well. A missing
  // name, or one that isn't text, becomes "your app". In review, the line about passed checks
  // needs an upload that isn't null, and a cleared content hold takes its place.
  const Case cases[] = {
      {R"({"state":"approved","live":{},"app":{"name":"Journal","version":"1.2"}})",
       "Journal 1.2 is live on the App Store."},
      {R"({"state":"approved","app":{"name":"Journal","version":"1.2"}})",
       "the App Store approved Journal 1.2. it goes live with the store's next publish."},
      {R"({"state":"rejected","app":{"name":"Journal"},"message":" Crashes at start.. "})",
       "the App Store turned down Journal: Crashes at start."},
      {R"({"state":"rejected","app":{"version":"2"},"message":"  "})", "the App Store turned down your app 2."},
      {R"({"state":"refused","app":{"name":"Journal"}})", "the App Store refused Journal as a near-copy."},
      {R"({"state":"refused","app":{"name":"Journal"},"refusal":{"match":{"name":"Diary"}},"appealable":true})",
       "the App Store refused Journal as a near-copy of Diary. if it's your own app, you can appeal it once: its "
       "Submit sheet or the developer portal, Appeal to a person."},
      {R"({"state":"in-review","contentHold":{"state":"cleared"},"upload":"u1","app":{"name":"Journal"}})",
       "a person at the App Store looked at Journal's content: it can go in, and the review goes on."},
      {R"({"state":"in-review","upload":"u1","app":{"name":"Journal"}})",
       "Journal passed the App Store's checks and is in review."},
      {R"({"state":"in-review","upload":"u1","contentHold":{"state":"waiting"},"app":{"name":"Journal"}})",
       "Journal passed the App Store's checks and is in review. Content review: a person looks first, so it takes "
       "longer."},
      {R"({"state":"in-review","upload":null,"app":{"name":"Journal"}})", std::nullopt},
      {R"({"state":"in-review","app":{"name":"Journal"}})", std::nullopt},
      {R"({"state":"checks-failed","app":{"name":"Journal","version":"1"},"message":"no icon."})",
       "Journal 1 didn't pass the App Store's checks: no icon. fix it and submit it again."},
      {R"({"state":"changes-requested","app":{"name":7}})",
       "the App Store's reviewer wants changes to your app. fix it, raise the build, and submit it again."},
      {R"({"state":"withdrawn","app":{"name":"Journal"}})", std::nullopt},
      {R"({"state":"appealed","app":{"name":"Journal"}})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(status_line({record(c.record), "checking"}), c.line) << c.record;
}

// Three changes, of which the withdrawn one has no line, so the callback is called twice.
TEST(SubmissionStatus, AFailedLineDoesNotStopTheOthers) {
  const std::vector<StatusChange> changes = {
      {record(R"({"state":"approved","app":{"name":"A"}})"), "in-review"},
      {record(R"({"state":"withdrawn","app":{"name":"B"}})"), "in-review"},
      {record(R"({"state":"rejected","app":{"name":"C"}})"), "in-review"},
  };
  std::vector<std::string> said, failures;
  announce_changes(
      changes,
      [&](const std::string& line) -> std::optional<std::string> {
        said.push_back(line);
        // The size is 1 just after the first line was added, so that line alone fails. An empty
        // result means the line was said; a text is the reason it wasn't, and goes to the failure
        // callback.
        if (said.size() == 1) return std::string("disk full");
        return std::nullopt;
      },
      [&](const std::string& why) { failures.push_back(why); });
  ASSERT_EQ(said.size(), 2u);
  // C is still announced after A's failure.
  EXPECT_EQ(said[1], "the App Store turned down C.");
  EXPECT_EQ(failures, (std::vector<std::string>{"disk full"}));
}

}  // namespace
}  // namespace tamlix::submission

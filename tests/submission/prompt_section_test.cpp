// What the brain is told about sending apps, as the records of this copy stand.
#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "submission/board.hpp"
#include "submission/prompt_section.hpp"
#include "submission/stopped.hpp"
#include "support/test_support.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;

// Runs one data folder through successive states. The section takes nothing but that folder, so
// each call has to rebuild its text from the records on disk, and every block below builds on the
// files the earlier ones left.
TEST(SubmitPromptSection, SaysWhatThisCopyCanDoAndWhatTheStoreLastSaid) {
  test::TempDir tmp;
  const fs::path data = tmp / "data";
  const std::string heading = "\n\n## Sending an app to the App Store\nWhen he asks you to submit, send or publish an app";
  const std::string no_intake = "The App Store's intake isn't switched on for this Tamlix: `submit_app` only checks";
  const std::string signed_out = "He isn't signed in to the App Store as a developer: he signs in";

  // No intake: the how-to, the genres, where each step is, and check-only.
  std::string text = submit_prompt_section(data);
  // The heading's two leading newlines are part of what is checked; on failure just the first 200
  // characters are printed.
  EXPECT_TRUE(text.starts_with(heading)) << text.substr(0, 200);
  EXPECT_NE(text.find("A game needs its genre: its manifest's `category`, exactly one of "), std::string::npos);
  EXPECT_NE(text.find("After sending, the review shows in the developer portal (developers.tamlix.app, opened in the drawer"),
            std::string::npos);
  EXPECT_NE(text.find(no_intake), std::string::npos);
  EXPECT_EQ(text.find(signed_out), std::string::npos);
  EXPECT_EQ(text.find("His submissions, as the App Store last said"), std::string::npos);

  // An intake of his own but no sign-in: the signed-out words instead.
  test::write_file(data / "apps/developer.json", R"({"intake":"http://127.0.0.1:9/intake/v1/","token":null})");
  // An intake address with a null token counts as signed out, so the check-only words must give
  // way to the sign-in words.
  text = submit_prompt_section(data);
  EXPECT_EQ(text.find(no_intake), std::string::npos);
  EXPECT_NE(text.find(signed_out), std::string::npos);
  test::write_file(data / "apps/developer.json",
                   R"({"intake":"http://127.0.0.1:9/intake/v1/","token":"t","developer":{"email":"ana@example.com"}})");
  text = submit_prompt_section(data);
  // This developer record has an email but no publisher, hence the `?` where the id would stand.
  EXPECT_NE(text.find("He sends as publisher `?` (ana@example.com). If the App Store's intake isn't answering"),
            std::string::npos);

  // Eleven rows: the first ten; a plain refusal keeps its state; no date, no words between.
  std::vector<core::json::Json> board;
  board.push_back({{"app", {{"name", "Atlas"}, {"version", "2.0.0"}, {"build", 5}}}, {"state", "refused"},
                   {"submittedAt", "2027-01-31T09:00:00Z"}, {"message", "too close to another app"}});
  // With no version, build or stamp, the row keeps its shape: two spaces after the name, `build
  // null`, and nothing after `sent`.
  board.push_back({{"app", {{"name", "Notes"}}}, {"state", "refused"}, {"appealable", true}});
  for (int i = 0; i < 9; ++i)
    board.push_back({{"app", {{"name", "Row" + std::to_string(i)}, {"build", i}}}, {"state", "approved"},
                     {"live", core::json::Json::object()}});
  write_submissions(data, board);
  // Six stops are noted for six different ids, one more than the section lists.
  for (int i = 0; i < 6; ++i)
    note_stopped(data, {{"id", "app-" + std::to_string(i)}, {"name", "App" + std::to_string(i)}, {"version", "1.0.0"}, {"build", 1}},
                 "you aren't signed in to the App Store as a developer", false);
  text = submit_prompt_section(data);
  EXPECT_NE(text.find("His submissions, as the App Store last said (answer \"how's my submission doing?\" from these):\n"
                      "- Atlas 2.0.0 (build 5): refused, sent 2027-01-31, reviewer: \"too close to another app\"\n"
                      "- Notes  (build null): refused as a near-copy (he can appeal it once on the Apps page), sent \n"),
            std::string::npos)
      << text;
  // Ten rows fit; Atlas and Notes take two, leaving eight for Row0 to Row7. Row8 is the eleventh
  // and is dropped.
  EXPECT_EQ(test::times_in(text, "approved, live on the App Store"), 8u);
  EXPECT_EQ(text.find("Row8"), std::string::npos);
  // The text searched for ends with the first two digits of the year, so the count doesn't depend
  // on the day the test runs.
  EXPECT_EQ(test::times_in(text, ": you aren't signed in to the App Store as a developer, 20"), 5u);
  EXPECT_EQ(text.find("App0 "), std::string::npos);  // the oldest of six
}

}  // namespace
}  // namespace tamlix::submission

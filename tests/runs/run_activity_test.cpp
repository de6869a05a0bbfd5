#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runs/run_activity.hpp"

namespace tamlix::runs {
namespace {

using Text = std::optional<std::string>;

TEST(RunActivity, PageAnswerGist) {
  const std::vector<std::pair<Text, Text>> cases = {
      {std::nullopt, std::nullopt},
      {"Opened the page. The page is now at the top.", "Opened the page"},
      {"Clicked Save.\nThe page is now at the top.\nmore", "Clicked Save"},
      {"  Waiting for the page...  ", "Waiting for the page"},
      {"Done. The page is now here. The page is now there", "Done"},
      {"\u00a0Scrolled down\u2003\n", "Scrolled down"},
      {"...", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(page_answer_gist(in), out) << in.value_or("(none)");
}

TEST(RunActivity, ClickedOnly) {
  const std::vector<std::pair<Text, Text>> cases = {
      {"Clicked Save", "Clicked Save"},
      {"Clicked", "Clicked"},
      {"Clicke", std::nullopt},
      {"Opened the page", std::nullopt},
      {"clicked Save", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clicked_only(in), out) << in.value_or("(none)");
  // Applied to a click tool's gist, as the activity lines do.
  EXPECT_EQ(clicked_only(page_answer_gist("Clicked Send. The page is now at the inbox.")), "Clicked Send");
  EXPECT_EQ(clicked_only(page_answer_gist("Nothing to click here.")), std::nullopt);
}

TEST(RunActivity, TrimmedEnd) {
  const std::vector<std::pair<Text, Text>> cases = {
      {std::nullopt, std::nullopt},
      {"  waiting for a slot  \t\n", "  waiting for a slot"},
      {"behind the limit\u3000", "behind the limit"},
      {" \n\t", ""},
      {"", ""},
      {"kept", "kept"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trimmed_end(in), out) << in.value_or("(none)");
}

TEST(RunActivity, StepLabelsNeverPass48Characters) {
  const std::string exactly48(48, 'x');
  const std::string forty_nine = std::string(48, 'y') + "z";
  // Characters, not bytes: 49 two-byte characters are cut after 47 of them.
  std::string accented;
  for (int i = 0; i < 49; ++i) accented += "\xc3\xa9";
  std::string accented47;
  for (int i = 0; i < 47; ++i) accented47 += "\xc3\xa9";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Opening a page \n", "Opening a page"},
      {exactly48, exactly48},
      {forty_nine, std::string(47, 'y') + "\u2026"},
      {"  " + exactly48 + "  ", exactly48},
      {accented, accented47 + "\u2026"},
  };
  for (const auto& [in, out] : cases) {
    const PlainStep copied = plain_step_copied("app", in);
    EXPECT_EQ(copied.words, out);
    EXPECT_EQ(copied.icon, "app");
    std::string owned_words = in;
    const PlainStep owned = plain_step_owned("web", std::move(owned_words));
    EXPECT_EQ(owned.words, out);
    EXPECT_EQ(owned.icon, "web");
  }
}

}  // namespace
}  // namespace tamlix::runs

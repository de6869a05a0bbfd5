/*
 * Checks the guide files put in the data folder, the test for whether a message is about today's
 * plans, and the agent app guide with its values filled in. A guide is written when its text
 * differs from what is on disk, and its path is returned; no path means it could not be put there.
 * The two helpers below turn a plain message into the forms that today_words expects.
 */
#include "context/howto.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::context;
using test::read_all;
using test::TempDir;
using test::write_file;

namespace {

// Cuts the normalised text at its spaces. The last word has no space after it, so the end of the
// string stands in, and stepping past it ends the loop. Empty text gives no words.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  const std::string w = core::words_of(text);
  for (std::size_t i = 0; i < w.size();) {
    std::size_t j = w.find(' ', i);
    if (j == std::string::npos) j = w.size();
    out.push_back(w.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The message goes in twice, once split into words and once whole in lower case. The extra words
// come first in the call.
bool about_time(std::string_view message, const std::vector<std::string>& extra = {}) {
  return today_words(extra, words(message), core::lower_text(message));
}

}  // namespace

TEST(GuideFile, WritesOnceLeavesLinksAlone) {
  TempDir data;
  const auto path = guide_file(data.path(), "AGENT-APP.md", "text one");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, data / "guides/AGENT-APP.md");
  EXPECT_EQ(read_all(*path), "text one");
  const auto old_time = std::filesystem::last_write_time(*path);
  // The file is set back an hour so that a rewrite would show as a newer time. The time is then
  // read again, since the file system may store it less precisely than it was given.
  std::filesystem::last_write_time(*path, old_time - std::chrono::hours(1));
  const auto set_time = std::filesystem::last_write_time(*path);
  EXPECT_EQ(guide_file(data.path(), "AGENT-APP.md", "text one"), path);
  EXPECT_EQ(std::filesystem::last_write_time(*path), set_time);
  EXPECT_EQ(guide_file(data.path(), "AGENT-APP.md", "text two"), path);
  EXPECT_EQ(read_all(*path), "text two");

  write_file(data / "good.md", "same");
  std::filesystem::create_symlink(data / "good.md", data / "guides/LINK.md");
  // A link is refused even when the text behind it already matches. Neither the link nor its
  // target is changed.
  EXPECT_FALSE(guide_file(data.path(), "LINK.md", "same").has_value());
  EXPECT_FALSE(guide_file(data.path(), "LINK.md", "other").has_value());
  EXPECT_EQ(read_all(data / "good.md"), "same");
  EXPECT_TRUE(std::filesystem::is_symlink(data / "guides/LINK.md"));

  write_file(data / "blocked", "a file where the folder should be");
  // A plain file stands where the data folder should be, so no guides folder can be made and there
  // is no path to return.
  EXPECT_FALSE(guide_file(data / "blocked", "X.md", "t").has_value());
}

TEST(TodayWords, Cases) {
  // A number counts after "at", with a colon or with am or pm, but not as a date like "May 3".
  // "free" must be a word of its own, or "freedom" would match. The dotted "a.m" is recognised
  // when joined to its number and not after a space.
  const struct {
    const char* message;
    bool about;
  } cases[] = {
      {"can we meet at 5", true},
      {"call me at five", false},
      {"the train leaves 17:30", true},
      {"it happened on May 3", false},
      {"am I free?", true},
      {"freedom is nice", false},
      {"done by 5pm", true},
      {"done by 5 pm", true},
      {"done by 5a.m please", true},
      {"done by 5 a.m please", false},
      {"what's on tomorrow?", true},
      {"nothing to see", false},
  };
  for (const auto& c : cases) EXPECT_EQ(about_time(c.message), c.about) << c.message;
  // The caller can add words of its own, here one from an appointment.
  EXPECT_TRUE(about_time("how is the dentist", {"dentist"}));
}

TEST(AppsContext, ValuesPutIn) {
  AppsGuideInputs in;
  in.publisher_json = R"({"id":"me","name":"Sam"})";
  std::string s = apps_context(in);
  EXPECT_TRUE(s.starts_with("\n\n## Making an agent app (.vapp) from his documents\n"));
  EXPECT_NE(s.find(R"("publisher":{"id":"me","name":"Sam"},"distribution":{"visibility":"public"},"price")"), std::string::npos);
  EXPECT_NE(s.find("name 30, summary 80, category 30, whatsNew 2,000, each description paragraph 2,000 (at most 20 "
                   "paragraphs), keywords 20 of 40 each, screenshots 10 and videos 3 (captions 80), copyright 120, "
                   "publisher.name 60, a permission's reason 200."),
            std::string::npos);
  EXPECT_NE(s.find("exactly one of: Action, Adventure,"), std::string::npos);
  EXPECT_EQ(s.find("textutil"), std::string::npos);
  // Repeated "Apps" at the end of the name is dropped, leaving "Acme". Naming an organization also
  // changes the visibility from public to organization.
  in.store_org = {"org-1", "Acme Apps Apps"};
  s = apps_context(in);
  EXPECT_NE(s.find(R"("distribution":{"visibility":"organization","org":{"id":"org-1","name":"Acme"}})"), std::string::npos);
  EXPECT_EQ(core::grouped_number(1234567), "1,234,567");
  EXPECT_EQ(core::grouped_number(999), "999");
}

/*
 * Checks the app-building guide: how its text ends, how it reaches disk and which chat turns call
 * for it. The publisher line is drawn from files in the data folder, where a signed-in developer
 * wins over the account's name and the id me stands in when no usable one is given. Writing leaves
 * an unchanged file alone and refuses a link. The turn checks work on text alone and need no data
 * folder.
 */
#include "packages/app_guide.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "packages/package_fixtures.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;

namespace fs = std::filesystem;

TEST(AppGuide, WrittenOnceWithThePublisherLine) {
  TempDir data;
  const std::string text = packages::publisher_guide_text(data.path());
  EXPECT_TRUE(text.starts_with("# Building a Tamlix app (.vapp): the standard\n")) << text.substr(0, 80);
  for (int section = 1; section <= 13; ++section)
    EXPECT_NE(text.find(fmt::format("\n## {}. ", section)), std::string::npos) << section;
  EXPECT_TRUE(text.ends_with("\n## This Tamlix's publisher\n\nPublisher: write exactly \"publisher\":{\"id\":\"me\",\"name\":\"Me\"} "
                             "in every new app's manifest.json. Nobody on this Tamlix has an App Store developer account "
                             "yet, so `me` holds the place: Tamlix writes the developer account's own publisher in by "
                             "itself when they sign in or sign up to submit it. Never make up a studio or company name, "
                             "and never copy one from another app.\n"));
  auto file = packages::write_app_guide(data.path());
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, data / "guides/VAPP-GUIDE.md");
  EXPECT_EQ(read_all(*file), text);
  // An old time is set by hand so that a second write, even of the same bytes, would show as a
  // newer time.
  set_mtime(*file, 1'000'000'000);
  ASSERT_TRUE(packages::write_app_guide(data.path()));
  struct stat st{};
  ASSERT_EQ(::stat(file->c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1'000'000'000) << "unchanged text is not written again";

  // The account's name, then the developer's own publisher.
  write_file(data / "account.json", R"({"email": "a@b.c", "name": "  Sam Roe  "})");
  EXPECT_NE(packages::publisher_guide_text(data.path()).find(R"("publisher":{"id":"me","name":"Sam Roe"} in every)"),
            std::string::npos);
  // account.json still says Sam Roe, so getting acme and Sam shows that the developer file wins.
  // The publisher has no name of its own here, so the developer's name fills it, and the id loses
  // its outer spaces.
  write_file(data / "apps/developer.json", R"({"developer": {"name": "Sam", "publisher": {"id": " acme "}}})");
  const std::string signed_in = packages::publisher_guide_text(data.path());
  EXPECT_NE(signed_in.find(R"("publisher":{"id":"acme","name":"Sam"} in every new app's manifest.json: it is the App )"
                           R"(Store developer account signed in on this Tamlix)"),
            std::string::npos);
  // Me Too isn't accepted as an id, so the answer falls back to me instead of passing it on.
  write_file(data / "apps/developer.json", R"({"developer": {"publisher": {"id": "Me Too", "name": "x"}}})");
  EXPECT_EQ(packages::fetch_publisher(data.path())["id"], "me");
}

TEST(AppGuide, NeverWrittenThroughALink) {
  TempDir data;
  write_all(data / "target.md", "mine");
  fs::create_directories(data / "guides");
  fs::create_symlink(data / "target.md", data / "guides/VAPP-GUIDE.md");
  auto file = packages::write_app_guide(data.path());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), (data / "guides/VAPP-GUIDE.md").string() + " is a link; not writing through it");
  EXPECT_EQ(read_all(data / "target.md"), "mine");
}

TEST(AppGuide, TurnsAboutMakingAnApp) {
  const std::pair<const char*, bool> asks[] = {
      {"make me a little game", true},  {"make a game", true},      {"the game is slow", false},
      {"build the app", false},         {"Build me my own tracker", true}, {"a game where you jump", true},
      {"can you make an app for my recipes", true},
  };
  for (const auto& [text, yes] : asks) EXPECT_EQ(packages::asks_for_app(text), yes) << text;
  EXPECT_TRUE(packages::mentions_vapp("send the file recipes.vapp"));
  EXPECT_FALSE(packages::mentions_vapp("vappish"));
  EXPECT_TRUE(packages::mentions_vapp("a .vapp"));
  EXPECT_TRUE(packages::mentions_app_making("add a Chat Card for it"));
  // Words are lowercased and lose the commas and dots after them, but a dot or underscore inside a
  // word stays, so x.y_z is one word.
  EXPECT_EQ(packages::text_words("Hello, World... x.y_z"), (std::vector<std::string>{"hello", "world", "x.y_z"}));
  // An ask on an earlier line still counts when the newest message is only thanks. The next check
  // has the ask on the last history line instead and gets no.
  EXPECT_TRUE(packages::turn_needs_app_guide("thanks", "you: hi\nhim: can you make an app for my recipes\nhim: thanks"));
  EXPECT_FALSE(packages::turn_needs_app_guide("thanks", "you: hi\nhim: how are you\nhim: make a game"));
  EXPECT_TRUE(packages::turn_needs_app_guide("thanks", "you: I ran check_app on it"));
  EXPECT_TRUE(packages::turn_needs_app_guide("make a game", ""));
}

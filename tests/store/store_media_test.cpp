/*
 * Holds the screenshot entry check to its exact sentences: a bad entry gives an error with its
 * position, what is wrong and an example to copy, and a good one gives back its image path.
 */
#include "store/store_media.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tamlix;
using Json = nlohmann::ordered_json;

TEST(ScreenshotEntry, NamesItsPathOrSaysHowToWriteIt) {
  // Ends the refusals of entries that aren't objects or name no picture.
  const std::string model =
      R"({"image": "store/screenshots/1.png", "caption": "<what it shows, 80 characters at most>"})";
  // The suggested entry keeps what it can: a caption already given, and a path that can be mended,
  // so store\s\a.png becomes store/s/a.png. The last entry's text is cut to 120 characters, a
  // bracket, a quote and 118 x's, before the ellipsis.
  const std::pair<Json, std::string> refusals[] = {
      {"store/a.png", R"(screenshots[0]: "store/a.png" is a bare path; each screenshot is an object with its caption: )"
                      R"(write {"image": "store/a.png", "caption": "<what it shows, 80 characters at most>"})"},
      {Json::parse(R"({"image": "store\\s\\a.png", "caption": "Home"})"),
       R"(screenshots[0]: store\s\a.png uses \; the App Store's paths use / (write {"image": "store/s/a.png", "caption": "Home"}))"},
      {Json::parse(R"({"image": "   ", "caption": "Home"})"),
       R"(screenshots[0]: image is "   "; it must be a path under store/, as {"image": "store/screenshots/1.png", "caption": "Home"})"},
      {Json::parse(R"({"image": 5})"),
       R"(screenshots[0]: image is 5; it must be a path under store/, as {"image": "store/screenshots/1.png", "caption": "<what it shows, 80 characters at most>"})"},
      {Json::parse(R"({"path": "store/a.png", "caption": "Home"})"),
       R"(screenshots[0]: the App Store reads the picture from "image", not "path": write {"image": "store/a.png", "caption": "Home"})"},
      {Json::parse(R"({"caption": "Home"})"), R"(screenshots[0]: {"caption":"Home"} has no "image"; each screenshot is )" + model},
      {Json::parse("[1]"), R"(screenshots[0]: [1] is not a screenshot; each one is )" + model},
      {Json::array({std::string(200, 'x')}),
       "screenshots[0]: [\"" + std::string(118, 'x') + "… is not a screenshot; each one is " + model},
  };
  for (const auto& [entry, sentence] : refusals) {
    // Position 0 is what puts screenshots[0] at the head of each sentence.
    auto checked = store::check_screenshot_paths(entry, 0);
    ASSERT_FALSE(checked) << entry.dump();
    EXPECT_EQ(checked.error(), sentence);
  }
  EXPECT_EQ(store::check_screenshot_paths(Json::parse(R"({"image": "store/a.png", "caption": "x"})"), 3).value(),
            "store/a.png");
}

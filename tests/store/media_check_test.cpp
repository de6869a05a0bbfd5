// The store page's media checked in an app folder: the paths, the pictures'
// headers and sizes, and real videos made by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/script_run.hpp"
#include "store/store_media.hpp"
#include "support/test_support.hpp"
#include "tests/store/media_fixture.hpp"

namespace tamlix::store {
namespace {

namespace fs = std::filesystem;
using Json = core::json::Json;
using test_media::png;

struct AppFolder : test_media::AppDir {
  // Five frames a second and the fastest preset keep even the 61-second video quick to make.
  // Without +faststart ffmpeg writes the index after the media data, which is the case
  // store/late.mp4 needs.
  void video(const std::string& rel, int seconds, const char* size, bool faststart) {
    fs::create_directories((dir / rel).parent_path());
    core::Command c;
    c.program = "ffmpeg";
    c.args = {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
              fmt::format("testsrc=duration={}:size={}:rate=5", seconds, size), "-pix_fmt", "yuv420p", "-c:v",
              "libx264", "-preset", "ultrafast"};
    if (faststart) c.args.insert(c.args.end(), {"-movflags", "+faststart"});
    c.args.push_back((dir / rel).string());
    auto ran = core::run_script_with_timeout(c, "ffmpeg", 120);
    // A fatal assertion leaves only this function, not the test that called it, so after a failed
    // ffmpeg run the checks below still go on and fail as well.
    ASSERT_TRUE(ran && ran->success) << (ran ? ran->stderr : ran.error());
  }
  // The manifest is passed in as text and never written to the folder, so only the media files
  // have to exist there.
  MediaFindings check(const char* manifest) { return check_store_media(dir, Json::parse(manifest)); }
};

TEST(StoreMediaPaths, TheRuleAndItsFiles) {
  for (const char* ok : {"store/a.png", "store/s/_1-b.PNG", "store/-x"}) EXPECT_TRUE(is_store_path(ok)) << ok;
  for (const char* bad : {"store/", "store//a.png", "store/a/", "store/../x.png", "store/.hidden.png",
                          "store/My shot.png", "store\\a.png", "other/a.png"})
    EXPECT_FALSE(is_store_path(bad)) << bad;
  // Each character here is allowed, but the whole path is 6 + 250 = 256 characters long and is
  // refused for its length.
  EXPECT_FALSE(is_store_path("store/" + std::string(250, 'a')));
  AppFolder f;
  f.file("store/a.png", "x");
  f.file("elsewhere/b.png", "x");
  // The link's path obeys the naming rule and leads to a file that exists, so a check of the text
  // alone would let it through. It is refused because the real file lies outside store/.
  fs::create_directory_symlink(f.dir / "elsewhere", f.dir / "store/linked");
  EXPECT_TRUE(resolve_store_file(f.dir, "store/a.png"));
  EXPECT_FALSE(resolve_store_file(f.dir, "store/linked/b.png"));
  EXPECT_FALSE(resolve_store_file(f.dir, "store/none.png"));
  EXPECT_EQ(load_folder_manifest(f.dir).error(), "the app's folder has no manifest.json");
  f.file("manifest.json", "[1]");
  EXPECT_EQ(load_folder_manifest(f.dir).error(), "manifest.json isn't an object");
}

TEST(StoreMediaCheck, ScreenshotsAndTheirPictures) {
  AppFolder f;
  f.file("store/ok.png", png(1280, 800));
  // 320 is the smallest side allowed, so this picture passes, while the 319 of the next one
  // doesn't.
  f.file("store/tall.png", png(320, 640));
  f.file("store/small.png", png(800, 319));
  f.file("store/fake.png", "not a png");
  // The escape \xe0 ends at "x" because that isn't a hex digit; a following letter from a to f
  // would be swallowed into it. These few bytes are enough to pass as a JPEG, and no size is asked
  // of it.
  f.file("store/shot.jpg", "\xff\xd8\xff\xe0xx");
  f.file("store/bad.jpeg", "abcdef");
  // store/ok.png is used twice: as a desktop shot it is fine, but as a phone shot its 1280 by 800
  // lies on its side while the manifest asks for portrait.
  const auto found = f.check(R"({"web":{"screens":{"mobile":{"orientation":"portrait"}}},"screenshots":[
      {"image":"store/ok.png","caption":"Home"},
      {"image":"store/ok.png","caption":"Side","device":"phone"},
      {"image":"store/tall.png","caption":"Up","device":"phone"},
      {"image":"store/small.png","caption":"Small"},
      {"image":"store/fake.png","caption":"Fake"},
      {"image":"store/shot.jpg","caption":"Jpeg"},
      {"image":"store/bad.jpeg","caption":""},
      {"image":"store/gone.png","caption":"Gone","device":"tablet"},
      {"image":"pics/a.png","caption":"Out"},
      {"image":"store/a.gif","caption":"Gif"},
      {"image":"store/My shot.png","caption":"Space"}],
      "videos":{}})");
  // Order matters, as the whole list is compared: first the lists themselves, then the entries as
  // they stand in the manifest. Going over the limit of 10 doesn't stop the entries from being
  // checked, and one entry may bring two problems, as bad.jpeg does with its empty caption and its
  // bytes.
  const std::vector<std::string> want = {
      "manifest.json: videos must be a list",
      "screenshots: at most 10 (there are 11)",
      "screenshots: store/ok.png is a phone shot on its side, but the app holds a phone upright (web.screens.mobile)",
      "screenshots: store/small.png is smaller than 320px on a side",
      "screenshots: store/fake.png is not a PNG",
      "screenshots: a caption of 1 to 80 characters",
      "screenshots: store/bad.jpeg is not a JPEG",
      "screenshots: device is desktop or phone",
      "screenshots: store/gone.png is not in the package",
      "screenshots: pics/a.png must be under store/",
      "screenshots: store/a.gif must be .png or .jpg or .jpeg",
      "screenshots: store/My shot.png: each name in the path may hold only letters, digits, . _ and - (no spaces), "
      "starting with a letter, digit, _ or -",
  };
  EXPECT_EQ(found.problems, want);
  EXPECT_TRUE(found.warnings.empty());
  // A value that isn't a list brings the same warning as having no screenshots.
  EXPECT_EQ(f.check(R"({"screenshots":"store/a.png"})").warnings,
            std::vector<std::string>{"screenshots: none; the product page will have no preview"});
}

TEST(StoreMediaCheck, VideosMadeByFfmpeg) {
  AppFolder f;
  f.video("store/ok.mp4", 2, "480x320", true);
  f.video("store/late.mp4", 2, "480x320", false);
  f.video("store/long.mp4", 61, "480x320", true);
  f.video("store/tiny.mp4", 2, "160x120", true);
  f.file("store/p.PNG", png(640, 360));
  f.file("store/notmp4.mp4", "hello there");
  // The last entry has no "video", so its path is empty and the message below has two spaces in a
  // row. The 480x320 files sit exactly on the smallest side allowed, and the poster shows that a
  // capital .PNG is accepted.
  const auto found = f.check(R"({"videos":[
      {"video":"store/ok.mp4","poster":"store/p.PNG","caption":"Play"},
      {"video":"store/late.mp4","caption":"Late"},
      {"video":"store/long.mp4","caption":"Long"},
      {"video":"store/tiny.mp4","caption":"Tiny"},
      {"video":"store/notmp4.mp4","caption":"No"},
      {"caption":"None"}]})");
  const std::vector<std::string> want = {
      "videos: at most 3 (there are 6)",
      "videos: store/long.mp4 is 61.0 seconds; at most 60",
      "videos: store/tiny.mp4 is smaller than 320px on a side (160x120)",
      "videos: store/notmp4.mp4 is not an MP4 file",
      "videos:  must be under store/",
  };
  EXPECT_EQ(found.problems, want);
  // An index at the end only slows the start of playing, so it is a warning and doesn't count
  // among the problems.
  EXPECT_EQ(found.warnings,
            std::vector<std::string>{"videos: store/late.mp4 keeps its index at the end, so it can't start until it has "
                                     "all downloaded; re-encode with -movflags +faststart"});
}

}  // namespace
}  // namespace tamlix::store

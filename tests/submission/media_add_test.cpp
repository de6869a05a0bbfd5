// A new video or screenshot for the store page: the caption, the chosen
// files' checks before anything is copied, the entry appended, and the
// window's chooser asked with the panel's words.
#include <gtest/gtest.h>

#include <thread>

#include "core/json.hpp"
#include "core/window_port.hpp"
#include "packages/local_apps.hpp"
#include "submission/media.hpp"
#include "support/test_support.hpp"
#include "tests/store/media_fixture.hpp"
#include "tests/submission/submit_home.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using store::test_media::png;

// The app folder and, beside it in the same temporary directory, the folder the picked files come
// from. out is built from app.tmp, so app has to stay declared before it.
struct MediaBench {
  store::test_media::AppDir app;
  fs::path out = app.tmp / "picked";

  // "videos" starts as a text and not a list, so the first video added also shows what happens to
  // a value of the wrong kind. "screenshots" is an ordinary empty list.
  MediaBench() {
    app.file("manifest.json", R"({"id": "pad", "videos": "none", "screenshots": []})" "\n");
    fs::create_directories(out);
  }
  fs::path pick(const std::string& name, const std::string& bytes) const {
    test::write_file(out / name, bytes);
    return out / name;
  }
  // The App Store's check: a picture called late.png is too small.
  static std::vector<std::string> check(const fs::path& folder) {
    // An empty list means accepted. The check looks for the picture inside the folder it is given,
    // so it can refuse late.png only once the file has been put there, which makes the add undo
    // its work.
    if (!fs::exists(folder / "store/screenshots/late.png")) return {};
    return {"screenshots: store/screenshots/late.png is smaller than 320px on a side"};
  }
  Result<void> add(MediaAddition a) {
    return add_store_media(app.dir, a, check);
  }
  core::json::Json manifest() const { return core::json::Json::parse(test::read_all(app.dir / "manifest.json")); }
};

TEST(StoreMediaAdd, AFileTheStorePageCannotTakeIsRefusedBeforeAnythingIsCopied) {
  MediaBench f;
  const fs::path shot = f.pick("shot.png", png(1280, 800));
  const fs::path clip = f.pick("Clip.MP4", "mp4");
  const fs::path big = f.out / "big.mp4";
  test::write_file(big, "");
  // One byte over 100 × 1,048,576. resize_file sets the length without the test having to write
  // 100 MB.
  fs::resize_file(big, 104'857'601);
  const fs::path huge = f.out / "huge.jpg";
  test::write_file(huge, "");
  // One byte over 50 × 1,048,576, the same way. The file is not a real picture, so the expected
  // words also show that its size is what gets reported.
  fs::resize_file(huge, 52'428'801);
  struct Case {
    fs::path file;
    std::optional<fs::path> poster;
    const char* error;
  };
  // Each row is refused with its own words. A missing poster gets the same error as one of the
  // wrong kind, a name without an extension is treated like an unknown kind, and the last row
  // offers a good picture as the poster of a screenshot.
  const Case cases[] = {
      {f.out / "nothing.png", std::nullopt, "that file isn't there"},
      {f.out, std::nullopt, "that isn't a file"},
      {f.pick("moving.gif", "GIF89a"), std::nullopt, "the store page takes PNG or JPEG screenshots and MP4 (H.264) videos"},
      {f.pick("notes", "x"), std::nullopt, "the store page takes PNG or JPEG screenshots and MP4 (H.264) videos"},
      {big, std::nullopt, "that video is over 100 MB; shorten it or lower its bitrate"},
      {clip, f.pick("p.gif", "GIF89a"), "a video's poster is a PNG or JPEG picture"},
      {clip, f.out / "gone.png", "a video's poster is a PNG or JPEG picture"},
      {huge, std::nullopt, "that picture is too big for a screenshot"},
      {shot, shot, "a poster is for a video"},
  };
  // Compared as raw text after all the refusals, so even a rewrite with the same values but other
  // spacing would show.
  const std::string before = test::read_all(f.app.dir / "manifest.json");
  for (const Case& c : cases) {
    auto added = f.add({c.file, c.poster, "Cap", false});
    ASSERT_FALSE(added) << c.file;
    EXPECT_EQ(added.error(), c.error) << c.file;
  }
  EXPECT_EQ(test::read_all(f.app.dir / "manifest.json"), before);
  // Not even the empty folders for the media may be left by a refused add.
  EXPECT_FALSE(fs::exists(f.app.dir / "store"));
}

TEST(StoreMediaAdd, EntriesGoAtTheEndOfTheirListAndAChangeTheCheckRefusesIsPutBack) {
  MediaBench f;
  // The extension is accepted in capitals, and the last value, true, is what puts "device":
  // "phone" in the entry below.
  ASSERT_TRUE(f.add({f.pick("shot.JPEG", "\xff\xd8\xff"), std::nullopt, "The map", true}));
  // A kind is taken from the file: an MP4 is a video, whatever button chose it.
  ASSERT_TRUE(f.add({f.pick("Clip.MP4", "mp4"), f.pick("poster.png", png(640, 360)), "Play", false}));
  const core::json::Json m = f.manifest();
  EXPECT_EQ(m["screenshots"], core::json::Json::parse(R"([{"image":"store/screenshots/shot.JPEG","caption":"The map","device":"phone"}])"));
  // "videos" was not a list: it becomes one holding just the new entry.
  EXPECT_EQ(m["videos"], core::json::Json::parse(R"([{"video":"store/videos/Clip.MP4","poster":"store/videos/poster.png","caption":"Play"}])"));
  EXPECT_TRUE(fs::exists(f.app.dir / "store/videos/Clip.MP4"));

  // Read after the two successful adds: the refused third must bring back this text, with both new
  // entries in it, and not the manifest the bench began with.
  const std::string before = test::read_all(f.app.dir / "manifest.json");
  auto refused = f.add({f.pick("late.png", png(100, 100)), std::nullopt, "Late", false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not changed: the App Store wouldn't take it. screenshots: store/screenshots/late.png is "
                             "smaller than 320px on a side");
  EXPECT_EQ(test::read_all(f.app.dir / "manifest.json"), before);
  // The put-back covers the copied picture as well as the manifest.
  EXPECT_FALSE(fs::exists(f.app.dir / "store/screenshots/late.png"));
}

TEST(StoreMediaAdd, ACaptionIsOneToEightyCharactersTrimmed) {
  // Eighty letters make 160 bytes, so a limit counted in bytes would refuse this caption. With the
  // two spaces on either side counted it would be 84 characters, so trimming has to come before
  // counting. One more letter makes 81 and is refused.
  std::string letters;
  for (int i = 0; i < 80; ++i) letters += "\xc3\xa9";  // é: two bytes each
  EXPECT_EQ(media_caption("  " + letters + " \n"), letters);
  EXPECT_EQ(media_caption(letters + "e"), std::nullopt);
  EXPECT_EQ(media_caption(" \t "), std::nullopt);
}

// A window whose chooser answers what the test put in, from a thread of its own.
struct MediaChooserWindow {
  // What each request asked for, in order. answers is used up from the front, one for each
  // request, so a test fills it before it makes a call that reaches the chooser; nullopt stands
  // for a cancel.
  std::vector<std::string> asked;
  std::vector<std::optional<std::string>> answers;
  std::vector<std::thread> threads;

  MediaChooserWindow() {
    core::WindowPort port;
    // The step runs on a new thread because the code that asks waits for its answer: run here, a
    // chooser that answers later could not get its turn. The threads are kept so the destructor
    // can join them.
    port.post_to_main = [this](std::function<void()> step) -> Result<void> {
      threads.emplace_back(std::move(step));
      return {};
    };
    port.read_main_window = [] { return core::MainWindowReading{}; };
    port.is_open = [](const std::string&) { return true; };
    port.open = [](const core::WindowRequest&) -> Result<void> { return {}; };
    port.close = [](const std::string&) -> Result<void> { return {}; };
    port.navigate = [](const std::string&, const std::string&) -> Result<void> { return {}; };
    port.emit = [](const std::string&, const std::string&, core::EventTarget) -> Result<void> { return {}; };
    port.choose = [this](const core::ChooseRequest& request, std::function<void(std::optional<std::string>)> done) {
      // A request for anything but a file gets a prefix, so it fails the comparison with the
      // expected words.
      asked.push_back(request.what == core::ChooseWhat::file ? request.message : "not for a file: " + request.message);
      auto answer = answers.front();
      answers.erase(answers.begin());
      // Last on purpose: once done has run, the waiting caller may return and the test may read
      // asked or refill answers from its own thread.
      done(std::move(answer));
    };
    // A constructor can't use ASSERT_*, and going on without this port would make later failures
    // hard to understand.
    if (!core::install_window_port(std::move(port))) std::abort();
  }
  // The port goes first so that no new step can add a thread during the joins. The joins are
  // needed because destroying a std::thread that is still joinable ends the program.
  ~MediaChooserWindow() {
    core::remove_window_port();
    for (auto& t : threads) t.join();
  }
};

TEST(StoreMediaAdd, TheFileIsChosenInTheWindowsChooserWithItsKindsWords) {
  // Asked before the window below exists, to get the error of a run without one.
  EXPECT_EQ(pick_media_file("/nonexistent", "video").error(), "there is no window in this run");
  MediaChooserWindow window;
  window.answers = {std::string("/home/ana/clip.mp4"), std::nullopt, std::string("/home/ana/shot.png")};
  auto video = pick_media_file("/nonexistent", "video");
  ASSERT_TRUE(video) << video.error();
  EXPECT_EQ(*video, fs::path("/home/ana/clip.mp4"));
  auto poster = pick_media_file("/nonexistent", "poster");
  // A cancel is a successful result holding nullopt, so callers have to check both the result and
  // the optional inside it.
  ASSERT_TRUE(poster);
  EXPECT_EQ(*poster, std::nullopt);  // cancelled
  ASSERT_TRUE(pick_media_file("/nonexistent", "screenshot"));
  EXPECT_EQ(window.asked, (std::vector<std::string>{
                              "Choose a video for the App Store page (MP4, H.264, at most 60 seconds and 100 MB)",
                              "Choose the video's poster: the picture shown before it plays (PNG or JPEG)",
                              "Choose a screenshot for the App Store page (PNG or JPEG, at least 320 px on a side)"}));
}

// The command: an app of its own folder and one installed from a package.
struct AddCommand : test_home::SubmitHome {
  // Two apps that differ in where they came from: pad has a folder under home as well as its
  // installed build, shop has just the build from a package. A test still has to register pad's
  // folder with add_local_app before its media can be changed.
  AddCommand() {
    test::write_file(home / "pad/manifest.json", R"({"format": "tamlix.app/1", "id": "pad", "name": "Pad", "screenshots": []})" "\n");
    test::write_file(data / "apps/pad/1/manifest.json", R"({"id": "pad", "name": "Pad"})");
    test::write_file(data / "apps/shop/1/manifest.json", R"({"id": "shop", "name": "Shop"})");
    test::write_file(data / "apps/installed.json", R"({"apps":[{"id":"pad","name":"Pad","build":1,"source":"folder"},)"
                                                   R"({"id":"shop","name":"Shop","build":1,"source":"file"}]})");
  }
  Result<core::json::Json> add(const core::json::Json& args) { return call("submit_media_add", args); }
};

TEST(StoreMediaAdd, TheCommandAsksForNoFileBeforeTheCaptionAndTheFolderAllowIt) {
  AddCommand cmd;
  auto local = packages::add_local_app(cmd.data, cmd.home, cmd.home / "pad", "owner");
  ASSERT_TRUE(local) << local.error();
  MediaChooserWindow window;
  const auto args = [](const char* id, const std::string& caption, bool poster) {
    return core::json::Json{{"id", id}, {"kind", "video"}, {"caption", caption}, {"phone", false}, {"poster", poster}};
  };
  EXPECT_EQ(cmd.add(args("shop", "Play", false)).error(),
            "this copy was installed from a package: change its videos and screenshots in its folder");
  // Ids are matched with their case, so "Pad" does not find the installed "pad".
  EXPECT_EQ(cmd.add(args("Pad", "Play", false)).error(), "that app isn't installed");
  // Three spaces are trimmed to nothing, and the next caption, of 81 characters, is one over; both
  // get the same words.
  EXPECT_EQ(cmd.add(args("pad", "   ", false)).error(), "Give it a caption first (up to 80 characters).");
  EXPECT_EQ(cmd.add(args("pad", std::string(81, 'x'), false)).error(), "Give it a caption first (up to 80 characters).");
  // All four refusals came before any chooser was opened, so the owner doesn't pick a file just to
  // be turned down.
  EXPECT_TRUE(window.asked.empty());
  // A video chosen, then its poster's chooser cancelled: null, nothing changed.
  const std::string before = test::read_all(cmd.home / "pad/manifest.json");
  // clip.mp4 is not on disk. The result is still null and not an error about a missing file, since
  // the poster's cancel ends the command before the video is looked at.
  window.answers = {(cmd.home / "clip.mp4").string(), std::nullopt};
  auto cancelled = cmd.add(args("pad", "Play", true));
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(cancelled->is_null());
  EXPECT_EQ(window.asked.size(), 2u);
  EXPECT_EQ(test::read_all(cmd.home / "pad/manifest.json"), before);
  EXPECT_FALSE(fs::exists(cmd.home / "pad/store"));
}

// Under the recording rig the command takes the pick its script left, once,
// and asks the window's chooser when there is none.
TEST(StoreMediaAdd, UnderTheRigTheCommandTakesTheScriptsPickOnce) {
  test_home::SubmitHome h;
  test::ScopedEnv instance{"TAMLIX_INSTANCE", "rigpick"};
  test::ScopedEnv rig{"TAMLIX_RECORDING_RIG", "1"};
  // The instance's name is part of its data folder's name, so the installed apps and the pick are
  // laid out here and not under h.data.
  const fs::path data = h.tmp / "xdg/com.tamlix.rigpick";
  test::write_file(h.home / "pad/manifest.json", R"({"format": "tamlix.app/1", "id": "pad", "name": "Pad", "screenshots": []})" "\n");
  test::write_file(data / "apps/pad/1/manifest.json", R"({"id": "pad", "name": "Pad"})");
  test::write_file(data / "apps/installed.json", R"({"apps":[{"id":"pad","name":"Pad","build":1,"source":"folder"}]})");
  auto local = packages::add_local_app(data, h.home, h.home / "pad", "owner");
  ASSERT_TRUE(local) << local.error();
  test::write_file(h.home / "shot.png", png(1280, 800));
  // The file is named after the kind being added, and the spaces and line end around the path are
  // trimmed. The path itself points to a picture under home.
  test::write_file(data / "rig/pick-screenshot.txt", "  " + (h.home / "shot.png").string() + "\n");
  const Json args = {{"id", "pad"}, {"kind", "screenshot"}, {"caption", "The map"}, {"phone", false}, {"poster", false}};

  auto added = h.call("submit_media_add", args);
  ASSERT_TRUE(added) << added.error();
  const Json manifest = Json::parse(test::read_all(h.home / "pad/manifest.json"));
  // With "phone" false the entry has no "device" key at all.
  EXPECT_EQ(manifest["screenshots"], Json::parse(R"([{"image":"store/screenshots/shot.png","caption":"The map"}])"));
  EXPECT_FALSE(fs::exists(data / "rig/pick-screenshot.txt"));
  // Taken once: the next add has no pick and goes to the chooser, which this run lacks.
  EXPECT_EQ(h.call("submit_media_add", args).error(), "there is no window in this run");
  // A pick left blank is a cancel: nothing is added, and the pick is gone.
  const std::string before = test::read_all(h.home / "pad/manifest.json");
  test::write_file(data / "rig/pick-screenshot.txt", " \n\t");
  auto cancelled = h.call("submit_media_add", args);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(cancelled->is_null());
  EXPECT_EQ(test::read_all(h.home / "pad/manifest.json"), before);
  EXPECT_FALSE(fs::exists(data / "rig/pick-screenshot.txt"));
}

}  // namespace
}  // namespace tamlix::submission

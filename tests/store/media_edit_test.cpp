// The store page's media listed and edited in an app folder: each change is
// kept only when the app check finds no problem the app lacked before.
#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "store/store_media.hpp"
#include "support/test_support.hpp"
#include "tests/store/media_fixture.hpp"

namespace tamlix::store {
namespace {

namespace fs = std::filesystem;
using Json = core::json::Json;
using test_media::png;

struct App : test_media::AppDir {
  // The media check as the app check, with one extra problem named by a file.
  AppCheck check = [](const fs::path& folder) {
    // A manifest that can't be loaded is checked as an empty object, so the check always has an
    // answer to compare before and after a change.
    auto m = load_folder_manifest(folder);
    auto found = check_store_media(folder, m ? m->manifest : Json::object());
    // Only problems are handed on; a warning can't stop a change from being kept.
    return found.problems;
  };
  App(const char* manifest) { test::write_file(dir / "manifest.json", manifest); }
  Json manifest() const { return Json::parse(test::read_all(dir / "manifest.json")); }
};

TEST(StoreMediaListing, ItemsFactsAndReferences) {
  // The listing has to cope with a missing file, a broken one, a null device and an entry that
  // isn't an object. The last is still listed, with an empty path, so that references keep
  // matching positions in the manifest.
  App a(R"({"name":"J","videos":[{"video":"store/videos/gone.mp4","poster":"store/videos/p.png","caption":"V"},
            {"video":"store/videos/bad.mp4","caption":"B"}],
            "screenshots":[{"image":"store/s/1.png","caption":"One","device":null},"x"]})");
  a.file("store/videos/bad.mp4", "not an mp4");
  a.file("store/videos/p.png", png(640, 360));
  a.file("store/s/1.png", png(1280, 800));
  // The folder is shown as "~/app" because the temporary folder is passed as the home. With false
  // as the last argument the folder is left null.
  auto m = read_store_media(a.dir, a.tmp.path(), true);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ((*m)["folder"], "~/app");
  const Json& gone = (*m)["videos"][0];
  EXPECT_EQ(gone["ref"], "v1");
  EXPECT_EQ(gone["poster"], "store/videos/p.png");
  EXPECT_TRUE(gone["bytes"].is_null() && gone["seconds"].is_null());
  const Json& bad = (*m)["videos"][1];
  // "not an mp4" is 10 bytes long. The size is known from the file alone, while the width would
  // need a readable movie and stays null.
  EXPECT_EQ(bad["bytes"], 10);
  EXPECT_TRUE(bad["width"].is_null());
  const Json& shot = (*m)["screenshots"][0];
  EXPECT_EQ(shot["device"], "desktop");
  EXPECT_EQ(shot["width"], 1280);
  EXPECT_EQ(shot["height"], 800);
  EXPECT_EQ((*m)["screenshots"][1]["path"], "");
  EXPECT_EQ((*m)["max_videos"], 3);
  EXPECT_NE((*m)["problems"].dump().find("store/videos/bad.mp4 is not an MP4 file"), std::string::npos);
  EXPECT_EQ((*read_store_media(a.dir, a.tmp.path(), false))["folder"], nullptr);

  // A reference is a kind and a place counted from 1, with "p" for a video's poster. "s+1" is read
  // as s1, but v0, trailing letters, the poster that v2 lacks and a poster of a screenshot are all
  // unknown.
  EXPECT_EQ(*store_media_file(a.dir, "v1p"), a.dir / "store/videos/p.png");
  EXPECT_EQ(*store_media_file(a.dir, "s+1"), a.dir / "store/s/1.png");
  for (const char* r : {"v0", "v", "x", "v1x", "v2p", "s1p", ""})
    EXPECT_EQ(store_media_file(a.dir, r).error(), "no such video or screenshot") << r;
  // The reference itself is good here, so the error names the file that is gone and doesn't call
  // the reference unknown.
  EXPECT_EQ(store_media_file(a.dir, "v1").error(), "store/videos/gone.mp4 isn't there");
}

TEST(StoreMediaEdit, RemoveAndMove) {
  App a(R"({"videos":[{"video":"store/videos/a.mp4","poster":"store/videos/p.png","caption":"A"}],
            "screenshots":[{"image":"store/s/1.png","caption":"1"},{"image":"store/s/2.png","caption":"2"},
                           {"image":"store/s/icon.png","caption":"3"}],
            "icon":"store/s/icon.png","name":"Last"})");
  a.file("store/videos/a.mp4", "x");
  a.file("store/videos/p.png", png(640, 360));
  for (const char* s : {"1", "2", "icon"}) a.file(fmt::format("store/s/{}.png", s), png(1280, 800));
  // The video was already a problem, so removing it brings none.
  ASSERT_TRUE(remove_store_media(a.dir, "v1", a.check));
  Json m = a.manifest();
  // Removing the only video takes the whole "videos" member out, not just its entry, and both the
  // video and its poster are deleted from the folder.
  EXPECT_FALSE(m.contains("videos"));
  EXPECT_EQ(m.begin().key(), "name");  // the last member took the emptied one's place
  EXPECT_FALSE(fs::exists(a.dir / "store/videos/a.mp4"));
  EXPECT_FALSE(fs::exists(a.dir / "store/videos/p.png"));
  // An item can also be named by its file name. The entry goes, but a file the manifest still uses
  // elsewhere must stay.
  ASSERT_TRUE(remove_store_media(a.dir, "icon.png", a.check));
  EXPECT_TRUE(fs::exists(a.dir / "store/s/icon.png"));  // still the app's icon
  EXPECT_EQ(remove_store_media(a.dir, "nope", a.check).error(), "no video or screenshot \"nope\"");

  EXPECT_EQ(move_store_media(a.dir, "s1", 0, a.check).error(), "a place from 1");
  const std::string before = test::read_all(a.dir / "manifest.json");
  ASSERT_TRUE(move_store_media(a.dir, "s2", 2, a.check));
  EXPECT_EQ(test::read_all(a.dir / "manifest.json"), before);  // its own place: nothing written
  // A place past the end means the last one: two screenshots are left, so 99 puts 1.png at index
  // 1.
  ASSERT_TRUE(move_store_media(a.dir, "1.png", 99, a.check));
  EXPECT_EQ(a.manifest()["screenshots"][1]["image"], "store/s/1.png");
}

TEST(StoreMediaEdit, AChangeThatAddsAProblemIsPutBack) {
  App a(R"({"screenshots":[{"image":"store/screenshots/one.png","caption":"One"}]})");
  a.file("store/screenshots/one.png", png(1280, 800));
  // "../" puts the pictures beside the app folder, so adding them has to bring them in from
  // outside.
  a.file("../small shot (1).png", png(100, 100));
  a.file("../ok.png", png(1280, 800));
  const std::string before = test::read_all(a.dir / "manifest.json");
  // A change goes through a fixed order: open it, build the entry, edit the manifest held in the
  // change, then commit. Commit runs the check and puts manifest and files back if a new problem
  // appears.
  auto add = [&](const fs::path& file) -> Result<void> {
    MediaChange change = TAMLIX_TRY(open_media_change(a.dir, a.check));
    auto entry = build_media_entry(change, false, file, std::nullopt);
    if (!entry) {
      // Commit is never reached on this path, so files already brought in for the change have to
      // be undone here.
      undo_media_files(change);
      return fail(entry.error());
    }
    (*entry)["caption"] = "New";
    change.manifest["screenshots"].push_back(*entry);
    return commit_media_change(change, {}, a.check);
  };
  auto refused = add(a.tmp / "small shot (1).png");
  ASSERT_FALSE(refused);
  // The copied name is made to fit the path rule: the space and "(" together become one dash and
  // ")" becomes another, so "small shot (1)" turns into "small-shot-1-". The 100 by 100 picture is
  // then refused for its size.
  EXPECT_EQ(refused.error(), "Not changed: the App Store wouldn't take it. screenshots: "
                             "store/screenshots/small-shot-1-.png is smaller than 320px on a side");
  EXPECT_EQ(test::read_all(a.dir / "manifest.json"), before);
  EXPECT_FALSE(fs::exists(a.dir / "store/screenshots/small-shot-1-.png"));
  ASSERT_TRUE(add(a.tmp / "ok.png"));
  EXPECT_EQ(a.manifest()["screenshots"][1], Json::parse(R"({"image":"store/screenshots/ok.png","caption":"New"})"));
  EXPECT_EQ(add(a.tmp / "ok.png").error(), "store/screenshots/ok.png is already on the store page");
}

}  // namespace
}  // namespace tamlix::store

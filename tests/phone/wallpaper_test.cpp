// The desktop picture the phone shows behind its pages, asked for over the link.
#include "phone/wallpaper.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include <fmt/format.h>

#include "phone/phone_client.hpp"
#include "support/fake_window.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

namespace fs = std::filesystem;

// The window's side: the desktop names `picture`; the codec reads a picture
// written "PIC <w>x<h>" and writes "JPEG <w>x<h> <quality>" for it.
class PhoneWallpaper : public ::testing::Test {
 protected:
  // Inside the lambda, `port` is the window's set of functions and hides the fixture's member of
  // that name, which holds the link's port number.
  PhoneWallpaper()
      : window([this](core::WindowPort& port) {
          // Looks at `picture` on each call, so a test can change the desktop between two
          // requests.
          port.desktop_picture_path = [this]() -> std::optional<std::string> {
            return picture.empty() ? std::nullopt : std::optional<std::string>(picture.string());
          };
          // Both numbers must be read. Text after them is ignored, and anything else counts as no
          // picture.
          port.measure_picture = [](std::string_view bytes) -> std::optional<core::PictureSize> {
            int w = 0, h = 0;
            if (std::sscanf(std::string(bytes).c_str(), "PIC %dx%d", &w, &h) != 2) return std::nullopt;
            return core::PictureSize{w, h};
          };
          // The result repeats the size and quality asked for, so the served body shows what the
          // handler chose.
          port.picture_to_jpeg = [this](std::string_view, core::PictureSize size, int quality) -> std::optional<std::string> {
            ++encoded;
            return fmt::format("JPEG {}x{} {}", size.width, size.height, quality);
          };
        }) {
    host->ready = true;
    port = test::start_test_link(home.data, home.tmp.path(), token, host);
  }
  // The link stops before any member is destroyed, so it can't answer from a host or home that is
  // already gone.
  ~PhoneWallpaper() override { test::stop_test_link(); }

  test::WireAnswer get() {
    return test::send_request(port, fmt::format("GET /p/{}/api/wallpaper HTTP/1.1\r\nHost: x\r\n\r\n", token));
  }
  // With the error code, a folder that doesn't exist yet gives an empty list instead of an
  // exception.
  std::vector<std::string> kept() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(wallpaper_jpeg(home.data), ec))
      if (auto file = wallpaper_entry(entry)) names.push_back(file->path.filename().string());
    return names;
  }

  test::IsolatedHome home;
  fs::path picture;
  std::atomic<int> encoded{0};
  // Declared after `picture` and `encoded`, which its functions use, so it is destroyed before
  // them.
  test::InlineWindow window;
  std::shared_ptr<PhoneHost> host = std::make_shared<PhoneHost>();
  const std::string token = std::string(64, 'c');
  std::uint16_t port = 0;
};

TEST_F(PhoneWallpaper, TheDesktopPictureIsConvertedOnceAndServed) {
  ASSERT_NE(port, 0);
  EXPECT_EQ(get().status, 404) << "the desktop names no picture";
  picture = home.tmp.path() / "Pictures";
  fs::create_directories(picture);
  EXPECT_EQ(get().status, 404) << "a folder is no picture";

  picture = home.tmp.path() / "Pictures" / "lake.png";
  test::write_file(picture, "PIC 4000x3000");
  auto first = get();
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.header("Content-Type"), "image/jpeg");
  // The long side goes from 4000 to 2048 and the short side follows: 3000 * 2048 / 4000 = 1536.
  EXPECT_EQ(first.body, "JPEG 2048x1536 85") << "a phone screen's long side at most";
  const auto names = kept();
  ASSERT_EQ(names.size(), 1u);
  // Sixteen characters stand between the fixed start and the ending of the name.
  EXPECT_EQ(names[0].size(), std::string("wallpaper-.jpg").size() + 16) << names[0];
  EXPECT_EQ(get().body, first.body);
  EXPECT_EQ(encoded.load(), 1) << "the same picture is converted once";

  // A new picture replaces the old file; a small one keeps its size.
  test::write_file(picture, "PIC 800x600 and more");
  // The path is the same as before, so the kept JPEG must be matched by more than the path.
  EXPECT_EQ(get().body, "JPEG 800x600 85");
  EXPECT_EQ(kept().size(), 1u);
  EXPECT_NE(kept()[0], names[0]);

  test::write_file(picture, "not a picture at all");
  // The JPEG kept from the earlier picture is not served in place of one that can't be read.
  EXPECT_EQ(get().status, 404);
}

TEST(PhoneWallpaperFiles, OnlyWallpaperFilesOfAGoodSizeRead) {
  test::TempDir dir;
  test::write_file(dir.path() / "wallpaper-00AbF9.jpg", std::string(100000, 'j'));
  test::write_file(dir.path() / "wallpaper-.jpg", "j");
  test::write_file(dir.path() / "wallpaper-12g4.jpg", "j");
  test::write_file(dir.path() / "wallpaper-abc.png", "j");
  test::write_file(dir.path() / "wallpaper-abcd.jpg", "");
  // The name has the right form, so this entry must be refused for being a link to a folder.
  fs::create_directory_symlink(dir.path(), dir.path() / "wallpaper-beef.jpg");
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (auto file = wallpaper_entry(entry)) {
      found.push_back(file->digits);
      EXPECT_EQ(file->path, dir.path() / "wallpaper-00AbF9.jpg");
      EXPECT_GT(file->modified, 0);
    }
  // The digits keep the case they have in the file name. Among the others, one has no digits, one
  // has a "g", one ends in .png and one is empty.
  EXPECT_EQ(found, (std::vector<std::string>{"00AbF9"}));
}

}  // namespace
}  // namespace tamlix::phone

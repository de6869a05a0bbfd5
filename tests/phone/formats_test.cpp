// The timer kind word and the wallpaper files as the phone's handlers read them.
#include "phone/formats.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

TEST(PhoneFormats, TimerKindWords) {
  EXPECT_EQ(timer_kind_word("timer"), core::TimerKind::timer);
  EXPECT_EQ(timer_kind_word("reminder"), core::TimerKind::reminder);
  for (const char* other : {"Timer", "alarm", ""}) {
    const auto read = timer_kind_word(other);
    ASSERT_FALSE(read) << other;
    EXPECT_NE(read.error().find("timer"), std::string::npos) << read.error();
    EXPECT_NE(read.error().find("reminder"), std::string::npos) << read.error();
  }
}

TEST(PhoneFormats, WallpaperFiles) {
  test::TempDir dir;
  test::write_file(dir.path() / "wallpaper-00AbF9.jpg", std::string(100000, 'j'));
  test::write_file(dir.path() / "wallpaper-.jpg", "j");
  test::write_file(dir.path() / "wallpaper-12g4.jpg", "j");
  test::write_file(dir.path() / "wallpaper-abc.png", "j");
  test::write_file(dir.path() / "wallpaper-abcd.jpg", "");
  std::filesystem::create_directory_symlink(dir.path(), dir.path() / "wallpaper-beef.jpg");
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (auto file = wallpaper_entry(entry)) {
      found.push_back(file->digits);
      EXPECT_EQ(file->path, dir.path() / "wallpaper-00AbF9.jpg");
      EXPECT_GT(file->modified, 0);
    }
  EXPECT_EQ(found, (std::vector<std::string>{"00AbF9"}));
}

}  // namespace
}  // namespace tamlix::phone

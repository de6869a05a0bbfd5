// The timer kind word, the pins and the wallpaper files as the phone's handlers read them.
#include "phone/formats.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

// Checks how input from outside becomes values for the phone's handlers: a timer kind, a pin and a
// wallpaper file. The word and pin readers give a value or an error text, while wallpaper_entry
// gives nothing for an entry it does not take. Pins go through two steps, JSON parsing and then
// read_pin, and each step refuses its own kind of mistake.
TEST(PhoneFormats, TimerKindWords) {
  EXPECT_EQ(timer_kind_word("timer"), core::TimerKind::timer);
  EXPECT_EQ(timer_kind_word("reminder"), core::TimerKind::reminder);
  // The match is exact, and the error has to name both accepted words.
  for (const char* other : {"Timer", "alarm", ""}) {
    const auto read = timer_kind_word(other);
    ASSERT_FALSE(read) << other;
    EXPECT_NE(read.error().find("timer"), std::string::npos) << read.error();
    EXPECT_NE(read.error().find("reminder"), std::string::npos) << read.error();
  }
}

TEST(PhoneFormats, PinsReadAsObjectsOrArrays) {
  struct Case {
    std::string json;
    std::string pin;  // url|title|local|her|at, or the error
  };
  // An array fills url, title, local, her and at by position, and what is left out stays empty or
  // zero. The unknown key extra is ignored.
  const std::vector<Case> cases = {
      {R"({"url":"https://a.example/"})", "https://a.example/||0|0|0"},
      {R"({"url":"/home/o/notes.md","title":"Notes","local":true,"her":false,"at":1700000000,"extra":1})",
       "/home/o/notes.md|Notes|1|0|1700000000"},
      {R"(["https://b.example/","B",false,true,5])", "https://b.example/|B|0|1|5"},
      {R"(["https://c.example/"])", "https://c.example/||0|0|0"},
      {R"({"title":"no address"})", "missing field `url`"},
      {R"([])", "invalid length 0"},
      {R"({"url":7})", "invalid type"},
  };
  for (const Case& c : cases) {
    const auto value = core::json::parse_text(c.json);
    ASSERT_TRUE(value) << c.json;
    const auto pin = read_pin(*value);
    const std::string got = pin ? fmt::format("{}|{}|{:d}|{:d}|{}", pin->url, pin->title, pin->local, pin->her, pin->at)
                                : pin.error();
    // Comparing the beginning lets an error case give just the first words of its message.
    EXPECT_TRUE(got.starts_with(c.pin)) << c.json << " gave " << got;
  }
  // A key given twice never reaches the pin: the reader refuses it by name.
  const auto twice = core::json::parse_text(R"({"url":"https://a.example/","url":"https://b.example/"})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field `url`"), std::string::npos) << twice.error();
}

TEST(PhoneFormats, WallpaperFiles) {
  test::TempDir dir;
  test::write_file(dir.path() / "wallpaper-00AbF9.jpg", std::string(100000, 'j'));
  test::write_file(dir.path() / "wallpaper-.jpg", "j");
  test::write_file(dir.path() / "wallpaper-12g4.jpg", "j");
  test::write_file(dir.path() / "wallpaper-abc.png", "j");
  test::write_file(dir.path() / "wallpaper-abcd.jpg", "");
  // The name fits, but the entry leads to a folder, so it must not be taken.
  std::filesystem::create_directory_symlink(dir.path(), dir.path() / "wallpaper-beef.jpg");
  std::vector<std::string> found;
  // Directory order is unspecified; with one acceptable file the comparison below does not depend
  // on it.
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

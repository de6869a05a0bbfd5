/*
 * Checks how dovrin.conf is parsed, which values turn the chime off and where the file is looked
 * for. Text is written to a temporary file and read back as a map of keys to values, and the chime
 * question is then asked of that map. A file that cannot be read gives an empty map, which leaves
 * the chime on.
 */
#include "core/dovrin_conf.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

using namespace tamlix::core;
using tamlix::test::TempDir;
using tamlix::test::write_all;

namespace {

// Overwrites the same file on each call, so a result depends on the text just given and not on an
// earlier case.
std::map<std::string, std::string> read_text(const TempDir& dir, const std::string& text) {
  write_all(dir / "dovrin.conf", text);
  return read_dovrin_conf(dir / "dovrin.conf");
}

}  // namespace

TEST(DovrinConf, LinesReadAsTheOwnerMeantThem) {
  TempDir dir;
  // A line splits at its first "=", so "a=b=c" gives a the value "b=c". A line without a key or
  // without "=" is skipped, a repeated key keeps its last value, and a last line needs no line
  // break.
  struct Case {
    std::string text;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"  chime = Off   # too loud\n", {{"chime", "Off"}}},
      {"=orphan\nno equals here\n# chime=off\n\n", {}},
      {"a=b=c\n", {{"a", "b=c"}}},
      {"chime=on\nchime=off\n", {{"chime", "off"}}},
      {"chime=off\r\nvoice = \r\n", {{"chime", "off"}, {"voice", ""}}},
      {"b=2\na=1", {{"a", "1"}, {"b", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_text(dir, c.text), c.expected) << c.text;
}

TEST(DovrinConf, AnUnreadableFileIsEmptyAndLeavesTheChimeOn) {
  TempDir dir;
  EXPECT_TRUE(read_dovrin_conf(dir / "missing.conf").empty());
  // One line that is not UTF-8 discards the whole file, including the good chime=off before it.
  auto conf = read_text(dir, "chime=off\n\xff\xfe\n");
  EXPECT_TRUE(conf.empty());
  EXPECT_FALSE(dovrin_conf_silences_chime(conf));
  std::filesystem::create_directory(dir / "folder.conf");
  EXPECT_TRUE(read_dovrin_conf(dir / "folder.conf").empty());
}

// Case and surrounding spaces do not matter, but the whole word must match: "off!" and an empty
// value leave the chime on.
TEST(DovrinConf, OnlyTheFiveOffWordsSilenceTheChime) {
  struct Case {
    const char* value;
    bool silences;
  } cases[] = {{"Off", true}, {" NONE ", true}, {"false", true}, {"No", true}, {"0", true},
               {"Blow", false}, {"", false},    {"off!", false}, {"1", false}};
  for (const auto& c : cases) EXPECT_EQ(chime_value_silences(c.value), c.silences) << c.value;
  EXPECT_TRUE(dovrin_conf_silences_chime({{"chime", "Off"}}));
  EXPECT_FALSE(dovrin_conf_silences_chime({{"voice", "off"}}));
}

TEST(DovrinConf, TheFileLivesInTheConfigurationFolder) {
  EXPECT_EQ(dovrin_conf_path("/home/o", std::nullopt), "/home/o/.config/zorv/dovrin.conf");
  EXPECT_EQ(dovrin_conf_path("/home/o", "/x/cfg"), "/x/cfg/zorv/dovrin.conf");
  // Only an absolute configuration folder replaces .config under the home; a relative or empty one
  // is ignored.
  EXPECT_EQ(dovrin_conf_path("/home/o", "relative"), "/home/o/.config/zorv/dovrin.conf");
  EXPECT_EQ(dovrin_conf_path("/home/o", ""), "/home/o/.config/zorv/dovrin.conf");

  TempDir dir;
  tamlix::test::ScopedEnv home("HOME", (dir / "home").string());
  tamlix::test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(dovrin_conf_location(), dir / "home" / ".config" / "zorv" / "dovrin.conf");
  // Laid over xdg, which is still alive; they are undone in reverse order.
  tamlix::test::ScopedEnv xdg2("XDG_CONFIG_HOME", (dir / "cfg").string());
  EXPECT_EQ(dovrin_conf_location(), dir / "cfg" / "zorv" / "dovrin.conf");
}

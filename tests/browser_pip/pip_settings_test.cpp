/*
 * Tests how the picture-in-picture settings are written as JSON and read back from pip.json. The
 * text is compared whole, so field order and spacing count.
 */
#include <gtest/gtest.h>

#include "browser_pip/pip_settings.hpp"
#include "support/test_support.hpp"

namespace tamlix::browser_pip {
namespace {

TEST(PipSettings, TheRecordAsText) {
  PipSettings s;
  s.delayMs = 1500;
  s.triggerOnBlur = true;
  EXPECT_EQ(pip_settings_value(s),
            R"({"enabled":true,"sites":{"youtube":true,"twitch":true},"triggerOnHidden":true,"triggerOnBlur":true,"requirePlaying":true,"restoreOnReturn":true,"delayMs":1500})");
  EXPECT_EQ(pip_settings_json(s), pip_settings_value(s)) << "nothing to escape";

  test::TempDir t;
  // Only two fields are given; the sites left out have to come from the defaults.
  test::write_file(t.path() / "pip.json", R"({"enabled":false,"delayMs":300})");
  const PipSettings stored = read_pip_settings(t.path());
  EXPECT_FALSE(stored.enabled);
  EXPECT_TRUE(stored.sites.youtube && stored.sites.twitch) << "a record without sites has both on";
  EXPECT_EQ(stored.delayMs, 300u);
  // delayMs is text instead of a number, which rejects the whole record: the valid "enabled":false
  // beside it is dropped too, and enabled goes back to true.
  test::write_file(t.path() / "pip.json", R"({"enabled":false,"sites":{"twitch":false},"delayMs":"<"})");
  EXPECT_TRUE(read_pip_settings(t.path()).enabled) << "a record that does not read gives the defaults";
}

}  // namespace
}  // namespace tamlix::browser_pip

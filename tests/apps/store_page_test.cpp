/*
 * Checks what the store page is opened with: address parameters for a place and an intake, and the
 * reply that gives the page's address or the reason there is none. A value that doesn't qualify
 * gives an empty parameter, so nothing is added to the address. The reply is asked for first
 * without a store and then with the App Store's site in the home folder.
 */
#include "apps/store_page.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "build_info.hpp"
#include "core/json.hpp"
#include "store/zorv_store.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
using Json = core::json::Json;

// 51.5074 rounds to 51.51, and the limits 90 and 180 still pass. A latitude of 95, a NaN or one
// missing half drops both numbers.
TEST(StorePage, ThePlaceGoesWithTwoDecimalsOrNotAtAll) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<double> lat, lon;
    const char* param;
  } cases[] = {
      {51.5074, -0.1278, "&lat=51.51&lon=-0.13"}, {90, 180, "&lat=90.00&lon=180.00"}, {95, 0, ""},
      {0, nan, ""}, {std::nullopt, 3, ""}, {3, std::nullopt, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(apps::store_location_param(c.lat, c.lon), c.param);
}

// Slashes and the colon stay readable, while ?, = and & are escaped so they can't split the
// parameter. A leading double slash looks like a path but names a host, so it gives nothing.
TEST(StorePage, TheIntakeIsTrimmedAndEncodedByteByByte) {
  struct Case {
    std::optional<std::string> intake;
    const char* param;
  } cases[] = {
      {"  https://intake.example/a b?x=1&y  ", "&intake=https://intake.example/a%20b%3Fx%3D1%26y"},
      {"/submit/new", "&intake=/submit/new"}, {"//evil.example/", ""}, {"ftp://x/", ""}, {std::nullopt, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(apps::store_intake_param(c.intake), c.param);
}

TEST(StorePage, TheReplyNamesTheStoreItsAddressOrWhyNot) {
  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path home = dir.path();
  ScopedEnv home_env{"HOME", home.string()};
  Json none = apps::store_page_source(data, home, std::nullopt);
  EXPECT_EQ(none, Json::parse(R"({"available":false,"url":"","why":"This Tamlix has no App Store address. Set one in )"
                              R"(Settings → Apps & stores.","pick":"","label":"","stores":[],"warning":null})"));

  // The App Store's site as a folder on this computer, with no signed list.
  write_file(store::store_site_index_path(home), "<!doctype html>");
  // Only the exact word light is taken; another spelling, an empty text or no theme gives dark.
  for (const auto& [theme, word] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"light", "light"}, {"Light", "dark"}, {"", "dark"}, {std::nullopt, "dark"}}) {
    Json shown = apps::store_page_source(data, home, theme);
    EXPECT_EQ(shown["available"], true);
    EXPECT_EQ(shown["url"], "zorvstore://localhost/index.html?embed=tamlix&theme=" + word + "&tamlix=" + core::kVersion);
    EXPECT_EQ(shown["pick"], "store");
    EXPECT_EQ(shown["label"], "App Store");
    EXPECT_EQ(shown["stores"], Json::parse(R"([{"pick":"store","label":"App Store"}])"));
    EXPECT_TRUE(shown["warning"].is_null());
    EXPECT_EQ(shown.size(), 7u);
  }
}

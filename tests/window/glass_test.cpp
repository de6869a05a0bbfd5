/*
 * Checks how the window's glass settings are read and turned into values to draw with.
 * glass_override_value pulls one raw text value out of the override file, and the material, tint
 * and opacity functions each parse such a value, falling back to a default or to nothing when it
 * doesn't fit. The app background is chosen separately, from a view's label and address.
 */
#include "window/glass.hpp"

#include <gtest/gtest.h>

using namespace tamlix::window;

TEST(WindowGlass, OverrideLinesAreReadByKeyWithCommentsAndEmptyValuesPassedOver) {
  // The first line with a value wins, so the empty Material line gives way to the next one and
  // sidebar is never reached. Keys match in any case, and a carriage return isn't part of the
  // value.
  std::string text =
      "# developer file\r\n"
      "Material =   \r\n"
      "MATERIAL = UnderWindowBackground  # the look of the week\r\n"
      "material = sidebar\n"
      "tint=#ff0000\n"
      "tint = 255, 0, 0, 0.5\n"
      "vealpha=0.75";
  EXPECT_EQ(glass_override_value(text, "material"), "UnderWindowBackground");
  EXPECT_EQ(glass_override_value(text, "tint"), "255, 0, 0, 0.5") << "a value after # is a comment, so passed over";
  EXPECT_EQ(glass_override_value(text, "vealpha"), "0.75");
  EXPECT_FALSE(glass_override_value(text, "diag"));
}

TEST(WindowGlass, MaterialChoice) {
  EXPECT_EQ(material_for(std::nullopt).name, "HudWindow");
  EXPECT_EQ(material_for(std::nullopt).code, 13);
  EXPECT_EQ(material_for(std::string(" UnderWindowBackground ")).code, 21);
  EXPECT_EQ(material_for(std::string("none")).name, "none");
  // An unknown name falls back to the default, whereas "none" is a choice of its own that the
  // table doesn't hold.
  EXPECT_EQ(material_for(std::string("glassy")).name, "HudWindow");
  EXPECT_FALSE(material_in_table("none"));
  EXPECT_EQ(material_in_table("SIDEBAR")->code, 7);
}

TEST(WindowGlass, TintAndOpacity) {
  // Colours are given from 0 to 255 and stored from 0 to 1, so 255 becomes 1.0; alpha is already a
  // fraction. All four numbers are required.
  auto red = tint_for(std::string("255, 0, 0, 0.5"));
  ASSERT_TRUE(red);
  EXPECT_DOUBLE_EQ(red->red, 1.0);
  EXPECT_DOUBLE_EQ(red->green, 0.0);
  EXPECT_DOUBLE_EQ(red->alpha, 0.5);
  EXPECT_FALSE(tint_for(std::string("NONE")));
  EXPECT_FALSE(tint_for(std::string("255, 0, 0")));
  EXPECT_FALSE(tint_for(std::string("red")));
  EXPECT_FALSE(tint_for(std::nullopt));
  EXPECT_EQ(effect_alpha_for(std::string(" 0.25 ")), 0.25);
  EXPECT_FALSE(effect_alpha_for(std::string("half")));
}

TEST(WindowGlass, AppearanceAndTheme) {
  bool read = false;
  auto reader = [&](std::optional<std::string> value) {
    return [&read, value] {
      read = true;
      return value;
    };
  };
  EXPECT_TRUE(appearance_is_dark(true, reader("aqua")));
  EXPECT_FALSE(read) << "dark never reads the override";
  EXPECT_FALSE(appearance_is_dark(false, reader("dark")));
  EXPECT_TRUE(read);
  EXPECT_FALSE(appearance_is_dark(false, reader(std::nullopt)));
  EXPECT_FALSE(theme_is_dark("  LIGHT "));
  for (auto t : {"system", "dark", ""}) EXPECT_TRUE(theme_is_dark(t)) << t;
}

TEST(WindowGlass, DiagnosticsHeadAndBackendWords) {
  EXPECT_EQ(glass_diagnostics_head(GlassMaterial{}, std::nullopt, std::nullopt),
            "material requested = HudWindow  vealpha requested = 1.000  tint requested = none\n");
  // Green 0.5 is 127.5 on the 255 scale and prints as 128.
  EXPECT_EQ(glass_diagnostics_head(GlassMaterial{7, "Sidebar"}, 0.5, Tint{1.0, 0.0, 0.5, 0.25}),
            "material requested = Sidebar  vealpha requested = 0.500  tint requested = 255,0,128,0.250\n");
  EXPECT_STREQ(glass_backend_text(GlassBackend::solid), "Solid");
  EXPECT_STREQ(glass_backend_word(GlassBackend::vibrancy), "vibrancy");
}

// A theme change recolours every view of an app that gives a colour, and no other view.
TEST(WindowGlass, AnAppsViewsTakeItsBackground) {
  // The address outranks the label: vapp-pad-help showing a page of pad gets pad's colour, and
  // appview-pad falls back on its label because it has no address. Ids must match whole, so
  // padding isn't pad, and main takes no app's colour whatever it shows.
  const std::vector<tamlix::core::AppLook> looks = {{"pad", "#101010"}, {"pad-help", "#202020"}, {"plain", std::nullopt}};
  const struct {
    const char* label;
    const char* address;
    std::optional<std::string> want;
  } cases[] = {
      {"vapp-pad", "zorvapp://pad/app/index.html", "#101010"},
      {"vapp-pad-help", "zorvapp://pad/help/a.html", "#101010"},
      {"appview-pad", "", "#101010"},
      {"browser-3", "zorvapp://pad/app/index.html", "#101010"},
      {"browser-4", "zorvapp://pad-help/app/", "#202020"},
      {"browser-5", "https://pad.example/", std::nullopt},
      {"browser-6", "zorvapp://padding/app/", std::nullopt},
      {"main", "zorvapp://pad/app/index.html", std::nullopt},
      {"vapp-plain", "zorvapp://plain/app/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app_background_for(c.label, c.address, looks), c.want) << c.label;
}

/*
 * Checks the texts and settings a new HQ is seeded with, how a minimal HQ is created, and how an
 * untouched settings file from an earlier template is brought up to date. Creation returns true
 * when it made the folder and false when it found one, and in the second case the owner's files
 * stay as they are. The settings upgrade likewise returns whether it wrote, and it writes only
 * over content it recognises, carrying the folder list across.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "hq/kit.hpp"
#include "hq/seed.hpp"
#include "support/test_support.hpp"

namespace tamlix::hq {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_file;

nlohmann::json settings_of(const fs::path& hq) { return nlohmann::json::parse(read_all(hq / ".viviro/settings.json")); }

TEST(HqSeed, SeedTextsCarryTheirKeySentences) {
  EXPECT_TRUE(seed_text("VIVIRO.md").starts_with("# Dovrin HQ\n"));
  EXPECT_NE(seed_text("VIVIRO.md").find(kSeedSentence), std::string::npos);
  EXPECT_NE(seed_text("README.md").find("Nothing here leaves this computer unless you ask for it to."), std::string::npos);
  EXPECT_TRUE(seed_text("Team/VOICE.md").starts_with("# VOICE — Dovrin\n"));
  EXPECT_NE(seed_text("Teams/REGISTRY.md").find("| Name | Slug | Path | Status |"), std::string::npos);
  for (const auto& entry : HQ_SEED_ENTRIES)
    if (!entry.folder) {
      EXPECT_TRUE(seed_text(entry.path).ends_with("\n")) << entry.path;
    }

  auto current = nlohmann::json::parse(hq_settings_template());
  EXPECT_EQ(current["permissions"]["allow"].size(), 50u);
  EXPECT_EQ(current["permissions"]["allow"][0], "Bash");
  EXPECT_EQ(current["permissions"]["deny"], nlohmann::json({"Bash(git push --force*)", "Bash(git push -f*)"}));
  ASSERT_EQ(hq_settings_earlier_templates().size(), 3u);
  EXPECT_EQ(hq_settings_earlier_templates()[0]["permissions"]["additionalDirectories"], nlohmann::json({"~"}));
  // Earlier templates differ from the current one by having no deny list and no WebFetch entry.
  for (const auto& t : hq_settings_earlier_templates()) {
    EXPECT_FALSE(t["permissions"].contains("deny"));
    EXPECT_EQ(std::ranges::count(t["permissions"]["allow"], nlohmann::json("WebFetch")), 0);
  }
}

TEST(HqSeed, MinimalHqIsMadeOnlyWhereItsParentExists) {
  TempDir tmp;
  // The record of app-made folders is expected below tmp/share, so the variables are pinned and
  // the last two unset; otherwise the result would depend on the environment the tests run in.
  test::ScopedEnv home("HOME", tmp.path().string());
  test::ScopedEnv xdg("XDG_DATA_HOME", (tmp / "share").string());
  test::ScopedEnv dir("TAMLIX_CONFIG_DIR", std::nullopt);
  test::ScopedEnv instance("TAMLIX_INSTANCE", std::nullopt);
  // A volume that is not mounted: the parent is missing, nothing is made.
  auto missing = create_hq_folder((tmp / "Volumes/Gone/HQ").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (tmp / "Volumes/Gone").string() + " does not exist, so no HQ was created inside it");
  EXPECT_FALSE(fs::exists(tmp / "Volumes"));
  // Blank text counts as empty, and a bare name is refused because it has no parent folder whose
  // existence could be checked.
  EXPECT_EQ(create_hq_folder("  ").error(), "the HQ root is empty in Settings");
  EXPECT_EQ(create_hq_folder("Tamlix").error(), "Tamlix has no parent folder");
  write_file(tmp / "file", "x");
  EXPECT_EQ(create_hq_folder((tmp / "file").string()).error(), (tmp / "file").string() + " exists but is not a folder");

  fs::path hq = tmp / "Tamlix";
  ASSERT_EQ(create_hq_folder(hq.string()).value(), true);
  EXPECT_EQ(read_all(hq / "Team/VOICE.md"), seed_text("Team/VOICE.md"));
  EXPECT_EQ(read_all(hq / ".viviro/settings.json"), hq_settings_template());
  EXPECT_FALSE(fs::exists(hq / "QUEUE.md"));  // minimal: no lists
  EXPECT_EQ(read_all(hq / "STATUS.json"), std::string(kStatusSeed));

  // Again: nothing the owner has is touched.
  write_file(hq / "Team/VOICE.md", "my voice\n");
  write_file(hq / ".viviro/settings.json", R"({"permissions":{"allow":["Read"]}})");
  ASSERT_EQ(create_hq_folder(hq.string()).value(), false);
  EXPECT_EQ(read_all(hq / "Team/VOICE.md"), "my voice\n");
  EXPECT_EQ(read_all(hq / ".viviro/settings.json"), R"({"permissions":{"allow":["Read"]}})");
  // The data folder keeps that the program made it: what an agent changes
  // inside HQ does not make it someone else's.
  EXPECT_TRUE(is_app_made_hq(hq));
  EXPECT_TRUE(fs::is_regular_file(tmp / "share/com.tamlix.app/app-made-hq.json"));
  const fs::path other = tmp / "Other";
  fs::create_directories(other);
  write_file(other / "VIVIRO.md", seed_text("VIVIRO.md"));
  EXPECT_TRUE(is_app_made_hq(other));
  // Both the check above and this call happen while the seed sentence is still in the manual.
  // Plain, below, gets the same owner's text without either having run first, and it is not taken
  // for an app-made HQ.
  hq_machinery_log(other, {});
  write_file(other / "VIVIRO.md", "# my own manual\n");
  EXPECT_TRUE(is_app_made_hq(other)) << "taking the sentence out changes nothing once it was kept";
  const fs::path plain = tmp / "Plain";
  fs::create_directories(plain);
  write_file(plain / "VIVIRO.md", "# my own manual\n");
  EXPECT_FALSE(is_app_made_hq(plain));
}

TEST(HqSeed, SettingsOfAnEarlierVersionAreUpgradedKeepingTheirFolders) {
  TempDir tmp;
  fs::path hq = tmp / "hq";
  fs::create_directories(hq / ".viviro");
  auto first = hq_settings_earlier_templates()[0];
  // A braced list of two plain strings becomes a JSON array; nlohmann::json would make an object
  // only from a list of pairs. The value is changed in a copy, so the template stays as it was.
  first["permissions"]["additionalDirectories"] = {"/srv/a", "/srv/b"};
  // The file differs from the first template in its folder list and is still recognised, so the
  // comparison has to look past that list. The upgrade then keeps /srv/a and /srv/b and takes
  // everything else from the current template.
  write_file(hq / ".viviro/settings.json", first.dump());
  ASSERT_EQ(write_hq_settings_json(hq).value(), true);
  auto upgraded = settings_of(hq);
  EXPECT_EQ(upgraded["permissions"]["additionalDirectories"], nlohmann::json({"/srv/a", "/srv/b"}));
  auto expected = nlohmann::json::parse(hq_settings_template());
  expected["permissions"]["additionalDirectories"] = {"/srv/a", "/srv/b"};
  EXPECT_EQ(upgraded, expected);
  EXPECT_TRUE(read_all(hq / ".viviro/settings.json").ends_with("}\n"));

  // The current template, an edited file, invalid JSON and a link are left alone.
  ASSERT_EQ(write_hq_settings_json(hq).value(), false);
  write_file(hq / ".viviro/settings.json", "{not json");
  ASSERT_EQ(write_hq_settings_json(hq).value(), false);
  EXPECT_EQ(read_all(hq / ".viviro/settings.json"), "{not json");
  fs::remove(hq / ".viviro/settings.json");
  // The linked file holds an earlier template that would be upgraded if it were an ordinary file,
  // so the link alone is the reason it is left. The old file had to go first, since a link cannot
  // be created over an existing path.
  write_file(tmp / "elsewhere.json", hq_settings_earlier_templates()[1].dump());
  fs::create_symlink(tmp / "elsewhere.json", hq / ".viviro/settings.json");
  ASSERT_EQ(write_hq_settings_json(hq).value(), false);
  EXPECT_EQ(read_all(tmp / "elsewhere.json"), hq_settings_earlier_templates()[1].dump());
}

}  // namespace
}  // namespace tamlix::hq

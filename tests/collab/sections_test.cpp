#include "collab/sections.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tamlix::collab {
namespace {

TEST(GameParts, NamesAndPathsGetTheirPart) {
  struct Case {
    const char* name;
    const char* want;  // "" for none
  };
  const std::vector<Case> cases = {
      {"LevelPrototyping", "environment"}, {"Level_Prototyping", "environment"}, {"EditorScripts", "code"},
      {"editorscripts", "tools"},          {"GameModes", "gameplay"},            {"CharacterAudio", "characters"},
      {"VehicleSounds", "vehicles"},       {"Readme", ""},                       {"HUDWidget", "ui"},
      {"Maps", "levels"},                  {"Config", "settings"},               {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(area_of_name(c.name).value_or(""), c.want) << c.name;
  EXPECT_EQ(area_of_path("Content/Characters/Audio"), "audio");
  EXPECT_EQ(area_of_path("Docs/Notes"), "other");
  EXPECT_EQ(AREAS.front().key, "levels");
  EXPECT_EQ(AREAS.back().key, "other");
  EXPECT_EQ(AREAS[3].title, "Vehicles & driving");
}

TEST(GameParts, WordsTitlesAndStems) {
  EXPECT_EQ(name_words("levelDesign"), (std::vector<std::string>{"level", "design"}));
  EXPECT_EQ(name_words("HUDWidget"), (std::vector<std::string>{"hud", "widget"}));
  EXPECT_EQ(name_words("Level01b"), (std::vector<std::string>{"level", "01", "b"}));
  EXPECT_EQ(name_words("Ärger_Über"), (std::vector<std::string>{"ärger", "über"}));
  EXPECT_TRUE(name_words("").empty());
  struct Case {
    const char* name;
    const char* title;
  };
  const std::vector<Case> titles = {
      {"LV_DesertCity", "Desert City"}, {"L_Forest", "Forest"}, {"Level", "Level"},  {"forest_level", "Forest level"},
      {"SM_RockLarge", "SM Rock Large"}, {"lvl_01_intro", "01 intro"}, {"Map01", "Map01"}, {"--", ""},
  };
  for (const Case& c : titles) EXPECT_EQ(section_title(c.name), c.title) << c.name;
  EXPECT_EQ(file_stem("Maps/Forest.night.umap"), "Forest");
  EXPECT_EQ(file_stem("Readme"), "Readme");
}

TEST(SectionPaths, CleanedOrRefused) {
  EXPECT_EQ(clean_section_path("  /Content//Maps/./Forest/ "), "Content/Maps/Forest");
  EXPECT_EQ(clean_section_path("Content\\Maps"), "Content/Maps");
  for (const char* bad : {"../x", ".GIT/config", "C:/Games", "", " /./ ", "a/../b"})
    EXPECT_EQ(clean_section_path(bad), std::nullopt) << bad;
}

TEST(SectionPaths, TheLongestCoveringPathOwnsAFile) {
  const std::vector<Section> sections = {
      {"chars", "Characters", {"Content/Characters"}, "characters", ""},
      {"car", "Vehicles", {"Content/Characters/Car", "Source/Game/CarMovement.cpp"}, "vehicles", ""},
      {"dup", "Also characters", {"Content/Characters"}, "", ""},
  };
  struct Case {
    const char* file;
    const char* owner;  // "" for none
  };
  const std::vector<Case> cases = {
      {"Content/Characters/Hero/Hero.uasset", "chars"},
      {"Content/Characters/Car/SM_Wheel.uasset", "car"},
      {"Content/Characters", "chars"},
      {"Content/CharactersOld/x", ""},
      {"Source/Game/CarMovement.cpp", "car"},
      {"Source/Game/CarMovement.cpp.bak", ""},
      {"Other/file", ""},
  };
  for (const Case& c : cases) {
    const Section* owner = section_of_file(sections, c.file);
    EXPECT_EQ(owner ? owner->id : "", c.owner) << c.file;
  }
  const auto counts = count_section_files(
      sections, {"Content/Characters/Hero/a", "Content/Characters/Car/b", "Content/Characters/Car/c", "x"});
  EXPECT_EQ(counts, (std::map<std::string, std::uint64_t>{{"car", 2}, {"chars", 1}}));
  EXPECT_EQ(overlapping_section(sections, {"Content"}), "Characters");
  EXPECT_EQ(overlapping_section(sections, {"Source/Game/CarMovement.cpp"}), "Vehicles");
  EXPECT_EQ(overlapping_section(sections, {"Content/Maps", "Source/Other"}), std::nullopt);
  EXPECT_EQ(overlapping_section({{"empty", "Empty", {}, "", ""}}, {"Content"}), std::nullopt);
}

}  // namespace
}  // namespace tamlix::collab

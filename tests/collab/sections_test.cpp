/*
 * Checks how names and lists of file paths are turned into sections, using string lists in place
 * of a project on disk. The lower steps split a name into words, derive a game part and a title,
 * clean a path and find the section that owns a file. project_sections is the top step: it takes
 * the sections file when that gives a usable entry, and otherwise suggests sections from the
 * folders, with special treatment for Unreal, Unity and packaged apps.
 */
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
  // Word boundaries count: EditorScripts is two words and falls under code, while editorscripts is
  // one and falls under tools. The first word needn't win, so LevelPrototyping is environment and
  // not levels.
  const std::vector<Case> cases = {
      {"LevelPrototyping", "environment"}, {"Level_Prototyping", "environment"}, {"EditorScripts", "code"},
      {"editorscripts", "tools"},          {"GameModes", "gameplay"},            {"CharacterAudio", "characters"},
      {"VehicleSounds", "vehicles"},       {"Readme", ""},                       {"HUDWidget", "ui"},
      {"Maps", "levels"},                  {"Config", "settings"},               {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(area_of_name(c.name).value_or(""), c.want) << c.name;
  // In a path the deeper folder decides, so this is audio, whereas the single name CharacterAudio
  // above is characters. A path naming no part becomes other, where area_of_name gives none.
  EXPECT_EQ(area_of_path("Content/Characters/Audio"), "audio");
  EXPECT_EQ(area_of_path("Docs/Notes"), "other");
  EXPECT_EQ(AREAS.front().key, "levels");
  EXPECT_EQ(AREAS.back().key, "other");
  EXPECT_EQ(AREAS[3].title, "Vehicles & driving");
}

TEST(GameParts, WordsTitlesAndStems) {
  EXPECT_EQ(name_words("levelDesign"), (std::vector<std::string>{"level", "design"}));
  // A run of capitals ends before the one that starts the next word, so HUDWidget gives hud and
  // widget.
  EXPECT_EQ(name_words("HUDWidget"), (std::vector<std::string>{"hud", "widget"}));
  EXPECT_EQ(name_words("Level01b"), (std::vector<std::string>{"level", "01", "b"}));
  EXPECT_EQ(name_words("Ärger_Über"), (std::vector<std::string>{"ärger", "über"}));
  EXPECT_TRUE(name_words("").empty());
  struct Case {
    const char* name;
    const char* title;
  };
  // A leading level marker (LV, L, lvl) is dropped when more words follow, so Level alone keeps
  // its name and forest_level keeps its ending. SM isn't such a marker and stays, and Map01 is
  // kept whole. A name without words gives an empty title.
  const std::vector<Case> titles = {
      {"LV_DesertCity", "Desert City"}, {"L_Forest", "Forest"}, {"Level", "Level"},  {"forest_level", "Forest level"},
      {"SM_RockLarge", "SM Rock Large"}, {"lvl_01_intro", "01 intro"}, {"Map01", "Map01"}, {"--", ""},
  };
  for (const Case& c : titles) EXPECT_EQ(section_title(c.name), c.title) << c.name;
  // The stem ends at the first dot of the file name, not the last.
  EXPECT_EQ(file_stem("Maps/Forest.night.umap"), "Forest");
  EXPECT_EQ(file_stem("Readme"), "Readme");
}

TEST(SectionPaths, CleanedOrRefused) {
  EXPECT_EQ(clean_section_path("  /Content//Maps/./Forest/ "), "Content/Maps/Forest");
  EXPECT_EQ(clean_section_path("Content\\Maps"), "Content/Maps");
  // A parent step is refused and not resolved, so a/../b fails although it would stay inside the
  // project. The .git folder is refused in capitals too, and a path that cleans down to nothing is
  // refused like an empty one.
  for (const char* bad : {"../x", ".GIT/config", "C:/Games", "", " /./ ", "a/../b"})
    EXPECT_EQ(clean_section_path(bad), std::nullopt) << bad;
}

TEST(SectionPaths, TheLongestCoveringPathOwnsAFile) {
  // chars and dup list the same folder, so the earlier section wins the tie. Car lies inside
  // Characters and wins there because its path is longer.
  const std::vector<Section> sections = {
      {"chars", "Characters", {"Content/Characters"}, "characters", ""},
      {"car", "Vehicles", {"Content/Characters/Car", "Source/Game/CarMovement.cpp"}, "vehicles", ""},
      {"dup", "Also characters", {"Content/Characters"}, "", ""},
  };
  struct Case {
    const char* file;
    const char* owner;  // "" for none
  };
  // A path covers itself and what follows it after a slash. A plain text prefix isn't enough:
  // CharactersOld and CarMovement.cpp.bak belong to nobody.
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
  // Hero/a goes to chars and the two Car files to car. x has no owner and dup owns nothing, so
  // neither adds an entry.
  const auto counts = count_section_files(
      sections, {"Content/Characters/Hero/a", "Content/Characters/Car/b", "Content/Characters/Car/c", "x"});
  EXPECT_EQ(counts, (std::map<std::string, std::uint64_t>{{"car", 2}, {"chars", 1}}));
  // A folder above a section's path clashes with it just as the same path does. The answer is the
  // section's name, not its id.
  EXPECT_EQ(overlapping_section(sections, {"Content"}), "Characters");
  EXPECT_EQ(overlapping_section(sections, {"Source/Game/CarMovement.cpp"}), "Vehicles");
  EXPECT_EQ(overlapping_section(sections, {"Content/Maps", "Source/Other"}), std::nullopt);
  EXPECT_EQ(overlapping_section({{"empty", "Empty", {}, "", ""}}, {"Content"}), std::nullopt);
}

using Paths = std::vector<std::string>;

// "id name [area] path, path" per section, to compare whole suggestions at once.
std::vector<std::string> shown(const std::vector<Section>& sections) {
  std::vector<std::string> out;
  for (const Section& s : sections)
    out.push_back(fmt::format("{} {} [{}] {}", s.id, s.name, s.area, fmt::join(s.paths, ", ")));
  return out;
}

std::vector<Section> suggest(const Paths& listing, const std::optional<std::string>& file = std::nullopt,
                             const AppFolderTest& apps = {}) {
  return project_sections(listing, file, apps);
}

// Unreal can keep a level's actors in separate files, in trees directly under Content that mirror
// the level's path, so whoever takes a map needs those folders too. The twins of Forest.umap lose
// the extension because they are folders. Content already contains both trees, the fifth path is
// inside one, and Source is outside Content, so these get no twins.
TEST(SectionTwins, UnrealContentPathsBringTheirActorTwins) {
  for (const auto& [path, twins] : std::vector<std::pair<std::string, Paths>>{
           {"Content/Maps/Forest", {"Content/Maps/Forest", "Content/__ExternalActors__/Maps/Forest",
                                    "Content/__ExternalObjects__/Maps/Forest"}},
           {"Content/Maps/Forest.umap", {"Content/Maps/Forest.umap", "Content/__ExternalActors__/Maps/Forest",
                                         "Content/__ExternalObjects__/Maps/Forest"}},
           {"Racer/Content/Cars", {"Racer/Content/Cars", "Racer/Content/__ExternalActors__/Cars",
                                   "Racer/Content/__ExternalObjects__/Cars"}},
           {"Content", {"Content"}},
           {"Content/__ExternalActors__/Maps", {"Content/__ExternalActors__/Maps"}},
           {"Source/Game", {"Source/Game"}}})
    EXPECT_EQ(engine_external_paths(path), twins) << path;
}

TEST(Listings, FoldersFilesRootsAndDrivingCode) {
  // Hidden folders and node_modules are skipped, and Z sorts before y because capitals come first.
  // The flag in EngineRoot is true for Unreal, found by its .uproject, and false for Unity. Lone
  // has ProjectSettings without Assets beside it and isn't a root.
  const Paths listing = {"b/x/1", "a/.hidden/2", "a/node_modules/3", "a/Z/4", "a/y/5", "a/top.txt", "top.md",
                         "Racer/Racer.uproject", "Game/ProjectSettings/ProjectVersion.txt", "Game/Assets/a.png",
                         "Lone/ProjectSettings/x.asset", "deep/er/ProjectSettings/x", "Shooter/Shooter.uproject",
                         "Racer/Source/Racer/CarMovement.cpp", "Racer/Source/Racer/Car.Build.cs",
                         "Racer/Source/Racer/Menu.cpp", "Racer/Source/Racer/wheel.txt"};
  EXPECT_EQ(subfolders_at(listing, "a"), (Paths{"Z", "y"}));
  EXPECT_EQ(subfolders_at(listing, ""), (Paths{"Game", "Lone", "Racer", "Shooter", "a", "b", "deep"}));
  EXPECT_EQ(files_in_folder(listing, "a"), (Paths{"top.txt"}));
  EXPECT_EQ(files_in_folder(listing, ""), (Paths{"top.md"}));
  EXPECT_EQ(engine_roots(listing),
            (std::vector<EngineRoot>{{"Game", false}, {"Racer", true}, {"Shooter", true}}));
  // The file must be code and have a vehicle word in its name: wheel.txt fails the first, Menu.cpp
  // the second, and Car.Build.cs is left out as a build script.
  EXPECT_EQ(vehicle_code_files(listing, {"Racer/Source"}), (Paths{"Racer/Source/Racer/CarMovement.cpp"}));
}

TEST(Suggestion, AnUnrealGameByItsParts) {
  const Paths listing = {"Config/DefaultGame.ini",     "Content/Audio/Music.wav", "Content/Characters/Car/SM_Wheel_FL.uasset",
                         "Content/Characters/Hero/Hero.uasset", "Content/Maps/Desert.umap", "Content/Maps/Forest.umap",
                         "Game.uproject",              "Source/Game/CarMovement.cpp", "Source/Game/Game.cpp"};
  const auto sections = suggest(listing);
  // The twins are suggested even though the listing has no external folders, so actor files added
  // later already have an owner.
  EXPECT_EQ(shown(sections),
            (Paths{"desert Desert [levels] Content/Maps/Desert.umap, Content/__ExternalActors__/Maps/Desert, "
                   "Content/__ExternalObjects__/Maps/Desert",
                   "forest Forest [levels] Content/Maps/Forest.umap, Content/__ExternalActors__/Maps/Forest, "
                   "Content/__ExternalObjects__/Maps/Forest",
                   "characters Characters [characters] Content/Characters, Content/__ExternalActors__/Characters, "
                   "Content/__ExternalObjects__/Characters",
                   "vehicles-driving Vehicles & driving [vehicles] Content/Characters/Car, "
                   "Content/__ExternalActors__/Characters/Car, Content/__ExternalObjects__/Characters/Car, "
                   "Source/Game/CarMovement.cpp",
                   "audio Audio [audio] Content/Audio, Content/__ExternalActors__/Audio, Content/__ExternalObjects__/Audio",
                   "code Code [code] Source, Game.uproject", "project-settings Project settings [settings] Config"}));
  // Both Content/Characters and Content/Characters/Car cover the wheel; the longer path wins,
  // which is what lets one suggested section lie inside another.
  EXPECT_EQ(section_of_file(sections, "Content/Characters/Car/SM_Wheel_FL.uasset")->id, "vehicles-driving");
  EXPECT_EQ(section_of_file(sections, "Source/Game/CarMovement.cpp")->id, "vehicles-driving");
  EXPECT_EQ(section_of_file(sections, "Content/Characters/Hero/Hero.uasset")->id, "characters");
}

TEST(Suggestion, LevelsFoldersOwnFoldersAndWhatYieldsNothing) {
  struct Case {
    Paths listing;
    Paths names;  // the suggestion's "id name" pairs
  };
  // Folders of levels become sections without their prefix, but a levels folder holding just a
  // loose file stays one section. Docs and docs make the same id, so the second gets -2.
  // Developers, Collections, Saved and hidden folders are passed over, leaving nothing.
  // Environment is dropped because its one file belongs to the deeper Sounds folder, which is
  // audio. Loose files at the top make no section.
  for (const auto& [listing, names] : std::vector<Case>{
           {{"G.uproject", "Content/Levels/L_Forest/a.uasset", "Content/Levels/LV_DesertCity/b.uasset"},
            {"desert-city Desert City", "forest Forest"}},
           {{"G.uproject", "Content/Levels/readme.txt"}, {"levels Levels"}},
           {{"ProjectSettings/ProjectVersion.txt", "Assets/Scenes/Intro.unity", "Assets/Scenes/Intro.unity.meta"},
            {"intro Intro", "project-settings Project settings"}},
           {{"G.uproject", "Content/Blockout/a.uasset", "Content/Audio/s.wav"}, {"audio Audio", "blockout Blockout"}},
           {{"Docs/a.md", "docs/b.md"}, {"docs Docs", "docs-2 docs"}},
           {{"G.uproject", "Content/Developers/me/a.uasset", "Content/Collections/c.uasset", "Content/Saved/x",
             "Content/.cache/y"},
            {}},
           {{"G.uproject", "Content/Environment/Sounds/rain.wav"}, {"audio Audio"}},
           {{"docs/a", "scripts/b", "src/c"}, {"docs docs", "scripts scripts", "src src"}},
           {{"top.txt", "README.md"}, {}},
           {{}, {}}}) {
    std::vector<std::string> got;
    for (const Section& s : suggest(listing)) got.push_back(s.id + " " + s.name);
    EXPECT_EQ(got, names) << fmt::format("{}", fmt::join(listing, " "));
  }
  // The Unity scene keeps its .meta beside it; the folders outside a game get their part.
  EXPECT_EQ(suggest({"ProjectSettings/p.asset", "Assets/Scenes/Intro.unity"})[0].paths,
            (Paths{"Assets/Scenes/Intro.unity", "Assets/Scenes/Intro.unity.meta"}));
  EXPECT_EQ(suggest({"docs/a", "scripts/b"})[1].area, "code");
}

TEST(Suggestion, TwoGamesAndAFolderBesideThem) {
  const auto sections = suggest({"Racer/Racer.uproject", "Racer/Content/Maps/Forest.umap",
                                 "Racer/Content/Characters/Hero.uasset", "Shooter/Shooter.uproject",
                                 "Shooter/Content/Audio/Boom.wav", "Docs/notes.md"});
  std::vector<std::string> got;
  for (const Section& s : sections) got.push_back(fmt::format("{} {} [{}]", s.id, s.name, s.area));
  // Each game's folder name goes in front, which keeps ids apart when two games have folders of
  // the same name. Docs is outside both games and gets no prefix.
  EXPECT_EQ(got, (Paths{"racer-forest Racer Forest [levels]", "racer-characters Racer Characters [characters]",
                        "shooter-audio Shooter Audio [audio]", "docs Docs [other]"}));
}

TEST(Suggestion, PackagedAppsByScreensAndStorePage) {
  const Paths listing = {"notes-app/app/editor/a.js", "weather-app/app/main-screen/b.js",
                         "weather-app/store/page.md", "other-app/app/x/c.js", "misc/d.txt"};
  const auto apps = [](std::string_view name) { return name == "notes-app" || name == "weather-app"; };
  // The folders under app are the screens, and the -app ending is dropped from the prefix.
  // other-app fails the test passed in and misc isn't an app, so neither shows up.
  EXPECT_EQ(shown(suggest(listing, std::nullopt, apps)),
            (Paths{"notes-editor notes Editor [] notes-app/app/editor",
                   "weather-main-screen weather Main screen [] weather-app/app/main-screen",
                   "weather-store-page weather Store page [] weather-app/store"}));
  const auto only_weather = [](std::string_view name) { return name == "weather-app"; };
  // With a single app there is nothing to tell apart, so the prefix goes.
  EXPECT_EQ(shown(suggest(listing, std::nullopt, only_weather)),
            (Paths{"main-screen Main screen [] weather-app/app/main-screen", "store-page Store page [] weather-app/store"}));
  EXPECT_TRUE(manifest_names_app(R"({"format":"tamlix.app/1","id":"w"})"));
  for (const char* no : {R"({"format":"tamlix.app/2"})", "[]", "not json", R"({"format":1})"})
    EXPECT_FALSE(manifest_names_app(no)) << no;
}

TEST(Suggestion, FortyAtMostInCandidateOrderBeforeEmptyOnesGo) {
  // Environment comes first and owns nothing (its files lie in Sounds, which is Audio's).
  Paths listing = {"G.uproject", "Content/Environment/Sounds/rain.wav"};
  for (int i = 0; i < 45; ++i) listing.push_back(fmt::format("Content/Blockout{:02}/a.uasset", i));
  const auto sections = suggest(listing);
  // The 47 candidates are cut to 40 first: Environment, Audio and Blockout00 to Blockout37.
  // Environment then goes because it owns nothing, and its place isn't filled, leaving 39.
  ASSERT_EQ(sections.size(), 39u);
  EXPECT_EQ(sections[0].id, "audio");
  EXPECT_EQ(sections[1].id, "blockout00");
  EXPECT_EQ(sections.back().id, "blockout37");
}

TEST(SectionsFile, EntriesAreCheckedOneByOne) {
  // Two of the seven entries survive. Forest's two paths clean to the same one and are merged. The
  // next four fail on a repeated name (case ignored), a missing name, a name of 61 characters and
  // no usable path; Inside overlaps Forest. The last is kept, but loses its area, since Levels
  // isn't the exact key, and its lead, which is no email address.
  const std::string file = R"({"other": 1, "sections": [
    {"name": " Forest ", "paths": ["/Content//Maps/./Forest/", "Content/Maps/Forest"], "area": "levels", "lead": " Ann@Example.COM "},
    {"name": "forest", "paths": ["x"]},
    {"paths": ["y"]},
    {"name": ")" + std::string(61, 'n') + R"(", "paths": ["z"]},
    {"name": "Bad", "paths": ["../x", ".GIT/config", "C:/Games"]},
    {"name": "Inside", "paths": ["Content/Maps/Forest/Trees"]},
    {"id": "My Id!", "name": "Named", "paths": ["Content/MapsX"], "area": "Levels", "lead": "nobody"}
  ]})";
  EXPECT_EQ(shown(sections_from_file(file)),
            (Paths{"forest Forest [levels] Content/Maps/Forest", "my-id Named [] Content/MapsX"}));
  EXPECT_EQ(sections_from_file(file)[0].lead, "ann@example.com");
  EXPECT_EQ(sections_from_file(file)[1].lead, "");
  // The file's list wins over the folders; a file giving none does not.
  EXPECT_EQ(shown(suggest({"Content/Maps/Forest/a", "docs/b"}, file)), shown(sections_from_file(file)));
  // A paths value that isn't a list and an object without sections both give no entry, so the
  // folders are used.
  EXPECT_EQ(shown(suggest({"docs/b"}, R"([{"name": "x", "paths": "docs"}])")), (Paths{"docs docs [other] docs"}));
  EXPECT_EQ(shown(suggest({"docs/b"}, R"({"name": null})")), (Paths{"docs docs [other] docs"}));
  std::string many = "[";
  // The 41 entries have distinct names and paths, so only the cap on their number can remove one.
  for (int i = 0; i < 41; ++i) many += fmt::format(R"({}{{"name": "s{}", "paths": ["p{}"]}})", i ? "," : "", i, i);
  EXPECT_EQ(sections_from_file(many + "]").size(), 40u);
  const std::string big = R"([{"name": "x", "paths": ["docs"]}])";
  // Padded to exactly 262,144 bytes, the file is ignored: the folders give two sections, where
  // reading it would give the single entry x.
  EXPECT_EQ(suggest({"docs/b", "other/c"}, big + std::string(262'144 - big.size(), ' ')).size(), 2u);
}

}  // namespace
}  // namespace tamlix::collab

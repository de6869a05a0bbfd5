/*
 * Follows settings from parsing and normalising through loading and saving to the commands that
 * change them. The fixture gives each of its tests a temporary folder; a test writes settings.json
 * by hand or through save_settings, then checks the raw text, the loaded record or both. The
 * command tests set HOME and XDG_DATA_HOME instead, because those commands are not handed a
 * folder. Loading and saving both normalise, so a record read back can differ from the one that
 * was saved.
 */
#include "support/json_text.hpp"
#include "core/settings.hpp"
#include "core/settings_commands.hpp"
#include "core/hq_folders.hpp"
#include "core/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "support/test_support.hpp"

using namespace tamlix::core;
using tamlix::test::read_all;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::write_all;

namespace {

// Member order matters: data and home are built from tmp, so tmp has to be declared first. SetUp
// creates data but not home, which only serves as a path from which defaults are formed. LANG is
// pinned so that the machine's own value does not reach the tests.
struct SettingsFolder : ::testing::Test {
  TempDir tmp;
  std::filesystem::path data = tmp / "data";
  std::filesystem::path home = tmp / "home";
  ScopedEnv lang{"LANG", std::string("en_GB.UTF-8")};
  void SetUp() override { std::filesystem::create_directories(data); }
  void write_settings(const std::string& text) { write_all(data / "settings.json", text); }
};

}  // namespace

TEST(Brains, NamesParseAfterTrimAndLowerCase) {
  EXPECT_EQ(parse_brain_kind(" Codex\n"), Brain::codex);
  EXPECT_EQ(parse_brain_kind("REMOTE"), Brain::remote);
  EXPECT_FALSE(parse_brain_kind("gpt"));
  // The whole name has to match; a known brain at the start of a longer name is not enough.
  EXPECT_FALSE(parse_brain_kind("viviro-code"));
  EXPECT_FALSE(parse_brain_kind(""));
  // The list drops unknown names but keeps repeats and their order. Removing repeats is left to
  // normalize.
  auto list = parse_brain_list({"gemini", "x", "gemini", "viviro"});
  EXPECT_EQ(list, (std::vector<Brain>{Brain::gemini, Brain::gemini, Brain::viviro}));
}

TEST(Brains, SubRecordsReadWithTheirDefaults) {
  auto p = json::read_text<Providers>("{}");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->order.empty());
  EXPECT_EQ(p->crossover, "ask");
  // Reading keeps the text as written. Unknown values are replaced later, in normalize, as
  // "sideways" is in the next test.
  EXPECT_EQ(json::read_text<Providers>(R"({"crossover":"Auto"})")->crossover, "Auto");
  auto m = json::read_text<MemorySettings>(R"({"enabled":false})");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->enabled);
  EXPECT_TRUE(m->thinking);
  // Web lookups stay off until he turns them on; a file that names them keeps its word.
  EXPECT_FALSE(m->web_lookups);
  EXPECT_TRUE(json::read_text<MemorySettings>(R"({"web_lookups":true})")->web_lookups);
  // A missing member takes its default, but an explicit null is an error.
  EXPECT_FALSE(json::read_text<MemorySettings>(R"({"sensitive_teams":null})"));
  // Column 34 is the closing brace, the point at which the object turns out to lack the field.
  EXPECT_EQ(json::read_text<PopupDisplay>(R"({"name":"a","x":0,"y":0,"width":1})").error(),
            "missing field `height` at line 1 column 34");
  Providers bins;
  // Inserted out of order on purpose: the expected text lists codex, gemini, viviro.
  bins.binaries = {{"gemini", "/g"}, {"viviro", "/v"}, {"codex", "/c"}};
  EXPECT_EQ(tamlix::test::compact(bins),
            R"({"order":[],"binaries":{"codex":"/c","gemini":"/g","viviro":"/v"},"rungs":{},"crossover":"ask"})");
}

TEST(Brains, NormalizeBringsTheChosenBrainFirst) {
  struct Case {
    std::string brain;
    std::optional<std::vector<std::string>> order;
    std::string style;
    std::string want_brain;
    std::vector<std::string> want_order;
    std::string want_style;
  };
  // In the first case " Codex " becomes codex and moves to the front of the order, the second
  // gemini and the unknown nope are dropped, and codex, gemini remain. Styles are matched by exact
  // case, unlike brains: "Pro" falls back to glass while "pro" stays.
  const Case cases[] = {
      {" Codex ", std::vector<std::string>{"gemini", "codex", "gemini", "nope"}, "Pro", "codex", {"codex", "gemini"}, "glass"},
      {"unknown", std::nullopt, "terminal-amber", "viviro", {"unknown"}, "terminal-amber"},
      {"gemini", std::vector<std::string>{"viviro", "gemini"}, "pro", "gemini", {"gemini", "viviro"}, "pro"},
      {"viviro", std::vector<std::string>{"viviro", "codex"}, "glass", "viviro", {"viviro", "codex"}, "glass"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.brain = c.brain;
    s.style = c.style;
    if (c.order) s.providers = Providers{*c.order, {}, {}, "sideways"};
    normalize(s);
    EXPECT_EQ(s.brain, c.want_brain) << c.brain;
    // With no providers block the order starts from the raw name and keeps only brains.
    auto want = c.want_order == std::vector<std::string>{"unknown"} ? std::vector<std::string>{"viviro"} : c.want_order;
    EXPECT_EQ(s.providers->order, want) << c.brain;
    EXPECT_EQ(s.style, c.want_style);
    if (c.order) {
      EXPECT_EQ(s.providers->crossover, "ask");
    }
    // Normalising twice must change nothing more, since a record is normalised on saving and again
    // on loading.
    Settings again = s;
    normalize(again);
    EXPECT_EQ(tamlix::test::compact(again), tamlix::test::compact(s));
  }
}

TEST_F(SettingsFolder, MissingOrBrokenFilesGiveTheDefaults) {
  Settings d = load_settings(data, home);
  EXPECT_EQ(d.hq_root, (home / "Tamlix").string());
  EXPECT_EQ(d.tamlix_root, (home / "Code" / "Tamlix").string());
  EXPECT_EQ(d.theme, "system");
  EXPECT_EQ(d.providers->order, std::vector<std::string>{"viviro"});
  EXPECT_TRUE(d.memory.enabled);
  // Loading only reads; falling back to the defaults does not create the file.
  EXPECT_FALSE(std::filesystem::exists(data / "settings.json"));
  // In order: required members missing, null for a boolean, a repeated key, a trailing comma, a
  // comment. Three of them name "/h" as hq_root, so getting the default back shows that a faulty
  // file is dropped whole and not used in part.
  for (const char* broken : {"{}", R"({"hq_root":"/h","tamlix_root":"","theme":"dark","chime_muted":null})",
                             R"({"hq_root":"/h","tamlix_root":"","theme":"dark","theme":"light"})",
                             R"({"hq_root":"/h","tamlix_root":"","theme":"dark",})", "// c\n{}"}) {
    write_settings(broken);
    EXPECT_EQ(load_settings(data, home).hq_root, (home / "Tamlix").string()) << broken;
  }
}

TEST_F(SettingsFolder, AMinimalFileLoadsNormalisedAndSavesInItsLayout) {
  // The text starts with a UTF-8 byte order mark, which must be skipped, and has one member the
  // record does not know. An empty tamlix_root still counts as present.
  write_settings("\xEF\xBB\xBF{\"hq_root\":\"/h\",\"tamlix_root\":\"\",\"theme\":\"dark\",\"future\":1}");
  Settings s = load_settings(data, home);
  EXPECT_EQ(s.hq_root, "/h");
  EXPECT_EQ(s.theme, "dark");
  EXPECT_EQ(s.style, "glass");
  EXPECT_EQ(s.brain, "viviro");
  s.weather_lat = 52;
  ASSERT_TRUE(save_settings(data, s));
  std::string text = read_all(data / "settings.json");
  EXPECT_TRUE(text.starts_with("{\n  \"hq_root\": \"/h\",\n"));
  // A whole number in a floating-point member keeps its ".0" in the file.
  EXPECT_NE(text.find("\"weather_lat\": 52.0,"), std::string::npos);
  EXPECT_NE(text.find("\"providers\": {\n    \"order\": [\n      \"viviro\"\n    ],"), std::string::npos);
  // Unknown members are accepted on loading but not carried through a save.
  EXPECT_EQ(text.find("future"), std::string::npos);
  // These two optional members are left out when unset, whereas setup_done below is written as
  // null.
  EXPECT_EQ(text.find("pinned_apps"), std::string::npos);
  EXPECT_EQ(text.find("brain_endpoint"), std::string::npos);
  EXPECT_NE(text.find("\"setup_done\": null\n}"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

TEST_F(SettingsFolder, FractionsSurviveASaveUnderACommaLocale) {
  // Number formatting that follows the locale would write 52,52 here, which is not a JSON number.
  tamlix::test::CommaLocale comma;
  ASSERT_TRUE(comma.ok()) << comma.why();
  Settings s = default_settings(home);
  s.weather_lat = 52.52;
  s.weather_lon = -13.405;
  ASSERT_TRUE(save_settings(data, s));
  EXPECT_NE(read_all(data / "settings.json").find("\"weather_lat\": 52.52,"), std::string::npos);
  Settings back = load_settings(data, home);
  EXPECT_EQ(back.weather_lat, 52.52);
  EXPECT_EQ(back.weather_lon, -13.405);
  // A number JSON cannot hold is refused, and the file keeps what it had.
  s.weather_lat = std::numeric_limits<double>::quiet_NaN();
  // The refusal has to come before the file is touched, so the earlier 52.52 can still be loaded
  // below.
  auto refused = save_settings(data, s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "NaN in `weather_lat` is not a number JSON can hold");
  EXPECT_EQ(load_settings(data, home).weather_lat, 52.52);
}

TEST_F(SettingsFolder, SavingNormalisesTheFileButNotTheCallersRecord) {
  Settings s = default_settings(home);
  s.style = "Pro";
  ASSERT_TRUE(save_settings(data, s));
  EXPECT_EQ(s.style, "Pro");
  EXPECT_EQ(load_settings(data, home).style, "glass");
}

TEST_F(SettingsFolder, AnUnreadableFileIsKeptAsideBeforeTheSaveReplacesIt) {
  write_settings("{ \"hq_root\": \"/precious\", oops }");
  ASSERT_TRUE(save_settings(data, default_settings(home)));
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(data)) {
    // The rest of the name is not fixed here, so the copy is found by its prefix.
    if (e.path().filename().string().starts_with("settings.json.bad-")) {
      ++aside;
      EXPECT_EQ(read_all(e.path()), "{ \"hq_root\": \"/precious\", oops }");
    }
  }
  EXPECT_EQ(aside, 1);
}

// The data folder holds keys and the transcript, settings.json the owner's
// folders: neither is readable by others, whether new or left wide by an
// older build.
TEST_F(SettingsFolder, SavedSettingsAndTheirFolderAreOwnerOnly) {
  // With a umask of 022 a plainly created folder gets 0777 less 022, that is 0755. This makes the
  // expected mode of the parent folder below the same on each machine.
  const mode_t old_umask = umask(022);
  const std::filesystem::path fresh = tmp / "new" / "data";
  ASSERT_TRUE(save_settings(fresh, default_settings(home)));
  // The second folder stands for an existing installation with wide modes, which the save has to
  // tighten on both the folder and the file.
  chmod(data.c_str(), 0755);
  write_settings(R"({"hq_root":"/h","tamlix_root":"","theme":"dark"})");
  chmod((data / "settings.json").c_str(), 0644);
  auto saved = save_settings(data, load_settings(data, home));
  umask(old_umask);
  ASSERT_TRUE(saved) << saved.error();
  // Uses EXPECT because ASSERT returns without a value and would not compile in a lambda that
  // returns one. The mask drops the file type bits from st_mode.
  auto mode = [](const std::filesystem::path& p) {
    struct stat st{};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  for (const auto& folder : {fresh, data}) {
    EXPECT_EQ(mode(folder), 0700u) << folder;
    EXPECT_EQ(mode(folder / "settings.json"), 0600u) << folder;
    // One writer, no temporary file of its own left beside the settings.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
        << folder;
  }
  EXPECT_EQ(mode(tmp / "new"), 0755u) << "only the data folder itself is made private";
  EXPECT_EQ(load_settings(data, home).hq_root, "/h");
}

// A settings.json that is not JSON at all must not stop the owner from saving:
// it is kept aside and the members owned by other features take their defaults.
TEST_F(SettingsFolder, SavingOverAFileThatIsNotJsonKeepsItAside) {
  for (const std::string& bad : {std::string("{ \"hq_root\": \"/precious\", oops"), std::string("\xff\xfe not text")}) {
    // Each round starts from an empty folder, so the count of kept copies below is 1 for both
    // texts.
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    write_settings(bad);
    // The page changes three members, but only the theme is expected in the file. The memory
    // switch and setup_done are not taken from the page, and with no readable file to supply them
    // they come out as true and unset.
    Settings page = default_settings(home);
    page.theme = "dark";
    page.memory.enabled = false;
    page.setup_done = "2026-01-01T00:00:00Z";
    auto saved = write_memory_setting(data, page);
    ASSERT_TRUE(saved) << saved.error();
    Settings now = load_settings(data, home);
    EXPECT_EQ(now.theme, "dark");
    EXPECT_TRUE(now.memory.enabled);
    EXPECT_FALSE(now.setup_done);
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(data)) {
      if (e.path().filename().string().starts_with("settings.json.bad-")) {
        ++aside;
        EXPECT_EQ(read_all(e.path()), bad);
      }
    }
    EXPECT_EQ(aside, 1);
  }
}

TEST_F(SettingsFolder, SaveIntoAFolderThatCannotBeWrittenLeavesTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ASSERT_TRUE(save_settings(data, default_settings(home)));
  std::string before = read_all(data / "settings.json");
  // Mode 0500 lets the owner list and enter the folder but not create or rename anything in it.
  // Write access comes back before the checks, so a failed one cannot leave a folder that resists
  // removal.
  chmod(data.c_str(), 0500);
  auto r = save_settings(data, default_settings("/elsewhere"));
  chmod(data.c_str(), 0700);
  ASSERT_FALSE(r);
  // Error 13 is EACCES, permission denied.
  EXPECT_NE(r.error().find("(os error 13)"), std::string::npos);
  EXPECT_EQ(read_all(data / "settings.json"), before);
}

TEST(Settings, FahrenheitFollowsTheRegion) {
  // The region decides, not the language: en_US and en_GB differ. It may be in lower case and have
  // no encoding after it.
  EXPECT_TRUE(prefers_fahrenheit_for_locale("en_US.UTF-8"));
  EXPECT_TRUE(prefers_fahrenheit_for_locale("es_pr"));
  EXPECT_FALSE(prefers_fahrenheit_for_locale("en_GB.UTF-8"));
  EXPECT_FALSE(prefers_fahrenheit_for_locale("C"));
}

TEST_F(SettingsFolder, SetSettingsKeepsTheFeatureOwnedMembersAndSwitchesBrains) {
  ScopedEnv cfg("TAMLIX_CONFIG_DIR", std::nullopt);
  ScopedEnv h("HOME", home.string());
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "xdg").string());
  auto dir = app_config_dir();
  ASSERT_TRUE(dir);
  Settings on_disk = default_settings(home);
  on_disk.memory.enabled = true;
  ASSERT_TRUE(save_settings(*dir, on_disk));

  // Atomic because the switch may be reported from another thread after set_settings has returned.
  // The -1 means not called yet, and the loop below waits for up to 200 × 5 ms, about a second.
  std::atomic<int> switched{-1};
  std::string personality;
  fill_settings_appliers([&](SettingsAppliers& a) {
    a.personality = [&](const std::string& p) { personality = p; };
    a.brain_switch = [&](const std::filesystem::path&, const std::filesystem::path&, Brain prev) {
      switched = static_cast<int>(prev);
    };
  });
  Settings page = on_disk;
  // Both of these differ from the file and must be ignored by set_settings, while brain, style and
  // personality are taken from the page.
  page.memory.enabled = false;
  page.setup_done = "2026-01-01T00:00:00Z";
  page.brain = "codex";
  page.style = "Pro";
  page.personality = "dry";
  ASSERT_TRUE(set_settings(page));
  for (int i = 0; i < 200 && switched < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The callback receives the brain that was in use before, not the new codex.
  EXPECT_EQ(switched, static_cast<int>(Brain::viviro));
  EXPECT_EQ(personality, "dry");
  auto now = get_settings();
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->memory.enabled);
  EXPECT_FALSE(now->setup_done);
  EXPECT_EQ(now->brain, "codex");
  EXPECT_EQ(now->providers->order.front(), "codex");
  EXPECT_EQ(now->style, "glass");
  // The appliers hold references to this test's local variables, so they are cleared before those
  // go out of scope.
  fill_settings_appliers([](SettingsAppliers& a) { a = {}; });

  // An already parsed value has no text position, so this message lacks the line and column that
  // read_text adds.
  auto missing_theme = json::read_value<Settings>(nlohmann::ordered_json::parse(R"({"hq_root":"/h","tamlix_root":""})"));
  EXPECT_EQ(missing_theme.error(), "missing field `theme`");
}

TEST_F(SettingsFolder, HqRootForPrefersTheCommandsOwnFolder) {
  ScopedEnv cfg("TAMLIX_CONFIG_DIR", std::nullopt);
  ScopedEnv h("HOME", home.string());
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "xdg").string());
  // Trimming only decides whether the argument is blank; a usable path comes back with its spaces
  // intact.
  EXPECT_EQ(*hq_root_for(std::string(" /Volumes/X/HQ ")), " /Volumes/X/HQ ");
  // A blank argument counts as none, and as no settings file was saved here the default under home
  // is used.
  EXPECT_EQ(*hq_root_for(std::string("   ")), (home / "Tamlix").string());
  EXPECT_EQ(*hq_root_for(std::nullopt), (home / "Tamlix").string());
  // A ".." part is refused in the middle of the path as well as at its end.
  for (const char* climbing : {"/Volumes/X/HQ/../../etc", "/Volumes/X/HQ/.."})
    EXPECT_EQ(hq_root_for(std::string(climbing)).error(),
              std::string(climbing) + " is not a usable HQ folder: it has a \"..\" part");
  auto a = resolve_hq_root();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->home, home);
  EXPECT_EQ(a->data_dir, *app_config_dir());
}

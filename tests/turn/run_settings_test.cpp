/*
 * Checks the settings file placed in a run's folder: which of the owner's grants survive the
 * policy, which deny rules stand, and when the guard hook and the cache entries appear. The grant
 * tests write the owner's settings into HQ, pass them through write_hq_grants and hand the result
 * to build_run_settings, in that order, then read hq-grants.json back. Successive builds in one
 * place write the same file, so a test reads each result before making the next. The last test
 * looks at the app's protection rules alone, which depend on what the data folder and HQ contain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "guards/brain_deny.hpp"
#include "hq/kit.hpp"
#include "support/test_support.hpp"
#include "turn/run_settings.hpp"

namespace tamlix::turn {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The run folder lies inside the data folder, so creating it also gives the data folder a "runs"
// entry, which the protection rules test relies on.
struct SettingsPlace {
  test::TempDir tmp;
  fs::path home = tmp / "home";
  fs::path hq = tmp / "home/HQ";
  fs::path data = tmp / "home/.local/share/com.tamlix.app";
  fs::path run = data / "runs/r1";
  test::ScopedEnv home_env{"HOME", home.string()};
  test::ScopedEnv xdg_env{"XDG_DATA_HOME", (tmp / "home/.local/share").string()};
  SettingsPlace() {
    fs::create_directories(hq);
    fs::create_directories(run);
  }
  // Has to be called before write_hq_grants, which takes the owner's grants from this HQ.
  void hq_settings(const std::string& text) { test::write_file(hq / ".viviro/settings.json", text); }
  // Starts from a plain run with default policy and no cache key, excluded paths or MCP config, so
  // that each test changes only what it is about. The executable need not exist, as its path is
  // only written into the hook's command. The named initialisers must keep the order in which
  // RunSettingsInput declares its fields.
  RunSettingsInput input(core::Brain brain, std::optional<fs::path> settings) const {
    core::RunMeta meta;
    meta.run_id = "r1";
    return RunSettingsInput{.run_folder = run,
                            .settings = std::move(settings),
                            .policy = guards::policy_defaults(),
                            .meta = meta,
                            .brain = brain,
                            .hq = hq,
                            .data = data,
                            .home = home,
                            .cache = std::nullopt,
                            .exclude_paths = {},
                            .mcp_config = std::nullopt,
                            .executable = fs::path("/opt/tamlix/bin/tamlix")};
  }
  Json written() const { return Json::parse(test::read_all(run / "hq-grants.json")); }
};

std::size_t count_of(const Json& list, const std::string& text) {
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), Json(text)));
}

// Without bare tools the blanket "Bash" goes while the narrower "Bash(git status)" stays. Without
// leaving HQ the extra folders are emptied to an empty array; the key itself remains.
TEST(RunSettings, PolicyWithoutBareToolsOrLeavingHqTrimsTheOwnersGrants) {
  SettingsPlace place;
  place.hq_settings(R"j({"permissions":{"allow":["Bash","Bash(git status)"],"additionalDirectories":["/srv/x"]}})j");
  const auto first = write_hq_grants(place.run, place.data, place.hq, place.home);
  ASSERT_TRUE(first);
  RunSettingsInput in = place.input(core::Brain::viviro, first);
  in.policy.bare_tools = false;
  in.policy.leave_hq = false;
  ASSERT_EQ(build_run_settings(in), place.run / "hq-grants.json");
  const Json out = place.written();
  EXPECT_EQ(out["permissions"]["allow"], Json::array({"Bash(git status)"}));
  EXPECT_EQ(out["permissions"]["additionalDirectories"], Json::array());
}

TEST(RunSettings, RestrictedReportTurnsLoseBlanketGrantsOwnerTurnsKeepThem) {
  SettingsPlace place;
  place.hq_settings(R"j({"permissions":{"allow":["Bash","Write","Read(x)"]}})j");
  // The grants are written anew in each pass, because the report pass trims the very file that the
  // owner's pass would otherwise start from.
  for (const bool report : {true, false}) {
    RunSettingsInput in =
        place.input(core::Brain::viviro, write_hq_grants(place.run, place.data, place.hq, place.home));
    in.policy.report_turns = guards::ReportTurns::ask;
    // Naming a report is what makes this a report turn. Under the ask policy it loses "Bash" and
    // "Write" and keeps "Read(x)"; the owner's turn keeps all three.
    if (report) in.meta.report = "Log/Reports/a.md";
    ASSERT_TRUE(build_run_settings(in));
    const Json allow = place.written()["permissions"]["allow"];
    EXPECT_EQ(allow, report ? Json::array({"Read(x)"}) : Json::array({"Bash", "Write", "Read(x)"})) << report;
  }
}

TEST(RunSettings, DenyRulesStandOnceAtTheirFirstPlace) {
  SettingsPlace place;
  RunSettingsInput in = place.input(core::Brain::viviro, std::nullopt);
  const std::vector<std::string> guarded = guards::protected_deny_rules(place.data, place.home);
  ASSERT_FALSE(guarded.empty());
  // The first rule repeats one the app adds itself. It must stay at the front and appear once,
  // while the new curl rule goes to the end of the list.
  in.policy.deny = {guarded.front(), "Bash(curl *)"};
  ASSERT_TRUE(build_run_settings(in));
  const Json deny = place.written()["permissions"]["deny"];
  EXPECT_EQ(deny.front(), Json(guarded.front()));
  EXPECT_EQ(count_of(deny, guarded.front()), 1u);
  EXPECT_EQ(deny.back(), Json("Bash(curl *)"));
}

TEST(RunSettings, EveryViviroRunCarriesTheGuardHookOtherBrainsNever) {
  SettingsPlace place;
  // No local tool server yet: no MCP config file, still the hook.
  RunSettingsInput viviro = place.input(core::Brain::viviro, std::nullopt);
  viviro.exclude_paths = {(place.hq / "VIVIRO.md").string()};
  // A warm cache gives the short "5m" lifetime.
  viviro.cache = PromptCacheKey{.key = "k", .warm = true};
  ASSERT_TRUE(build_run_settings(viviro));
  // Parsed into memory now, because the codex build below overwrites the file and its deny rules
  // are compared with these at the end.
  const Json v = place.written();
  EXPECT_TRUE(settings_have_guard_hook(place.run / "hq-grants.json"));
  const Json& entry = v["hooks"]["PreToolUse"][0];
  EXPECT_EQ(entry["matcher"], "Bash|WebFetch|WebSearch|Edit|Write|MultiEdit|NotebookEdit|mcp__.*");
  // Both paths are quoted within the command, so that a space in either does not split it.
  EXPECT_EQ(entry["hooks"][0]["command"], "\"/opt/tamlix/bin/tamlix\" --guard-hook \"" + place.run.string() + "\"");
  EXPECT_EQ(entry["hooks"][0]["timeout"], 120);
  EXPECT_EQ(v["promptCacheTtl"], "5m");
  EXPECT_EQ(v["totalTokensReminder"], "off");
  EXPECT_EQ(v["viviroMdExcludes"], Json::array({(place.hq / "VIVIRO.md").string()}));
  // No owner settings and no MCP config were given, so nothing is allowed in advance and the key
  // is missing, not empty.
  EXPECT_FALSE(v["permissions"].contains("allow"));

  RunSettingsInput codex = place.input(core::Brain::codex, std::nullopt);
  codex.exclude_paths = viviro.exclude_paths;
  // Another brain gets the same deny rules, but the hook, the excludes and the cache lifetime are
  // left out even though excluded paths were passed in.
  ASSERT_TRUE(build_run_settings(codex));
  const Json c = place.written();
  EXPECT_FALSE(c.contains("hooks"));
  EXPECT_FALSE(c.contains("viviroMdExcludes"));
  EXPECT_FALSE(c.contains("promptCacheTtl"));
  EXPECT_EQ(c["permissions"]["deny"], v["permissions"]["deny"]);
  EXPECT_FALSE(settings_have_guard_hook(place.run / "hq-grants.json"));

  RunSettingsInput unknown = place.input(core::Brain::viviro, std::nullopt);
  // Without an executable the build still succeeds, only without a hook. Refusing such a run is
  // left to the caller, so a result from build_run_settings does not prove that the guard is
  // there.
  unknown.executable.reset();
  ASSERT_TRUE(build_run_settings(unknown));
  EXPECT_FALSE(settings_have_guard_hook(place.run / "hq-grants.json"));
}

TEST(RunSettings, ToolGrantsAreAddedOnceOverAnUnreadableFile) {
  SettingsPlace place;
  // Broken JSON counts as an empty file instead of an error. The second call finds its three
  // grants already present and adds none.
  test::write_file(place.run / "hq-grants.json", "[1,2");
  const auto once = add_tool_grants(place.run, place.run / "hq-grants.json");
  ASSERT_TRUE(once);
  ASSERT_TRUE(add_tool_grants(place.run, once));
  EXPECT_EQ(place.written()["permissions"]["allow"],
            Json::array({"mcp__tamlix_browser", "mcp__viviro_ai_Google_Drive", "mcp__tessmoor"}));
}

TEST(AppProtectionRules, DataFolderEntriesAndAppMadeHq) {
  SettingsPlace place;
  fs::create_directories(place.data / "uploads");
  // This name is not among the app's standing rules, so its rule can only come from listing the
  // data folder. The uploads folder is listed too, but gets no rule.
  fs::create_directories(place.data / "zeta-notes");
  const std::vector<std::string> rules = app_protection_rules(place.hq, place.data);
  auto has = [&](const std::string& r) { return std::ranges::find(rules, r) != rules.end(); };
  EXPECT_EQ(rules.front(), "Edit(" + guards::rule_path(place.data) + "/**)");
  EXPECT_TRUE(has("Bash(*com.tamlix.app/settings.json*)"));
  EXPECT_TRUE(has("Bash(*com.tamlix.app/zeta-notes*)"));
  EXPECT_FALSE(has("Bash(*com.tamlix.app/uploads*)"));
  // The runs folder exists on disk and must still be named only once.
  EXPECT_EQ(std::ranges::count(rules, std::string("Bash(*com.tamlix.app/runs*)")), 1);
  EXPECT_TRUE(has("Edit(" + guards::rule_path(place.hq / ".viviro") + "/**)"));
  EXPECT_TRUE(has("Bash(*.viviro/settings*)"));
  EXPECT_TRUE(has("Bash(bash -c *.viviro/*)"));
  EXPECT_FALSE(has("Bash(python *.viviro/scripts*)"));
  const auto last_fixed = std::ranges::find(rules, std::string("Bash(*com.tamlix.app/drawer-webview2*)"));
  const auto extra = std::ranges::find(rules, std::string("Bash(*com.tamlix.app/zeta-notes*)"));
  // Standing rules come first and those found by listing the folder follow them.
  EXPECT_LT(last_fixed, extra);

  // The seed sentence in VIVIRO.md marks this HQ as made by the app. Only then are the scripts and
  // the memory schema protected as well; the same scripts rule was absent above.
  test::write_file(place.hq / "VIVIRO.md", std::string(hq::kSeedSentence) + "\n");
  const std::vector<std::string> made = app_protection_rules(place.hq, place.data);
  EXPECT_NE(std::ranges::find(made, std::string("Bash(python *.viviro/scripts*)")), made.end());
  EXPECT_NE(std::ranges::find(made, "Edit(" + guards::rule_path(place.hq / "Team/Memory/schema.sql") + ")"),
            made.end());
}

}  // namespace
}  // namespace tamlix::turn

// The model throttle's variables on the commands that send workers: what
// each level, HQ's own tier script and the owner's picks put there.
#include "brains/throttle.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "brains/engines.hpp"
#include "core/spawn.hpp"
#include "model_home.hpp"
#include "support/test_support.hpp"

namespace tamlix::brains {
namespace {

namespace fs = std::filesystem;
using test::write_file;
using test_home::ModelHome;

// child_env sets each of these to "stale" first, so a name missing from the result shows that the
// throttle took it out, not merely that nobody had set it. VORAZO_DEFAULT_HAIKU_MODEL is not in
// the list; the tests that check it set or clear it in the process environment instead where its
// starting value matters.
constexpr const char* kThrottleVars[] = {"TAMLIX_WORKER_MODEL", "TAMLIX_WORKER_EFFORT", "VIVIRO_CODE_EFFORT_LEVEL",
                                         "TAMLIX_CODEX_MODEL",  "TAMLIX_CODEX_EFFORT",  "TAMLIX_FLOOR_MODEL",
                                         "ENABLE_TOOL_SEARCH"};

// The child's environment after the edits, starting from one where every
// throttle variable was already set by someone else.
std::vector<std::string> child_env(const fs::path& hq, const std::optional<fs::path>& data) {
  std::vector<core::EnvEdit> edits;
  // The stale values go in ahead of the throttle's own edits. The checks rely on a later edit for
  // a name winning over an earlier one, so swapping the two steps would leave "stale" in the
  // result.
  for (const char* name : kThrottleVars) edits.push_back({name, "stale"});
  const auto throttle = throttle_env(hq, data);
  edits.insert(edits.end(), throttle.begin(), throttle.end());
  return core::child_environment(edits);
}

// Gives nullopt for a name that is not in the environment, so a check can tell a removed variable
// from one with a value.
std::optional<std::string> var(const std::vector<std::string>& env, std::string_view name) {
  return core::env_value_in(env, name);
}

// Writes HQ's tier script over any earlier one in the same home. The echoed answer has two spaces
// on each side, so a level is recognised only if the reader trims the output. Leaving out the
// owner's execute bit in perms makes a script that cannot be run.
void tier_script(const ModelHome& h, const std::string& answer, fs::perms perms = fs::perms::owner_all) {
  const fs::path script = h.hq() / ".viviro" / "scripts" / "model-tier.sh";
  write_file(script, fmt::format("#!/bin/bash\necho '  {}  '\n", answer));
  fs::permissions(script, perms);
}

TEST(ThrottleEnv, LevelsKeptByTheApplication) {
  struct Case {
    std::optional<std::string> file;  // throttle.json, none for no file
    std::string model, effort;
    std::optional<std::string> floor, tool_search;
  };
  // No file, an unknown level and text that is not JSON all end at the same pair, viviro-opus-5-5
  // at medium. Of the levels here, eco alone sets a floor model and the tool search variable.
  const Case cases[] = {
      {std::nullopt, "viviro-opus-5-5", "medium", std::nullopt, std::nullopt},
      {R"({"level":"turbo"})", "viviro-opus-5-5", "medium", std::nullopt, std::nullopt},
      {"not json", "viviro-opus-5-5", "medium", std::nullopt, std::nullopt},
      {R"({"level":"max","at":1})", "viviro-opus-5-5", "high", std::nullopt, std::nullopt},
      {R"({"level":"eco","at":1})", "viviro-sonnet-5-5", "high", "sonnet", "true"},
  };
  for (const auto& c : cases) {
    // A new home for each case, so a throttle.json from the case before cannot decide this one.
    // The HQ folder is made without a tier script, which leaves the choice to the data folder.
    ModelHome h;
    fs::create_directories(h.hq());
    if (c.file) write_file(h.data() / "throttle.json", *c.file);
    const auto env = child_env(h.hq(), h.data());
    const std::string label = c.file.value_or("(no file)");
    EXPECT_EQ(var(env, "TAMLIX_WORKER_MODEL"), c.model) << label;
    EXPECT_EQ(var(env, "TAMLIX_WORKER_EFFORT"), c.effort) << label;
    EXPECT_EQ(var(env, "VIVIRO_CODE_EFFORT_LEVEL"), c.effort) << label;
    // An expected nullopt is a real check here: the variable started as "stale", so it must have
    // been removed.
    EXPECT_EQ(var(env, "TAMLIX_FLOOR_MODEL"), c.floor) << label;
    EXPECT_EQ(var(env, "ENABLE_TOOL_SEARCH"), c.tool_search) << label;
  }
}

TEST(ThrottleEnv, HqScriptKeepsTheLevel) {
  ModelHome h;
  // Cleared so that a value from the machine running the tests cannot stand in for the default
  // checked further down.
  test::ScopedEnv haiku("VORAZO_DEFAULT_HAIKU_MODEL", std::nullopt);
  // The script's answer decides, and the application's file is not read.
  write_file(h.data() / "throttle.json", R"({"level":"max"})");
  // The file says max, which would give viviro-opus-5-5, and the script says eco. Finding
  // viviro-sonnet-5-5 below shows which of the two was followed.
  tier_script(h, "eco");
  auto env = child_env(h.hq(), h.data());
  EXPECT_EQ(var(env, "TAMLIX_WORKER_MODEL"), "viviro-sonnet-5-5");
  // HQ keeps the level: no floor variables at all.
  EXPECT_EQ(var(env, "TAMLIX_FLOOR_MODEL"), std::nullopt);
  // The same eco level set this to "true" when it came from the application's file; coming from
  // HQ's script it is removed.
  EXPECT_EQ(var(env, "ENABLE_TOOL_SEARCH"), std::nullopt);
  EXPECT_EQ(throttle_floor(h.hq(), h.data()).mode, 2);

  // "custom": nothing of the throttle's, the haiku default still.
  tier_script(h, "custom");
  env = child_env(h.hq(), h.data());
  for (const char* name : kThrottleVars) EXPECT_EQ(var(env, name), std::nullopt) << name;
  EXPECT_EQ(var(env, "VORAZO_DEFAULT_HAIKU_MODEL"), "viviro-haiku-5-5");

  // A script that cannot run gives no choice, and says why when read.
  tier_script(h, "max", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // Both the script's text and throttle.json say max here, yet no worker model is set: a script
  // that fails to run does not hand the choice back to the file.
  env = child_env(h.hq(), h.data());
  EXPECT_EQ(var(env, "TAMLIX_WORKER_MODEL"), std::nullopt);
  const fs::path script = h.hq() / ".viviro" / "scripts" / "model-tier.sh";
  // child_env shows a failing script just as missing variables, so the reason is read by calling
  // the script runner directly. The mode in the message is the one set above: read and write for
  // the owner, read for group and others, 644 in octal.
  auto read = run_tier_script(script, {"profile"}, 5);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), fmt::format("model-tier.sh at {} is not executable (mode 0o644)", script.string()));
  EXPECT_EQ(run_tier_script(h.hq() / "none.sh", {}, 5).error(),
            fmt::format("model-tier.sh not found at {}", (h.hq() / "none.sh").string()));
}

TEST(ThrottleEnv, WithoutADataFolderNothingIsChosen) {
  ModelHome h;
  fs::create_directories(h.hq());
  // Having no data folder differs from having one without a throttle.json: the latter still gives
  // viviro-opus-5-5 at medium, while here even the stale values are removed and nothing replaces
  // them.
  const auto env = child_env(h.hq(), std::nullopt);
  for (const char* name : kThrottleVars) EXPECT_EQ(var(env, name), std::nullopt) << name;
}

TEST(ThrottleEnv, TheOwnersViviroPickClampedToWhatTheCatalogLists) {
  ModelHome h;
  fs::create_directories(h.hq());
  write_file(h.data() / "throttle.json", R"({"level":"max"})");
  // The first model lists no efforts and the second stops at medium, which is what makes the max
  // level's high effort step down further on.
  h.catalog("a-cc.json", 100,
            R"([{"id":"viviro-opus-5-5"},{"id":"viviro-sonnet-9","runtime":{"family":"sonnet","effort_levels":["low","medium"]}}])");
  // A pick the catalog no longer lists: the level's own model.
  write_file(h.data() / "viviro-models.json", R"({"max":"viviro-gone-1"})");
  // "viviro-gone-1" has the form of a proper id, so it is the catalog that turns it away. The
  // level's default model then keeps the level's own effort.
  auto env = child_env(h.hq(), h.data());
  EXPECT_EQ(var(env, "TAMLIX_WORKER_MODEL"), "viviro-opus-5-5");
  EXPECT_EQ(var(env, "TAMLIX_WORKER_EFFORT"), "high");
  // A listed pick that offers only low and medium: that model at medium.
  write_file(h.data() / "viviro-models.json", R"({"max":"viviro-sonnet-9"})");
  env = child_env(h.hq(), h.data());
  EXPECT_EQ(var(env, "TAMLIX_WORKER_MODEL"), "viviro-sonnet-9");
  EXPECT_EQ(var(env, "TAMLIX_WORKER_EFFORT"), "medium");
}

TEST(ThrottleEnv, CodexPickNeedsAHomeFolder) {
  ModelHome h;
  fs::create_directories(h.hq());
  write_file(h.data() / "throttle.json", R"({"level":"eco"})");
  h.cache(R"([{"slug":"gpt-6.2-sol","visibility":"list","supported_reasoning_levels":[{"effort":"low"},{"effort":"medium"}]}])");
  auto env = child_env(h.hq(), h.data());
  // Only the presence of the Codex pair is checked, not its values; the second half needs to see
  // both disappear.
  EXPECT_TRUE(var(env, "TAMLIX_CODEX_MODEL").has_value());
  EXPECT_TRUE(var(env, "TAMLIX_CODEX_EFFORT").has_value());
  // Taken while HOME is still set, so both runs are given the same data folder and differ in the
  // home variables alone.
  const fs::path data = h.data();
  test::ScopedEnv no_home("HOME", std::nullopt);
  test::ScopedEnv no_profile("USERPROFILE", std::nullopt);
  env = child_env(h.hq(), data);
  // The eco level still reaches the workers, so losing the home folder costs the Codex variables
  // and not the whole choice.
  EXPECT_EQ(var(env, "TAMLIX_WORKER_MODEL"), "viviro-sonnet-5-5");
  EXPECT_EQ(var(env, "TAMLIX_CODEX_MODEL"), std::nullopt);
  EXPECT_EQ(var(env, "TAMLIX_CODEX_EFFORT"), std::nullopt);
}

TEST(ThrottleEnv, AHaikuModelAlreadySetIsKept) {
  ModelHome h;
  fs::create_directories(h.hq());
  test::ScopedEnv haiku("VORAZO_DEFAULT_HAIKU_MODEL", "viviro-haiku-9");
  EXPECT_EQ(var(child_env(h.hq(), h.data()), "VORAZO_DEFAULT_HAIKU_MODEL"), "viviro-haiku-9");
  // This value breaks the model id rule, so it counts as not set and the default replaces it.
  test::ScopedEnv bad("VORAZO_DEFAULT_HAIKU_MODEL", "not a model");
  EXPECT_EQ(var(child_env(h.hq(), h.data()), "VORAZO_DEFAULT_HAIKU_MODEL"), "viviro-haiku-5-5");
}

TEST(ThrottleEnv, EditsOnAScriptCommand) {
  core::Command command;
  command.env_set = {{"TAMLIX_WORKER_MODEL", "old"}, {"PATH", "/bin"}};
  // An edit without a value drops the name from env_set and also records it in env_unset, since
  // dropping it alone would let a value inherited from the parent process through. PATH, which no
  // edit names, stays as it was.
  apply_env_edits(command, {{"TAMLIX_WORKER_MODEL", std::nullopt}, {"TAMLIX_FLOOR_MODEL", "sonnet"}});
  EXPECT_EQ(command.env_set, (std::vector<std::pair<std::string, std::string>>{{"PATH", "/bin"}, {"TAMLIX_FLOOR_MODEL", "sonnet"}}));
  EXPECT_EQ(command.env_unset, (std::vector<std::string>{"TAMLIX_WORKER_MODEL"}));
}

TEST(ThrottleEnv, HerOwnViviroTurnsSubAgentsAndEffort) {
  struct Case {
    std::string level;
    std::string subagent, effort;
  };
  const Case cases[] = {{"max", "viviro-opus-5-5", "high"}, {"balanced", "viviro-opus-5-5", "medium"},
                        {"eco", "viviro-sonnet-5-5", "medium"}};
  for (const auto& c : cases) {
    ModelHome h;
    fs::create_directories(h.hq());
    // The doubled braces are how fmt writes a single one, so eco gives {"level":"eco"}.
    write_file(h.data() / "throttle.json", fmt::format(R"({{"level":"{}"}})", c.level));
    EngineRun run;
    run.hq = h.hq();
    run.data = h.data();
    // Has to run before run.throttle_env is read on the next line.
    throttle_run_models(run);
    std::vector<core::EnvEdit> edits = run.throttle_env;
    const auto own = viviro_environment(run);
    // Her own variables go in last because both lists may name VIVIRO_CODE_EFFORT_LEVEL. At eco
    // the workers' effort is high and hers is medium, so the other order would give her turn the
    // workers' effort.
    edits.insert(edits.end(), own.begin(), own.end());
    const auto env = core::child_environment(edits);
    EXPECT_EQ(var(env, "VIVIRO_CODE_SUBAGENT_MODEL"), c.subagent) << c.level;
    // Her own turn's effort, set again after the workers'.
    EXPECT_EQ(var(env, "VIVIRO_CODE_EFFORT_LEVEL"), c.effort) << c.level;
    EXPECT_EQ(var(env, "TAMLIX_WORKER_EFFORT"), c.level == "balanced" ? "medium" : "high") << c.level;
  }
}

}  // namespace
}  // namespace tamlix::brains

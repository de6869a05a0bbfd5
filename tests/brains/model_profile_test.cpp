/*
 * Checks how the dial's levels (max, balanced, eco) turn into models, efforts and wording for each
 * brain, and where a move of the dial is stored. Each test makes a temporary home, saves settings
 * into it, then reads the resulting profile through the view or through the commands. The commands
 * are given no data folder and find it through the environment, so the home object must outlive
 * every call. Without an HQ the application keeps the level in throttle.json; with one, the HQ's
 * script keeps it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brains/commands.hpp"
#include "brains/model_profile.hpp"
#include "brains/throttle.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "brains/model_home.hpp"
#include "support/test_support.hpp"

namespace tamlix::brains {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::read_all;
using test::write_file;

// Levels are worked out afresh on each call, so a file written between two calls shows up in the
// second. Settings have to be saved before the first call.
struct ProfileHome : test_home::ModelHome {
  ModelProfile view() const { return model_profile_view(worker_levels(hq(), data()), data(), home_dir()); }
};

TEST(ModelProfileView, ViviroHasNoBrainNote) {
  ProfileHome h;
  // A brain name the application doesn't know ends up like viviro: no note at all.
  for (const char* brain : {"viviro", "someone"}) {
    h.settings(brain);
    auto p = h.view();
    EXPECT_FALSE(p.brain_note) << brain;
    ASSERT_TRUE(p.viviro);
    ASSERT_TRUE(p.codex);
    // An absent note leaves its key out of the JSON, unlike reason and switched_at, which are
    // written as null.
    EXPECT_EQ(std::string(core::json::write_compact(p)).find("brain_note"), std::string::npos);
  }
  std::string json = core::json::write_compact(h.view());
  // Comparing the start of the text pins the key order too. The levels array runs max first,
  // whereas the levels objects further down start with balanced.
  EXPECT_TRUE(json.starts_with(
      R"({"available":true,"reason":null,"profile":"balanced","switched_at":null,"switched_to":null,"levels":[{"level":"max","rationale":"Every worker she sends runs on Opus 5.5 at high effort: the most capable, and the most of your plan.","tiers":{"dovrin":"opus","workers":"viviro-opus-5-5"},"source":"app"})"))
      << json;
  EXPECT_NE(json.find(R"("viviro":{"levels":{"balanced":{"model":"viviro-opus-5-5","name":"Opus 5.5","effort":"medium","default_model":"viviro-opus-5-5","default_name":"Opus 5.5","picked":false},"eco":)"),
            std::string::npos)
      << json;
  // With no pick and no model cache, the Codex model is an empty string and only the name has
  // words to show.
  EXPECT_NE(json.find(R"("codex":{"levels":{"balanced":{"model":"","name":"Codex's own model","effort":"medium")"),
            std::string::npos)
      << json;
}

TEST(ModelProfileView, EndpointAndGeminiNotes) {
  ProfileHome h;
  h.settings("remote");
  // The note is copied out of a temporary profile, so it stays valid after that profile is gone.
  auto note = *h.view().brain_note;
  EXPECT_EQ(note.brain, "remote");
  EXPECT_EQ(note.line,
            "Dovrin runs on the model you picked. The workers she sends (teams, project agents, desks) run on Viviro, on "
            "the model and effort the dial is on when it is sent: Eco Sonnet 5.5 at high effort; Balanced Opus 5.5 at "
            "medium effort; Max Opus 5.5 at high effort.");
  EXPECT_EQ(note.hints.at("eco"), "Viviro workers, Sonnet 5.5 at high effort");
  EXPECT_EQ(note.rationales.at("max"), "Every worker she sends runs on Viviro, Opus 5.5 at high effort.");
  // An endpoint model of blanks reads the same as having none.
  h.settings("local", std::nullopt, "   ");
  EXPECT_TRUE(h.view().brain_note->line.starts_with("Dovrin runs on the model you picked."));
  h.settings("gemini");
  note = *h.view().brain_note;
  EXPECT_EQ(note.line,
            "Dovrin runs on Gemini through Antigravity (the model set in Antigravity). Every worker she sends runs on "
            "Antigravity too, on the model set in Antigravity, whatever the dial says: Antigravity has no effort "
            "setting. The dial sets Viviro's model and effort, for a worker that falls back to Viviro.");
  for (const auto& [level, hint] : note.hints) EXPECT_EQ(hint, "Antigravity keeps its own model") << level;
  // Twelve characters cover exactly {"balanced": and show that the hints are written in
  // alphabetical order, not in dial order.
  EXPECT_EQ(tamlix::core::json::write_compact(note.hints).substr(0, 12), R"({"balanced":)");
}

TEST(ModelProfileView, CodexNotes) {
  ProfileHome h;
  h.settings("codex");
  auto note = *h.view().brain_note;
  EXPECT_EQ(note.line,
            "Dovrin runs on Codex (the model set in Codex). Every worker she sends (teams, project agents, desks) runs "
            "on Codex too, on what the dial is on when it is sent: Eco the model set in Codex at low reasoning effort; "
            "Balanced the model set in Codex at medium reasoning effort; Max the model set in Codex at high reasoning "
            "effort. Once Codex has run once, the dial picks the model too.");
  // A model set for Codex itself holds at every level, so the dial then moves only the reasoning
  // effort.
  h.settings("codex", "gpt-own");
  note = *h.view().brain_note;
  EXPECT_TRUE(note.line.starts_with("Dovrin runs on Codex (gpt-own)."));
  EXPECT_TRUE(note.line.ends_with(
      ". The model is the one you set for Codex in Settings → Brains; clear it there and the dial picks the model too."));
  EXPECT_EQ(note.hints.at("max"), "Codex workers, high effort");
  EXPECT_EQ(note.rationales.at("balanced"), "Every worker she sends runs on gpt-own at medium reasoning effort. The default.");
  // A pick for one level beats the model set for Codex as a whole, but only on that level. The eco
  // effort is now medium, where the first note had low.
  write_file(h.data() / "codex-models.json", R"({"eco":"gpt-6-luna"})");
  note = *h.view().brain_note;
  EXPECT_EQ(note.hints.at("eco"), "GPT-6 Luna, medium effort");
  EXPECT_EQ(note.rationales.at("eco"),
            "Every worker she sends runs on GPT-6 Luna at medium reasoning effort: the lightest on your plan.");
  // The cached models and their levels by variant.
  write_file(h.home_dir() / ".codex" / "models_cache.json",
             R"({"models":[{"slug":"gpt-5.5-sol","visibility":"list"},{"slug":"gpt-5.5-Sol","visibility":"list"},
                 {"slug":"o4-mini","visibility":"list"},{"slug":"gpt-6-luna","visibility":"list"}]})");
  // The list isn't in cache order: gpt-6-luna is cached last but comes first. Slugs that differ
  // only in case stay separate models, which is why four are expected, and just one of the two
  // gets levels.
  auto codex = *h.view().codex;
  ASSERT_TRUE(codex.catalog);
  ASSERT_EQ(codex.models.size(), 4u);
  EXPECT_EQ(codex.models[0].id, "gpt-6-luna");
  EXPECT_EQ(codex.models[0].levels, std::vector<std::string>{"eco"});
  EXPECT_EQ(codex.models[1].id, "gpt-5.5-sol");
  EXPECT_EQ(codex.models[1].levels, (std::vector<std::string>{"balanced", "eco"}));
  EXPECT_TRUE(codex.models[2].levels.empty());
  EXPECT_TRUE(codex.models[3].levels.empty());
}

TEST(ModelProfileCommands, MovingTheDialOnTheApplicationsLevel) {
  ProfileHome h;
  h.settings("viviro");
  // Level names are case-sensitive. A refused name must leave no throttle.json behind.
  auto refused = set_model_profile("Max", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), R"(unknown model profile "Max"; expected one of max, balanced, eco)");
  EXPECT_FALSE(fs::exists(h.data() / "throttle.json"));
  // An HQ of blanks counts as no HQ, so the application keeps the level.
  auto eco = set_model_profile("eco", "  ");
  ASSERT_TRUE(eco) << eco.error();
  EXPECT_EQ(eco->keeper, "app");
  EXPECT_EQ(eco->profile, "eco");
  EXPECT_EQ(eco->switched_to, "eco");
  EXPECT_TRUE(eco->switched_at.has_value());
  auto text = read_all(h.data() / "throttle.json");
  EXPECT_TRUE(text.starts_with(R"({"level":"eco","at":)")) << text;
  // Reading through the other command shows that the level was stored and not merely echoed back.
  auto read = read_model_profile(std::nullopt);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->profile, "eco");
}

TEST(ModelProfileCommands, HqKeepsTheLevelWithItsScript) {
  ProfileHome h;
  h.settings("viviro");
  fs::path script = h.hq() / ".viviro" / "scripts" / "model-tier.sh";
  // With two arguments the script stores the second in a file named level beside itself; otherwise
  // it prints that file, or "custom" while there is none.
  write_file(script,
             "#!/bin/bash\n"
             "state=\"$(dirname \"$0\")/level\"\n"
             "if [ \"$#\" -eq 2 ]; then echo \"$2\" > \"$state\"; exit 0; fi\n"
             "if [ -f \"$state\" ]; then cat \"$state\"; else echo custom; fi\n");
  fs::permissions(script, fs::perms::owner_all);
  // Only the Profiles section supplies reasons, so the max line under Other is ignored. Sentences
  // that point elsewhere in the document are dropped: eco keeps just "The floor.", and max, left
  // with nothing, falls back to the built-in text.
  write_file(h.hq() / "Team" / "MODELS.md",
             "# Models\n## Profiles\n"
             "| tier | max | eco |\n|---|---|---|\n| leadership | opus | sonnet |\n| heavy | fable | sonnet |\n"
             "| judgment | opus | opus |\n| builder | sonnet | sonnet |\n"
             "**`max`** see below.\n**`eco`** is the floor. See the table below.\n## Other\n**`max`** ignored.\n");
  write_file(h.hq() / "Log" / "PROMOTIONS.md", "2026-01-02 10:00 | profile eco\n## 2026-01-03 10:00 | profile max\n");
  auto p = read_model_profile(h.hq().string());
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->available);
  EXPECT_EQ(p->keeper, "hq");
  EXPECT_EQ(p->profile, "custom");
  // The later log line names max but starts with ##, so it isn't taken as a switch.
  EXPECT_EQ(p->switched_to, "eco");
  ASSERT_EQ(p->levels.size(), 3u);
  EXPECT_EQ(p->levels[0].source, "static");
  EXPECT_EQ(p->levels[0].rationale, "The documented default: leadership on Opus, the heavy Dev agents on Fable.");
  EXPECT_EQ(p->levels[2].rationale, "The floor.");
  EXPECT_EQ(p->levels[2].source, "static");  // the eco column lacks "mechanical"
  auto moved = set_model_profile("max", h.hq().string());
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->profile, "max");
  EXPECT_FALSE(fs::exists(h.data() / "throttle.json"));
  // Writing the state file directly makes the script print a word that is no level. The profile
  // turns unavailable and the reason quotes that word.
  write_file(script.parent_path() / "level", "turbo\n");
  p = read_model_profile(h.hq().string());
  EXPECT_FALSE(p->available);
  EXPECT_EQ(p->reason, R"(model-tier.sh profile printed "turbo")");
  // Read and write for the owner are 4 + 2 = 6, hence mode 0o600 in the reason.
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
  p = read_model_profile(h.hq().string());
  EXPECT_FALSE(p->available);
  EXPECT_EQ(p->reason, fmt::format("model-tier.sh at {} is not executable (mode 0o600)", script.string()));
}

TEST(ModelProfileCommands, PicksThroughTheCommands) {
  ProfileHome h;
  h.settings("viviro");
  auto p = set_viviro_model("eco", "viviro-haiku-5", std::nullopt);
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->viviro->levels.at("eco").picked);
  // Index 2 is eco, as levels run max, balanced, eco; its workers tier follows the pick.
  EXPECT_EQ(p->levels[2].tiers.at("workers"), "viviro-haiku-5");
  auto c = set_codex_level_model("max", "gpt-6-astra", std::nullopt);
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->codex->levels.at("max").picked);
  // The Codex pick made just before must not show up in this file.
  EXPECT_EQ(read_all(h.data() / "viviro-models.json"), "{\n  \"eco\": \"viviro-haiku-5\"\n}");
}

}  // namespace
}  // namespace tamlix::brains

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "../apps/apps_fixtures.hpp"
#include "core/design_need.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "runs/work_board.hpp"
#include "store/shop.hpp"
#include "support/test_support.hpp"
#include "turn/turn_context_pieces.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;

// A home, data folder and HQ of the test's own.
class TurnContextBoard : public ::testing::Test {
 protected:
  TurnContextBoard() {
    fs::create_directories(hq);
    fs::create_directories(data);
  }
  test::TempDir tmp;
  test::ScopedEnv home{"HOME", tmp.path().string()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "share").string()};
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  test::ScopedEnv config{"TAMLIX_CONFIG_DIR", std::nullopt};
  const fs::path hq = tmp / "HQ";
  const fs::path data = tmp / "share" / "com.tamlix.app";
};

// A team that status.sh started a moment ago, with its session's process
// alive: the turn's context tells the brain what the work board shows.
TEST_F(TurnContextBoard, ARunningTeamReadsInTheContextAsOnTheBoard) {
  test::WaitingChild session{"/usr/bin/cat", {}, {}};
  const std::int64_t now = core::unix_now_secs();
  const std::string started = core::utc_stamp(now - 60);
  const std::string seen = core::utc_stamp(now);
  test::write_file(hq / "STATUS.json",
                   fmt::format(R"({{"updated":"{1}","teams":{{"web":{{"state":"running","since":"{0}","task":"build the site",)"
                               R"("live":{{"{2}":{{"pid":{2},"seen":"{1}","since":"{0}","task":"build the site","origin":"dispatch"}}}}}}}},"events":[]}})",
                               started, seen, session.pid()));

  const reports::LiveWork board = runs::compute_work_at(hq, now);
  ASSERT_TRUE(board.teams.contains("web"));
  ASSERT_TRUE(board.teams.at("web").working) << "the board sees the team at work by its process";

  ContextInput in;
  in.data_folder = data;
  in.hq_root = hq;
  in.message = "what is running?";
  in.turn_id = 1;
  in.now = now;
  auto built = assemble_turn_context(in, Lookups{});
  ASSERT_TRUE(built) << built.error();
  const std::string& block = built->block;
  const auto line = block.find("STATUS.json:");
  ASSERT_NE(line, std::string::npos) << block;
  const std::string status = block.substr(line, block.find('\n', line) - line);
  EXPECT_TRUE(status.starts_with("STATUS.json: running now — web")) << status;
  EXPECT_EQ(status.find("Stale"), std::string::npos) << status;
}

// A message that names a design program tells the brain how far that
// program's connector is, from the design tools' own status.
TEST_F(TurnContextBoard, ADesignProgramInTheMessageGetsItsConnectorSection) {
  core::set_design_mcp_status([](const fs::path&, const fs::path&, std::string_view text) {
    std::vector<core::Need> needs;
    if (text.find("Unity") != std::string_view::npos)
      needs.push_back(core::Need{core::DesignTool::unity, "Unity", false, {core::DesignSideState::missing, "/p/Castle"}, {}, std::nullopt});
    return needs;
  });
  ContextInput in;
  in.data_folder = data;
  in.hq_root = hq;
  in.message = "move the camera in the Unity scene";
  in.turn_id = 1;
  in.now = core::unix_now_secs();
  auto built = assemble_turn_context(in, Lookups{});
  in.message = "what is running?";
  auto plain = assemble_turn_context(in, Lookups{});
  core::set_design_mcp_status({});
  ASSERT_TRUE(built) << built.error();
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_NE(built->block.find("## Blender, Unity and Unreal: through their MCP connectors"), std::string::npos) << built->block;
  EXPECT_EQ(plain->block.find("through their MCP connectors"), std::string::npos);
}

// Every turn's instructions lead the brain to the product-card guide, written
// with the shop's own rules so Buy links stay at the trusted sellers.
TEST_F(TurnContextBoard, TheInstructionsPointToTheProductCardGuide) {

  ContextInput in;
  in.data_folder = data;
  in.hq_root = hq;
  in.message = "which desk lamp should I buy?";
  in.turn_id = 1;
  in.now = core::unix_now_secs();
  auto built = assemble_turn_context(in, Lookups{});
  ASSERT_TRUE(built) << built.error();
  const fs::path guide = data / "guides" / "PRODUCT-CARDS.md";
  EXPECT_EQ(core::read_text_or_error(guide).value_or(""), store::shop_prompt_section());
  const std::string instructions = core::read_text_or_error(built->instructions_file).value_or("");
  EXPECT_NE(instructions.find("trusted sellers only): " + guide.string()), std::string::npos) << instructions;
}

// The brain is told the apps he installed that it can open, and the apps
// made on this computer, each once: an installed copy of a local app is not
// listed again as made here.
TEST_F(TurnContextBoard, TheInstructionsNameHisAppsAndTheOnesMadeHere) {
  auto notes = test::installed_record("notes");
  notes["name"] = "Notes";
  auto sketch_copy = test::installed_record("sketch");
  sketch_copy["entry"] = nullptr;  // no web part: nothing to open
  test::write_installed(data, nlohmann::ordered_json::array({notes, sketch_copy}));
  test::make_build(data, "notes");
  test::make_build(data, "sketch");
  const fs::path puzzle = tmp / "code" / "puzzle";
  const fs::path sketch = tmp / "code" / "sketch";
  test::write_file(puzzle / "manifest.json", R"({"id":"puzzle","name":"Puzzle","kind":"game"})");
  test::write_file(sketch / "manifest.json", R"({"id":"sketch","name":"Sketch"})");
  test::write_file(data / "apps" / "local.json",
                   nlohmann::ordered_json({{"format", 1},
                                           {"folders", nlohmann::ordered_json::array(
                                                           {{{"path", puzzle.string()}, {"id", "puzzle"}},
                                                            {{"path", sketch.string()}, {"id", "sketch"}}})}})
                       .dump());
  ContextInput in;
  in.data_folder = data;
  in.hq_root = hq;
  in.message = "open my puzzle game";
  in.turn_id = 1;
  in.now = core::unix_now_secs();
  auto built = assemble_turn_context(in, Lookups{});
  ASSERT_TRUE(built) << built.error();
  const std::string instructions = core::read_text_or_error(built->instructions_file).value_or("");
  EXPECT_NE(instructions.find("- Notes (id `notes`, tool): small\n"), std::string::npos) << instructions;
  EXPECT_NE(instructions.find(fmt::format("- Puzzle (id `puzzle`, game, made on this computer, runs from {})\n",
                                          puzzle.string())),
            std::string::npos)
      << instructions;
  EXPECT_EQ(instructions.find("id `sketch`"), std::string::npos) << instructions;
}

// A project his message names is looked at before the brain starts; the
// lines of its code sample share one budget of 3500 characters, so a large
// sample is cut and says so.
TEST_F(TurnContextBoard, TheProjectsCodeSampleKeepsToItsBudget) {
  const fs::path orchard = tmp / "Code" / "orchard";
  test::write_file(hq / "Teams/REGISTRY.md", "| Name | Slug | Path | Status |\n|---|---|---|---|\n| Orchard | `orchard` | " +
                                                 orchard.string() + " | Active |\n");
  const std::string long_line = "rain " + std::string(150, 'r');
  for (int i = 0; i < 30; ++i)
    test::write_file(orchard / fmt::format("rainfall_model_part_{:02}_with_a_long_descriptive_name.py", i),
                     fmt::format("{0}\n{0}\n{0}\n", long_line));
  ContextInput in;
  in.data_folder = data;
  in.hq_root = hq;
  in.message = "why does the rain in orchard fall sideways";
  in.turn_id = 1;
  in.now = core::unix_now_secs();
  const Lookups lookups = context_lookups(in);
  const std::string& section = lookups.project_section;
  const auto top = section.find("Top level: ");
  const auto end = section.find(" files read");
  ASSERT_NE(top, std::string::npos) << section;
  ASSERT_NE(end, std::string::npos) << section;
  const std::string sample = section.substr(top, section.rfind('\n', end) + 1 - top);
  EXPECT_LE(core::char_count(sample), 3500u) << sample;
  EXPECT_NE(sample.find("Matching lines:\n- "), std::string::npos) << "some lines fit: " << sample;
  EXPECT_NE(section.find("; the look stopped at its limits."), std::string::npos) << section;
}

// A turn of his that was stopped before she answered is handed to the next
// turn with his local time of day, whatever the clock's zone.
TEST_F(TurnContextBoard, AStoppedTurnIsStillOpenWithHisTimeOfDay) {
  test::ScopedEnv zone{"TZ", "IST-5:30"};
  auto line = [](std::string role, std::string text, std::uint64_t turn) {
    core::Turn t;
    t.role = std::move(role);
    t.text = std::move(text);
    t.ts = 1'790'000'000;  // 14:13 UTC
    t.turn_id = turn;
    return t;
  };
  Lookups lookups;
  lookups.back.lines = {line("owner", "fix the  door\nplease", 5), line("dovrin", "stopped, on your say-so.", 5)};
  ContextInput in;
  in.data_folder = data;
  in.hq_root = hq;
  in.message = "and the window";
  in.turn_id = 6;
  in.now = 1'790'000'100;
  auto built = assemble_turn_context(in, lookups);
  ASSERT_TRUE(built) << built.error();
  EXPECT_NE(built->block.find("- him at 19:43, stopped before you answered: fix the door please\n"), std::string::npos)
      << built->block;
}

}  // namespace
}  // namespace tamlix::turn

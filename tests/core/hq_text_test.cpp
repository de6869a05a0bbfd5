#include "core/hq_text.hpp"

#include <gtest/gtest.h>

using namespace tamlix::core;

TEST(HqText, DesignToolsAreNamedByTheirWordAlone) {
  struct Case {
    const char* text;
    std::optional<DesignTool> tool;
  } cases[] = {{"  UnReal \n", DesignTool::unreal}, {"blender", DesignTool::blender}, {"Unity", DesignTool::unity},
               {"unity project", std::nullopt},    {"unrealengine", std::nullopt},    {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_design_tool(c.text), c.tool) << c.text;
}

TEST(HqText, ABrainNoteHoldsOnlyForARealSwitch) {
  std::string ending = "this turn is on codex";
  std::string long_note = std::string(201 - ending.size(), 'x') + ending;
  std::string longest = std::string(200 - ending.size(), 'x') + ending;
  struct Case {
    std::string recorded, note, now;
    bool kept;
  } cases[] = {
      {"viviro", " switched, so this turn is on codex ", "codex", true},
      {"viviro", longest, "codex", true},
      {"viviro", long_note, "codex", false},
      {"", "this turn is on codex", "codex", false},
      {"codex", "this turn is on codex", " codex", false},
      {"viviro", "this turn is on gemini", "codex", false},
  };
  for (const auto& c : cases) EXPECT_EQ(turn_brain_note(c.recorded, c.note, c.now).has_value(), c.kept) << c.note;
  EXPECT_EQ(turn_brain_note("viviro", "  so this turn is on codex\n", "codex"), "so this turn is on codex");
}

TEST(HqText, RegistryCells) {
  std::map<std::string, std::string> row{{"Path", " **`~/code/shop`** "}, {"Name", "Shop"}};
  EXPECT_EQ(registry_field(row, "Path"), "~/code/shop");
  EXPECT_EQ(registry_field(row, "Slug"), "");
  EXPECT_EQ(name_or_project(""), "project");
  EXPECT_EQ(name_or_project("shop"), "shop");
}

TEST(HqText, ParagraphsAndLastLines) {
  std::string text = "# Title\n\nFirst line   \r\n  second\n\nlater\n";
  EXPECT_EQ(paragraph_from_line(text, 2), "First line\n  second");
  EXPECT_EQ(paragraph_from_line(text, 1), "");
  EXPECT_EQ(paragraph_from_line(text, 40), "");
  EXPECT_EQ(last_nonblank_line("one\n  two  \n \n"), "two");
  EXPECT_EQ(last_nonblank_line(" \n\n"), std::nullopt);
}

TEST(HqText, FieldBuildEntries) {
  std::string long_rest(130, 'y');
  struct Case {
    std::string line;
    std::optional<std::string> entry;
  } cases[] = {
      {"- **Grid engine** shipped with tests", "Grid engine"},
      {"  - 2026-03-01 the new rail", "the new rail"},
      {"- alone", std::nullopt},
      {"- ** ** blank bold", std::nullopt},
      {"not a bullet", std::nullopt},
      {"- 2026 " + long_rest, std::string(120, 'y') + "…"},
  };
  for (const auto& c : cases) {
    bool stop = false;
    EXPECT_EQ(field_build_entry(c.line, stop), c.entry) << c.line;
    EXPECT_FALSE(stop);
  }
  bool stop = false;
  EXPECT_EQ(field_build_entry("## Older", stop), std::nullopt);
  EXPECT_TRUE(stop);
}

TEST(HqText, RefIdsWorthKeeping) {
  std::vector<std::string> ids{" a b ", std::string(65, 'x'), "", " r-1 ", std::string(64, 'z')};
  std::size_t pos = 0;
  EXPECT_EQ(next_ref_id(ids, pos), "r-1");
  EXPECT_EQ(next_ref_id(ids, pos), std::string(64, 'z'));
  EXPECT_EQ(next_ref_id(ids, pos), std::nullopt);
}

TEST(HqText, TheOpenTryLineOfAnId) {
  TryLineParser parse = [](std::string_view line) -> std::optional<TryRowMark> {
    if (!line.starts_with("- [")) return std::nullopt;
    if (line.find('\r') != std::string_view::npos) return std::nullopt;
    return TryRowMark{std::string(line.substr(6)), line[3] == 'x'};
  };
  std::vector<std::string> lines{"# Try", "- [x] t-1", "- [ ] t-10", "- [ ] t-1\r", "- [ ] t-1"};
  EXPECT_EQ(find_open_try_line(lines, "t-1", parse), 3u);
  EXPECT_EQ(find_open_try_line(lines, "t-2", parse), std::nullopt);
}

TEST(HqText, PendingInvitesNameTheirSender) {
  auto invites = json::Json::parse(R"([
    {"id":"i-0","code":"bad"},
    {"id":7,"code":"GOOD-1"},
    {"id":"i-1","code":"GOOD-2","project":"shop","sent":"2026-01-02","from":{"name":"","email":"ana@example.com"}},
    {"id":"i-2","code":"GOOD-3","project":5},
    {"id":"i-3","code":"GOOD-4","from":{"name":"Bo"}}
  ])");
  auto valid = [](std::string_view code) { return code.starts_with("GOOD-"); };
  std::size_t pos = 0;
  auto first = next_pending_invite(invites, pos, valid);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "i-1");
  EXPECT_EQ(first->project, "shop");
  EXPECT_EQ(first->sent, "2026-01-02");
  EXPECT_EQ(first->from, "ana@example.com");
  auto second = next_pending_invite(invites, pos, valid);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->project, "");
  EXPECT_EQ(second->from, "someone");
  EXPECT_EQ(next_pending_invite(invites, pos, valid)->from, "Bo");
  EXPECT_EQ(next_pending_invite(invites, pos, valid), std::nullopt);
}

TEST(HqText, AWaitingReportKeepsItsFirstDecision) {
  std::deque<std::pair<std::string, ChainDecision>> waiting;
  queue_report_decision(waiting, "r1.md", ChainDecision{ChainDecision::Kind::after_current, SkipReason::off});
  queue_report_decision(waiting, "r2.md", ChainDecision{});
  queue_report_decision(waiting, "r1.md", ChainDecision{ChainDecision::Kind::skip, SkipReason::batched});
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].first, "r1.md");
  EXPECT_EQ(state_text(waiting[0].second), "AfterCurrent");
}

TEST(HqText, AChosenModelReplacesTheLevelsDefault) {
  struct Profile {
    std::string model = "base";
    int effort = 2;
  };
  EXPECT_EQ(level_profile<Profile>(Profile{}, std::string("fast"))->model, "fast");
  EXPECT_EQ(level_profile<Profile>(Profile{}, std::nullopt)->model, "base");
  EXPECT_FALSE(level_profile<Profile>(std::nullopt, std::string("fast")));
}

/*
 * Tests the step that picks which design tool to offer a card for, and the check, decline and
 * install calls around it. The choosing tests feed card_need fixed records through Harness while
 * the answers come from a real design-mcp.json in a temporary directory, so both the choice and
 * the number of file reads can be checked. The check and install tests replace process-wide
 * callbacks in core and empty them again before they end. What decline and install record is read
 * back through guards::read_design_mcp_state, the reader that card_need is given here too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/blocking_work.hpp"
#include "core/design_need.hpp"
#include "guards/design_mcp_state.hpp"
#include "core/text.hpp"
#include "reports/design_check.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;
using core::DesignSideState;
using core::DesignTool;
using core::Need;
using test::TempDir;
using test::write_file;

// Builds a record with one step by default, because a record without steps is passed over and most
// cases are about something else. Pass {} to get that case. The last field, blocked, starts empty
// and is set by the one test that needs it.
Need need(DesignTool app, std::optional<bool> wired, DesignSideState state, std::vector<std::string> steps = {"step"},
          std::optional<std::string> project = std::nullopt) {
  return Need{app, "Label", wired, core::DesignSide{state, std::move(project)}, std::move(steps), std::nullopt};
}

// The step with fixed records and the real reader of design-mcp.json,
// counting the reads per call.
struct Harness {
  TempDir tmp;
  // Read at the time of the call, so a test can swap the records between two card_need calls on
  // one harness.
  std::vector<Need> records;
  int reads = 0;
  std::vector<std::string> texts_seen;

  // The callbacks hold this harness by pointer, so it must stay alive and in place for as long as
  // the returned steps are used.
  DesignCheckSteps steps() {
    return DesignCheckSteps{
        [this](const fs::path&, const fs::path&, std::string_view text) {
          texts_seen.emplace_back(text);
          return records;
        },
        [this](const fs::path& config) {
          ++reads;
          return guards::read_design_mcp_state(config);
        }};
  }
  fs::path config() const { return tmp.path(); }
  // The argument is pasted in unquoted as the value of "asked", so it must itself be a JSON object
  // such as {"unity":"declined"}. A second call replaces the whole file.
  void answers(const std::string& asked_json) { write_file(tmp / "design-mcp.json", "{\"asked\":" + asked_json + "}"); }
};

struct ChoiceCase {
  const char* what;
  std::vector<Need> records;
  const char* asked;                      // the recorded answers
  std::optional<DesignTool> chosen;       // none: no card
  // Shows how far the search went: a record that needs no card costs no read, while one that might
  // need a card costs one read even if it then turns out to be refused or to have no steps.
  int reads;                              // reads of the answers file
};

TEST(CardNeed, ChoosesTheFirstProgramWhoseConnectorIsMissingAndNotRefused) {
  using enum DesignSideState;
  // In the declined unity case, unity is a candidate and costs the first read, its answer rules it
  // out, then unreal costs the second read and is chosen, so reads is 2. Answers are compared
  // exactly: a capital, a trailing space or a key in another case leaves the card standing.
  const std::vector<ChoiceCase> cases = {
      {"no program named", {}, "{}", std::nullopt, 0},
      {"wired and ready is passed over unread", {need(DesignTool::unity, true, ready)}, "{}", std::nullopt, 0},
      {"wired none, no project, passed over unread", {need(DesignTool::unity, std::nullopt, no_project)}, "{}",
       std::nullopt, 0},
      {"wired none and side missing", {need(DesignTool::blender, std::nullopt, missing)}, "{}", DesignTool::blender,
       1},
      {"wired false without the program", {need(DesignTool::unreal, false, no_program)}, "{}", DesignTool::unreal, 1},
      {"declined unity, unreal chosen",
       {need(DesignTool::unity, false, ready), need(DesignTool::unreal, false, missing)},
       R"({"unity":"declined"})", DesignTool::unreal, 2},
      {"installed is a refusal", {need(DesignTool::blender, false, ready)}, R"({"blender":"installed"})",
       std::nullopt, 1},
      {"tried is no refusal", {need(DesignTool::blender, false, ready)}, R"({"blender":"tried"})",
       DesignTool::blender, 1},
      {"Declined with a capital is no refusal", {need(DesignTool::blender, false, ready)},
       R"({"blender":"Declined"})", DesignTool::blender, 1},
      {"a trailing space is no refusal", {need(DesignTool::blender, false, ready)}, R"({"blender":"declined "})",
       DesignTool::blender, 1},
      {"answers under other keys do nothing", {need(DesignTool::unity, false, ready)},
       R"({"Unity":"declined","maya":"declined"})", DesignTool::unity, 1},
      {"blender wins and unity is never read",
       {need(DesignTool::blender, false, missing), need(DesignTool::unity, false, missing)}, "{}",
       DesignTool::blender, 1},
      {"no steps: the next record is tried",
       {need(DesignTool::blender, false, missing, {}), need(DesignTool::unreal, std::nullopt, missing)}, "{}",
       DesignTool::unreal, 2},
      {"no steps anywhere", {need(DesignTool::blender, false, missing, {})}, "{}", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh harness per case keeps the read count, the seen texts and the answers file from
    // carrying over.
    Harness h;
    h.records = c.records;
    h.answers(c.asked);
    // The capture is closed right after the call and before the first ASSERT, since an ASSERT that
    // returned early would leave stderr captured for the tests that follow.
    testing::internal::CaptureStderr();
    auto chosen = card_need(h.config(), h.tmp / "home", "make a scene", h.steps());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.texts_seen, std::vector<std::string>{"make a scene"}) << "the checks run once";
    EXPECT_EQ(h.reads, c.reads);
    if (!c.chosen) {
      EXPECT_FALSE(chosen);
      EXPECT_EQ(err.find("design_mcp:"), std::string::npos) << "no line without a card";
      continue;
    }
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->app, *c.chosen);
    // Compares the whole of stderr, so a second line or a changed prefix fails as well as a wrong
    // text.
    EXPECT_EQ("TAMLIX_DEBUG " + card_debug_text(*chosen) + "\n", err) << "exactly one line";
  }
}

// Three calls share one harness to show that the answers are read anew on each call and not kept
// from an earlier one.
TEST(CardNeed, ARecordedAnswerCountsFromTheNextRead) {
  Harness h;
  h.records = {need(DesignTool::unity, false, DesignSideState::missing)};
  ASSERT_TRUE(card_need(h.config(), h.tmp / "home", "unity", h.steps()));
  guards::write_design_mcp_state(h.config(), DesignTool::unity, "declined");
  EXPECT_FALSE(card_need(h.config(), h.tmp / "home", "unity", h.steps()));
  // Overwrites the refusal just recorded. An unreadable file counts as having no answers, so the
  // card comes back.
  write_file(h.tmp / "design-mcp.json", "not json");
  EXPECT_TRUE(card_need(h.config(), h.tmp / "home", "unity", h.steps())) << "a broken file holds no answers";
}

TEST(CardNeed, DebugLineShowsWiredAndTheSideInDebugNotation) {
  using enum DesignSideState;
  // The project appears inside Ready and Missing, as None when there is none, and not at all for
  // NoProgram and NoProject. Quotes within the path are escaped with a backslash.
  const std::vector<std::pair<Need, std::string>> cases = {
      {need(DesignTool::blender, false, missing, {"s"}, "/home/o/My \"Scene\""),
       R"(design_mcp: card for blender: wired Some(false), Missing { project: Some("/home/o/My \"Scene\"") })"},
      {need(DesignTool::unity, true, ready), "design_mcp: card for unity: wired Some(true), Ready { project: None }"},
      {need(DesignTool::unreal, std::nullopt, no_program), "design_mcp: card for unreal: wired None, NoProgram"},
      {need(DesignTool::unreal, false, no_project), "design_mcp: card for unreal: wired Some(false), NoProject"},
  };
  for (const auto& [record, line] : cases) EXPECT_EQ(card_debug_text(record), line);
}

TEST(DesignNeed, PageObjectKeepsKeyOrderAndGivesProjectOnlyBesideReadyAndMissing) {
  using enum DesignSideState;
  // Compared as dumped text because a comparison of JSON objects could pass with the keys in
  // another order. An unknown wired and an absent project are written as null beside ready and
  // missing, while the other two states have no project key.
  const std::vector<std::pair<Need, std::string>> cases = {
      {need(DesignTool::blender, false, missing, {"Fetch it", "Add it"}, "/p"),
       R"({"app":"blender","label":"Label","wired":false,"side":{"state":"missing","project":"/p"},"steps":["Fetch it","Add it"]})"},
      {need(DesignTool::unity, std::nullopt, ready, {}),
       R"({"app":"unity","label":"Label","wired":null,"side":{"state":"ready","project":null},"steps":[]})"},
      {need(DesignTool::unreal, true, no_project, {}),
       R"({"app":"unreal","label":"Label","wired":true,"side":{"state":"no-project"},"steps":[]})"},
      {need(DesignTool::unreal, true, no_program, {}),
       R"({"app":"unreal","label":"Label","wired":true,"side":{"state":"no-program"},"steps":[]})"},
  };
  for (const auto& [record, text] : cases) EXPECT_EQ(core::need_json(record).dump(), text);
}

TEST(DesignMcpCheck, AnswersNullTheRecordOrTheFailure) {
  TempDir tmp;
  test::ScopedEnv home("HOME", (tmp / "home").string());
  test::ScopedEnv data("XDG_DATA_HOME", (tmp / "data").string());
  test::ScopedEnv config("TAMLIX_CONFIG_DIR", std::nullopt);

  // With no callback set, the check must give an error and not "null", which would read as nothing
  // to offer.
  core::set_design_mcp_status({});
  auto missing = design_mcp_check({"blender"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "could not check the design tools: that part of the program is not set up in this run");

  fs::path seen_home;
  // Returns a record just for texts that contain "blender", so one callback serves both the null
  // answer and the card. It also keeps the home it was given, to compare with HOME above.
  core::set_design_mcp_status([&](const fs::path&, const fs::path& h, std::string_view text) {
    seen_home = h;
    std::vector<Need> out;
    if (text.find("blender") != std::string_view::npos)
      out.push_back(need(DesignTool::blender, false, DesignSideState::missing, {"Fetch"}, std::nullopt));
    return out;
  });
  auto none = design_mcp_check({"hello"});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->text, "null");
  auto card = design_mcp_check({"open blender"});
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(card->text,
            R"({"app":"blender","label":"Label","wired":false,"side":{"state":"missing","project":null},"steps":["Fetch"]})");
  EXPECT_EQ(seen_home, tmp / "home");
  // The callback refers to locals of this test, so it must be gone before they are.
  core::set_design_mcp_status({});
}

TEST(DesignDecline, NotNowIsRemembered) {
  test::IsolatedHome home;
  // The name is trimmed and lowercased before use: " Unity " is stored under "unity".
  auto answered = design_mcp_decline({" Unity "});
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->text, "null");
  EXPECT_EQ(guards::read_design_mcp_state(home.data).at("unity"), "declined");
  // This build cannot install Unreal's: his OK is kept as told of that, not as a no.
  ASSERT_TRUE(design_mcp_decline({"Unreal "}));
  EXPECT_EQ(guards::read_design_mcp_state(home.data).at("unreal"), "no-hashes");
  const auto refused = design_mcp_decline({"maya"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not Blender, Unity or Unreal");
  // Still the two earlier answers: a refused name leaves nothing in the file.
  EXPECT_EQ(guards::read_design_mcp_state(home.data).size(), 2u);
}

// Told that this build cannot install it, he is not told again; a build
// that can install it asks, since he never said no.
TEST(CardNeed, ToldThatItCannotBeInstalledHoldsOnlyWhileThatIsSo) {
  Harness h;
  h.answers(R"({"blender":"no-hashes"})");
  Need blocked = need(DesignTool::blender, false, DesignSideState::missing);
  blocked.blocked = "this build of Tamlix carries no hashes for the Blender MCP server's packages, so it cannot install them";
  h.records = {blocked};
  // The recorded "no-hashes" holds back the card while the record is still blocked.
  EXPECT_FALSE(card_need(h.config(), h.tmp / "home", "blender", h.steps()));
  // Same answer on file, but the record is no longer blocked, so the answer stops counting and the
  // card is offered.
  h.records = {need(DesignTool::blender, false, DesignSideState::missing)};
  auto asked = card_need(h.config(), h.tmp / "home", "blender", h.steps());
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->app, DesignTool::blender);
  // With the answer gone, a blocked record does get its card, and the reason travels to the page
  // under the "blocked" key.
  h.answers("{}");
  h.records = {blocked};
  asked = card_need(h.config(), h.tmp / "home", "blender", h.steps());
  ASSERT_TRUE(asked) << "he is told once";
  EXPECT_EQ(core::need_json(*asked)["blocked"], *blocked.blocked);
}

TEST(DesignInstall, RunsTheSetUpAndRecordsItsOutcome) {
  test::IsolatedHome home;
  std::vector<core::DesignRequest> seen;
  // Reports success for unity alone, so the two cases below cover both outcomes: ok true is
  // recorded as "installed" and ok false as "tried", which does not stop a later card.
  core::set_design_setup([&](const core::DesignRequest& r) {
    seen.push_back(r);
    return core::DesignDone{r.tool == DesignTool::unity, {"line one"}, {}};
  });
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {" Unity ", R"({"ok":true,"lines":["line one"],"still":[]})", "installed"},
      {"UNREAL", R"({"ok":false,"lines":["line one"],"still":[]})", "tried"},
  };
  for (const auto& [which, reply, recorded] : cases) {
    auto done = design_mcp_install({which, "the held message"});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->text, reply);
    // The key is worked out from the typed name, so "UNREAL" is looked up as "unreal".
    EXPECT_EQ(guards::read_design_mcp_state(home.data).at(core::ascii_lower(core::trim_text(which))), recorded);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "the held message");
  EXPECT_EQ(seen[0].home, home.tmp.path());
  const auto refused = design_mcp_install({"godot", ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not Blender, Unity or Unreal");
  // The unknown name was turned down before the set-up callback ran, so no third request arrived.
  EXPECT_EQ(seen.size(), 2u);
  // Drops the callback that refers to seen, and so also sets up the last check, where a known tool
  // has nothing to run it.
  core::set_design_setup({});
  const auto unset = design_mcp_install({"blender", ""});
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error(), "could not set up the design tool: that part of the program is not set up in this run");
}

}  // namespace
}  // namespace tamlix::reports

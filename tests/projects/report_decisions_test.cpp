/*
 * Checks that open decisions in the teams' reports come back from read_asks while HQ has no
 * ASKS.md. The fixture registers the list commands, hooks harvest_report_asks into them and writes
 * a registry with one project; the tests then drop reports into Log/Reports and ask through the
 * command table. The hook outlives a single test, so TearDown has to clear it.
 */
#include "projects/report_decisions.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "lists/asks.hpp"
#include "lists/commands.hpp"

#include "support/saved_hq.hpp"
#include "support/test_support.hpp"

namespace tamlix::projects {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using test::write_file;

constexpr const char* kSession = "5f0c2a9e-1b7d-4c3e-9a10-0123456789ab";

// The Decisions card reads the teams' reports while ASKS.md is kept by no one.
class ReportDecisions : public ::testing::Test {
 protected:
  test::SavedHq saved;
  fs::path reports = saved.hq / "Log/Reports";
  core::CommandTable table;

  void SetUp() override {
    lists::register_lists_commands(table);
    // As the program installs it at start-up.
    lists::set_report_harvest(harvest_report_asks);
    write_file(saved.hq / "Teams/REGISTRY.md",
               "## Active\n| Name | Slug | Path | Status |\n|---|---|---|---|\n"
               "| Orchard | orchard | /elsewhere/orchard | Active |\n");
  }
  void TearDown() override { lists::set_report_harvest(nullptr); }

  // The file name matters: it gives the item its id and team, so "20260131-1100-ops-misc" leads to
  // ids such as "d-20260131-1100-ops-misc-4" and the team "ops". A null session leaves the Session
  // line out, and the report then can't borrow a project from another one.
  void report(const std::string& name, const std::string& brief, const std::string& reply, const char* session) {
    write_file(reports / name, "# Team report\n## Brief\n" + brief + "\n## Reply\n" + reply + "\n---\n" +
                                   (session ? std::string("Session: ") + session + " | done\n" : std::string()));
  }

  // As the Decisions card asks.
  Json read_asks() {
    auto answer = test::call_command(table, "read_asks", Json{{"hqRoot", saved.hq.string()}, {"limit", 60}});
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    return answer ? Json::parse(*answer) : Json();
  }
};

TEST_F(ReportDecisions, TheCardShowsTheReportsDecisionsWithTheirProjects) {
  report("20260131-0905-web-orchard.md", "Request: polish the orchard\nRepo: /elsewhere/orchard",
         "Done: polished.\nNEEDS OWNER: Should the orchard ship on Friday?", kSession);
  // Names no project, but the same session's earlier report does.
  report("20260131-1000-web-followup.md", "Request: the trailer", "NEEDS OWNER: Which colour for the trailer?",
         kSession);
  // Of the four bullets only the last is expected. The first two are steps to do, not questions,
  // and the third is archived below under its id. The last keeps number 4, since the bullets left
  // out are counted too; an id therefore doesn't shift when a neighbour is archived. With neither
  // a repo nor a session, its project is "hq".
  report("20260131-1100-ops-misc.md", "Request: tidy up",
         "NEEDS OWNER:\n- Try the new sign-in page and say if it works\n- Restart the mail server\n"
         "- Keep the trial going?\n- Keep the old pricing?",
         nullptr);
  // The step to do is an Action Item's, made or not; an earlier Decision was archived.
  write_file(saved.hq / "ASKS-DONE.md", "# Done\n\n- [x] Keep the trial going?  <!-- id:d-20260131-1100-ops-misc-3 state:handled -->\n");

  const Json answer = read_asks();
  EXPECT_FALSE(answer["curated"].get<bool>());
  // In the order expected back, the newest report first.
  struct Want {
    const char* id;
    const char* text;
    const char* team;
    const char* project;
  } want[] = {
      {"d-20260131-1100-ops-misc-4", "Keep the old pricing?", "ops", "hq"},
      {"d-20260131-1000-web-followup-1", "Which colour for the trailer?", "web", "orchard"},
      {"d-20260131-0905-web-orchard-1", "Should the orchard ship on Friday?", "web", "orchard"},
  };
  const Json& items = answer["items"];
  ASSERT_EQ(items.size(), std::size(want)) << core::json::dump_compact(items);
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(items[i]["id"].get<std::string>(), want[i].id);
    EXPECT_EQ(items[i]["text"].get<std::string>(), want[i].text);
    EXPECT_EQ(items[i]["team"].get<std::string>(), want[i].team);
    EXPECT_EQ(items[i]["project"].get<std::string>(), want[i].project);
    EXPECT_EQ(items[i]["state"].get<std::string>(), "open");
  }
  EXPECT_EQ(items[2]["report"].get<std::string>(), (reports / "20260131-0905-web-orchard.md").string());
}

TEST_F(ReportDecisions, ACuratedFileIsShownInsteadAndABadHqIsSaid) {
  report("20260131-0905-web-orchard.md", "Repo: /elsewhere/orchard", "NEEDS OWNER: Ship it?", kSession);
  // The file lists no asks at all, yet its being there is enough: the report's question stays out
  // and the list is empty.
  write_file(saved.hq / "ASKS.md", "# Asks\n\nHandled: 0 of 0\n");
  const Json answer = read_asks();
  EXPECT_TRUE(answer["curated"].get<bool>());
  EXPECT_TRUE(answer["items"].empty());

  // Called directly, without the command, to see the harvest's own error for a missing folder.
  auto missing = harvest_report_asks(saved.hq / "nowhere", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "HQ root is not a directory: " + (saved.hq / "nowhere").string());
}

}  // namespace
}  // namespace tamlix::projects

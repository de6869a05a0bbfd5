#include "runs/live_work.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tamlix::runs {
namespace {

TEST(LiveWork, AnEmptyHqGivesEmptyListsAndNoDiskKey) {
  test::TempDir tmp;
  const reports::LiveWork work = live_work(tmp.path(), false);
  const std::string json = core::json::write_compact(work).value();
  EXPECT_TRUE(json.starts_with(R"({"teams":{},"projects":{},"rows":[],"checked_at":")")) << json;
  EXPECT_EQ(json.find("disk_full"), std::string::npos);
  EXPECT_TRUE(core::parse_utc_stamp(work.checked_at));
}

TEST(LiveWork, TheAssistantsTurnShowsOnTeamHqUnlessASessionAlreadyDoes) {
  test::IsolatedHome home;
  const std::filesystem::path hq = home.tmp / "HQ";
  std::filesystem::create_directories(hq);
  reports::LiveWork work = live_work(hq, true);
  ASSERT_EQ(work.teams.count("HQ"), 1u);
  EXPECT_TRUE(work.teams.at("HQ").working);
  EXPECT_EQ(work.teams.at("HQ").basis, reports::Basis::turn);
  EXPECT_EQ(work.teams.at("HQ").state, core::CardState::working);
  EXPECT_TRUE(work.rows.empty());

  // One of the program's own background runs in this HQ, its process alive
  // (this one), names the team's work by its pid.
  test::write_file(home.data / "drain" / "r1" / "meta.json",
                   core::json::dump_compact(core::json::Json{{"id", "r1"},
                                                             {"pid", ::getpid()},
                                                             {"started", core::unix_now_secs() - 5},
                                                             {"hq_root", hq.string()},
                                                             {"text", "answer"},
                                                             {"model", "viviro"}}));
  work = live_work(hq, true);
  EXPECT_EQ(work.teams.at("HQ").basis, reports::Basis::pid);
  EXPECT_EQ(work.teams.at("HQ").task, "answer");
  const std::string json = core::json::write_compact(work).value();
  // The first fourteen keys of a row are always written; flags only when true.
  EXPECT_NE(json.find(R"("rows":[{"team":"HQ","project":null,"task":"answer","state":"working","since":")"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("died_reason":null,"died_how":null})"), std::string::npos) << json;
  EXPECT_EQ(json.find("busy"), std::string::npos);
}

}  // namespace
}  // namespace tamlix::runs

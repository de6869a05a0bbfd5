#include "runs/live_work.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tamlix::runs {
namespace {

TEST(LiveWork, AnEmptyHqGivesEmptyListsAndNoDiskKey) {
  test::TempDir tmp;
  const reports::LiveWork work = live_work(tmp.path(), false, {});
  const std::string json = core::json::write_compact(work).value();
  EXPECT_TRUE(json.starts_with(R"({"teams":{},"projects":{},"rows":[],"checked_at":")")) << json;
  EXPECT_EQ(json.find("disk_full"), std::string::npos);
  EXPECT_TRUE(core::parse_utc_stamp(work.checked_at));
}

TEST(LiveWork, TheAssistantsTurnShowsOnTeamHqUnlessASessionAlreadyDoes) {
  test::TempDir tmp;
  reports::LiveWork work = live_work(tmp.path(), true, {});
  ASSERT_EQ(work.teams.count("HQ"), 1u);
  EXPECT_TRUE(work.teams.at("HQ").working);
  EXPECT_EQ(work.teams.at("HQ").basis, reports::Basis::turn);
  EXPECT_EQ(work.teams.at("HQ").state, reports::CardState::working);
  EXPECT_TRUE(work.rows.empty());

  reports::BoardSources sources;
  sources.run_record_rows = [](const std::filesystem::path&, std::int64_t now) {
    reports::WorkRow row = reports::new_work_row("HQ", std::nullopt, "answer", reports::CardState::working);
    row.since = core::utc_stamp(now - 5);
    row.pid = 1;
    return std::vector<reports::WorkRow>{row};
  };
  work = live_work(tmp.path(), true, sources);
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

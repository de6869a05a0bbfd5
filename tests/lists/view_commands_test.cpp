/*
 * Calls read_activity through the command table, as a page does, with the arguments and the answer
 * as JSON. Each case starts from an isolated home whose settings.json names the saved HQ, and
 * call() also checks that a registered command is set to run on the pool.
 */
#include <gtest/gtest.h>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "lists/commands.hpp"
#include "support/saved_hq.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;

class ListViews : public ::testing::Test {
 protected:
  void SetUp() override {
    register_lists_commands(table);
    fs::create_directories(hq);
    test::write_file(data / "settings.json", core::json::dump_compact(core::json::Json{{"hq_root", hq.string()}, {"tamlix_root", "/srv/code"}, {"theme", "dark"}}));
  }
  Result<std::string> call(const std::string& name, core::json::Json args) {
    if (const core::RegisteredCommand* command = table.find(name)) {
      EXPECT_EQ(command->runs, core::Runs::pool);
    }
    return test::call_command(table, name, std::move(args));
  }
  // Has to stay first: members are initialised in the order they are declared, and tmp, data and
  // hq are built from it.
  test::IsolatedHome home;
  test::TempDir& tmp = home.tmp;
  fs::path data = home.data;
  fs::path hq = tmp.path() / "HQ";
  core::CommandTable table;
};

TEST_F(ListViews, ActivityAsThePageCallsIt) {
  // The ticked line has no date of its own, yet it has to appear for a range of 7 days.
  test::write_file(hq / "TODO.md", "- [x] Plain\n");
  auto ok = call("read_activity", {{"rangeDays", 7}});
  ASSERT_TRUE(ok) << ok.error();
  auto doc = nlohmann::ordered_json::parse(*ok);
  EXPECT_EQ(doc["range_days"], 7);
  EXPECT_EQ(doc["todos"][0]["text"], "Plain");
  EXPECT_EQ(doc["all"].size(), 1u);

  auto same = call("read_activity", {{"rangeDays", 1}, {"hqRoot", hq.string()}});
  ASSERT_TRUE(same) << same.error();
  auto wrong = call("read_activity", {{"rangeDays", 14}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "range_days must be one of [1, 7, 30], not 14");
  EXPECT_FALSE(call("read_activity", core::json::Json::object()));
  // A page may only name the saved HQ.
  fs::create_directories(tmp / "other");
  EXPECT_FALSE(call("read_activity", {{"rangeDays", 7}, {"hqRoot", (tmp / "other").string()}}));
}

}  // namespace
}  // namespace tamlix::lists

/*
 * Registers the brains' commands in a table and calls them by name, the way a page does. One test
 * checks which thread each command is meant for, the other what the commands answer in an empty
 * home. A fixture gives every test a fresh table and its own folders.
 */
#include <gtest/gtest.h>

#include <string>

#include "brains/commands.hpp"
#include "core/command_table.hpp"
#include "core/json.hpp"
#include "support/test_support.hpp"

namespace tamlix::brains {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

// The brains' commands called as a page calls them, in a home and data folder
// of the test's own.
class BrainsCommands : public testing::Test {
 protected:
  void SetUp() override { register_brains_commands(table); }

  // Runs the command's body directly on the test's thread, whatever thread it is registered for.
  // An unknown name becomes an ordinary error, so a misspelt one fails the test without a null
  // pointer being used.
  Result<std::string> call(const std::string& name, core::json::Json args = core::json::Json::object()) {
    core::Call c;
    c.name = name;
    c.args = std::move(args);
    const core::RegisteredCommand* command = table.find(name);
    if (!command) return fail("no command " + name);
    return command->body(c);
  }

  test::IsolatedHome home;
  // A reference into home, so home has to be declared before it.
  test::TempDir& tmp = home.tmp;
  test::ScopedEnv codex{"CODEX_HOME", std::nullopt};
  core::CommandTable table;
};

TEST_F(BrainsCommands, QuickOnesRunOnTheMainThreadAndTheRestOnThePool) {
  for (const char* name : {"brain_key_state", "brain_presets"}) {
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->runs, core::Runs::main) << name;
  }
  for (const char* name : {"brain_models", "codex_models"}) {
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->runs, core::Runs::pool) << name;
  }
  EXPECT_TRUE(table.duplicates().empty());
}

// With no saved key and no model cache the answers are false and an empty list, not errors. An ftp
// address is refused outright.
TEST_F(BrainsCommands, AnswerTheirRecords) {
  EXPECT_EQ(core::json::parse_text(*call("brain_presets"))->size(), 12u);
  EXPECT_EQ(call("brain_key_state", {{"base", "https://api.example.com/v1"}}), "false");
  EXPECT_EQ(call("codex_models"), "[]");
  auto refused = call("brain_models", {{"base", "ftp://x"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not an address a brain can be reached at");
}

}  // namespace
}  // namespace tamlix::brains

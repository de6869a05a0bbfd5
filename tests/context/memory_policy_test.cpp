#include "context/memory_policy.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

using namespace tamlix::context;
using tamlix::test::TempDir;
using tamlix::test::write_file;

TEST(MemoryPolicy, TheBlockAndWhenMemoryIsOn) {
  TempDir data;
  TempDir hq;
  // No settings at all: the defaults, on but not acknowledged and no ledger yet.
  auto block = read_memory_settings(data.path());
  ASSERT_TRUE(block) << block.error();
  EXPECT_TRUE(block->enabled);
  EXPECT_FALSE(block->setup_ack);
  EXPECT_FALSE(memory_is_on(data.path(), hq.path()));

  // A ledger that predates the notice counts as acknowledged.
  std::filesystem::create_directories(hq / "Team/Memory");
  write_file(hq / "Team/Memory/ledger.sqlite", "");
  EXPECT_TRUE(memory_is_on(data.path(), hq.path()));

  const struct {
    const char* settings;
    bool on;
  } cases[] = {
      {R"({"memory":{"enabled":false}})", false},
      {R"({"memory":{"setup_ack":"2026-01-31T09:00:00Z","other":1},"hq_root":"x"})", true},
      {R"({"theme":"dark"})", true},
      {R"({"memory":{"enabled":"yes"}})", false},
      {R"({broken)", false},
  };
  for (const auto& c : cases) {
    write_file(data / "settings.json", c.settings);
    EXPECT_EQ(memory_is_on(data.path(), hq.path()), c.on) << c.settings;
  }
  auto broken = read_memory_settings(data.path());
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find((data / "settings.json").string() + ": "), std::string::npos) << broken.error();

  // Acknowledged without a ledger is on; switched off is off whatever else holds.
  std::filesystem::remove(hq / "Team/Memory/ledger.sqlite");
  write_file(data / "settings.json", R"({"memory":{"setup_ack":"2026-01-31T09:00:00Z"}})");
  EXPECT_TRUE(memory_is_on(data.path(), hq.path()));
  tamlix::core::MemorySettings off;
  off.enabled = false;
  off.setup_ack = "2026-01-31T09:00:00Z";
  EXPECT_FALSE(ledger_open(off, hq.path()));
}

#include "upkeep/filevault.hpp"

#include <gtest/gtest.h>

#include "core/settings.hpp"
#include "support/test_support.hpp"

namespace tamlix::upkeep {
namespace {

namespace fs = std::filesystem;

// The command reads the disk of the HQ folder the settings name, and of the
// home folder before there is one: the same answer as the one reader gives.
TEST(FileVaultState, ReadsTheDiskThatHoldsHq) {
  test::IsolatedHome h;
  EXPECT_EQ(read_filevault_state(), disk_encryption_state("/sys", h.tmp.path()));
  const fs::path hq = h.tmp / "HQ";
  fs::create_directories(hq);
  auto s = core::default_settings(h.tmp.path());
  s.hq_root = hq.string();
  ASSERT_TRUE(core::save_settings(h.data, s));
  const std::string state = read_filevault_state();
  EXPECT_EQ(state, disk_encryption_state("/sys", hq));
  EXPECT_TRUE(state == "on" || state == "unknown") << state;
}

}  // namespace
}  // namespace tamlix::upkeep

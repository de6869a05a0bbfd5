#pragma once
// An HQ as the program sets one up: its seed manual and the tool kit.
#include <gtest/gtest.h>

#include <filesystem>

#include "hq/kit.hpp"
#include "hq/seed.hpp"
#include "support/test_support.hpp"

namespace tamlix::turn::test_events {

inline void lay_out_kit_hq(const std::filesystem::path& folder) {
  test::write_file(folder / "VIVIRO.md", hq::seed_text("VIVIRO.md"));
  ASSERT_TRUE(hq::lay_out_hq_machinery(folder));
  ASSERT_TRUE(std::filesystem::is_regular_file(folder / ".viviro/scripts/row-held.sh"));
}

}  // namespace tamlix::turn::test_events

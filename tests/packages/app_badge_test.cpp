/*
 * Checks that an app's stored badge count reads as 0 when it is missing or malformed and stops at
 * 9999, and that a badge change reaches listeners as an event with the id and count.
 */
#include "packages/app_badge.hpp"

#include <gtest/gtest.h>

#include "core/events.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;

TEST(AppBadge, TheStoredCountAsThePagesShowIt) {
  TempDir data;
  EXPECT_EQ(packages::app_badge_count(data.path(), "mail"), 0u);
  const std::pair<const char*, std::uint64_t> cases[] = {
      {R"({"count": 7, "at": 1})", 7},      {R"({"count": 120000, "at": 1})", 9999},
      {R"({"count": -3, "at": 1})", 0},     {R"({"count": 2.5, "at": 1})", 0},
      {R"({"count": "7"})", 0},             {"not JSON", 0},
      {R"({"count": 3, "count": 4})", 0},
  };
  for (const auto& [text, count] : cases) {
    write_file(packages::badge_path(data.path(), "mail"), text);
    EXPECT_EQ(packages::app_badge_count(data.path(), "mail"), count) << text;
  }
  EXPECT_EQ(packages::badge_path(data.path(), "mail"), data / "apps/data/mail/badge.json");
}

TEST(AppBadge, TheEventCarriesTheIdAndCount) {
  std::string seen;
  const auto id = core::add_event_listener([&](const std::string& name, const std::string& payload) {
    if (name == "dovrin://app-badge") seen = payload;
  });
  packages::emit_app_badge("mail", 12);
  // The listener holds seen by reference, so it is taken off before seen goes away; the event must
  // have arrived by then.
  core::remove_event_listener(id);
  EXPECT_EQ(seen, R"({"id":"mail","count":12})");
}

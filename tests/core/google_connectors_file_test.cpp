#include "core/google_connectors_file.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::core::connectors;

TEST(GoogleConnectorsFile, TheServicesListReadStrictly) {
  const struct {
    const char* text;
    const char* error;  // empty: reads
    std::size_t services;
  } cases[] = {
      {R"({"services":[{"key":"gmail","name":"Gmail","state":"connected","extra":1}],"at":3})", "", 1},
      {R"({"services":[]})", "", 0},
      {R"({"services":[{"key":"gmail","name":"Gmail"}]})", "missing field `state`", 0},
      {R"({"services":[{"key":"gmail","key":"x","name":"Gmail","state":"connected"}]})", "duplicate field `key`", 0},
      {R"([{"key":"gmail","name":"Gmail","state":"connected"}])", "google-connectors.json:", 0},
      {R"({"services":{"key":"gmail"}})", "google-connectors.json:", 0},
      {"not json", "google-connectors.json:", 0},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::write_all(dir.path() / "google-connectors.json", c.text);
    auto read = read_google_connectors(dir.path());
    if (*c.error == '\0') {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(read->size(), c.services);
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
  }
  test::TempDir none;
  EXPECT_FALSE(read_google_connectors(none.path()));
  const std::vector<Service> services = {{"gmail", "Gmail", "needs_auth"}, {"drive", "Google Drive", "connected"}};
  EXPECT_TRUE(connector_connected(services, "drive"));
  EXPECT_FALSE(connector_connected(services, "gmail"));
  EXPECT_FALSE(connector_connected(services, "calendar"));
}

#pragma once
// Evolution Data Server's own library, through tests/fixtures/eds-calendar,
// on the session bus of the test's environment: the desktop's calendars as
// GNOME Calendar or Evolution make and read them. Only for tests that run
// inside a private session (run_in_private_session).
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace tamlix::test {

inline nlohmann::ordered_json eds_calendar(const std::string& args) {
  const std::string command = fmt::format("'{}/tests/fixtures/eds-calendar' {}", source_dir(), args);
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << command << "\n" << out;
  }
  return nlohmann::ordered_json::parse(out.empty() ? "null" : out);
}

// The first item of a list whose `key` is `value`, or none.
inline const nlohmann::ordered_json* item_with(const nlohmann::ordered_json& list, const std::string& key,
                                               const std::string& value) {
  for (const auto& item : list)
    if (item.is_object() && item.value(key, "") == value) return &item;
  return nullptr;
}

}  // namespace tamlix::test

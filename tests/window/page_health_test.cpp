/*
 * Checks the log line built from a page's health answer, and the probe that fetches this answer
 * and logs it. The probe gets its effects as callbacks in a HealthProbe, so the second test can
 * set the tab's address and the page's answer without a browser.
 */
#include "window/page_health.hpp"

#include <gtest/gtest.h>

using namespace tamlix::window;

TEST(WindowPageHealth, LinesForTheHealthAnswers) {
  const std::string p = "browser: tab 3 https://a.example/: ";
  EXPECT_EQ(page_health_line(3, "https://a.example/", R"({"errors":[]})"), p + "no script errors");
  // An answer without an "errors" member, or one that is no object, means that the script never
  // ran; only a present "errors" can lead to "no script errors".
  EXPECT_EQ(page_health_line(3, "https://a.example/", "{}"), p + "the page's health script did not run");
  EXPECT_EQ(page_health_line(3, "https://a.example/", "[1]"), p + "the page's health script did not run");
  std::string five;
  for (int i = 0; i < 5; ++i) five += std::string(i ? "," : "") + R"({"kind":"error","msg":"m)" + std::to_string(i) + R"("})";
  // The total is the listed errors plus "more": 5 + 3 = 8.
  EXPECT_EQ(page_health_line(3, "https://a.example/", R"({"errors":[)" + five + R"(],"more":3})"),
            p + "8 script error(s): error: m0 | error: m1 | error: m2 | error: m3 | error: m4");
  EXPECT_EQ(page_health_line(3, "https://a.example/",
                             R"({"errors":[{"kind":"rejection","msg":"x","from":"cdn.example"}],"ipc":true})"),
            p + "1 script error(s): rejection: x (cdn.example); the web view's fixed window.ipc was on the page");
  auto line = page_health_line(3, "https://a.example/", R"({"errors":[{"kind":"error","msg":"line\nbreak)" +
                                                             std::string(300, 'y') + R"("}]})");
  // The escaped line break is dropped and the message is cut at 160 characters: 9 of "linebreak"
  // and 151 of the 300 y's.
  EXPECT_EQ(line, p + "1 script error(s): error: linebreak" + std::string(151, 'y'));
  EXPECT_EQ(page_health_line(3, "https://a.example/", R"({"errors":"no","more":2})"), p + "no script errors")
      << "an answer of the wrong types counts as empty";
}

TEST(WindowPageHealth, ATabThatMovedOnIsNotProbed) {
  std::vector<std::string> lines;
  HealthProbe probe{
      [](std::uint32_t) -> std::optional<std::string> { return "https://b.example/"; },
      [](std::uint32_t, const std::string&) -> tamlix::Result<std::string> { return std::string("{}"); },
      [&](const std::string& l) { lines.push_back(l); },
      std::chrono::milliseconds(1),
  };
  // The tab now shows b.example, so nothing is logged, although the "{}" answer would otherwise
  // give a line.
  probe_page_health(1, "https://a.example/", probe);
  EXPECT_TRUE(lines.empty());
  probe.page_json = [](std::uint32_t, const std::string&) -> tamlix::Result<std::string> {
    return tamlix::fail("the page did not answer in 3 s");
  };
  probe_page_health(1, "https://b.example/", probe);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "browser: tab 1 https://b.example/: no health read (the page did not answer in 3 s)");
}

/*
 * Checks how Markdown links to local files are turned into inline code while other links stay as
 * written. Table rows go through file_links_as_code and are compared with the exact text wanted,
 * and a failing row prints its input. strip_line_anchor is also tested alone, because the line
 * suffixes it cuts turn up in link targets too.
 */
#include "cards/file_links.hpp"

#include <gtest/gtest.h>

using namespace tamlix::cards;

// A label that only repeats the end of the path is dropped, as ./b/c.md is for /a/b/c.md. Other
// labels stay, with the path in brackets after them.
TEST(FileLinks, RewritesLocalFileLinks) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"See [web-tour.md](/hq/Log/Reports/web-tour.md).", "See `/hq/Log/Reports/web-tour.md`."},
      {"See [the tour report](/hq/Log/Reports/web-tour.md).", "See the tour report (`/hq/Log/Reports/web-tour.md`)."},
      {"[a.js](file:///Users/me/My%20Site/a.js#L12)", "`/Users/me/My Site/a.js`"},
      {"[a.js:3:9](/src/a.js:3:9)", "`/src/a.js`"},
      {"[here](/src/a.js:1:2:3)", "here (`/src/a.js:1`)"},
      {"[`/p/q.txt`](/p/q.txt)", "`/p/q.txt`"},
      {"[my q.txt](</p/my q.txt>)", "`/p/my q.txt`"},
      {"[notes](/p/n.md \"a title\")", "notes (`/p/n.md`)"},
      {"[end](/p/n.md.,)", "end (`/p/n.md`)"},
      {"[](~/x/y.md)", "`~/x/y.md`"},
      {"[./b/c.md](/a/b/c.md)", "`/a/b/c.md`"},
      {"[C drive](C:\\work\\a.txt) ok", "C drive (`C:\\work\\a.txt`) ok"},
      {"[a](/x/(1).md) and [b](/y.md)", "a (`/x/(1).md`) and b (`/y.md`)"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_links_as_code(c.text), c.want) << c.text;
}

TEST(FileLinks, LeavesOtherLinksAsWritten) {
  const std::string kept[] = {
      "[site](https://example.com/a)",
      "[rel](docs/a.md)",
      "[share](//server/a.md)",
      "![shot](/tmp/a.png)",
      "`[code](/tmp/a.md)`",
      "[a [b]](/x.md)",
      "[a] (/x.md)",
      "[open](/x.md",
      "[tick](/x/`y`.md)",
      "[ctl](/x/\x01.md)",
      "[one](/)",
      "no links at all [x]",
      "```\n[in fence](/tmp/a.md)\n```\n",
  };
  for (const auto& text : kept) EXPECT_EQ(file_links_as_code(text), text) << text;
}

// The fence here has an indent and an info string, and the link inside it must stay. The \r\n
// endings and the last line without one must come through unchanged.
TEST(FileLinks, KeepsLineEndingsAndFences) {
  std::string text = "  ```md\r\n[a](/x/a.md)\r\n```\r\n[b.md](/x/b.md)\r\nlast [c](/x/c.md)";
  EXPECT_EQ(file_links_as_code(text), "  ```md\r\n[a](/x/a.md)\r\n```\r\n`/x/b.md`\r\nlast c (`/x/c.md`)");
  EXPECT_EQ(route_links("plain\r\ntext"), "plain\r\ntext");
}

// At most two number groups are cut from the end, so /a.js:1:2:3 keeps :1, while C:12 stays whole.
TEST(FileLinks, StripLineAnchor) {
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"/a.js#L12", "/a.js"},     {"/a.js#L3-L9", "/a.js"},       {"/a.js#L4C2", "/a.js"},
      {"/a.js#Lx", "/a.js#Lx"},   {"/a.js:3:9", "/a.js"},         {"/a.js:1:2:3", "/a.js:1"},
      {"C:12", "C:12"},           {"/a.js:", "/a.js:"},           {"/a.js:x", "/a.js:x"},
      {"C:/a.js:7", "C:/a.js"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_line_anchor(c.path), c.want) << c.path;
}

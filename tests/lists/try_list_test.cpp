#include <gtest/gtest.h>

#include <string>

#include "lists/try_list.hpp"
#include "support/json_text.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_file;

TEST(TryList, LinesAreItemsOnlyWithATryIdInTheirComment) {
  auto item = parse_try_line("- [ ] Try the new export  <!-- id:t-0a1b2c3d4e qa:qa-0123456789 project:- added:2026-01-31T09:00:00Z -->");
  ASSERT_TRUE(item);
  EXPECT_EQ(test::compact(*item),
            R"({"id":"t-0a1b2c3d4e","text":"Try the new export","checked":false,"qa":"qa-0123456789","queue":null,"project":null,)"
            R"("added":"2026-01-31T09:00:00Z","qa_words":null})");
  EXPECT_TRUE(parse_try_line("- [X] Try it  <!-- id:t-0a1b2c3d4e -->")->checked);
  for (const char* line : {"* [ ] Try it  <!-- id:t-0a1b2c3d4e -->", "- [ ] Try it", "- [ ] Try it  <!-- id:t-0A1B -->",
                           "- [ ] Try it  <!-- id:t- -->", "- [ ] Try it  <!-- id:q-0123456789 -->", "- [ ] Try it  <!-- ID:t-0a1b2c3d4e -->",
                           "- [ ] Try it  <!-- id: id:t-0a1b2c3d4e -->", "- [ ]   <!-- id:t-0a1b2c3d4e -->"})
    EXPECT_FALSE(parse_try_line(line)) << line;
  EXPECT_TRUE(is_try_id("t-0a1b"));
  EXPECT_FALSE(is_try_id("t-0a1"));
}

TEST(TryList, TheListHasOnlyOpenItemsWithTheirQaWords) {
  TempDir tmp;
  fs::path hq = tmp.path();
  write_file(hq / "TRY.md", "# To try\n\n- [ ] A  <!-- id:t-aaaa qa:qa-0123456789 -->\n- [x] B  <!-- id:t-bbbb -->\n- [ ] C  <!-- id:t-cccc qa:qa-9999999999 -->\n");
  write_file(hq / "QA.md",
             "| ID | Status | Done | Project | Owner's words | How to test it yourself | Report | Commit | Installed | Checked |\n"
             "|---|---|---|---|---|---|---|---|---|---|\n"
             "| qa-0123456789 | untested | - | hq | make A work | try it | - | - | n/a | - |\n");
  auto list = read_try_list(hq);
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->exists);
  EXPECT_TRUE(list->qa_exists);
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[0].qa_words, "make A work");
  EXPECT_FALSE(list->items[1].qa_words);
}

TEST(TryList, ATickChangesOneLineAndNothingElse) {
  TempDir tmp;
  fs::path hq = tmp.path();
  std::string text = "# To try\r\n- [ ] A  <!-- id:t-aaaa -->\r\n- [ ] B  <!-- id:t-bbbb -->\n- [ ] B again  <!-- id:t-bbbb -->\n- [x] C  <!-- id:t-cccc -->";
  write_file(hq / "TRY.md", text);
  EXPECT_EQ(try_tick(hq, "T-AAAA").error(), "not a to-try id: \"T-AAAA\"");
  EXPECT_EQ(try_tick(hq, "t-bbbb").error(), "2 open lines carry t-bbbb in " + (hq / "TRY.md").string() + "; nothing was changed");
  EXPECT_FALSE(*try_tick(hq, "t-cccc"));
  EXPECT_EQ(read_all(hq / "TRY.md"), text);
  EXPECT_TRUE(*try_tick(hq, " t-aaaa "));
  EXPECT_EQ(read_all(hq / "TRY.md"),
            "# To try\r\n- [x] A  <!-- id:t-aaaa -->\r\n- [ ] B  <!-- id:t-bbbb -->\n- [ ] B again  <!-- id:t-bbbb -->\n- [x] C  <!-- id:t-cccc -->");
  EXPECT_FALSE(fs::exists(hq / "TRY.md.lock.d"));
}

}  // namespace
}  // namespace tamlix::lists

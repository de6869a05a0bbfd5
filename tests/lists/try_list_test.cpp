/*
 * Checks how to-try lines in TRY.md are recognised, listed and ticked. Single lines go through
 * parse_try_line first; the later cases put whole lists into a temporary HQ, read them with
 * read_try_list or tick them by id with try_tick, and look at the files afterwards. The last case
 * runs the kit's own shell script on the same folder, so script and program must agree on one line
 * format.
 */
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include <cstdlib>

#include "hq/kit.hpp"
#include "lists/try_list.hpp"
#include "support/json_text.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// The comment decides: it needs a lower-case id: followed by t- and at least four characters, with
// capitals refused. Where two id: marks stand in one comment, the first, empty one counts, so the
// line is refused instead of falling back on the second. A project of - is read as null.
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
  // B is ticked and so left out. C names a QA id with no row in QA.md, which costs it only its
  // words, not its place in the list.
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
  // Line endings are mixed and the last line has none, so a tick that tidied the text while
  // changing one line would show up in the comparison.
  std::string text = "# To try\r\n- [ ] A  <!-- id:t-aaaa -->\r\n- [ ] B  <!-- id:t-bbbb -->\n- [ ] B again  <!-- id:t-bbbb -->\n- [x] C  <!-- id:t-cccc -->";
  write_file(hq / "TRY.md", text);
  // Three calls that must leave the file alone: an id in capitals is no id, two open lines with
  // the same id leave no way to choose, and a line already ticked succeeds with false, meaning
  // nothing changed.
  EXPECT_EQ(try_tick(hq, "T-AAAA").error(), "not a to-try id: \"T-AAAA\"");
  EXPECT_EQ(try_tick(hq, "t-bbbb").error(), "2 open lines carry t-bbbb in " + (hq / "TRY.md").string() + "; nothing was changed");
  EXPECT_FALSE(*try_tick(hq, "t-cccc"));
  EXPECT_EQ(read_all(hq / "TRY.md"), text);
  EXPECT_TRUE(*try_tick(hq, " t-aaaa "));
  EXPECT_EQ(read_all(hq / "TRY.md"),
            "# To try\r\n- [x] A  <!-- id:t-aaaa -->\r\n- [ ] B  <!-- id:t-bbbb -->\n- [ ] B again  <!-- id:t-bbbb -->\n- [x] C  <!-- id:t-cccc -->");
  EXPECT_FALSE(fs::exists(hq / "TRY.md.lock.d"));
}

// What the kit's qa.sh writes, the program reads and ticks, and the
// script's prune then files away.
TEST(TryList, AgreesWithTheKitScript) {
  TempDir tmp;
  // Both variables point into the temporary folder, so a script that writes under the home or data
  // folder does not reach the real one.
  ScopedEnv home("HOME", (tmp / "home").string());
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "home/.local/share").string());
  fs::path hq = tmp / "hq";
  // The whole kit, as qa.sh runs the Python beside it.
  for (auto name : hq::HQ_KIT_FILES) {
    auto text = hq::kit_script_text(name);
    ASSERT_TRUE(text) << name;
    const fs::path file = hq / ".viviro/scripts" / std::string(name);
    write_file(file, std::string(*text));
    ::chmod(file.c_str(), 0755);
  }
  // The two adds are joined with &&, so either failing fails the command. The leading Try: is
  // dropped from the stored text, the q- id ends up in queue, and the later add is listed above
  // the earlier one.
  std::string cmd = "cd '" + hq.string() + "' && bash .viviro/scripts/qa.sh try-add qa-0123456789 'Try: the dial turns' tamlix-app >/dev/null"
                    " && bash .viviro/scripts/qa.sh try-add q-20260131T090000Z 'open the queue page and add a row' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  auto list = read_try_list(hq);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[0].text, "open the queue page and add a row");
  EXPECT_EQ(list->items[0].queue, "q-20260131T090000Z");
  EXPECT_EQ(list->items[1].text, "the dial turns");
  EXPECT_EQ(list->items[1].project, "tamlix-app");
  EXPECT_TRUE(is_try_id(list->items[1].id)) << list->items[1].id;

  auto ticked = try_tick(hq, list->items[1].id);
  ASSERT_TRUE(ticked) << ticked.error();
  EXPECT_TRUE(*ticked);
  // The prune after the tick moved it to the archive with its reason.
  std::string done = read_all(hq / "TRY-DONE.md");
  EXPECT_NE(done.find("- [x] the dial turns"), std::string::npos) << done;
  EXPECT_NE(done.find("why:ticked"), std::string::npos) << done;
  list = read_try_list(hq);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->items.size(), 1u);
  EXPECT_EQ(list->items[0].queue, "q-20260131T090000Z");
}

}  // namespace
}  // namespace tamlix::lists

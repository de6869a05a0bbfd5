#include <gtest/gtest.h>

#include <sys/stat.h>

#include "hq/kit.hpp"
#include "lists/try_list.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

const std::string kHeader =
    "# To try\n\nThe few things worth trying by hand, newest first, at most 6 open.\n\n";

std::string item(const std::string& box, const std::string& words, const std::string& trailer) {
  return "- [" + box + "] " + words + "  <!-- " + trailer + " -->";
}

TEST(TryList, IdsAndLines) {
  struct Case {
    std::string id;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"t-0123456789", true}, {"t-abcd", true}, {"t-abc", false},
                                         {"t-ABCDEF0123", false}, {"t-" + std::string(41, 'a'), false},
                                         {"q-0123456789", false}, {"t-01234g", false}})
    EXPECT_EQ(is_try_id(c.id), c.ok) << c.id;

  auto open = parse_try_line(item(" ", "Open the app and try the dial", "id:t-aaaa1111 qa:qa-0123456789 project:tamlix-app added:2026-01-31T09:00:00Z"));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->id, "t-aaaa1111");
  EXPECT_EQ(open->text, "Open the app and try the dial");
  EXPECT_FALSE(open->checked);
  EXPECT_EQ(open->qa, "qa-0123456789");
  EXPECT_EQ(open->queue, std::nullopt);
  EXPECT_EQ(open->project, "tamlix-app");
  EXPECT_EQ(open->added, "2026-01-31T09:00:00Z");
  auto ticked = parse_try_line(item("X", "done one", "id:t-bbbb project:-"));
  ASSERT_TRUE(ticked);
  EXPECT_TRUE(ticked->checked);
  EXPECT_EQ(ticked->project, std::nullopt);
  EXPECT_FALSE(parse_try_line("- [ ] no trailer here"));
  EXPECT_FALSE(parse_try_line("  - [ ] indented  <!-- id:t-cccc -->"));
  EXPECT_FALSE(parse_try_line("# To try"));

  std::vector<std::string> pieces = {"a", "- [ ] x - [ ] y  <!-- id:t-aaaa -->\r", ""};
  auto after = tick_try_line(pieces, 1);
  EXPECT_EQ(after[0], "a");
  EXPECT_EQ(after[1], "- [x] x - [ ] y  <!-- id:t-aaaa -->\r");
  EXPECT_EQ(after[2], "");
}

TEST(TryList, ReadListsOpenItemsWithQaWords) {
  TempDir tmp;
  fs::path hq = tmp / "hq";
  write_file(hq / "TRY.md", kHeader + item(" ", "first", "id:t-aaaa1111 qa:qa-0123456789 project:- added:2026-01-31T09:00:00Z") +
                                "\n" + item("x", "ticked", "id:t-bbbb2222 qa:qa-0123456789") + "\n" +
                                item(" ", "queued", "id:t-cccc3333 queue:q-20260131T090000Z") + "\n" +
                                item(" ", "lost qa row", "id:t-dddd4444 qa:qa-ffffffffff") + "\n");
  write_file(hq / "QA.md", "# QA: did the fix actually work?\n\n"
                           "| ID | Status | Done | Project | Owner's words | How to test it yourself | Report | Commit | Installed | Checked |\n"
                           "|---|---|---|---|---|---|---|---|---|---|\n"
                           "| qa-0123456789 | untested | 2026-01-31T09:00Z | hq | make the dial \\| faster | try it | - | - | n/a | - |\n");
  auto list = read_try_list(hq);
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->exists);
  EXPECT_TRUE(list->qa_exists);
  EXPECT_EQ(list->qa_path, (hq / "QA.md").string());
  ASSERT_EQ(list->items.size(), 3u);
  EXPECT_EQ(list->items[0].id, "t-aaaa1111");
  EXPECT_EQ(list->items[0].qa_words, "make the dial | faster");
  EXPECT_EQ(list->items[1].queue, "q-20260131T090000Z");
  EXPECT_EQ(list->items[1].qa_words, std::nullopt);
  EXPECT_EQ(list->items[2].qa_words, std::nullopt);
  EXPECT_EQ(core::json::write_compact(list->items[1]),
            "{\"id\":\"t-cccc3333\",\"text\":\"queued\",\"checked\":false,\"qa\":null,\"queue\":\"q-20260131T090000Z\","
            "\"project\":null,\"added\":null,\"qa_words\":null}");

  fs::remove(hq / "TRY.md");
  fs::remove(hq / "QA.md");
  list = read_try_list(hq);
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->exists);
  EXPECT_FALSE(list->qa_exists);
  EXPECT_TRUE(list->items.empty());
  EXPECT_EQ(read_try_list(tmp / "nowhere").error(), "HQ root is not a directory: " + (tmp / "nowhere").string());
}

TEST(TryList, TickChangesOneBoxAndNothingElse) {
  TempDir tmp;
  fs::path hq = tmp / "hq";
  const std::string text = kHeader + "hand note\r\n" + item(" ", "one", "id:t-aaaa1111 qa:qa-0123456789") + "\r\n" +
                           item("x", "old", "id:t-bbbb2222") + "\n" + item(" ", "twin", "id:t-cccc3333") + "\n" +
                           item(" ", "twin again", "id:t-cccc3333") + "\n";
  write_file(hq / "TRY.md", text);
  auto ticked = try_tick(hq, " t-aaaa1111 ");
  ASSERT_TRUE(ticked) << ticked.error();
  EXPECT_TRUE(*ticked);
  std::string expected = text;
  expected.replace(expected.find("- [ ] one"), 6, "- [x] ");
  EXPECT_EQ(read_all(hq / "TRY.md"), expected);
  EXPECT_FALSE(fs::exists(hq / "TRY.md.lock.d"));

  // Only on a ticked line now, or nowhere: false and nothing written.
  EXPECT_FALSE(*try_tick(hq, "t-aaaa1111"));
  EXPECT_FALSE(*try_tick(hq, "t-bbbb2222"));
  EXPECT_FALSE(*try_tick(hq, "t-9999"));
  EXPECT_EQ(read_all(hq / "TRY.md"), expected);

  auto twins = try_tick(hq, "t-cccc3333");
  ASSERT_FALSE(twins);
  EXPECT_EQ(twins.error(), "2 open lines carry t-cccc3333 in " + (hq / "TRY.md").string() + "; nothing was changed");
  EXPECT_EQ(try_tick(hq, "t-ABCD1234").error(), "not a to-try id: \"t-ABCD1234\"");
  EXPECT_EQ(read_all(hq / "TRY.md"), expected);
}

TEST(TryList, TickWaitsForTheScriptsLock) {
  TempDir tmp;
  fs::path hq = tmp / "hq";
  write_file(hq / "TRY.md", kHeader + item(" ", "one", "id:t-aaaa1111") + "\n");
  fs::create_directory(hq / "TRY.md.lock.d");  // held by qa.sh, say
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::remove(hq / "TRY.md.lock.d");
  });
  auto ticked = try_tick(hq, "t-aaaa1111");
  release.join();
  ASSERT_TRUE(ticked) << ticked.error();
  EXPECT_TRUE(*ticked);
  EXPECT_NE(read_all(hq / "TRY.md").find("- [x] one"), std::string::npos);
}

// qa.sh writes the list, the program reads and ticks it, and qa.sh's prune
// then retires the ticked line: the two writers agree on the file.
TEST(TryList, AgreesWithTheKitScript) {
  TempDir tmp;
  ScopedEnv home("HOME", (tmp / "home").string());
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "home/.local/share").string());
  fs::path hq = tmp / "hq";
  auto script = hq::kit_script_text("qa.sh");
  ASSERT_TRUE(script);
  write_file(hq / ".viviro/scripts/qa.sh", std::string(*script));
  ::chmod((hq / ".viviro/scripts/qa.sh").c_str(), 0755);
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

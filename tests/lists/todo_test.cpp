#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/events.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "lists/todo.hpp"
#include "lists/todo_commands.hpp"
#include "support/json_text.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_all;

TEST(TodoLines, WordTokensTrailerKeysAndNonRows) {
  struct Case {
    std::string line;
    std::optional<bool> checked;
    std::string text;
    std::optional<std::string> project, due;
    bool decision;
  };
  // Only a line that starts with the box and a space after it is a row, so "- [x]" and an indented
  // box come back as plain text with no checked value. The first @word becomes the project and a
  // second one stays in the text. Reading checks only the shape of a due day, so 2026-02-30 is
  // kept. "!due:" must be lower case, while "!Decision" is accepted in mixed case.
  const std::vector<Case> cases = {
      {"- [ ] call the bank", false, "call the bank", {}, {}, false},
      {"- [X] capital x", true, "capital x", {}, {}, false},
      {"- [x]", std::nullopt, "- [x]", {}, {}, false},
      {"  - [ ] indented", std::nullopt, "  - [ ] indented", {}, {}, false},
      {"- [ ] fix roof @home @garage !due:2026-02-30", false, "fix roof @garage", "home", "2026-02-30", false},
      {"- [ ] a !DUE:2026-01-01 !due: !due:soon b", false, "a !DUE:2026-01-01 !due: !due:soon b", {}, {}, false},
      {"- [ ] pick a plan !Decision", false, "pick a plan", {}, {}, true},
      {"- [ ] @site !due:2026-03-01", false, "", "site", "2026-03-01", false},
      {"- [ ] lone @ stays", false, "lone @ stays", {}, {}, false},
      {"# Action Items", std::nullopt, "# Action Items", {}, {}, false},
  };
  for (const auto& c : cases) {
    ActionItem item = parse_todo_line(c.line);
    EXPECT_EQ(item.checked, c.checked) << c.line;
    EXPECT_EQ(item.text, c.text) << c.line;
    EXPECT_EQ(item.project, c.project) << c.line;
    EXPECT_EQ(item.due, c.due) << c.line;
    EXPECT_EQ(item.decision, c.decision) << c.line;
    // A decision line is still a row with a box, but it isn't an action item.
    EXPECT_EQ(item.action, c.checked.has_value() && !c.decision) << c.line;
    EXPECT_EQ(item.raw, c.line);
  }

  // The trailer's done becomes done_at and queue becomes queue_key, the name in by is lowered, and
  // %20 in the report path is decoded. raw keeps the line exactly as it was read.
  ActionItem keys = parse_todo_line(
      "- [x] send  <!-- id:a-1 by:Dovrin added:2026-01-31T09:00:00Z done:2026-02-01T09:00:00Z via:report "
      "report:Log/Reports/r%20a.md ask:d-r-1 queue:q-0123456789 qa:qa-0123456789 -->");
  EXPECT_EQ(test::compact(keys),
            R"({"checked":true,"text":"send","project":null,"due":null,"decision":false,"raw":"- [x] send  <!-- id:a-1 by:Dovrin )"
            R"(added:2026-01-31T09:00:00Z done:2026-02-01T09:00:00Z via:report report:Log/Reports/r%20a.md ask:d-r-1 )"
            R"(queue:q-0123456789 qa:qa-0123456789 -->","id":"a-1","by":"dovrin","added":"2026-01-31T09:00:00Z",)"
            R"("done_at":"2026-02-01T09:00:00Z","via":"report","report":"Log/Reports/r a.md","ask":"d-r-1",)"
            R"("queue_key":"q-0123456789","qa":"qa-0123456789","action":true})");
  // An unknown name in by falls back to owner. A queue or qa value without its expected prefix is
  // dropped, not passed on.
  ActionItem odd = parse_todo_line("- [ ] x  <!-- by:someone queue:z-1 qa:q-1 -->");
  EXPECT_EQ(odd.by, "owner");
  EXPECT_FALSE(odd.queue_key);
  EXPECT_FALSE(odd.qa);
  // Unset fields appear in the JSON as null, except qa, which is left out altogether.
  EXPECT_EQ(test::compact(parse_todo_line("prose")),
            R"({"checked":null,"text":"prose","project":null,"due":null,"decision":false,"raw":"prose","id":null,"by":"owner",)"
            R"("added":null,"done_at":null,"via":null,"report":null,"ask":null,"queue_key":null,"action":false})");
}

TEST(TodoLines, IdsAreDerivedAndRepeatsNumbered) {
  // A row without an id gets one derived from its words. The tick is not part of it, so the ticked
  // and unticked "call the bank" share a base and are told apart by -2 and -3 in file order. Ids
  // written in the file are numbered the same way when they repeat.
  auto items = parse_todo_text(
      "# TODO\n```\n- [ ] call the bank\n- [x] call the bank\n```\n- [ ] call the bank\n- [ ]\n"
      "- [ ] one  <!-- id:a-1 -->\n- [ ] two  <!-- id:a-1 -->\r\n");
  ASSERT_EQ(items.size(), 9u);
  EXPECT_FALSE(items[0].id);
  EXPECT_EQ(items[2].id, "h-ee45610a73c3");  // fenced rows are rows of TODO.md
  EXPECT_EQ(items[3].id, "h-ee45610a73c3-2");
  EXPECT_EQ(items[5].id, "h-ee45610a73c3-3");
  EXPECT_EQ(items[6].id, std::nullopt);  // five characters: not a row
  EXPECT_EQ(items[7].id, "a-1");
  EXPECT_EQ(items[8].id, "a-1-2");
  EXPECT_EQ(items[8].text, "two");
  // The space after the box makes this a row with empty text, and it still gets an id.
  EXPECT_EQ(parse_todo_text("- [ ] \n")[0].id, "h-cbf29ce48422");
  // The project and due tokens count towards the id: it differs from the one "call the bank" gets
  // alone.
  EXPECT_EQ(parse_todo_text("- [ ] call the bank @home !due:2026-02-03")[0].id, "h-08d8ebcbc92e");
}

TEST(TodoLines, NewRowsAreBuiltOrRefused) {
  struct Case {
    std::string words;
    std::optional<std::string> project, due;
    std::string adder;
    std::string result;  // the line, or the refusal
  };
  // Words are cleaned so that they can't change what the line means: the tab becomes a space,
  // "!decision" loses its mark, and both comment markers are split by a space so that they can't
  // pass for a trailer. A project may be given with or without its @. Words that consist only of
  // tokens are refused, since the item would have no text.
  const std::vector<Case> cases = {
      {"send the\tinvoice", "@acme", "2026-02-01", "owner",
       "- [ ] send the invoice @acme !due:2026-02-01  <!-- id:a-1 by:owner added:2026-01-31T09:00:00Z -->"},
      {"pick !decision now", {}, {}, "dovrin", "- [ ] pick decision now  <!-- id:a-1 by:dovrin added:2026-01-31T09:00:00Z -->"},
      {"say <!-- status:done -->", {}, {}, "owner",
       "- [ ] say < !-- status:done -- >  <!-- id:a-1 by:owner added:2026-01-31T09:00:00Z -->"},
      {"   ", {}, {}, "owner", "an action item needs some text"},
      {"x", "@", {}, "owner", "a project is one word, got \"\""},
      {"x", "two words", {}, "owner", "a project is one word, got \"two words\""},
      {"x", {}, "2026-2-01", "owner", "a due date is YYYY-MM-DD, got \"2026-2-01\""},
      {"@home !due:2026-01-01", {}, {}, "owner", "an action item needs some text besides its @project and !due tokens"},
  };
  for (const auto& c : cases) {
    // The blank via shows that an extra key without a value is left out of the trailer.
    auto line = format_action_item("a-1", c.words, c.project, c.due, c.adder, {{"added", "2026-01-31T09:00:00Z"}, {"via", " "}});
    EXPECT_EQ(line ? *line : line.error(), c.result) << c.words;
  }
}

TEST(TodoLines, RowsAreRebuiltIdsMintedTextsClipped) {
  // The old done tokens are removed in either case and the new one goes at the end, while the
  // loose word, which has no key, is kept.
  EXPECT_EQ(render_todo_line("- [ ] a b  <!-- id:a-1 done:x loose DONE:y -->", true, {{"done", "2026-01-31T09:00:00Z"}}),
            "- [x] a b  <!-- id:a-1 loose done:2026-01-31T09:00:00Z -->");
  // A key given as nullopt is removed. When that empties the trailer, the whole comment goes with
  // it.
  EXPECT_EQ(render_todo_line("- [x] a  <!-- done:x -->", false, {{"done", std::nullopt}}), "- [ ] a");
  EXPECT_EQ(render_todo_line("prose", false, {}), std::nullopt);

  const std::int64_t t = 1769850000;  // 2026-01-31T09:00:00Z
  // An id is made from the UTC second, so two items added in the same second would collide. Ids
  // found in the text or in the given set count as taken, and the next free number is appended.
  EXPECT_EQ(new_action_item_id("", t, {}), "a-20260131T090000Z");
  EXPECT_EQ(new_action_item_id("", t, {"a-20260131T090000Z"}), "a-20260131T090000Z-2");
  EXPECT_EQ(new_action_item_id("- [ ] a  <!-- id:a-20260131T090000Z -->\n- [ ] b  <!-- id:a-20260131T090000Z-2 -->\n", t, {}),
            "a-20260131T090000Z-3");

  struct Clip {
    std::string in;
    std::size_t n;
    std::string out;
  };
  // The limit counts characters, not bytes, and includes the ellipsis: "planet" at 4 keeps three
  // letters, and "ééééé" at 3 keeps two. Spaces left at the cut are dropped, so "ab   cdef" at 5
  // gives "ab…".
  for (const auto& c : std::vector<Clip>{{"planet", 4, "pla…"}, {"ab   cdef", 5, "ab…"}, {"short", 5, "short"}, {"ééééé", 3, "éé…"}})
    EXPECT_EQ(clip_chars(c.in, c.n), c.out) << c.in;
}

class TodoHq : public testing::Test {
 protected:
  void SetUp() override {
    hq = tmp.path() / "HQ";
    fs::create_directories(hq);
  }
  void todo(const std::string& text) const { write_all(hq / "TODO.md", text); }
  std::string todo_text() const { return read_all(hq / "TODO.md"); }
  // A missing archive reads as empty text, so a test can compare before and after without checking
  // that it exists.
  std::string archive_text() const { return fs::exists(hq / "TODO-DONE.md") ? read_all(hq / "TODO-DONE.md") : ""; }

  TempDir tmp;
  fs::path hq;
};

TEST_F(TodoHq, ReadingKeepsActionItemsWithTheirQaWordsAndFullReports) {
  auto empty = read_todo_items(hq);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->exists);
  EXPECT_EQ(empty->path, (hq / "TODO.md").string());
  todo("# TODO\n- [ ] try it  <!-- id:a-1 qa:qa-0123456789 report:Log/Reports/r.md -->\n- [ ] choose !decision\n"
       "- [x] done  <!-- report:/abs/r.md -->\n");
  write_all(hq / "QA.md", "| ID | Status | Done | Project | Owner's words |\n| qa-0123456789 | open | - | - | Ship the site |\n");
  auto read = read_todo_items(hq);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->exists);
  // Four lines give two items: the heading is no row and the third line is a decision.
  ASSERT_EQ(read->items.size(), 2u);
  // The words come from the QA.md row whose ID equals the item's qa key. A relative report path is
  // joined to HQ, and an absolute one is left as it is.
  EXPECT_EQ(read->items[0].qa_words, "Ship the site");
  EXPECT_EQ(read->items[0].report, (hq / "Log/Reports/r.md").string());
  EXPECT_EQ(read->items[1].report, "/abs/r.md");
  EXPECT_EQ(read_todo_items(tmp.path() / "nope").error(), "HQ root is not a directory: " + (tmp.path() / "nope").string());
  EXPECT_EQ(test::compact(*read).substr(0, 10), R"({"exists":)");
}

// Polls of an unchanged list are answered from the last read; every change
// of TODO.md or QA.md is read, also a rewrite of the same length.
TEST_F(TodoHq, KeptItemsFollowEveryChangeOfEitherFile) {
  const std::int64_t hour_ago = core::unix_now_secs() - 3600;
  int step = 0;
  // Each call sets a time one second later than the last, all about an hour in the past. The
  // rewrites keep the same length, "site" against "shop", so size alone couldn't show the change.
  const auto settle = [&](const char* name) { test::set_mtime(hq / name, hour_ago + ++step); };
  // The first item's words and its request's words.
  const auto first = [&]() -> std::string {
    auto read = read_todo_items(hq);
    EXPECT_TRUE(read) << read.error();
    if (!read || read->items.empty()) return "";
    return read->items[0].text + " | " + read->items[0].qa_words.value_or("");
  };
  const std::string qa_head = "| ID | Status | Done | Project | Owner's words |\n";
  todo("- [ ] try it  <!-- id:a-1 qa:qa-0123456789 -->\n");
  write_all(hq / "QA.md", qa_head + "| qa-0123456789 | open | - | - | Ship the site |\n");
  settle("TODO.md");
  settle("QA.md");
  EXPECT_EQ(first(), "try it | Ship the site");
  EXPECT_EQ(first(), "try it | Ship the site");
  write_all(hq / "QA.md", qa_head + "| qa-0123456789 | open | - | - | Ship the shop |\n");
  settle("QA.md");
  EXPECT_EQ(first(), "try it | Ship the shop");
  todo("- [ ] try us  <!-- id:a-1 qa:qa-0123456789 -->\n");
  settle("TODO.md");
  EXPECT_EQ(first(), "try us | Ship the shop");
  // The item's text must survive the loss of QA.md; only the words looked up there disappear.
  fs::remove(hq / "QA.md");
  EXPECT_EQ(first(), "try us | ");
  fs::remove(hq / "TODO.md");
  auto gone = read_todo_items(hq);
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(gone->exists);
  EXPECT_TRUE(gone->items.empty());
}

TEST_F(TodoHq, AddTickEditDateDismissAndClear) {
  auto added = append_action_item(hq, "send the invoice", std::string("acme"), std::nullopt);
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE(added->id->starts_with("a-"));
  EXPECT_EQ(added->by, "owner");
  EXPECT_TRUE(todo_text().ends_with("-->\n"));
  std::string id = *added->id;

  auto ticked = set_action_item_checked(hq, id, true);
  ASSERT_TRUE(ticked) << ticked.error();
  EXPECT_TRUE(ticked->done_at);
  struct stat before {};
  ::stat((hq / "TODO.md").c_str(), &before);
  std::string kept = todo_text();
  // Ticking a ticked item must leave the file untouched. The modification time would show a write
  // in place, and the inode would show a new file renamed over the old one.
  ASSERT_TRUE(set_action_item_checked(hq, id, true));  // already ticked: nothing written
  struct stat after {};
  ::stat((hq / "TODO.md").c_str(), &after);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
  auto unticked = set_action_item_checked(hq, id, false);
  EXPECT_FALSE(unticked->done_at);
  EXPECT_EQ(todo_text().find("done:"), std::string::npos);

  ASSERT_TRUE(set_action_item_due(hq, id, std::string("2026-02-03")));
  // New words without tokens keep the project and due day the item had. The later edit names
  // @billing, which replaces the project, and the due day still stays.
  auto edited = edit_action_item(hq, id, "send the final invoice");
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->text, "send the final invoice");
  EXPECT_EQ(edited->project, "acme");
  EXPECT_EQ(edited->due, "2026-02-03");
  EXPECT_EQ(edited->id, id);
  auto moved = edit_action_item(hq, id, "send it @billing");
  EXPECT_EQ(moved->project, "billing");
  EXPECT_EQ(moved->due, "2026-02-03");
  std::string once = todo_text();
  EXPECT_EQ(once.find("edited:"), once.rfind("edited:"));  // one edited token
  // The words are compared after their spaces are tidied, so this counts as no change and the
  // edited stamp isn't renewed.
  ASSERT_TRUE(edit_action_item(hq, id, "  send   it @billing "));  // the same words: no write
  EXPECT_EQ(todo_text(), once);
  EXPECT_EQ(edit_action_item(hq, id, "   ").error(), "an action item needs some text — nothing was changed");
  // The limit is inclusive: 401 characters are refused and 400 are accepted.
  EXPECT_EQ(edit_action_item(hq, id, std::string(401, 'a')).error(), "an action item is at most 400 characters");
  EXPECT_TRUE(edit_action_item(hq, id, std::string(400, 'a')));
  EXPECT_EQ(edit_action_item(hq, "a-none", "x").error(), "no action item with id a-none — the list changed; reload it");

  // The reason is three w's, a space and 246 more w's. It is clipped to 200 characters, so 3 + 1 +
  // 195 remain plus the ellipsis, and its space is stored as %20 to keep it one token in the
  // trailer.
  auto dismissed = dismiss_action_item(hq, id, std::string(250, 'w').replace(3, 1, " "));
  ASSERT_TRUE(dismissed) << dismissed.error();
  EXPECT_EQ(dismissed->id, id);
  EXPECT_EQ(todo_text().find(id), std::string::npos);
  std::string archive = archive_text();
  EXPECT_TRUE(archive.starts_with(
      "# TODO-DONE\n\nAction Items cleared off the Overview card, moved here whole. Never deleted.\n\n## Cleared "))
      << archive;
  EXPECT_NE(archive.find(" why:www%20" + std::string(195, 'w') + "… "), std::string::npos) << archive;
  EXPECT_NE(archive.find(" dismissed:"), std::string::npos);
}

TEST_F(TodoHq, DerivedIdsSurviveTicksAndEdits) {
  todo("- [ ] call the bank\n");
  // This id is stored nowhere yet; it follows from the words. Editing those words would give
  // another id, so the rewrite puts the old one in the trailer and the caller can go on using it.
  auto ticked = set_action_item_checked(hq, "h-ee45610a73c3", true);
  ASSERT_TRUE(ticked) << ticked.error();
  EXPECT_EQ(ticked->id, "h-ee45610a73c3");
  auto edited = edit_action_item(hq, "h-ee45610a73c3", "call the bank today");
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->id, "h-ee45610a73c3");
  EXPECT_NE(todo_text().find("id:h-ee45610a73c3"), std::string::npos);
  EXPECT_EQ(edit_action_item(hq, "x", "y").error(), "no action item with id x — the list changed; reload it");
  todo("- [ ] pick one !decision  <!-- id:a-9 -->\n");
  EXPECT_EQ(set_action_item_checked(hq, "a-9", true).error(), "a-9 is a !decision line; it belongs to Decisions, not Action Items");
}

TEST_F(TodoHq, DueDaysReplaceEveryDueWordAndMustBeRealDays) {
  todo("- [ ] pay !due:2026-01-01 rent !due:2026-01-02  <!-- id:a-1 -->\n");
  // Both old due words are removed and a single new one goes at the end of the text. The spaces
  // around the given day are ignored.
  auto dated = set_action_item_due(hq, "a-1", std::string(" 2026-03-01 "));
  ASSERT_TRUE(dated) << dated.error();
  EXPECT_TRUE(todo_text().starts_with("- [ ] pay rent !due:2026-03-01  <!-- id:a-1 edited:")) << todo_text();
  auto cleared = set_action_item_due(hq, "a-1", std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->due);
  EXPECT_TRUE(todo_text().starts_with("- [ ] pay rent  <!--"));
  // Setting a day checks the calendar, which parsing doesn't, so 30 February is refused here.
  EXPECT_EQ(set_action_item_due(hq, "a-1", std::string("2026-02-30")).error(), "a day is YYYY-MM-DD, got \"2026-02-30\"");
}

TEST_F(TodoHq, ClearMovesTickedItemsAndListsTheRest) {
  // Clearing when there is no list succeeds with nothing cleared and must not create the file.
  EXPECT_TRUE(clear_action_items(hq, std::nullopt)->cleared.empty());
  EXPECT_FALSE(fs::exists(hq / "TODO.md"));
  todo("# TODO\r\n- [x] one  <!-- id:a-1 done:2026-01-31T09:00:00Z -->\r\n- [ ] two  <!-- id:a-2 -->\r\n"
       "- [x] three !decision  <!-- id:a-3 -->\r\n- [x] four  <!-- id:a-4 -->\r\n");
  // Of the ids asked for, only a ticked action item is moved. The unticked, unknown and decision
  // ids come back in skipped, in the order given. Item a-4 is ticked but wasn't asked for, so it
  // stays.
  auto cleared = clear_action_items(hq, std::vector<std::string>{"a-1", "a-2", "a-zz", "a-3"});
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(test::compact(*cleared), R"({"cleared":["a-1"],"skipped":["a-2","a-zz","a-3"],"archive":")" +
                                          (hq / "TODO-DONE.md").string() + R"("})");
  // The rewritten file has plain newlines even on the lines that were kept.
  EXPECT_EQ(todo_text(), "# TODO\n- [ ] two  <!-- id:a-2 -->\n- [x] three !decision  <!-- id:a-3 -->\n- [x] four  <!-- id:a-4 -->\n");
  EXPECT_TRUE(archive_text().ends_with("\n\n- [x] one  <!-- id:a-1 done:2026-01-31T09:00:00Z -->\n"));
  // Without a list of ids every ticked action item is cleared. The ticked decision stays in the
  // file and isn't reported as skipped.
  auto rest = clear_action_items(hq, std::nullopt);
  EXPECT_EQ(rest->cleared, std::vector<std::string>{"a-4"});
  EXPECT_TRUE(rest->skipped.empty());
  std::string archive = archive_text();
  // The archive's title is written once; a later clear only adds another "## Cleared" section
  // after a blank line.
  EXPECT_EQ(archive.find("# TODO-DONE"), archive.rfind("# TODO-DONE"));
  EXPECT_NE(archive.find("-->\n\n## Cleared "), std::string::npos);

  std::string before = todo_text();
  // With nothing left to clear, neither file changes, so no empty section is added to the archive.
  EXPECT_TRUE(clear_action_items(hq, std::nullopt)->cleared.empty());
  EXPECT_EQ(todo_text(), before);
  EXPECT_EQ(archive_text(), archive);
}

TEST_F(TodoHq, TwoWritersAtOnceKeepEveryRow) {
  todo("# TODO\n- [ ] shared  <!-- id:a-0 -->\n");
  constexpr int kEach = 15;
  std::vector<std::string> errors;
  std::mutex guard;
  // The mutex guards only the error list. The two calls on the file run outside it, so the threads
  // really compete and only the code's own locking keeps their rows apart.
  auto writer = [&](const std::string& who) {
    for (int i = 0; i < kEach; ++i) {
      auto added = append_action_item(hq, who + " " + std::to_string(i), std::nullopt, std::nullopt);
      auto toggled = set_action_item_checked(hq, "a-0", i % 2 == 0);
      std::lock_guard lock(guard);
      if (!added) errors.push_back(added.error());
      if (!toggled) errors.push_back(toggled.error());
    }
  };
  std::thread a(writer, "first"), b(writer, "second");
  a.join();
  b.join();
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  auto items = parse_todo_text(todo_text());
  std::set<std::string> texts, ids;
  // checked is an optional, so this asks whether the line is a row, not whether it is ticked.
  for (const auto& item : items)
    if (item.checked) {
      texts.insert(item.text);
      ids.insert(*item.id);
    }
  // Two writers with 15 rows each and the shared row make 31. A lost update would lower the first
  // count, and two items given the same id would lower the second.
  EXPECT_EQ(texts.size(), 2u * kEach + 1);
  EXPECT_EQ(ids.size(), 2u * kEach + 1);  // every new item got its own id
  // The lock is a directory beside the file, and it must be gone once both writers have finished.
  EXPECT_FALSE(fs::exists(hq / "TODO.md.lock.d"));
}

TEST_F(TodoHq, TheQueueSyncRunsOnlyAnExecutableScript) {
  EXPECT_EQ(*todo_link_sync(hq, false), std::nullopt);
  EXPECT_EQ(*todo_link_sync(hq, true), std::nullopt);  // no script: the drainer settles the row
  fs::path script = hq / ".viviro" / "scripts" / "todo-link.sh";
  test::write_file(script, "echo \"synced $1 ${HQ_QUEUE_LOCK_HELD:-unset}\"\n");
  // The script now exists but can't be executed, and that is treated like having no script at all.
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(*todo_link_sync(hq, true), std::nullopt);
  fs::permissions(script, fs::perms::owner_all);
  // The variable is set in this process, yet the script must print "unset": it is taken out of the
  // child's environment before the script runs.
  test::ScopedEnv held("HQ_QUEUE_LOCK_HELD", "1");
  EXPECT_EQ(*todo_link_sync(hq, true), "synced sync unset");
  write_all(script, "echo out; echo bad >&2; exit 3\n");
  // On a non-zero exit the error carries what the script wrote to stderr; its normal output is
  // left out.
  EXPECT_EQ(todo_link_sync(hq, true).error(), "todo-link.sh sync failed: bad");
}

TEST_F(TodoHq, CommandsAnnounceTheirChanges) {
  std::vector<std::string> events;
  std::mutex guard;
  auto listener = core::add_event_listener([&](const std::string& name, const std::string& payload) {
    std::lock_guard lock(guard);
    if (name == "dovrin://todo-changed") events.push_back(payload);
  });
  auto added = action_item_add_body(hq, "one", std::nullopt, std::nullopt);
  ASSERT_TRUE(added);
  std::string id = *added->id;
  ASSERT_TRUE(action_item_set_body(hq, id, true));
  ASSERT_TRUE(action_item_due_body(hq, id, std::string("2026-02-01")));
  // Clearing an unknown id changes nothing, and the edit below fails because the item has been
  // cleared. Neither may send an event, which is why four are expected. Setting the due day is
  // announced with the reason "edit".
  EXPECT_TRUE(action_item_clear(hq, std::vector<std::string>{"a-unknown"})->cleared.empty());
  ASSERT_TRUE(action_item_clear(hq, std::nullopt));
  EXPECT_FALSE(action_item_edit_body(hq, id, "gone"));
  // The listener holds references to this test's local variables, so it has to go before they do.
  core::remove_event_listener(listener);
  EXPECT_EQ(events, (std::vector<std::string>{R"({"reason":"add","ids":[")" + id + R"("]})", R"({"reason":"set","ids":[")" + id + R"("]})",
                                              R"({"reason":"edit","ids":[")" + id + R"("]})", R"({"reason":"clear","ids":[")" + id + R"("]})"}));
}

TEST_F(TodoHq, PathCommandsStayInsideHqAndKeepLinesByteForByte) {
  // The path must be absolute and lie below HQ; the folder itself need not exist. Refused are a
  // sibling of HQ, HQ itself, a path that leaves it through "..", and a relative one.
  EXPECT_TRUE(confine_todo_path((hq / "sub" / "TODO.md").string(), hq));
  for (std::string bad : {(tmp.path() / "TODO.md").string(), hq.string(), (hq / ".." / "x.md").string(), std::string("TODO.md")})
    EXPECT_FALSE(confine_todo_path(bad, hq)) << bad;

  fs::path file = hq / "a" / "b" / "TODO.md";
  // Missing parent folders are created too. An existing file is left alone even when it is empty,
  // as the second call shows.
  EXPECT_EQ(*create_todo_if_absent(file), true);
  EXPECT_EQ(read_all(file), "- [ ] add your first todo, or have an agent append one\n");
  write_all(file, "");
  EXPECT_EQ(*create_todo_if_absent(file), false);
  EXPECT_EQ(read_all(file), "");

  write_all(file, "- [x] same  <!-- id:z -->\r\n* [x] same\n- [x] same\n- [ ] other");
  // Only the first row with these words and this state is changed, though two more match. The
  // changed line loses its carriage return, while the "*" bullet and the missing final newline
  // stay as they were.
  EXPECT_EQ(*toggle_todo(file, "same", true), true);
  EXPECT_EQ(read_all(file), "- [ ] same  <!-- id:z -->\n* [x] same\n- [x] same\n- [ ] other");
  EXPECT_EQ(*toggle_todo(file, "missing", false), false);
  // A missing file is a successful read with no value, but a directory in its place is an error.
  EXPECT_EQ(*read_todo_file(hq / "none.md"), std::nullopt);
  EXPECT_FALSE(read_todo_file(hq));
  EXPECT_EQ((*read_todo_file(file))->size(), 4u);
  EXPECT_EQ(action_items_route(std::string("a-1")), "#/overview/action-items/a-1");
  // An id with a slash would add a level to the route, so the link falls back to the whole list.
  EXPECT_EQ(action_items_route(std::string("a/1")), "#/overview/action-items");
  EXPECT_EQ(action_items_route(std::nullopt), "#/overview/action-items");
}

}  // namespace
}  // namespace tamlix::lists

namespace tamlix::lists {
namespace {

// A rewrite gives back the lines it does not change byte for byte, even
// bytes that are no UTF-8 (an editor in another encoding wrote them).
TEST(TodoRewrite, LinesItDoesNotChangeKeepTheirBytes) {
  test::TempDir tmp;
  fs::path hq = tmp.path();
  // The byte E9 is é in Latin-1, but in UTF-8 it starts a longer sequence, and the "s" or space
  // after it can't continue one. The add and the tick each rewrite the file, so this line has to
  // survive twice.
  const std::string latin1 = "- [ ] r\xe9sum\xe9 for the bank\n";
  test::write_all(hq / "TODO.md", "# TODO\n\n" + latin1);
  auto added = append_action_item(hq, "call the printer", std::nullopt, std::nullopt);
  ASSERT_TRUE(added) << added.error();
  ASSERT_TRUE(added->id);
  auto ticked = set_action_item_checked(hq, *added->id, true);
  ASSERT_TRUE(ticked) << ticked.error();
  std::string after = test::read_all(hq / "TODO.md");
  EXPECT_NE(after.find(latin1), std::string::npos) << after;
  EXPECT_NE(after.find("- [x] call the printer"), std::string::npos) << after;
}

}  // namespace
}  // namespace tamlix::lists

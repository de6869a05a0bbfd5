/*
 * Checks the mail triage record kept as one JSON file in a data folder: its defaults, its exact
 * text, what happens to text that does not read, and how writers take turns. Reading falls back to
 * the default record and leaves the file alone, while set_mail_triage takes the lock, reads,
 * changes and writes. Tests use a temporary folder of their own, but the lock belongs to the whole
 * process, so the case that spoils it runs in a child process.
 */
#include "mail/mail_triage.hpp"

#include <sys/stat.h>

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::mail;
using tamlix::test::TempDir;

namespace {

// An empty kind stands for a passed-over mail, and the reason and reply flag are set to agree with
// it.
Item sample_item(std::uint32_t n, std::string id, std::optional<MailKind> kind) {
  Item it;
  it.n = n;
  it.id = std::move(id);
  it.from_name = "Ann Lee";
  it.from_email = "ann@example.com";
  it.subject = "lunch?";
  it.snippet = "see you";
  it.when = 1769846400;
  it.link = "https://mail.google.com/mail/u/0/#inbox/1";
  it.primary = true;
  it.kind = kind;
  it.why = kind ? "a person, asking you something" : "automated";
  it.can_reply = kind.has_value();
  return it;
}

// Matches by prefix because the rest of the name given to a set-aside file is not fixed by these
// tests.
std::vector<std::string> aside_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with("mail-triage.json.bad-")) out.push_back(e.path().string());
  return out;
}

}  // namespace

TEST(MailTriageStore, NoFileIsTheDefaultRecord) {
  TempDir dir;
  const Kept k = read_mail_triage(dir.path());
  EXPECT_FALSE(k.enabled);
  EXPECT_FALSE(k.decided);
  // The default interval is 60, not zero, so a record that was never saved still holds a usable
  // value.
  EXPECT_EQ(k.every_min, 60u);
  EXPECT_EQ(k.account, 0u);
  EXPECT_EQ(k.next, 0u);
  EXPECT_TRUE(k.numbers.empty() && k.snoozed.empty() && k.quiet.empty() && k.pinned.empty() && k.posted.empty());
  EXPECT_TRUE(k.seen.empty() && k.skipped.empty());
  EXPECT_EQ(k.last_check, 0);
  EXPECT_FALSE(k.last_error || k.unread || k.primary_unread);
}

TEST(MailTriageStore, WritesTheFileFormInKeyOrderAndReadsItBack) {
  TempDir dir;
  Kept k;
  k.enabled = true;
  // The keys go in as b1, a2 so that finding a2 first in the text proves the output is sorted by
  // key.
  k.quiet = {{"b1", 5}, {"a2", 6}};
  k.seen.push_back(sample_item(3, "a1", MailKind::reply));
  k.seen.push_back(sample_item(4, "a3", std::nullopt));
  k.unread = 7;
  ASSERT_TRUE(write_mail_triage(dir.path(), k));
  const std::string text = test::read_all(mail_triage_path(dir.path()));
  EXPECT_TRUE(text.starts_with("{\n  \"enabled\": true,\n  \"decided\": false,\n  \"every_min\": 60,\n")) << text;
  EXPECT_LT(text.find("\"a2\": 6"), text.find("\"b1\": 5"));
  EXPECT_NE(text.find("\"numbers\": {},"), std::string::npos);
  EXPECT_NE(text.find("\"last_error\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"primary_unread\": null,"), std::string::npos);
  // The entry's keys stand inline between n and kind; a passed-over email has a null kind.
  const auto n = text.find("\"n\": 3"), id = text.find("\"id\": \"a1\""), prim = text.find("\"primary\": true");
  const auto kind = text.find("\"kind\": \"reply\"");
  EXPECT_TRUE(n < id && id < prim && prim < kind) << text;
  EXPECT_NE(text.find("\"kind\": null"), std::string::npos);
  EXPECT_TRUE(text.ends_with("}"));
  // The file holds senders and subjects, so only its owner may read or write it.
  EXPECT_EQ(test::mode_of(mail_triage_path(dir.path())), 0600u);

  const Kept back = read_mail_triage(dir.path());
  ASSERT_EQ(back.seen.size(), 2u);
  EXPECT_EQ(back.seen[0].kind, MailKind::reply);
  EXPECT_FALSE(back.seen[1].kind);
  EXPECT_EQ(back.seen[0].from_name, "Ann Lee");
  EXPECT_EQ(back.quiet.size(), 2u);
  EXPECT_EQ(back.unread, 7u);
  // Writing the record again must give the same text, which also covers the written fields not
  // compared one by one above.
  EXPECT_EQ(mail_triage_text(back), text);
}

// One bad value discards the whole record, not just its own field: an unknown kind also loses
// "enabled": true. An absent kind reads as null, but an absent why is an error. Unknown keys are
// ignored. An interval of 0 becomes 60, while 5 and 2000 are read as they stand, because the range
// is applied on setting and not on reading.
TEST(MailTriageStore, TextsThatDoNotReadAreTheDefaultAsAWhole) {
  // The object is left open on purpose, so each row can add or omit why and kind before closing
  // it.
  const std::string item_head = R"({"n": 1, "id": "x", "from_name": "", "from_email": "", "subject": "", "snippet": "",
                                    "when": 0, "link": "")";
  const struct {
    std::string text;
    bool enabled;
    std::uint32_t every_min;
    std::size_t seen;
  } cases[] = {
      {R"({"enabled": true, "every_min": 0})", true, 60, 0},
      {R"({"enabled": true, "every_min": 5})", true, 5, 0},
      {R"({"enabled": true, "every_min": 2000, "other": [1]})", true, 2000, 0},
      {R"({"enabled": true, "seen": [)" + item_head + R"(, "why": "w", "kind": null, "extra": 1}]})", true, 60, 1},
      {R"({"enabled": true, "seen": [)" + item_head + R"(, "why": "w"}]})", true, 60, 1},
      {R"({"enabled": true, "seen": [)" + item_head + R"(, "why": "w", "kind": "urgent"}]})", false, 60, 0},
      {R"({"enabled": true, "seen": [)" + item_head + R"(}]})", false, 60, 0},
      {R"({"enabled": true, "every_min": -1})", false, 60, 0},
      {R"({"enabled": true, "enabled": true})", false, 60, 0},
      {R"({"enabled": true} x)", false, 60, 0},
      {"{\"enabled\": true, \"last_error\": \"\xff\"}", false, 60, 0},
      {"", false, 60, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    test::write_all(mail_triage_path(dir.path()), c.text);
    const Kept k = read_mail_triage(dir.path());
    EXPECT_EQ(k.enabled, c.enabled) << c.text;
    EXPECT_EQ(k.every_min, c.every_min) << c.text;
    EXPECT_EQ(k.seen.size(), c.seen) << c.text;
    // Reading alone never touches the file.
    EXPECT_EQ(test::read_all(mail_triage_path(dir.path())), c.text);
  }
}

// A given interval is held between 15 and 1440 minutes, so 5 becomes 15 and 2000 becomes 1440.
// With none given, the 240 in the file stays.
TEST(MailTriageStore, SetKeepsTheIntervalInRangeAndMarksTheChoice) {
  const struct {
    std::optional<std::uint32_t> given;
    std::uint32_t stored;
  } cases[] = {{5, 15}, {2000, 1440}, {90, 90}, {std::nullopt, 240}};
  for (const auto& c : cases) {
    TempDir dir;
    // The next value has nothing to do with the setting and must survive the rewrite.
    test::write_all(mail_triage_path(dir.path()), R"({"every_min": 240, "next": 9})");
    auto k = set_mail_triage(dir.path(), false, c.given);
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(k->every_min, c.stored);
    EXPECT_FALSE(k->enabled);
    // Turning the feature off counts as a choice too, so decided is set even though enabled is
    // false.
    EXPECT_TRUE(k->decided);
    const Kept back = read_mail_triage(dir.path());
    EXPECT_EQ(back.every_min, c.stored);
    EXPECT_EQ(back.next, 9u);
    EXPECT_TRUE(back.decided);
    EXPECT_TRUE(aside_files(dir.path()).empty());
  }
}

TEST(MailTriageStore, ADamagedFileIsKeptAsideBeforeTheFirstRewrite) {
  TempDir dir;
  // This is valid JSON, but the seen item lacks required fields, so the record as a whole does not
  // read, and the numbers entry is lost from the new file along with it.
  const std::string damaged = R"({"enabled": true, "numbers": {"a": 1}, "seen": [{"n": 1}]})";
  test::write_all(mail_triage_path(dir.path()), damaged);
  auto k = set_mail_triage(dir.path(), true, 30);
  ASSERT_TRUE(k) << k.error();
  const auto aside = aside_files(dir.path());
  ASSERT_EQ(aside.size(), 1u);
  // The copy must match byte for byte, since the rewrite replaces the only other place this text
  // existed.
  EXPECT_EQ(test::read_all(aside[0]), damaged);
  const Kept back = read_mail_triage(dir.path());
  EXPECT_TRUE(back.enabled);
  EXPECT_EQ(back.every_min, 30u);
  EXPECT_TRUE(back.numbers.empty());
}

TEST(MailTriageStore, WriteIntoAMissingFolderSaysWhyAndMakesNothing) {
  TempDir dir;
  const auto missing = dir.path() / "gone";
  auto r = write_mail_triage(missing, Kept{});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  EXPECT_FALSE(std::filesystem::exists(missing));
  auto s = set_mail_triage(missing, true, std::nullopt);
  EXPECT_FALSE(s);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(MailTriageStore, TheLockOrdersWritersAndAFailedHolderSpoilsIt) {
  TempDir dir;
  // Declared outside the block because a future from std::async waits in its destructor. Inside,
  // after hold, it would be destroyed first and wait for a lock this thread still has.
  std::future<Result<Kept>> other;
  {
    auto hold = take_mail_triage_lock();
    ASSERT_TRUE(hold);
    // A second taker waits while the lock is held.
    other = std::async(std::launch::async, [&] { return set_mail_triage(dir.path(), true, 20); });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    Kept mine = read_mail_triage(dir.path());
    mine.next = 5;
    ASSERT_TRUE(write_mail_triage(dir.path(), mine));
  }
  auto r = other.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->next, 5u);  // it read after the holder's write
  EXPECT_EQ(r->every_min, 20u);
  // The spoiled lock stays spoiled for the process: see it in a child of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells the outcomes apart: 2 means the lock was never taken, 1 means the later
  // call did not fail with "busy", and 0 is the pass.
  EXPECT_EXIT(
      {
        try {
          // The throw below destroys this guard during unwinding, and that is what spoils the
          // lock.
          auto hold = take_mail_triage_lock();
          if (!hold) std::_Exit(2);
          throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
        auto after = set_mail_triage(dir.path(), true, std::nullopt);
        std::_Exit(!after && after.error() == "busy" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The words are meant to follow "every", so 60 gives "hour" without a number. 90 is not a whole
// number of hours and stays in minutes, while 120 becomes "2 hours".
TEST(MailTriageStore, EveryWordsAndCopies) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {15, "15 minutes"}, {60, "hour"}, {90, "90 minutes"}, {120, "2 hours"}, {1440, "24 hours"}};
  for (const auto& [m, words] : cases) EXPECT_EQ(every_words(m), words) << m;
  const Item a = sample_item(2, "z", MailKind::bill);
  // The copy is compared through the written text, so a written field that clone_mail_item dropped
  // would show up.
  const Item b = clone_mail_item(a);
  Kept ka, kb;
  ka.seen = {a};
  kb.seen = {b};
  EXPECT_EQ(mail_triage_text(ka), mail_triage_text(kb));
}

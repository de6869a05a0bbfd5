/*
 * Checks the list of messages waiting to be sent from the phone, kept as one JSON file with a
 * folder per item for its attachment. Showing the list also prunes old items and leftover folders,
 * but only while the file's lock can be taken. Marking an item done removes its entry and folder
 * together. The remaining tests fix the JSON the phone receives and which attachments may be
 * served.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/files.hpp"
#include "core/text.hpp"
#include "phone_outbox/phone_outbox.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone_outbox {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

class Outbox : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path data = tmp.path();
  fs::path folder = data / "phone-outbox";
  const std::int64_t now = 1'800'000'000;

  // Gives a valid id of 16 lowercase hex digits, such as 000000000abc0001 for 1. Larger numbers
  // give later ids, and the tests go by id to compare lists.
  static std::string id_of(int n) { return fmt::format("{:016x}", 0xabc0000 + n); }
  OutboxItem item(int n, std::int64_t ts, std::optional<std::string> file = std::nullopt) {
    return {id_of(n), "+1 (555) 010-0" + std::to_string(n), std::nullopt, "msg " + std::to_string(n), std::move(file), ts};
  }
  std::vector<std::string> ids(const std::vector<OutboxItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
  }
};

TEST_F(Outbox, TheShownListKeepsADayAndTheNewestEight) {
  // Looking at an outbox that does not exist yet gives an empty list and must not create its
  // folder.
  EXPECT_TRUE(outbox_shown(data, now).empty());
  EXPECT_FALSE(fs::exists(folder));

  std::vector<OutboxItem> items;
  // Exactly a day old is too old; item 1, one second younger, passes the age limit but later falls
  // to the limit of eight.
  items.push_back(item(0, now - 86400));
  items.push_back(item(1, now - 86399));
  OutboxItem short_id = item(2, now);
  // Fifteen characters here, and a letter beyond f in the next item: either makes the id invalid
  // and the item is dropped, however new it is.
  short_id.id = short_id.id.substr(1);
  items.push_back(short_id);
  OutboxItem bad_char = item(3, now);
  bad_char.id[0] = 'g';
  items.push_back(bad_char);
  // Ten items stamped from now - 6 to now + 3. With items 1 and 14 that makes twelve that pass the
  // other checks, and the newest eight are 7 to 14.
  for (int n = 4; n < 14; ++n) items.push_back(item(n, now - 10 + n));
  items.push_back(item(14, now + 50));  // stamped ahead: kept
  ASSERT_TRUE(write_outbox(data, items));
  // The folders of 0 and 5 belong to dropped items and the one of 20 to no item, so all three go.
  // The last two names do not have the form of an id, so pruning leaves them alone.
  for (const std::string& dir : {id_of(0), id_of(5), id_of(20), std::string("notes"), std::string("ABCDEF")})
    fs::create_directories(folder / dir);

  const auto shown = outbox_shown(data, now);
  std::vector<std::string> want;
  for (int n = 7; n < 15; ++n) want.push_back(id_of(n));
  EXPECT_EQ(ids(shown), want);
  // The shorter list was also written back, so the dropped items are gone from disk and not just
  // hidden.
  EXPECT_EQ(ids(read_outbox(data)), want);
  EXPECT_FALSE(fs::exists(folder / id_of(0)));
  EXPECT_FALSE(fs::exists(folder / id_of(5)));
  EXPECT_FALSE(fs::exists(folder / id_of(20)));
  EXPECT_TRUE(fs::exists(folder / "notes"));
  EXPECT_TRUE(fs::exists(folder / "ABCDEF"));

  // A file that lacks a required member reads as an empty outbox.
  test::write_file(outbox_path(data), R"([{"id":"0000000000000001","to":"a","ts":1},{"id":"0000000000000002","ts":1}])");
  EXPECT_TRUE(read_outbox(data).empty());
}

// Someone else holds the outbox's lock (a producer adding an item and its
// folder): the list is still shown, and nothing is pruned behind its back.
TEST_F(Outbox, WithoutTheLockNothingIsPruned) {
  // Item 1 is more than a day old and the folder of 7 has no item. Both would be pruned if the
  // lock were free.
  ASSERT_TRUE(write_outbox(data, {item(1, now - 100000), item(2, now - 10)}));
  fs::create_directories(folder / id_of(1));
  fs::create_directories(folder / id_of(7));
  // Has to stay in scope to the end of the test, since the lock is held for as long as this object
  // lives.
  auto held = core::with_file_lock(outbox_path(data));
  ASSERT_TRUE(held) << held.error();
  // The old item is left out of the answer although the file still holds both. A producer may have
  // made a folder whose item is not written yet, and pruning now would delete it.
  EXPECT_EQ(ids(outbox_shown(data, now)), std::vector<std::string>{id_of(2)});
  EXPECT_TRUE(fs::exists(folder / id_of(1)));
  EXPECT_TRUE(fs::exists(folder / id_of(7)));
  EXPECT_EQ(read_outbox(data).size(), 2u);
}

TEST_F(Outbox, AnItemAsThePhoneSeesIt) {
  // In the sms link the recipient loses its spaces and angle brackets but keeps letters, digits
  // and the signs + - _ . @, while the message is percent-encoded as the body.
  OutboxItem a{"00000000000000aa", "Ann <+44 20-7946_0958@x.org>", "Ann", "see you at 5?", "plan.pdf", 7};
  EXPECT_EQ(outbox_item_json(a).dump(),
            R"({"id":"00000000000000aa","to":"Ann <+44 20-7946_0958@x.org>","name":"Ann","message":"see you at 5?","file":"plan.pdf","file_url":"api/outbox-file?id=00000000000000aa","sms":"sms:Ann+4420-7946_0958@x.org?&body=see%20you%20at%205%3F","ts":7})");
  // Missing values appear as null, so the phone finds the same keys in every item. An empty
  // message leaves the body part out of the sms link.
  OutboxItem b{"00000000000000bb", "555", std::nullopt, "", std::nullopt, 8};
  EXPECT_EQ(outbox_item_json(b).dump(),
            R"({"id":"00000000000000bb","to":"555","name":null,"message":"","file":null,"file_url":null,"sms":"sms:555","ts":8})");
  // The plain filename puts an underscore for each quote, backslash or non-ASCII character, so é
  // gives one underscore although it is two bytes in UTF-8. The second form carries the exact
  // name.
  EXPECT_EQ(attachment_disposition("a \"b\"\\c.txt"), R"(attachment; filename="a _b__c.txt"; filename*=UTF-8''a%20%22b%22%5Cc.txt)");
  EXPECT_EQ(attachment_disposition("café.pdf"), R"(attachment; filename="caf_.pdf"; filename*=UTF-8''caf%C3%A9.pdf)");
}

TEST_F(Outbox, DoneRemovesTheItemAndItsFolder) {
  ASSERT_TRUE(write_outbox(data, {item(1, now), item(2, now, "x.txt")}));
  test::write_file(folder / id_of(2) / "x.txt", "hi");
  // An unknown id, a number, an id one character short and a value that is no object are all
  // refused, and the list stays as it was.
  EXPECT_FALSE(outbox_done(data, Json{{"id", id_of(9)}}));
  EXPECT_FALSE(outbox_done(data, Json{{"id", 5}}));
  EXPECT_FALSE(outbox_done(data, Json{{"id", id_of(2).substr(1)}}));
  EXPECT_FALSE(outbox_done(data, Json::array()));
  EXPECT_EQ(read_outbox(data).size(), 2u);
  EXPECT_TRUE(outbox_done(data, Json{{"id", id_of(2)}}));
  EXPECT_EQ(ids(read_outbox(data)), std::vector<std::string>{id_of(1)});
  EXPECT_FALSE(fs::exists(folder / id_of(2)));
}

TEST_F(Outbox, AnAttachmentIsServedOnlyAsOnePlainFileInItsFolder) {
  test::write_file(data / "secret.txt", "private");
  // Item 1 is the good case. The others name a path leading upwards, a link, no file at all, a
  // folder, and a file that is not there.
  std::vector<OutboxItem> items = {item(1, now, "plan.pdf"), item(2, now, "../../secret.txt"), item(3, now, "link.txt"),
                                   item(4, now), item(5, now, "inner"), item(6, now, "gone.txt")};
  ASSERT_TRUE(write_outbox(data, items));
  test::write_file(folder / id_of(1) / "plan.pdf", "%PDF-1");
  fs::create_directories(folder / id_of(3));
  fs::create_symlink(data / "secret.txt", folder / id_of(3) / "link.txt");
  fs::create_directories(folder / id_of(5) / "inner");
  fs::create_directories(folder / id_of(6));

  auto file = outbox_file(data, "id=" + id_of(1));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->bytes, "%PDF-1");
  EXPECT_EQ(file->content_type, "application/pdf");
  EXPECT_EQ(file->disposition, R"(attachment; filename="plan.pdf"; filename*=UTF-8''plan.pdf)");
  // The query has to be "id=" followed by exactly one known id. Text added behind it, as in "&x",
  // spoils the match and is not cut off.
  for (const std::string& query : {"id=" + id_of(2), "id=" + id_of(3), "id=" + id_of(4), "id=" + id_of(5),
                                   "id=" + id_of(6), "id=" + id_of(1) + "&x", "id=" + id_of(9), "x=" + id_of(1),
                                   std::string("id=")})
    EXPECT_FALSE(outbox_file(data, query)) << query;
  // A folder of the item that is itself a link is not followed either.
  fs::remove_all(folder / id_of(1));
  fs::create_directories(data / "elsewhere");
  test::write_file(data / "elsewhere" / "plan.pdf", "other");
  // The linked folder does hold a plan.pdf, so checking the file alone would serve it; the item's
  // folder has to be checked too.
  fs::create_directory_symlink(data / "elsewhere", folder / id_of(1));
  EXPECT_FALSE(outbox_file(data, "id=" + id_of(1)));
}

}  // namespace
}  // namespace tamlix::phone_outbox

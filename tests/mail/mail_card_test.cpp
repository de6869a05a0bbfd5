/*
 * Pins down the text a mail card shows and the order its emails come in. Items are built in
 * memory, turned into a fenced block by mail_card and parsed back to JSON, so that rows, buttons
 * and key order can be compared. Clipping, time wording and the choice of pending emails are
 * called directly. Clock times and offsets go in as arguments, so the results do not hang on the
 * machine's clock or time zone.
 */
#include "mail/mail_card.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

using namespace tamlix;
using namespace tamlix::mail;

namespace {

// The id is built from the number, which lets the pending test name the same emails as "id6" to
// "id8" in its quiet and snoozed maps.
Item card_item(std::uint32_t n, std::optional<MailKind> kind, std::int64_t when = 0) {
  Item it;
  it.n = n;
  it.id = fmt::format("id{}", n);
  it.from_name = "Ann";
  it.from_email = "ann@example.com";
  it.subject = fmt::format("subject {}", n);
  it.link = fmt::format("https://mail.google.com/mail/u/0/#inbox/{}", n);
  it.kind = kind;
  it.when = when;
  return it;
}

core::json::Json card_json(const std::string& block) {
  const std::string head = "```card note\n", tail = "\n```";
  EXPECT_TRUE(block.starts_with(head) && block.ends_with(tail)) << block;
  const std::string body = block.substr(head.size(), block.size() - head.size() - tail.size());
  EXPECT_EQ(body.find('\n'), std::string::npos);
  return core::json::parse_text(body).value();
}

}  // namespace

TEST(MailCard, RowsButtonsAndTexts) {
  std::vector<Item> items;
  for (std::uint32_t n = 1; n <= 10; ++n) items.push_back(card_item(n, MailKind::reply));
  items[0].can_reply = true;
  items[0].snippet = "  see\n you  ";
  items[1].subject = "   ";
  items[1].snippet = " \n ";
  items[1].read = true;
  items[2].kind = std::nullopt;
  items[2].from_name = " ";
  const std::string block = mail_card(items, 0, 0, "Email · needs you");
  const auto j = card_json(block);
  EXPECT_EQ(j.begin().key(), "heading");
  EXPECT_EQ(j["heading"], "Email · needs you");
  EXPECT_EQ(j["layout"], "list");
  // Ten emails go in and eight rows come out, in the order given.
  ASSERT_EQ(j["items"].size(), 8u);
  EXPECT_EQ(j["items"][7]["title"], "subject 8");
  const auto& first = j["items"][0];
  // Key order is part of the check. It isn't alphabetical, so the JSON has to keep keys as they
  // were inserted. "when" is present even though this item's time is 0.
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "subtitle", "when", "url", "url_label", "actions", "snippets"}));
  EXPECT_EQ(first["subtitle"], "#1 · Ann · Needs a reply");
  EXPECT_EQ(first["url_label"], "Open");
  EXPECT_EQ(first["snippets"], core::json::Json::array({"see you"}));
  // can_reply puts "Draft reply" ahead of the three buttons the second email also gets, which
  // moves "isn't urgent" to index 3.
  ASSERT_EQ(first["actions"].size(), 4u);
  EXPECT_EQ(first["actions"][0].dump(), R"({"label":"Draft reply","say":"draft a reply to email 1"})");
  EXPECT_EQ(first["actions"][3]["say"], "email 1 isn't urgent");
  const auto& second = j["items"][1];
  EXPECT_EQ(second["title"], "(no subject)");
  EXPECT_FALSE(second.contains("snippets"));
  EXPECT_EQ(second["subtitle"], "#2 · Ann · Needs a reply (read)");
  ASSERT_EQ(second["actions"].size(), 3u);
  EXPECT_EQ(second["actions"][0]["label"], "Archive");
  EXPECT_EQ(second["actions"][1]["say"], "snooze email 2");
  // A blank name gives way to the address, and a missing kind leaves nothing after the last dot.
  EXPECT_EQ(j["items"][2]["subtitle"], "#3 · ann@example.com · ");
  // An empty list still makes a block.
  EXPECT_EQ(mail_card({}, 0, 0, "Email · new"), "```card note\n{\"heading\":\"Email · new\",\"layout\":\"list\",\"items\":[]}\n```");
}

TEST(MailCard, Clipping) {
  const std::string a120(120, 'a'), a110(110, 'a');
  const std::string spaced = std::string(108, 'b') + " " + std::string(20, 'c');
  // The limit counts characters, not bytes, and includes the ellipsis: 120 letters at 110 become
  // 109 plus "…", and five é (ten bytes) at 4 become three plus "…". A space left at the cut is
  // dropped too, so 38 n, a space and "mmm" at 40 end right after the last n.
  const struct {
    std::string text;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {a120, 110, std::string(109, 'a') + "…"},
      {a110, 110, a110},
      {spaced, 110, std::string(108, 'b') + "…"},
      {"two\n  lines  here", 110, "two lines here"},
      {std::string(50, 'n'), 40, std::string(39, 'n') + "…"},
      {std::string(38, 'n') + " m", 40, std::string(38, 'n') + " m"},
      {std::string(38, 'n') + " " + std::string(3, 'm'), 40, std::string(38, 'n') + "…"},
      {"ééééé", 4, "ééé…"},
  };
  for (const auto& c : cases) EXPECT_EQ(squash_clip(c.text, c.limit), c.want) << c.text;
  Item it = card_item(1, MailKind::direct);
  it.from_name = std::string(50, 'n');
  EXPECT_EQ(mail_sender_label(it), std::string(39, 'n') + "…");
}

TEST(MailCard, TimeWords) {
  const std::int64_t day = 1767225600;  // 2026-01-01 00:00 UTC, a Thursday
  const std::int64_t west = -18000;
  const std::int64_t now = day + 20 * 3600;  // 15:00 local at five hours west
  // Both times are shifted by the offset before their days are compared: 05:00 UTC is midnight at
  // five hours west, hence "12 am" today. Beyond one day either side only the weekday is said,
  // even 21 days back. The last row lies before 1970, where the day must round down: -3600 belongs
  // to day -1 at 23:00, not to day 0.
  const struct {
    std::int64_t when, now, offset;
    const char* want;
  } cases[] = {
      {day + 13 * 3600, now, west, "8 am"},
      {day + 14 * 3600 + 300, now, west, "9:05 am"},
      {day + 5 * 3600, now, west, "12 am"},
      {day + 17 * 3600, now, west, "12 pm"},
      {day + 22 * 3600 + 59 * 60, now, west, "5:59 pm"},
      {day + 13 * 3600 - 86400, now, west, "yesterday 8 am"},
      {day + 13 * 3600 + 86400, now, west, "tomorrow 8 am"},
      {day + 13 * 3600 - 3 * 86400, now, west, "Monday 8 am"},
      {day + 13 * 3600 - 21 * 86400, now, west, "Thursday 8 am"},
      // 23:30 UTC on 1 March and 00:10 UTC on 2 March share a local day at +1 hour.
      {1772407800, 1772410200, 3600, "12:30 am"},
      {-3600, 0, 0, "yesterday 11 pm"},
  };
  for (const auto& c : cases) EXPECT_EQ(mail_time_words(c.when, c.now, c.offset), c.want) << c.when;
}

TEST(MailCard, PendingEmailsInKindThenTimeOrder) {
  Kept k;
  k.seen = {card_item(1, MailKind::direct, 500), card_item(2, std::nullopt, 900), card_item(3, MailKind::bill, 100),
            card_item(4, MailKind::security, 50),  card_item(5, MailKind::bill, 300), card_item(6, MailKind::reply, 1),
            card_item(7, MailKind::reply, 2),      card_item(8, MailKind::deadline, 3)};
  k.quiet = {{"id8", 1}};
  k.snoozed = {{"id6", 1000}, {"id7", 1000}};
  auto numbers = [](const std::vector<Item>& items) {
    std::vector<std::uint32_t> out;
    for (const auto& it : items) out.push_back(it.n);
    return out;
  };
  // Email 2 has no kind, 8 is quiet, and 6 and 7 sleep until 1000. The rest go by kind first, so
  // the security email leads with the time 50, then newest first within a kind: bill 5 (300)
  // before bill 3 (100).
  EXPECT_EQ(numbers(pending_mail_items(k, 999)), (std::vector<std::uint32_t>{4, 5, 3, 1}));
  // A snooze is over in the very second it names, so both replies return here, between the bills
  // and the direct email.
  EXPECT_EQ(numbers(pending_mail_items(k, 1000)), (std::vector<std::uint32_t>{4, 5, 3, 7, 6, 1}));
}

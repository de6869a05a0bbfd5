/*
 * Checks how rows of the Queue turn into what the phone shows, one layer at a time.
 * phone_status_words gives a row its group, light and word; phone_queue_row puts these into an
 * object with the clipped text, the reason and the stamps; queue_row_project finds the project a
 * row belongs to; phone_queue_cards gathers rows into one card per project. Those tests build
 * their rows in memory, while the last one goes through phone_state_queue with a queue file and a
 * titles file in temporary folders.
 */
#include <gtest/gtest.h>

#include "runs/work_titles.hpp"

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <vector>

#include "phone/queue_view.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

using core::QueueItem;

QueueItem row(std::string text, std::string status) {
  QueueItem r;
  r.text = std::move(text);
  r.status = std::move(status);
  return r;
}

// Takes pairs of slug and name. The hq slug is set apart from the slugs map, so a test can match
// hq without listing it.
projects::ProjectIndex index_of(std::vector<std::pair<std::string, std::string>> tags) {
  projects::ProjectIndex index;
  index.hq_slug = "hq";
  for (auto& [slug, name] : tags) index.slugs[slug] = projects::IndexSlug{slug, name, slug, std::nullopt, false, false};
  return index;
}

TEST(PhoneQueueView, PlainStateOfEachKindOfRow) {
  struct Case {
    std::string name;
    QueueItem item;
    PlainState want;
  };
  auto with = [](QueueItem r, auto change) {
    change(r);
    return r;
  };
  // Each case lists the group, the light and the word it wants. Case and outer blanks of the
  // status don't matter: " Needs-Owner " and "DONE" match. Some fields win over the status: a
  // superseded row counts as done though it is queued, and a landed report beats a run still
  // marked working. Of the two numbers of a wait the first is the place, so 1 of 3 gives "Starts
  // next" and 3 of 3 gives "(3 in line)". An unknown status keeps its own spelling and asks for a
  // look.
  const std::vector<Case> cases = {
      {"ticked", row("a", "ticked"), {"look", "blocked", "Ticked by hand, not checked"}},
      {"closed", row("a", "closed"), {"done", "idle", "Closed without a check"}},
      {"held", row("a", "needs-owner"), {"look", "idle", "On hold"}},
      {"decision", with(row("a", " Needs-Owner "), [](QueueItem& r) { r.hold = core::QueueHold{"decision", "", "", {}, {}, {}, 0}; }),
       {"look", "blocked", "Waiting on your decision"}},
      {"unchecked hold", with(row("a", "needs-owner"), [](QueueItem& r) { r.hold = core::QueueHold{"unchecked", "", "", {}, {}, {}, 0}; }),
       {"look", "idle", "Finished, not checked yet"}},
      {"done", row("a", "DONE"), {"done", "done", "Done"}},
      {"done unchecked", with(row("a", "done"), [](QueueItem& r) { r.done_check = "unchecked"; }),
       {"done", "done", "Done, not on your test list"}},
      {"empty status", row("a", "  "), {"waiting", "waiting", "Waiting to start"}},
      {"failed", row("a", "failed"), {"look", "died", "Didn't finish"}},
      {"dismissed", row("a", "dismissed"), {"done", "idle", "Put aside"}},
      {"superseded", with(row("a", "queued"), [](QueueItem& r) { r.superseded = core::Superseded{"q-1", "later-answer", {}, {}, {}}; }),
       {"done", "idle", "Answered again later"}},
      {"landed", with(row("a", "dispatched"), [](QueueItem& r) { r.landed_report = "Log/x.md"; r.run = core::CardState::working; }),
       {"now", "finishing", "Finished, wrapping up"}},
      {"next in line", with(row("a", "dispatched"), [](QueueItem& r) { r.waiting = core::QueueWait{"repo", 1, 3}; }),
       {"waiting", "waiting", "Starts next"}},
      {"third in line", with(row("a", "dispatched"), [](QueueItem& r) { r.waiting = core::QueueWait{"repo", 3, 3}; }),
       {"waiting", "waiting", "Waiting its turn (3 in line)"}},
      {"working", with(row("a", "dispatched"), [](QueueItem& r) { r.run = core::CardState::working; }),
       {"now", "running", "Working on it now"}},
      {"stalled", with(row("a", "dispatched"), [](QueueItem& r) { r.run = core::CardState::stalled; }),
       {"look", "stalled", "Stuck: no progress for a while"}},
      {"merging", with(row("a", "dispatched"), [](QueueItem& r) { r.run = core::CardState::merging; }),
       {"now", "merging", "Finished, being merged in"}},
      {"checking", with(row("a", "dispatched"), [](QueueItem& r) { r.run = core::CardState::checking; }),
       {"look", "checking", "Not answering; checking on it"}},
      {"nothing running", row("a", "dispatched"), {"look", "idle", "Sent, but nothing is running it"}},
      {"unknown word", row("a", "Parked"), {"look", "idle", "Parked"}},
  };
  for (const Case& c : cases) {
    const PlainState got = phone_status_words(c.item);
    EXPECT_EQ(got.group, c.want.group) << c.name;
    EXPECT_EQ(got.light, c.want.light) << c.name;
    EXPECT_EQ(got.word, c.want.word) << c.name;
  }
}

TEST(PhoneQueueView, TextsAreClippedAtALateWordBreak) {
  // No blank lies in the first 140 characters, so the cut falls in the middle of the word. The
  // ellipsis comes on top: 141 characters in all.
  const std::string words = std::string(150, 'a') + " " + std::string(49, 'b');
  EXPECT_EQ(clip_row_text(words, 140), std::string(140, 'a') + "…");
  // The blank after 100 of 140 is late enough to cut at, and the 39 letters between it and the
  // limit go too.
  const std::string late = std::string(100, 'a') + " " + std::string(99, 'b');
  EXPECT_EQ(clip_row_text(late, 140), std::string(100, 'a') + "…");
  // Here the blank comes after 100 of 360, too early: a cut there would lose most of the room, so
  // the full 360 characters stay.
  const std::string early = std::string(100, 'x') + " " + std::string(299, 'y');
  const std::string cut = clip_row_text(early, 360);
  EXPECT_EQ(cut, early.substr(0, 360) + "…");
  EXPECT_EQ(clip_row_text("  short  ", 140), "short");

  QueueItem done = row(std::string(200, 'd'), "done");
  QueueItem queued = row(std::string(200, 'q'), "queued");
  EXPECT_EQ(phone_queue_row(done)["text"], std::string(140, 'd') + "…");
  EXPECT_EQ(phone_queue_row(queued)["text"], std::string(200, 'q'));
}

TEST(PhoneQueueView, WhyOfARowThatNeedsALook) {
  QueueItem disk = row("a", "failed");
  // The free size is lifted out of the reason, and the part about what is needed is dropped.
  disk.reason = "disk full: 2G free, held until there is room (needs 5G)";
  EXPECT_EQ(phone_queue_row(disk)["why"], "Disk full (2G free), held until there is room");
  disk.reason = "Disk Full somewhere";
  EXPECT_EQ(phone_queue_row(disk)["why"], "Disk full, held until there is room");
  QueueItem timeout = row("a", "failed");
  timeout.reason = " timeout ";
  EXPECT_EQ(phone_queue_row(timeout)["why"], "Why: timeout");
  // A waiting row has no why, whatever its reason says.
  QueueItem waiting = row("a", "queued");
  waiting.reason = "disk full: 2G free";
  EXPECT_TRUE(phone_queue_row(waiting)["why"].is_null());
  QueueItem decision = row("a", "needs-owner");
  // The question asked, trimmed, goes before the hold's own text; once the question is blank, the
  // hold's text is the why.
  decision.hold = core::QueueHold{"decision", "", "the why", {}, std::string(" Ship it? "), {}, 0};
  EXPECT_EQ(phone_queue_row(decision)["why"], "Waiting on your decision: Ship it?");
  decision.hold->ask_text = " ";
  EXPECT_EQ(phone_queue_row(decision)["why"], "the why");
  EXPECT_TRUE(phone_queue_row(row("a", "failed"))["why"].is_null());
}

TEST(PhoneQueueView, RowObjectKeysAndStamps) {
  QueueItem r = row(" Fix the login ", "dismissed");
  // The two stamps differ in form and in time, so the checks below show which one was read and
  // that both forms parse.
  r.added = "20260131T090000Z";
  r.dismissed = "2026-02-01T00:00:00Z";
  r.title = "  ";
  r.work_kind = " fix ";
  // The blank point is dropped before the first three are taken, so "three" still gets in and
  // "four" doesn't.
  r.points = {"one", " ", " two ", "three", "four"};
  const Json got = phone_queue_row(r);
  // items() walks the object in its own order, so the comparison fixes the order of the keys as
  // well as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : got.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "title", "kind", "points", "group", "light", "word", "why", "added", "at"}));
  EXPECT_EQ(got["text"], "Fix the login");
  EXPECT_TRUE(got["title"].is_null());
  EXPECT_EQ(got["kind"], "fix");
  EXPECT_EQ(got["points"], Json::parse(R"(["one","two","three"])"));
  EXPECT_EQ(got["added"], "20260131T090000Z");
  EXPECT_EQ(got["at"], 1769904000);  // the dismissed stamp, for a done row
  // The dismissed stamp is still set, but a queued row goes by added, 15 hours before the midnight
  // that starts 1 February: 1769904000 - 54000 = 1769850000.
  r.status = "queued";
  EXPECT_EQ(phone_queue_row(r)["at"], 1769850000);  // the compact added stamp
  EXPECT_EQ(stamp_seconds(std::string("not a stamp")), std::nullopt);
  EXPECT_EQ(stamp_seconds(std::nullopt), std::nullopt);
}

TEST(PhoneQueueView, ProjectOfARow) {
  const auto index = index_of({{"site", "Web site (old)"}, {"site-admin", "Admin"}, {"api", "API"}, {"go", "Go"}});
  QueueItem own = row("anything", "queued");
  own.project = " mobile ";
  EXPECT_EQ(queue_row_project(own, index), "mobile");
  QueueItem filed = row("anything", "done");
  filed.report = "Log/Reports/20260131-0900-Site-Admin-fix.md";
  EXPECT_EQ(queue_row_project(filed, index), "site-admin");  // the longest tag
  filed.report = "Log\\Reports\\20260131-0900-hq.md";
  EXPECT_EQ(queue_row_project(filed, index), "hq");
  // Seven digits are no date, so the file name isn't read for a project, and the text "anything"
  // names none.
  filed.report = "Log/Reports/2026013-0900-site.md";
  EXPECT_EQ(queue_row_project(filed, index), "");
  // The "(old)" is left off the name before it is sought in the text.
  EXPECT_EQ(queue_row_project(row("Mend the web site's header", "queued"), index), "site");
  // Names match as whole words: the underscore carries api on into api_v2, and "website" is
  // neither "web site" nor "site". In the next check the colon ends the word, so API matches.
  EXPECT_EQ(queue_row_project(row("Call the api_v2 and the website", "queued"), index), "");
  EXPECT_EQ(queue_row_project(row("Our API: faster", "queued"), index), "api");
  EXPECT_EQ(queue_row_project(row("go now", "queued"), index), "");  // names of two letters never match
}

TEST(PhoneQueueView, CardsAreGroupedOrderedAndCounted) {
  const auto index = index_of({{"site", "Web site (old)"}, {"api", "API"}});
  std::vector<QueueItem> rows;
  auto add = [&](std::string text, std::string status, std::string project, std::string added) {
    QueueItem r = row(std::move(text), std::move(status));
    if (!project.empty()) r.project = project;
    r.added = std::move(added);
    rows.push_back(std::move(r));
  };
  add("w1", "queued", "site", "2026-01-01T00:00:00Z");
  add("f1", "failed", "site", "2026-01-02T00:00:00Z");
  add("d1", "done", "site", "2026-01-03T00:00:00Z");
  add("o1", "queued", "", "2026-01-09T00:00:00Z");
  add("a1", "queued", "api", "2026-01-05T00:00:00Z");
  add("h1", "queued", "hq", "2026-01-04T00:00:00Z");
  const QueueCards got = phone_queue_cards(rows, index);
  // w1, o1, a1 and h1 wait, f1 needs a look and d1 is done; a group with no rows still gets its 0.
  EXPECT_EQ(got.counts.dump(), R"({"done":1,"look":1,"now":0,"waiting":4})");
  ASSERT_EQ(got.cards.size(), 4u);
  EXPECT_EQ(got.cards[0]["key"], "site");  // a row that needs a look ranks first
  EXPECT_EQ(got.cards[0]["name"], "Web site");
  // The lead is the card's own word: the light of a failed row by itself is "died".
  EXPECT_EQ(got.cards[0]["lead"], "blocked");
  EXPECT_EQ(got.cards[0]["rows"][0]["text"], "f1");  // "look" before "waiting"
  EXPECT_EQ(got.cards[0]["rows"][1]["text"], "w1");
  EXPECT_EQ(got.cards[0]["rows_total"], 2);
  EXPECT_EQ(got.cards[0]["done"][0]["text"], "d1");
  EXPECT_EQ(got.cards[0]["done_total"], 1);
  EXPECT_EQ(got.cards[1]["key"], "api");  // the newer waiting project first
  EXPECT_EQ(got.cards[2]["name"], "Dovrin");
  EXPECT_EQ(got.cards[3]["key"], "");  // the card without a project after them, though newest
  EXPECT_EQ(got.cards[3]["name"], "Other requests");
  EXPECT_EQ(got.cards[3]["lead"], "waiting");
}

TEST(PhoneQueueView, AtMostFourAllDoneCardsAndEightOpenRows) {
  std::vector<QueueItem> rows;
  for (int p = 0; p < 6; ++p) {
    QueueItem r = row("done", "done");
    r.project = "p" + std::to_string(p);
    r.added = fmt::format("2026-01-0{}T00:00:00Z", p + 1);
    rows.push_back(r);
  }
  for (int i = 0; i < 10; ++i) {
    QueueItem r = row("open " + std::to_string(i), "queued");
    r.project = "busy";
    rows.push_back(r);
  }
  const QueueCards got = phone_queue_cards(rows, index_of({}));
  // One open card and four of the six done ones: p5 to p2 stay, p1 and p0 fall away.
  ASSERT_EQ(got.cards.size(), 5u);
  EXPECT_EQ(got.cards[0]["key"], "busy");
  EXPECT_EQ(got.cards[0]["name"], "busy");
  EXPECT_EQ(got.cards[0]["rows"].size(), 8u);
  EXPECT_EQ(got.cards[0]["rows_total"], 10);
  EXPECT_EQ(got.cards[1]["key"], "p5");  // newest all-done cards first
  EXPECT_EQ(got.cards[4]["key"], "p2");
  EXPECT_EQ(got.counts["done"], 6);  // the counts cover the dropped cards too
}

TEST(PhoneQueueView, StateQueueFromTheQueueFile) {
  test::TempDir hq;
  test::write_all(hq.path() / "QUEUE.md",
                  "- [ ] Mend the login  <!-- status:dispatched added:2026-01-01T00:00:00Z project:site -->\n"
                  "- [x] Shipped it  <!-- status:done added:2026-01-02T00:00:00Z -->\n");
  // A title the titling run made is the row's; a row it has not reached yet is titled by rule.
  test::TempDir data;
  // Titles are found by title_key of the row's text, so the key is computed here rather than
  // written out.
  test::write_all(data.path() / "work-titles.json",
                  Json{{"titles",
                        {{runs::title_key("Mend the login"),
                          {{"title", "Login repair"}, {"kind", "Bug fix"}, {"points", {"cookie expiry"}}, {"by", "model"}}}}}}
                      .dump());
  const Json got = phone_state_queue(hq.path(), data.path());
  EXPECT_EQ(got["items"].size(), 2u);
  // A text that isn't found gives a null value, and the checks on it then fail instead of
  // crashing.
  const auto item = [&](std::string_view text) {
    for (const Json& i : got["items"])
      if (i["text"] == text) return i;
    return Json();
  };
  EXPECT_EQ(item("Mend the login")["title"], "Login repair") << got["items"].dump();
  EXPECT_EQ(item("Mend the login")["work_kind"], "Bug fix");
  EXPECT_EQ(item("Mend the login")["points"], Json::array({"cookie expiry"}));
  EXPECT_TRUE(item("Shipped it")["title"].is_string() && !item("Shipped it")["title"].get<std::string>().empty())
      << got["items"].dump();
  bool titled_card_row = false;
  for (const Json& card : got["cards"])
    for (const Json& r : card["rows"]) titled_card_row = titled_card_row || r["title"] == "Login repair";
  EXPECT_TRUE(titled_card_row) << got["cards"].dump();
  EXPECT_EQ(got["done"], 1);
  // The dispatched row has no run behind it here, so it counts as a look, not as now.
  EXPECT_EQ(got["counts"].dump(), R"({"done":1,"look":1,"now":0,"waiting":0})");
  EXPECT_EQ(got["cards"].size(), 2u);
  EXPECT_FALSE(got.contains("error"));

  test::TempDir broken;
  // A folder with the file's name exists but can't be read as a file, which forces the error.
  std::filesystem::create_directory(broken.path() / "QUEUE.md");
  const Json failed = phone_state_queue(broken.path(), data.path());
  // After a failed read items and done are still there, empty and 0, next to the error; the cards
  // are left out.
  EXPECT_EQ(failed["items"], Json::array());
  EXPECT_EQ(failed["done"], 0);
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("Couldn't read the Queue: ")) << failed.dump();
  EXPECT_FALSE(failed.contains("cards"));
}

}  // namespace
}  // namespace tamlix::phone

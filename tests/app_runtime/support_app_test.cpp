// Tickets handed to the support app: rebuilt from their known fields, kept
// once in the app's `incoming` (the newest 200), their files copied beside
// the storage under the names the app's pages load them by, old unnamed
// files swept; and the same hand-off at the end of a real pull of a
// loopback bug inbox.
#include "app_runtime/support_app.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>

#include "app_runtime/bridge.hpp"
#include "apps/installed.hpp"
#include "calendar_app_fixture.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "support/port_service.hpp"
#include "support/test_support.hpp"

namespace tamlix::app_runtime {
namespace {

namespace fs = std::filesystem;
using Json = core::json::Json;

// Members initialise top to bottom, and each path is built from the one above it: `tmp`, then
// `data`, then `app_dir`. Keep that order. Each instance has a data folder of its own, so a test
// can start from a storage nobody has written yet.
struct SupportApp {
  test::TempDir tmp;
  fs::path data = tmp / "data";
  fs::path app_dir = apps::app_data_path(data, kSupportAppId);

  // Reads through the app's own storage call instead of parsing storage.json, so the tests see the
  // list as the app would get it.
  Json incoming() const { return app_storage_call(data, kSupportAppId, "incoming"); }
  fs::path incoming_file(const std::string& name) const { return app_dir / "incoming-files" / name; }
};

// A ticket that is accepted as it stands, so a test spoils just the field it is about. The one
// thread entry is from the customer, which is what lets even an empty subject pass.
Json ticket(const std::string& id, const std::string& subject = "The export stops") {
  return Json{{"id", id},
              {"subject", subject},
              {"category", "bug"},
              {"priority", "high"},
              {"customer", {{"name", "Bo Be"}, {"email", "bo@example.com"}}},
              {"created", 1'700'000'000'000},
              {"thread", Json::array({{{"kind", "customer"}, {"body", "It stops at 40%."}}})}};
}

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(SupportApp, OnlyTicketIdsOfTheRightFormAreTaken) {
  // The length limits sit at both ends of the table: after "SUP-" one character and twelve
  // characters are taken, none and thirteen are refused. The prefix must be upper case, and an
  // underscore is refused.
  const struct {
    const char* id;
    bool taken;
  } cases[] = {{"SUP-AB12CD", true},   {"SUP-A", true},       {"SUP-ABCDEFGHIJKL", true}, {"SUP-", false},
               {"SUP-AB_12", false},   {"sup-AB12CD", false}, {"SUP-ABCDEFGHIJKLM", false}, {"", false}};
  for (const auto& c : cases) {
    // A new app for each case, because the size of 1 and the absent storage.json below would not
    // hold if an earlier case had left a ticket behind.
    SupportApp app;
    auto handed = ticket_to_support_app(app.data, ticket(c.id), {});
    // The result has two layers. An error means the ticket was refused; a value means it was
    // accepted, with true for newly stored and false for one that was already kept.
    EXPECT_EQ(handed.has_value(), c.taken) << c.id;
    if (c.taken) {
      EXPECT_TRUE(*handed) << c.id;
      ASSERT_EQ(app.incoming().size(), 1u) << c.id;
    } else {
      EXPECT_EQ(handed.error(), "not a ticket") << c.id;
      // A refusal comes before anything is written, so not even an empty storage file may appear.
      EXPECT_FALSE(fs::exists(app.app_dir / "storage.json")) << c.id;
    }
  }
  SupportApp app;
  Json id_not_text = ticket("SUP-1");
  id_not_text["id"] = 7;
  EXPECT_EQ(ticket_to_support_app(app.data, id_not_text, {}).error(), "not a ticket");
  // With an empty subject and a thread holding just an agent's message, there is nothing from the
  // customer to show, so the ticket is refused. The next test has an empty subject too, but passes
  // because a customer wrote in its thread.
  Json nothing_said = ticket("SUP-1", "");
  nothing_said["thread"] = Json::array({{{"kind", "agent"}, {"body", "hello"}}});
  EXPECT_EQ(ticket_to_support_app(app.data, nothing_said, {}).error(), "not a ticket");
  EXPECT_EQ(ticket_to_support_app(app.data, Json::array(), {}).error(), "not a ticket");
  EXPECT_FALSE(fs::exists(app.app_dir / "storage.json"));
}

TEST(SupportApp, TheRecordIsRebuiltFromItsKnownFieldsOnly) {
  SupportApp app;
  Json t = ticket("SUP-AB12CD", "");
  // Categories are matched by exact case: "Billing" ends up as "other", while the lower-case
  // "billing" in the pull test at the end survives.
  t["category"] = "Billing";
  t["priority"] = std::string(30, 'u');
  t["assignee"] = "mallory";
  t["status"] = "closed";
  t["tags"] = Json::array({"vip"});
  t["extra"] = "dropped";
  // A fraction is not taken as a time: 1.5 becomes 0, not 1.
  t["created"] = 1.5;
  t["customer"] = Json{{"name", std::string(130, 'n')}, {"email", "bo@example.com"}, {"phone", "555"}};
  t["source"] = Json{{"app", "Tamlix"}, {"os_version", std::string(90, 'v')}, {"secret", "x"}};
  // Of these three entries just the second is kept, the first one written by the customer. The
  // agent's message before it and the customer's later one are dropped. Its `files` value goes
  // too, since files are listed from the ones handed over beside the ticket, and here there are
  // none.
  t["thread"] = Json::array({{{"kind", "agent"}, {"body", "first the agent"}},
                             {{"kind", "customer"}, {"body", "Please help"}, {"files", 1}},
                             {{"kind", "customer"}, {"body", "more"}}});
  ASSERT_TRUE(ticket_to_support_app(app.data, t, {}));
  const Json got = app.incoming();
  ASSERT_EQ(got.size(), 1u);
  const Json& r = got[0];
  EXPECT_EQ(r["subject"], "Help with Tamlix");
  EXPECT_EQ(r["category"], "other");
  EXPECT_EQ(r["priority"], "normal");
  // Assignee, status and tags are set by the hand-off, whatever the ticket says, so a sender
  // cannot file a ticket as closed or assign it to someone.
  EXPECT_EQ(r["assignee"], "");
  EXPECT_EQ(r["status"], "new");
  EXPECT_EQ(r["tags"], Json::array({"dovrin"}));
  EXPECT_FALSE(r.contains("extra"));
  EXPECT_EQ(r["created"], 0);
  // Long text is cut, not refused, and the limit counts characters: 130 become 120 here, and 90
  // become 80 for `os_version` below.
  EXPECT_EQ(core::char_count(r["customer"]["name"].get<std::string>()), 120u);
  EXPECT_FALSE(r["customer"].contains("phone"));
  ASSERT_EQ(r["thread"].size(), 1u);
  EXPECT_EQ(r["thread"][0]["body"], "Please help");
  EXPECT_FALSE(r["thread"][0].contains("files"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : r["source"].items()) keys.push_back(k);
  // Comparing the key list as a whole checks three things at once: the order, that `secret` is
  // gone, and that fields the ticket did not send, such as `version`, are still present as empty
  // text.
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "version", "build", "os", "os_version", "from", "report"}));
  EXPECT_EQ(r["source"]["app"], "Tamlix");
  EXPECT_EQ(core::char_count(r["source"]["os_version"].get<std::string>()), 80u);
  EXPECT_EQ(r["source"]["version"], "");
}

TEST(SupportApp, ATicketIsKeptOnceAndTheNewest200Stay) {
  SupportApp app;
  auto first = ticket_to_support_app(app.data, ticket("SUP-0", "First words"), {});
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(*first);
  auto again = ticket_to_support_app(app.data, ticket("SUP-0", "Later words"), {});
  ASSERT_TRUE(again) << again.error();
  // A repeat is no error but reports false, and the record kept first stays as it was: the later
  // subject does not replace it.
  EXPECT_FALSE(*again);
  ASSERT_EQ(app.incoming().size(), 1u);
  EXPECT_EQ(app.incoming()[0]["subject"], "First words");

  // 199 more as the app keeps them, then the 201st is handed over.
  Json full = app.incoming();
  // Ids 1 to 199 join SUP-0, which makes exactly 200, the most that is kept. SUP-200 is then the
  // 201st, so the oldest record, SUP-0, must fall off the front and SUP-1 moves to index 0.
  for (int i = 1; i < 200; ++i) full.push_back(Json{{"id", fmt::format("SUP-{}", i)}});
  ASSERT_TRUE(app_storage_op(app.data, kSupportAppId, "storage.set", Json{{"key", "incoming"}, {"value", full}}));
  ASSERT_TRUE(ticket_to_support_app(app.data, ticket("SUP-200"), {}));
  const Json got = app.incoming();
  ASSERT_EQ(got.size(), 200u);
  EXPECT_EQ(got[0]["id"], "SUP-1");
  EXPECT_EQ(got[199]["id"], "SUP-200");
}

TEST(SupportApp, KeysTheAppKeptBesideItsTicketsStay) {
  SupportApp app;
  ASSERT_TRUE(app_storage_op(app.data, kSupportAppId, "storage.set", Json{{"key", "seen"}, {"value", 3}}));
  // `incoming` holds text here, not a list. The hand-off starts a new list in its place instead of
  // failing, and must leave the neighbouring key `seen` alone.
  ASSERT_TRUE(app_storage_op(app.data, kSupportAppId, "storage.set", Json{{"key", "incoming"}, {"value", "broken"}}));
  ASSERT_TRUE(ticket_to_support_app(app.data, ticket("SUP-1"), {}));
  EXPECT_EQ(app_storage_call(app.data, kSupportAppId, "seen"), 3);
  EXPECT_EQ(app.incoming().size(), 1u);
}

TEST(SupportApp, AFullStorageTakesNothing) {
  SupportApp app;
  // The value is 60 bytes short of 10 * 1024 * 1024, so this write still fits, but the ticket's
  // record needs more than the room that is left.
  ASSERT_TRUE(app_storage_op(app.data, kSupportAppId, "storage.set",
                             Json{{"key", "notes"}, {"value", std::string(10'485'700, 'x')}}));
  // The whole file is compared byte for byte afterwards, so a hand-off that fails for lack of room
  // may neither shorten the storage nor rewrite it in part.
  const std::string before = test::read_all(app.app_dir / "storage.json");
  auto handed = ticket_to_support_app(app.data, ticket("SUP-1"), {});
  ASSERT_FALSE(handed);
  EXPECT_EQ(handed.error(), "this app's storage is full (10 MB)");
  EXPECT_EQ(test::read_all(app.app_dir / "storage.json"), before);
}

TEST(SupportApp, FilesAreCopiedOnceAndListedOnTheMessage) {
  SupportApp app;
  const fs::path fetched = app.tmp / "Log/Support/bug-1/2-my photo.png";
  test::write_file(fetched, "picture bytes");
  // The first file exists and is 13 bytes long, as listed. The path of the second is never
  // written, so copying it must fail without failing the ticket.
  const std::vector<account::FetchedFile> files = {{{2, 13, std::string(64, 'a'), "my photo.png", "image/png"}, fetched},
                                                   {{3, 4, std::string(64, 'b'), "gone.txt", "text/plain"},
                                                    app.tmp / "Log/Support/bug-1/3-gone.txt"}};
  ASSERT_TRUE(ticket_to_support_app(app.data, ticket("SUP-AB12CD"), files));
  // The name on disk is the ticket id, the file's number and its name, with the space turned into
  // an underscore. The id and number keep files of the same name apart.
  EXPECT_EQ(test::read_all(app.incoming_file("SUP-AB12CD-2-my_photo.png")), "picture bytes");
  // The mask leaves just the permission bits, which the copy must share with the fetched file.
  EXPECT_EQ(test::mode_of(app.incoming_file("SUP-AB12CD-2-my_photo.png")) & 0777, test::mode_of(fetched) & 0777);
  const Json listed = app.incoming()[0]["thread"][0]["files"];
  // The page shows `name` with its space as the sender had it, but loads `src`, which carries the
  // name on disk. The `src` prefix ends in `incoming`, while the folder is called
  // `incoming-files`.
  EXPECT_EQ(listed, Json::array({{{"name", "my photo.png"},
                                  {"type", "image/png"},
                                  {"size", 13},
                                  {"src", "__tamlix/incoming/SUP-AB12CD-2-my_photo.png"}}}))
      << "a file that could not be copied is left out";
  EXPECT_FALSE(fs::exists(app.incoming_file("SUP-AB12CD-3-gone.txt")));

  // The source now differs from the copy, so a second copy made by the repeated hand-off would
  // show up in the bytes.
  test::write_file(fetched, "other bytes");
  ASSERT_TRUE(ticket_to_support_app(app.data, ticket("SUP-AB12CD"), files));
  EXPECT_EQ(test::read_all(app.incoming_file("SUP-AB12CD-2-my_photo.png")), "picture bytes");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(app.app_dir / "incoming-files")) ++entries;
  EXPECT_EQ(entries, 1u) << "no half copies left beside it";
}

TEST(SupportApp, OldFilesNoTicketNamesAreSwept) {
  SupportApp app;
  const fs::path fetched = app.tmp / "1-a.txt";
  test::write_file(fetched, "named");
  ASSERT_TRUE(ticket_to_support_app(app.data, ticket("SUP-1"), {{{1, 5, std::string(64, 'a'), "a.txt", "text/plain"}, fetched}}));
  const std::int64_t day = 86'400;
  // At 30 days this is the oldest file of the three, so age alone would remove it; what keeps it
  // is that SUP-1 in `incoming` names it. Set the time after writing, because a write makes the
  // file new again.
  test::set_mtime(app.incoming_file("SUP-1-1-a.txt"), now_secs() - 30 * day);
  test::write_file(app.incoming_file("SUP-9-1-eight.txt"), "old");
  // Eight days is swept and six days stays, so the limit lies between the two.
  test::set_mtime(app.incoming_file("SUP-9-1-eight.txt"), now_secs() - 8 * day);
  test::write_file(app.incoming_file("SUP-9-2-six.txt"), "young");
  test::set_mtime(app.incoming_file("SUP-9-2-six.txt"), now_secs() - 6 * day);

  // The sweep is part of a hand-off, even one that brings no files of its own.
  ASSERT_TRUE(ticket_to_support_app(app.data, ticket("SUP-2"), {}));
  EXPECT_FALSE(fs::exists(app.incoming_file("SUP-9-1-eight.txt")));
  EXPECT_TRUE(fs::exists(app.incoming_file("SUP-9-2-six.txt")));
  EXPECT_TRUE(fs::exists(app.incoming_file("SUP-1-1-a.txt"))) << "a ticket in incoming still names it";
}

TEST(SupportApp, APulledTicketLandsInTheInstalledApp) {
  test::TempDir tmp;
  const fs::path state = tmp / "inbox";
  const fs::path hq = tmp / "hq";
  const fs::path data = tmp / "data";
  // The stored token ends in a newline and the one passed to the pull does not; the two must still
  // match.
  test::write_file(state / "inbox-token", "maker-token-1234567\n");
  const std::string log = "the log of the crash\n";
  // An attached file is stored under its report's key and its number: key k1, file 1.
  test::write_file(state / "reports" / "k1-1", log);
  test::write_file(state / "pages" / "first.json",
                   Json{{"reports", {{{"id", "bug-t1"}, {"key", "k1"}, {"acct", "acct_42"}}}}}.dump());
  Json t = ticket("SUP-4E5F6A", "Refund please");
  t["category"] = "billing";
  const std::int64_t now = now_secs();
  // Size and digest are computed from the same `log` text that was stored above, so the report
  // describes its file correctly whatever the text is.
  const Json report = {{"format", "tamlix.bug/1"},
                       {"id", "bug-t1"},
                       {"created", core::utc_stamp(now - 60)},
                       {"from", "mac"},
                       {"kind", "support"},
                       {"ticket", t},
                       {"files", Json::array({{{"n", 1}, {"name", "crash log.txt"}, {"type", "text/plain"},
                                               {"size", log.size()}, {"sha256", core::sha256_hex(log)}}})}};
  test::write_file(state / "reports" / "k1.json", report.dump());
  // The app has to be installed before the pull. Its name, not its id, is what the line about the
  // ticket shows.
  test::install_calendar_app(data, std::string(kSupportAppId), "Zorv Support");
  test::PortService server{"bug-inbox", {(tmp / "port").string(), (tmp / "log").string(), state.string()}};
  ASSERT_TRUE(server.started());
  // The hand-off goes in as the last argument, so the pull fetches the files first and the ticket
  // then reaches the app with them.
  auto pulled = account::pull_bug_inbox(hq / "Log/Bugs", hq / "Log/Support", data, server.origin(), now,
                                        "maker-token-1234567", hand_ticket_to_support_app);
  ASSERT_TRUE(pulled) << pulled.error();
  ASSERT_EQ(pulled->size(), 1u);
  // `line` is optional, so it is asserted before the checks below read through it.
  ASSERT_TRUE((*pulled)[0].line);
  EXPECT_NE((*pulled)[0].line->find("It's in Zorv Support, and saved as Log/Support/bug-t1.json"), std::string::npos)
      << *(*pulled)[0].line;
  const Json incoming = app_storage_call(data, kSupportAppId, "incoming");
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(incoming[0]["id"], "SUP-4E5F6A");
  EXPECT_EQ(incoming[0]["category"], "billing");
  EXPECT_EQ(incoming[0]["thread"][0]["files"][0]["src"], "__tamlix/incoming/SUP-4E5F6A-1-crash_log.txt");
  EXPECT_EQ(test::read_all(apps::app_data_path(data, kSupportAppId) / "incoming-files/SUP-4E5F6A-1-crash_log.txt"), log);
}

}  // namespace
}  // namespace tamlix::app_runtime

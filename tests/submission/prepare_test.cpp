// Preparing an installed app with the store's own packer under the owner's
// Node, and sending the prepared package whole to a loopback intake.
#include <gtest/gtest.h>

#include "core/command_table.hpp"
#include "core/events.hpp"
#include "core/json_writer.hpp"
#include "core/script_run.hpp"
#include "packages/local_apps.hpp"
#include "packages/packer_script.hpp"
#include "tests/store/media_fixture.hpp"
#include "submission/commands.hpp"
#include "submission/facts.hpp"
#include "submission/held.hpp"
#include "submission/listing_edits.hpp"
#include "submission/prepare.hpp"
#include "submission/routes.hpp"
#include "submission/send.hpp"
#include "submission/stopped.hpp"
#include "submission/submissions.hpp"
#include "support/test_support.hpp"
#include "tests/submission/intake_fixture.hpp"
#include "tests/submission/submit_bench.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;
using test_intake::Intake;

using test_bench::Bench;

TEST(SubmitPrepare, RefusesWhatIsNotInstalled) {
  Bench b;
  // Nothing is installed yet, so an unknown id, an id in capitals and an empty one all get the
  // same answer.
  for (const char* id : {"Journal", "nothing-here", ""})
    EXPECT_EQ(b.call("submit_prepare", core::json::Json{{"id", id}}).error(), "that app isn't installed") << id;
  b.install("journal");
  // The app is installed by now, so the refusal is about the store. Its name is trimmed and put in
  // small letters before it is compared and quoted: " Acme " becomes "acme".
  EXPECT_EQ(b.call("submit_prepare", core::json::Json{{"id", "journal"}, {"store", " Acme "}}).error(),
            "this Tamlix doesn't send to \"acme\": it sends to App Store");
}

TEST(SubmitPrepare, PacksWithTheStoresPackerAndHoldsThePackage) {
  Bench b;
  ASSERT_TRUE(b.intake.started());
  b.install("journal");
  // A store of nothing but spaces counts as none given, and the route below comes out as the App
  // Store.
  auto p = b.call("submit_prepare", core::json::Json{{"id", "journal"}, {"store", "  "}});
  ASSERT_TRUE(p) << p.error();
  const std::string token = (*p)["token"];
  // The token is the handle for submit_send and submit_cancel; the hash is SHA-256 written as 64
  // hex digits.
  EXPECT_EQ(token.size(), 16u);
  EXPECT_EQ((*p)["id"], "journal");
  EXPECT_EQ((*p)["from"], "your installed Journal");
  EXPECT_GT((*p)["bytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ((*p)["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ((*p)["file_name"], "journal-" + (*p)["version"].get<std::string>() + ".vapp");
  // Being signed out doesn't stop the preparation: the app is packed and held all the same,
  // can_send is false and check_only says why.
  EXPECT_FALSE((*p)["can_send"]);  // nobody is signed in
  EXPECT_NE((*p)["check_only"].get<std::string>().find("no App Store key"), std::string::npos);
  EXPECT_EQ((*p)["route"]["store"], "App Store");
  EXPECT_TRUE(held_prepared(token).has_value());
  EXPECT_TRUE(fs::exists(b.data / "submit/vapp.mjs"));
  // Two prepares, two tokens; a cancel takes its package with it.
  auto again = b.call("submit_prepare", core::json::Json{{"id", "journal"}});
  ASSERT_TRUE(again);
  EXPECT_NE((*again)["token"], token);
  ASSERT_TRUE(b.call("submit_cancel", core::json::Json{{"token", (*again)["token"]}}));
  EXPECT_FALSE(held_prepared((*again)["token"].get<std::string>()).has_value());
  // Each held package has its own out- folder, next to vapp.mjs, which the prefix leaves out of
  // the count. Two preparations less the cancelled one leave 1.
  std::size_t outs = 0;
  for (const auto& e : fs::directory_iterator(b.data / "submit"))
    if (e.path().filename().string().starts_with("out-")) ++outs;
  EXPECT_EQ(outs, 1u);

  // Signed in to a live intake, it sends: the package whole, with the listing.
  b.signed_in();
  // Without this, the next preparation could go by what was learned of the intake before the
  // sign-in.
  clear_intake_probe();
  auto ready = b.call("submit_prepare", core::json::Json{{"id", "journal"}});
  ASSERT_TRUE(ready) << ready.error();
  ASSERT_TRUE((*ready)["problems"].empty()) << (*ready)["problems"].dump();
  EXPECT_TRUE((*ready)["can_send"]);
  EXPECT_EQ((*ready)["account"], "ana@example.com");
  // An intake without hosted uploads takes it in one request.
  test::write_file(b.tmp / "intake/out/answers.json", R"({"POST /intake/v1/uploads": {"status": 404}})");
  // Each field tests a rule: the notes are 1,000 characters over what is sent, the contact is
  // blank and should be dropped, and the "store" given here must not change where the package
  // goes.
  const core::json::Json send_args = {{"token", (*ready)["token"]},
                          {"listing", {{"notes", std::string(5000, 'n')}, {"contact", "  "}, {"store", "x"}}}};
  auto sent = b.call("submit_send", send_args);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE((*sent)["sent"]);
  EXPECT_EQ((*sent)["warnings"], core::json::Json::array({"w1"}));
  EXPECT_EQ((*sent)["message"], "Journal " + (*ready)["version"].get<std::string>() +
                                    " is with the App Store, waiting for review.");
  // The store has to be named in the request's query. A request to the bare path would be logged
  // with the path ending right there, and that must not be found.
  EXPECT_EQ(b.intake.log().find("\"path\": \"/intake/v1/submissions\","), std::string::npos);
  EXPECT_NE(b.intake.log().find("/intake/v1/submissions?store=app-store"), std::string::npos);
  const std::string form = test::read_all(b.tmp / "intake/out/sent-submission");
  EXPECT_NE(form.find("filename=\"journal-"), std::string::npos);
  // The two searches together fix the cut at 4,000 letters. The first alone would also succeed if
  // all 5,000 had been sent.
  EXPECT_NE(form.find(std::string(4000, 'n')), std::string::npos);
  EXPECT_EQ(form.find(std::string(4001, 'n')), std::string::npos);
  EXPECT_EQ(form.find("contact"), std::string::npos);
  EXPECT_EQ(read_submissions(b.data)[0]["id"], "s100");
  // An account whose apps the intake files elsewhere sends nothing, and the try is noted.
  auto other = b.call("submit_prepare", core::json::Json{{"id", "journal"}});
  // Prepared before the intake's answer is changed, so the refusal below comes from a question
  // asked at the time of sending.
  ASSERT_TRUE(other);
  // The list mixes the shapes an answer may have: a plain id, an object with an id, and a number,
  // which is skipped. The message below therefore names acme and beta.
  test::write_file(b.tmp / "intake/out/answers.json",
                   R"({"GET /intake/v1/me": {"status": 200, "body": {"stores": ["acme", {"id": "beta"}, 7]}}})");
  auto elsewhere = b.call("submit_send", core::json::Json{{"token", (*other)["token"]}, {"listing", core::json::Json::object()}});
  // Not sending for this reason is a successful call with "sent" false and a message, not an
  // error. The package stays held, so the same token can be tried again.
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_FALSE((*elsewhere)["sent"]);
  EXPECT_TRUE((*elsewhere)["message"].get<std::string>().starts_with(
      "The App Store's intake files apps from acme, beta's people into acme, beta unless"));
  EXPECT_TRUE(held_prepared((*other)["token"].get<std::string>()).has_value());
  EXPECT_EQ(stopped(b.data)[0]["why"], (*elsewhere)["message"]);
  // The token went with the package: a second send is out of date.
  EXPECT_EQ(b.call("submit_send", send_args).error(), "that check is out of date: press Submit to App Store again");
  // No package is held under "x", yet the error is about the notes: the arguments are read before
  // the token is looked up.
  EXPECT_TRUE(b.call("submit_send", core::json::Json{{"token", "x"}, {"listing", {{"notes", 4}}}}).error().find("notes") !=
              std::string::npos);
}

// The Submit sheet holds at most eight prepared packages: the ninth
// preparation empties the table first, so the eight earlier checks no longer
// send and their packages are gone; the ninth is held.
TEST(SubmitPrepareHeld, TheNinthPreparationEmptiesTheTableFirst) {
  Bench b;
  b.install("journal");
  // EXPECT and not ASSERT, because ASSERT_* can't be used in a function that returns a value. A
  // failed preparation gives an empty token.
  auto prepare = [&] {
    auto p = b.call("submit_prepare", core::json::Json{{"id", "journal"}});
    EXPECT_TRUE(p) << p.error();
    return p ? (*p)["token"].get<std::string>() : std::string();
  };
  // Counts the folders of this bench alone, while held_count() covers the whole process, including
  // what other tests left. The two numbers agree only after the clearing below.
  auto packages = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(b.data / "submit"))
      if (e.path().filename().string().starts_with("out-")) ++n;
    return n;
  };
  // Preparations other tests of this run left behind go first: the table
  // then holds the last one made here alone.
  std::vector<std::string> first;
  // With 3 held at the start, five preparations bring the table to 8 and the sixth empties it and
  // stays as the 1. first is replaced on each round, so it keeps just the token that survived. The
  // bound on i stops the loop if the count never comes down to 1.
  if (held_count() != 0) {
    for (int i = 0; i <= static_cast<int>(kHeldLimit) && held_count() != 1; ++i) first = {prepare()};
    ASSERT_EQ(held_count(), 1u);
  }
  while (held_count() < kHeldLimit) first.push_back(prepare());
  // With no earlier tokens the loop near the end would check nothing and still pass.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(packages(), first.size());
  const std::string ninth = prepare();
  // Both the table and the disk must be down to one: a package folder left behind by a dropped
  // entry would show in the second count.
  EXPECT_EQ(held_count(), 1u);
  EXPECT_EQ(packages(), 1u);
  for (const auto& token : first)
    EXPECT_EQ(b.call("submit_send", core::json::Json{{"token", token}, {"listing", core::json::Json::object()}}).error(),
              "that check is out of date: press Submit to App Store again");
  EXPECT_TRUE(held_prepared(ninth).has_value());
  // The table outlives this test, so the last package is taken out for the tests that run after it
  // in the same process.
  ASSERT_TRUE(b.call("submit_cancel", core::json::Json{{"token", ninth}}));
}

TEST(SubmitPrepare, AFolderTakesTheAccountsPublisherAndTheSendRemembersIt) {
  Bench b;
  ASSERT_TRUE(b.intake.started());
  b.install("journal");
  const fs::path folder = b.home / "journal";
  ASSERT_TRUE(packages::add_local_app(b.data, b.home, folder, "owner"));
  auto manifest = core::json::Json::parse(test::read_all(folder / "manifest.json"));
  // "me" is the placeholder that the account's publisher replaces once there is a signed-in
  // account.
  manifest["publisher"] = {{"id", "me"}, {"name", "Me"}};
  test::write_file(folder / "manifest.json", manifest.dump(2) + "\n");
  // Not signed in: the placeholder stays, with a word on what happens later.
  auto before = b.call("submit_prepare", core::json::Json{{"id", "journal"}});
  ASSERT_TRUE(before) << before.error();
  EXPECT_TRUE((*before)["claimed"].is_null());
  EXPECT_EQ((*before)["warnings"].back(), "Publisher: Tamlix puts your developer account's in by itself once you sign in.");
  // There is no host to show until a sign-in names the intake.
  EXPECT_TRUE((*before)["intake_host"].is_null());

  test::write_file(b.data / "apps/developer.json",
                   core::json::dump_pretty(core::json::Json{{"intake", b.intake.address()}, {"token", "dev-token"},
                                                {"expires", nullptr},
                                                {"developer", {{"email", "ana@example.com"},
                                                               {"publisher", {{"id", "ana"}, {"name", "Ana"}}}}}}));
  clear_intake_probe();
  auto p = b.call("submit_prepare", core::json::Json{{"id", "journal"}});
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ((*p)["claimed"], "Publisher set to your developer account's, ana.");
  EXPECT_EQ((*p)["publisher_id"], "ana");
  EXPECT_TRUE((*p)["problems"].empty()) << (*p)["problems"].dump();
  EXPECT_EQ((*p)["intake_host"], "127.0.0.1");
  EXPECT_TRUE((*p)["can_send"]);
  // The claim is written to the owner's folder itself, not just to the package, so later
  // preparations start from it.
  EXPECT_EQ(core::json::Json::parse(test::read_all(folder / "manifest.json"))["publisher"]["id"], "ana");
  EXPECT_FALSE(p->contains("facts"));
  // Nothing of this app was sent before, so there are no earlier answers to carry over.
  EXPECT_TRUE((*p)["carry"].is_null());
  auto sent = b.call("submit_send", core::json::Json{{"token", (*p)["token"]},
                                         {"listing", {{"testing", "tap it"}, {"content", {{"q", "yes"}}}}}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE((*sent)["sent"]);
  // Maps the app's id to the publisher id it was sent under. The whole text is compared, so the
  // file holds this one entry and no line end.
  EXPECT_EQ(test::read_all(b.data / "apps/sent-as.json"), R"({"journal":"ana"})");
  // The record of a send is kept by app id and holds the answers too; the new version further down
  // gets its carried answers from what was sent here.
  const core::json::Json record = read_sent_records(b.data)["journal"];
  EXPECT_EQ(record["version"], (*p)["version"]);
  EXPECT_EQ(record["store"], "app-store");
  EXPECT_EQ(record["content"], core::json::Json({{"q", "yes"}}));
  EXPECT_EQ(record["sig"]["visibility"], "public");

  // The same build again while the first waits for review: replaced, and not behind.
  std::vector<core::json::Json> board = read_submissions(b.data);
  // The state is set by hand in the saved list, because the test's own intake has no reviewer to
  // move it on. Entry 0 is the send made above.
  board[0]["state"] = "in-review";
  test::write_file(b.data / "apps/submissions.json", core::json::Json{{"at", 0}, {"submissions", board}}.dump());
  auto again = b.call("submit_prepare", core::json::Json{{"id", "journal"}});
  ASSERT_TRUE(again) << again.error();
  // Sending the same version and build again is allowed while the first is waiting: it gives a
  // warning that starts with "Replaces", and no problem.
  EXPECT_TRUE((*again)["problems"].empty()) << (*again)["problems"].dump();
  EXPECT_TRUE((*again)["warnings"].back().get<std::string>().starts_with("Replaces ")) << (*again)["warnings"].dump();
  EXPECT_EQ((*again)["last"]["id"], board[0]["id"]);

  // A new version carries the answers sent before and may go under a standing yes.
  manifest = core::json::Json::parse(test::read_all(folder / "manifest.json"));
  // Version and build are both raised, and nothing else changes. That is why update_of names the
  // version sent before and the carried list of changes is empty.
  manifest["version"] = "9.0.0";
  manifest["build"] = 9;
  test::write_file(folder / "manifest.json", manifest.dump(2) + "\n");
  auto update = b.call("submit_prepare", core::json::Json{{"id", "journal"}});
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ((*update)["update_of"], (*p)["version"]);
  EXPECT_EQ((*update)["carry"]["content"], core::json::Json({{"q", "yes"}}));
  EXPECT_EQ((*update)["carry"]["testing"], "tap it");
  EXPECT_EQ((*update)["carry"]["changed"], core::json::Json::array());
  EXPECT_TRUE((*update)["can_stand"]);
}

// The journal app installed, its owner signed in to the intake and the app prepared.
Result<core::json::Json> prepared_journal(Bench& b) {
  // The order matters: the app must be installed and the owner signed in before the preparation,
  // or the result can't be sent. It returns an error instead of asserting, as ASSERT_* needs a
  // void function; callers assert on the result.
  if (!b.intake.started()) return fail("the intake did not start");
  b.install("journal");
  b.signed_in();
  return b.call("submit_prepare", core::json::Json{{"id", "journal"}});
}

TEST(SubmitSend, AHostedUploadTellsItsProgress) {
  Bench b;
  auto ready = prepared_journal(b);
  ASSERT_TRUE(ready) << ready.error();
  ASSERT_TRUE((*ready)["can_send"]) << ready->dump();
  const std::string token = (*ready)["token"];
  const std::uint64_t bytes = (*ready)["bytes"];
  // Guards heard, as the listener may be called from another thread than the test's.
  std::mutex lock;
  std::vector<core::json::Json> heard;
  // The listener hears events of every name, so the progress ones are picked out by name before
  // their payload is parsed.
  const auto listener = core::add_event_listener([&](const std::string& name, const std::string& payload) {
    std::lock_guard hold(lock);
    if (name == "dovrin://submit-progress") heard.push_back(core::json::Json::parse(payload));
  });
  auto sent = b.call("submit_send", core::json::Json{{"token", token}, {"listing", {{"testing", " tap it "}}}});
  // Removed before any assertion can leave the test: the listener holds references to lock and
  // heard, which end with this function.
  core::remove_event_listener(listener);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE((*sent)["sent"]);
  EXPECT_EQ((*sent)["message"], fmt::format("Journal {} is uploaded to the App Store ({}). The App Store checks it, then "
                                            "it's in review.",
                                            (*ready)["version"].get<std::string>(), human_size(bytes)));
  const core::json::Json entry = (*sent)["submission"];
  // The id in the entry is the one the upload got at the intake, and the intake's output folder
  // has the received file under that same name.
  EXPECT_EQ(entry["id"], "uabc-000000000001");
  EXPECT_EQ(entry["app"]["id"], "journal");
  EXPECT_EQ(entry["package"]["sha256"], (*ready)["sha256"]);
  EXPECT_EQ(read_submissions(b.data)[0]["id"], "uabc-000000000001");
  // As many bytes arrived as were prepared, so the upload is complete.
  EXPECT_EQ(test::read_all(b.tmp / "intake/out/uabc-000000000001").size(), bytes);
  {
    std::lock_guard hold(lock);
    // Just the two ends are fixed, 0 and the full size. How many reports come between them depends
    // on how the upload is cut up.
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard.front().dump(), core::json::Json({{"token", token}, {"sent", 0}, {"bytes", bytes}}).dump());
    EXPECT_EQ(heard.back().dump(), core::json::Json({{"token", token}, {"sent", bytes}, {"bytes", bytes}}).dump());
  }
  const std::string log = b.intake.log();
  // " tap it " reaches the intake trimmed, and the fields left empty are not sent. The next check
  // shows that the one-request way was not used as well.
  EXPECT_NE(log.find(R"("listing": {"testing": "tap it"}, "store": "app-store")"), std::string::npos);
  EXPECT_EQ(log.find("/intake/v1/submissions?"), std::string::npos);
  EXPECT_FALSE(held_prepared(token).has_value());

  // Uploads not ready: a small package goes in one request, unless the intake refuses that too.
  auto again = b.call("submit_prepare", core::json::Json{{"id", "journal"}});
  ASSERT_TRUE(again);
  // Both ways are closed: uploads answer 503 with a message, and the single request tried next is
  // refused as too large with 413.
  test::write_file(b.tmp / "intake/out/answers.json",
                   R"({"POST /intake/v1/uploads": {"status": 503, "body": {"error": "not-ready", "message": "soon."}},
                       "POST /intake/v1/submissions?store=app-store": {"status": 413}})");
  auto waiting = b.call("submit_send", core::json::Json{{"token", (*again)["token"]}, {"listing", core::json::Json::object()}});
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_FALSE((*waiting)["sent"]);
  // The text quotes the "soon." of the first refusal, not the 413. bytes is from the first
  // preparation, which packed the same app to the same size.
  EXPECT_EQ((*waiting)["message"], uploads_not_ready_text(bytes, "soon."));
  EXPECT_TRUE(held_prepared((*again)["token"].get<std::string>()).has_value());
}

TEST(SubmitSend, TheSheetsSendTellsItsProgressOnlyToItsCaller) {
  Bench b;
  auto ready = prepared_journal(b);
  ASSERT_TRUE(ready) << ready.error();
  const std::string token = (*ready)["token"];
  const std::uint64_t bytes = (*ready)["bytes"];
  // Atomic because the listener may run on another thread than the one that reads the count.
  std::atomic<int> events{0};
  const auto listener = core::add_event_listener([&](const std::string& name, const std::string&) {
    if (name == "dovrin://submit-progress") ++events;
  });
  std::vector<std::uint64_t> told;
  // Calls the function and not the command: progress goes to the callback given here, and the
  // count of events has to stay 0. The callback's second number is not needed.
  auto sent = send_sheet_listing(b.data, token, core::json::Json{{"notes", "from the phone"}},
                                 [&](std::uint64_t done, std::uint64_t) { told.push_back(done); });
  core::remove_event_listener(listener);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE((*sent)["sent"]);
  ASSERT_GE(told.size(), 2u);
  // The last report must be the full size; the reports before it can vary in number.
  EXPECT_EQ(told.back(), bytes);
  EXPECT_EQ(events.load(), 0);
  EXPECT_NE(b.intake.log().find(R"("notes": "from the phone")"), std::string::npos) << b.intake.log();
  // A listing that does not read sends nothing.
  auto again = b.call("submit_prepare", core::json::Json{{"id", "journal"}});
  ASSERT_TRUE(again);
  // The error names the submit_send command although the function was called directly, so both
  // callers get the same words for a bad listing.
  EXPECT_EQ(send_sheet_listing(b.data, (*again)["token"], core::json::Json{{"notes", 4}}, {}).error(),
            "invalid args `listing.notes` for command `submit_send`: expected a text");
}

TEST(SubmitSend, SizesAndTheUploadsNotReadyText) {
  // The units step by 1,024 and show one decimal: 1,536 / 1,024 is 1.5 KB, and 150,000,000 /
  // 1,048,576 is 143.05, shown as 143.1 MB. Below 1,024 the plain number of bytes is given.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {1023, "1023 bytes"}, {1536, "1.5 KB"}, {150'000'000, "143.1 MB"}, {1'073'741'824, "1.0 GB"}};
  for (const auto& [n, text] : sizes) EXPECT_EQ(human_size(n), text) << n;
  const std::string tail = " Nothing was sent. Press Allow again later; this sheet sends it once the App Store takes it.";
  // The intake's words are trimmed of spaces and closing dots and then get one dot back, so "
  // moving house.. " is quoted as "moving house."
  EXPECT_EQ(uploads_not_ready_text(150'000'000, " moving house.. "),
            "The App Store isn't taking uploads yet (it says: moving house.) A package of 143.1 MB needs it." + tail);
  // A message of nothing but dots leaves nothing to quote, so the brackets go too, and a package
  // of this size gets no sentence about its size.
  EXPECT_EQ(uploads_not_ready_text(100'000'000, "..."), "The App Store isn't taking uploads yet." + tail);
}

TEST(SubmitSend, TheListingAsTheIntakeTakesIt) {
  struct Case {
    Listing listing;
    const char* body;  // nullptr: refused with `error`
    const char* error;
  };
  // Texts are trimmed and empty ones left out. For the content answers an empty object is kept as
  // {}, while a null value counts as none given. An array, or answers holding a text of 17,000
  // letters, is refused.
  const Case cases[] = {
      {{" hi ", "", "", std::nullopt}, R"({"notes":"hi"})", ""},
      {{"", "", "ana@example.com", core::json::Json::object()}, R"({"contact":"ana@example.com","content":{}})", ""},
      {{"", "", "", core::json::Json()}, "{}", ""},
      {{"", "", "ana @example.com", std::nullopt}, nullptr, "the contact must be an email address"},
      {{"", "", "", core::json::Json::array({1})}, nullptr, "the answers to the content questions must be an object"},
      {{"", "", "", core::json::Json{{"a", std::string(17000, 'x')}}}, nullptr, "the answers to the content questions are too long"},
  };
  for (const Case& c : cases) {
    auto body = listing_body(c.listing);
    if (c.body) {
      ASSERT_TRUE(body) << body.error();
      EXPECT_EQ(*body, c.body);
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), c.error);
    }
  }
}

TEST(Packer, WordsOfAFailedRun) {
  NodeRun run;
  // The output has what a real run mixes in: a mark before each error, indents, a carriage return,
  // a stack line and a usage line. The marks and spaces are stripped and the last two lines are
  // dropped.
  run.err = "\u2717 x doesn't make a valid package:\n  \u2717 manifest.json: a\r\n  at foo (x.js:1)\nusage: y\n";
  run.out = "b\nc\nd\ne\nf\ng\n";
  // The error output comes first, then the normal output, joined with "; " and cut at six parts:
  // two from err, then b to e. f and g are left out.
  EXPECT_EQ(packer_words(run), "x doesn't make a valid package:; manifest.json: a; b; c; d; e");
  test::TempDir tmp;
  auto copy = write_packer(tmp.path());
  ASSERT_TRUE(copy);
  // Taken before the second call, so an unneeded rewrite would show as a newer time.
  const auto when = fs::last_write_time(*copy);
  ASSERT_TRUE(write_packer(tmp.path()));
  EXPECT_EQ(fs::last_write_time(*copy), when);  // the same bytes are not written again
}

TEST(SubmitPrepare, AnAppInstalledFromAFileGoesFromItsFolderAsItIsNow) {
  Bench b;
  b.install("journal");
  // Rewrites the install record so that the app counts as installed from a package file.
  test::write_file(b.data / "apps/installed.json", R"({"apps":[{"id":"journal","name":"Journal","build":1,"source":"file"}]})");
  // Without a folder of its own on this computer, the installed build is packed.
  auto installed = b.call("submit_prepare", core::json::Json{{"id", "journal"}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ((*installed)["from"], "your installed Journal");
  // Its folder in Apps → Local is what goes, edits and all.
  ASSERT_TRUE(packages::add_local_app(b.data, b.home, b.home / "journal", "owner"));
  auto manifest = core::json::Json::parse(test::read_all(b.home / "journal/manifest.json"));
  // The folder goes to 1.1.0 while the installed build stays at 1.0.0, so the version in each
  // answer tells which of the two was packed.
  manifest["version"] = "1.1.0";
  test::write_file(b.home / "journal/manifest.json", manifest.dump());
  auto folder = b.call("submit_prepare", core::json::Json{{"id", "journal"}});
  ASSERT_TRUE(folder) << folder.error();
  // A folder under the owner's home is shown with ~ in place of the home path.
  EXPECT_EQ((*folder)["from"], "~/journal");
  EXPECT_EQ((*folder)["version"], "1.1.0") << folder->dump();
  EXPECT_EQ((*installed)["version"], "1.0.0");
}

TEST(Packer, TheDataCopyIsThisProgramsOwnPacker) {
  test::TempDir tmp;
  // The data copy is this program's own packer; one changed by hand is written back.
  const fs::path data = tmp / "data";
  auto laid = write_packer(data);
  ASSERT_TRUE(laid) << laid.error();
  EXPECT_EQ(test::read_all(*laid), packages::packer_script_text());
  // The file exists but its bytes differ, so finding a copy in place is not enough to skip the
  // write: the next call has to compare the text and restore it.
  test::write_file(*laid, "changed");
  ASSERT_TRUE(write_packer(data));
  EXPECT_EQ(test::read_all(*laid), packages::packer_script_text());
}

TEST(SubmitMedia, TheStorePageOfAFolderAppAndOfAnInstalledCopy) {
  Bench b;
  const fs::path build = b.install("journal");
  // Only an installed copy: shown, never changed.
  auto shown = b.call("submit_media", core::json::Json{{"id", "journal"}});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_FALSE((*shown)["editable"]);
  EXPECT_TRUE((*shown)["folder"].is_null());
  EXPECT_EQ(b.call("submit_media_remove", core::json::Json{{"id", "journal"}, {"at", "s1"}}).error(),
            "this copy was installed from a package: change its videos and screenshots in its folder");
  // "journal" is installed at this point, so it is the capital letter alone that makes this id
  // unknown.
  EXPECT_EQ(b.call("submit_media", core::json::Json{{"id", "Journal"}}).error(), "that app isn't installed");

  // Its own folder, registered as a local app: changes are packed and kept.
  const fs::path folder = b.home / "journal";
  // Registering the folder is what turns the page from shown to editable; the same commands are
  // refused above without it.
  auto added = packages::add_local_app(b.data, b.home, folder, "owner");
  ASSERT_TRUE(added) << added.error();
  auto manifest = core::json::Json::parse(test::read_all(folder / "manifest.json"));
  // Replaces the app's own list, so that the places used below are known: s1, s2 and s3 are 1.png,
  // 2.png and 3.png.
  manifest["screenshots"] = core::json::Json::array();
  for (const char* n : {"1", "2", "3"}) {
    test::write_file(folder / fmt::format("store/screenshots/{}.png", n), store::test_media::png(1280, 800));
    manifest["screenshots"].push_back({{"image", fmt::format("store/screenshots/{}.png", n)}, {"caption", n}});
  }
  test::write_file(folder / "manifest.json", manifest.dump(2) + "\n");
  auto own = b.call("submit_media", core::json::Json{{"id", "journal"}});
  ASSERT_TRUE(own) << own.error();
  EXPECT_TRUE((*own)["editable"]);
  EXPECT_EQ((*own)["screenshots"].size(), 3u);
  // Moves the third to the first place, so the order 1, 2, 3 becomes 3, 1, 2.
  auto moved = b.call("submit_media_move", core::json::Json{{"id", "journal"}, {"at", "s3"}, {"place", 1}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ((*moved)["screenshots"][0]["path"], "store/screenshots/3.png");
  // Places count from 1 for the owner, so 0 is an error and not the first place.
  EXPECT_EQ(b.call("submit_media_move", core::json::Json{{"id", "journal"}, {"at", "s1"}, {"place", 0}}).error(), "a place from 1");
  // A reference can also be a file's name. After the move s2 would be 1.png, so the name is what
  // picks 2.png here.
  auto removed = b.call("submit_media_remove", core::json::Json{{"id", "journal"}, {"at", "2.png"}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ((*removed)["screenshots"].size(), 2u);
  // Removing the entry takes the picture's file out of the folder too.
  EXPECT_FALSE(fs::exists(folder / "store/screenshots/2.png"));
  // The throw-away packs leave nothing behind.
  for (const auto& e : fs::directory_iterator(b.data / "submit"))
    EXPECT_FALSE(e.path().filename().string().starts_with("media-")) << e.path();

  // The file behind a reference, as bytes.
  core::Call c;
  // The call is built by hand because the answer is raw bytes and not JSON: they arrive in the
  // responder's third callback, which is the one recorded.
  c.name = "submit_media_file";
  c.args = core::json::Json{{"id", "journal"}, {"at", "s1"}};
  std::string got;
  c.responder = core::Responder([](std::string) {}, [](std::string) {}, [&](std::string bytes) { got = bytes; });
  // Runs the command's body directly; got is read right after, so the bytes must have been
  // delivered by the time it returns.
  ASSERT_TRUE(b.table.find("submit_media_file")->body(c));
  EXPECT_EQ(got, store::test_media::png(1280, 800));
  (void)build;
}

TEST(ListingEdits, WhatsNewTagsAndGenreInTheManifest) {
  test::TempDir tmp;
  const fs::path app = tmp / "app";
  // Windows line ends and no line end after the last brace, so that a rewrite in another style
  // would show. Of the two keywords, only the one with # is a tag.
  test::write_file(app / "manifest.json", "{\r\n  \"id\": \"g\",\r\n  \"kind\": \"game\",\r\n  \"whatsNew\": \"Old\",\r\n"
                                          "  \"keywords\": [\"puzzle\", \"#Old\"]\r\n}");
  struct Refusal {
    ListingEdits edits;
    const char* error;
  };
  // The three values are what's new, the tags and the genre, and an empty one means leave it
  // alone. The first text is one character over 2,000. The last row has no fixed error because its
  // message goes on to list the genres, so just its start is checked.
  const Refusal refusals[] = {
      {{std::string(2001, 'w'), {}, {}}, "What's new is 2,001 characters, and the App Store takes 2,000 at most: shorten it"},
      {{{}, std::string("#a-b"), {}}, "\"#a-b\" isn't a tag: a tag is letters and numbers with no spaces, like #PocketStorySprint"},
      {{{}, std::string("#"), {}}, "\"#\" isn't a tag: a tag is letters and numbers with no spaces, like #PocketStorySprint"},
      {{{}, std::string("a b c d"), {}}, "that's 4 tags; an app carries 3 at most"},
      {{{}, {}, std::string("Dancing")}, nullptr},
  };
  const std::string before = test::read_all(app / "manifest.json");
  for (const Refusal& r : refusals) {
    auto done = edit_listing_text(app, r.edits);
    ASSERT_FALSE(done);
    if (r.error) EXPECT_EQ(done.error(), r.error);
    else EXPECT_TRUE(done.error().starts_with("\"Dancing\" isn't one of the App Store's game genres: ")) << done.error();
  }
  // One comparison after all the rows, so none of the refused edits may have touched the file.
  EXPECT_EQ(test::read_all(app / "manifest.json"), before);

  // What's new is trimmed and its line end becomes a plain \n. The tags are split at commas and
  // spaces: "arcade" repeats "#Arcade" in another case and is dropped, and "##Speed_Run" keeps one
  // #. The genre is found whatever its case and stored as "Puzzle".
  ASSERT_TRUE(edit_listing_text(app, {std::string("  New\r\nline  "), std::string("#Arcade, arcade ##Speed_Run"),
                                      std::string("puzzle")}));
  const std::string text = test::read_all(app / "manifest.json");
  // The first line feed must come right after a carriage return: if \r\n starts at 1, the \n is at
  // 2, and 2 - 1 is 1.
  EXPECT_EQ(text.find('\n', 0) - 1, text.find("\r\n"));  // its line ends are kept
  EXPECT_FALSE(text.ends_with("\n"));
  const core::json::Json m = core::json::Json::parse(text);
  EXPECT_EQ(m["whatsNew"], "New\nline");
  // The tags given replace the old ones, so #Old is gone, while the plain keyword "puzzle" isn't a
  // tag and keeps its place.
  EXPECT_EQ(m["keywords"], core::json::Json::parse(R"(["puzzle","#Arcade","#Speed_Run"])"));
  EXPECT_EQ(m["category"], "Puzzle");
  // An empty text clears its part, which is different from no value: the genre is not given here.
  // With the tags cleared, the plain keyword is still kept.
  ASSERT_TRUE(edit_listing_text(app, {std::string(""), std::string(""), {}}));
  const core::json::Json cleared = core::json::Json::parse(test::read_all(app / "manifest.json"));
  EXPECT_FALSE(cleared.contains("whatsNew"));
  EXPECT_EQ(cleared["keywords"], core::json::Json::array({"puzzle"}));
  // The parts are named by whether a value was given, so the two empty texts count as edits and
  // the missing tags are not mentioned.
  EXPECT_EQ(edited_parts({std::string(), {}, std::string()}), "What's new and its genre");
}

TEST(SubmitPrepare, EditsOfAnInstalledCopyGoInThisSendOnly) {
  Bench b;
  const fs::path build = b.install("journal");
  const std::string before = test::read_all(build / "manifest.json");
  // A null genre counts as not given. Were it taken as an edit, it would be refused like "Puzzle"
  // at the end of this test, since the journal isn't a game.
  auto p = b.call("submit_prepare", core::json::Json{{"id", "journal"}, {"whatsNew", "Faster saving."}, {"genre", nullptr}});
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ((*p)["from"], "your installed Journal, with What's new as you set it here");
  EXPECT_EQ((*p)["whats_new"]["text"], "Faster saving.");
  // The text belongs to this preparation and is not in a folder of the owner's, so the sheet can
  // tell the two apart.
  EXPECT_FALSE((*p)["whats_new"]["in_folder"]);
  // The installed build is left byte for byte as it was, and the loop below checks that the copy
  // the edit was made in is gone too.
  EXPECT_EQ(test::read_all(build / "manifest.json"), before);
  for (const auto& e : fs::directory_iterator(b.data / "submit"))
    EXPECT_FALSE(e.path().filename().string().starts_with("copy-")) << e.path();
  EXPECT_EQ(b.call("submit_prepare", core::json::Json{{"id", "journal"}, {"genre", "Puzzle"}}).error(), "only a game has a genre");
}

}  // namespace
}  // namespace tamlix::submission

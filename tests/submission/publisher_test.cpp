// Who an app is published as: the account's publisher, the folders it
// claims, the publisher each app went as, and the publisher checks.
#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "packages/app_guide.hpp"
#include "submission/publisher.hpp"
#include "submission/submissions.hpp"
#include "support/test_support.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;

// Replaces the whole developer record, varying just the `developer` part; the token is always set
// and the intake always null.
void write_developer_record(const fs::path& data, const core::json::Json& developer) {
  test::write_file(data / "apps/developer.json",
                   core::json::Json{{"intake", nullptr}, {"token", "t"}, {"expires", nullptr}, {"developer", developer}}.dump());
}

// Reads the publisher out of the developer record, and falls back to the local `me` publisher when
// the record holds no usable one.
TEST(Publisher, TheAccountsPublisher) {
  struct Case {
    const char* developer;
    const char* publisher;  // nullptr: none
  };
  // The id is trimmed, so " bob " becomes bob, but `me`, a capital, an inner space or a number
  // rules it out. The name is taken from the publisher, then from the developer, then from the id;
  // an empty name counts as missing, so `"name": ""` gives bob.
  const Case cases[] = {
      {R"({"publisher": {"id": " bob ", "name": "Bob Ltd"}})", R"({"id":"bob","name":"Bob Ltd"})"},
      {R"({"name": "Bobby", "publisher": {"id": "bob"}})", R"({"id":"bob","name":"Bobby"})"},
      {R"({"publisher": {"id": "bob", "name": ""}})", R"({"id":"bob","name":"bob"})"},
      {R"({"publisher": {"id": "bob"}})", R"({"id":"bob","name":"bob"})"},
      {R"({"publisher": {"id": "me", "name": "x"}})", nullptr},
      {R"({"publisher": {"id": "Bob", "name": "x"}})", nullptr},
      {R"({"publisher": {"id": "b ob", "name": "x"}})", nullptr},
      {R"({"publisher": {"id": 7, "name": "x"}})", nullptr},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps the account.json written for a refused one from reaching
    // the next.
    test::TempDir tmp;
    write_developer_record(tmp.path(), core::json::Json::parse(c.developer));
    const auto got = packages::developer_publisher(tmp.path());
    if (c.publisher) {
      ASSERT_TRUE(got) << c.developer;
      // Comparing the dumped text also fixes the key order, id before name.
      EXPECT_EQ(got->dump(), c.publisher);
    } else {
      EXPECT_FALSE(got) << c.developer;
      // The fallback takes its name from account.json and cuts it at 60 characters, so 70 letters
      // come back as 60.
      test::write_file(tmp / "account.json", core::json::Json{{"name", std::string(70, 'a')}}.dump());
      EXPECT_EQ(packages::fetch_publisher(tmp.path()), core::json::Json({{"id", "me"}, {"name", std::string(60, 'a')}}));
    }
  }
  test::TempDir none;
  // With neither a developer record nor an account.json, the name itself falls back to Me.
  EXPECT_EQ(packages::fetch_publisher(none.path()), core::json::Json({{"id", "me"}, {"name", "Me"}}));
}

// The last argument of check_submit_manifest is claim mode: true replaces the `me` placeholder but
// leaves another publisher alone, false replaces either. The result tells whether the manifest was
// written, and an error means it couldn't be.
TEST(Publisher, WritingItIntoAManifest) {
  test::TempDir tmp;
  const core::json::Json bob = {{"id", "bob"}, {"name", "Bob"}};
  const fs::path app = tmp / "app";
  // The Windows line endings, the final newline and the extra `email` key are there to show what a
  // rewrite changes and what it keeps.
  test::write_file(app / "manifest.json",
                   "{\r\n  \"id\": \"a\",\r\n  \"publisher\": {\"id\": \"acme\", \"name\": \"Acme\", \"email\": \"e@x\"}\r\n}\n");
  auto claimed = check_submit_manifest(app, bob, true);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_FALSE(*claimed);  // someone else's publisher stays in claim mode
  auto written = check_submit_manifest(app, bob, false);
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(*written);
  const std::string text = test::read_all(app / "manifest.json");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(text.ends_with("}\n"));
  // Only id and name are replaced, each in its old place; the email stays, since the manifest may
  // carry publisher details that the account doesn't have.
  EXPECT_EQ(core::json::Json::parse(text)["publisher"].dump(), R"({"id":"bob","name":"Bob","email":"e@x"})");
  EXPECT_FALSE(*check_submit_manifest(app, bob, false));  // already so: nothing written

  test::write_file(tmp / "me/manifest.json", R"({"id": "m", "publisher": {"id": " me ", "url": "u"}})");
  // The padded " me " is still read as the placeholder, so even claim mode writes here.
  EXPECT_TRUE(*check_submit_manifest(tmp / "me", bob, true));
  const std::string me = test::read_all(tmp / "me/manifest.json");
  // There was no name to replace, so it is added after the existing keys.
  EXPECT_EQ(core::json::Json::parse(me)["publisher"].dump(), R"({"id":"bob","url":"u","name":"Bob"})");
  // The source had no final newline and gets none, whereas the manifest above kept its own.
  EXPECT_FALSE(me.ends_with("\n"));

  // A directory by the name of manifest.json exists but can't be read as a file, so it gets its
  // own refusal, apart from the missing one.
  fs::create_directories(tmp / "dir/manifest.json");
  const std::pair<fs::path, const char*> refusals[] = {
      {tmp / "nothing", "the app's folder has no manifest.json"},
      {tmp / "dir", "manifest.json isn't a file; not writing it"},
  };
  for (const auto& [folder, why] : refusals) EXPECT_EQ(check_submit_manifest(folder, bob, false).error(), why);
  // The manifest in this folder is fine; the refusal comes from the publisher passed in, which has
  // an id but no name.
  EXPECT_EQ(check_submit_manifest(app, core::json::Json{{"id", "bob"}}, false).error(), "no publisher to write");
}

TEST(Publisher, SentAsOneIdPerApp) {
  test::TempDir tmp;
  EXPECT_EQ(sent_as(tmp.path(), "journal"), std::nullopt);
  // An array isn't the expected object of app ids. Recording an empty publisher must leave even
  // this file untouched, while the next real record replaces it with an object.
  test::write_file(sent_as_path(tmp.path()), "[1]");
  record_sent_as(tmp.path(), "journal", "");
  EXPECT_EQ(test::read_all(sent_as_path(tmp.path())), "[1]");
  record_sent_as(tmp.path(), "journal", "bob");
  record_sent_as(tmp.path(), "notes", "bob");
  const auto when = fs::last_write_time(sent_as_path(tmp.path()));
  record_sent_as(tmp.path(), "journal", "bob");
  // Recording the same publisher again must not rewrite the file, which the unchanged write time
  // shows.
  EXPECT_EQ(fs::last_write_time(sent_as_path(tmp.path())), when);
  record_sent_as(tmp.path(), "journal", "ana");
  // A later send under another publisher replaces that app's entry, leaving one id per app and the
  // other apps as they were.
  EXPECT_EQ(test::read_all(sent_as_path(tmp.path())), R"({"journal":"ana","notes":"bob"})");
  EXPECT_EQ(sent_as(tmp.path(), "journal"), "ana");
}

// A conflict needs two things at once: the app was sent under the id its manifest still names, and
// that id isn't the account's. The manifest then stays as it is; otherwise the account's publisher
// goes in, with a note if that changed the id.
TEST(Publisher, AFolderTakesTheAccountsPublisherUnlessTheIdIsAnothers) {
  const core::json::Json bob = {{"id", "bob"}, {"name", "Bob"}};
  struct Case {
    const char* publisher;  // the folder manifest's
    const char* sent_as;    // what apps/sent-as.json says of the app, or nullptr
    const char* note;       // nullptr: none
    const char* conflict;   // nullptr: none
    const char* after;      // the publisher id afterwards
  };
  // The acme manifest appears three times, with just the sent-as record differing: none gives bob,
  // acme gives a conflict and stays acme, zed gives bob. An empty id is worded like `me`, as set
  // and not as changed from something.
  const Case cases[] = {
      {R"({"id": "me", "name": "Me"})", nullptr, "Publisher set to your developer account's, bob.", nullptr, "bob"},
      {R"({"id": "acme", "name": "Acme"})", nullptr, "Publisher changed from acme to your developer account's, bob.",
       nullptr, "bob"},
      {R"({"id": "acme", "name": "Acme"})", "acme", nullptr,
       "journal was sent to the App Store as acme, and your account publishes as bob: sign in as acme to send it",
       "acme"},
      // Sent as a third publisher: not this folder's, so the claim goes ahead.
      {R"({"id": "acme", "name": "Acme"})", "zed", "Publisher changed from acme to your developer account's, bob.",
       nullptr, "bob"},
      {R"({"id": "bob", "name": "Bob"})", nullptr, nullptr, nullptr, "bob"},
      {R"({"id": "", "name": "x"})", nullptr, "Publisher set to your developer account's, bob.", nullptr, "bob"},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    const fs::path folder = tmp / "journal";
    test::write_file(folder / "manifest.json",
                     core::json::Json{{"id", "journal"}, {"publisher", core::json::Json::parse(c.publisher)}}.dump());
    if (c.sent_as) record_sent_as(tmp / "data", "journal", c.sent_as);
    const PublisherClaim got = claim_folder_publisher(tmp / "data", tmp / "home", folder, bob);
    // The dash stands for "none" on both sides, so a missing note and a null pointer compare equal
    // and an unexpected note shows up in the failure message.
    EXPECT_EQ(got.note.value_or("-"), c.note ? c.note : "-") << c.publisher;
    EXPECT_EQ(got.conflict.value_or("-"), c.conflict ? c.conflict : "-") << c.publisher;
    EXPECT_EQ(core::json::Json::parse(test::read_all(folder / "manifest.json"))["publisher"]["id"], c.after) << c.publisher;
  }
}

// Sorts publisher trouble into problems and warnings. A mismatch with the signed-in account is a
// problem; a placeholder or missing publisher while signed out is just a warning, and just on the
// App Store route.
TEST(Publisher, ChecksOfThePackedManifest) {
  const Route store{"App Store", std::nullopt, "public"};
  const Route company{"Acme Apps", "acme", "company"};
  const core::json::Json bob = {{"developer", {{"publisher", {{"id", "bob"}}}}}};
  const core::json::Json nobody = {{"developer", nullptr}};
  struct Case {
    core::json::Json manifest;
    core::json::Json developer;
    Route route;
    std::optional<std::string> conflict;
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
  };
  const std::string later = "Publisher: Tamlix puts your developer account's in by itself once you sign in.";
  // The second and third cases share manifest and account: a conflict passed in takes the place of
  // the general mismatch words, so one problem is reported and not two. Signed out, acme raises
  // nothing, as there is no account to compare it with.
  const std::vector<Case> cases = {
      {core::json::Json{{"publisher", {{"id", "bob"}}}}, bob, store, std::nullopt, {}, {}},
      {core::json::Json{{"publisher", {{"id", "acme"}}}}, bob, store, std::nullopt,
       {"Publisher: the manifest says acme, and your account publishes as bob"}, {}},
      {core::json::Json{{"publisher", {{"id", "acme"}}}}, bob, store, "it is acme's", {"Publisher: it is acme's"}, {}},
      {core::json::Json{{"publisher", {{"id", "me"}}}}, nobody, store, std::nullopt, {}, {later}},
      {core::json::Json::object(), nobody, store, std::nullopt, {}, {later}},
      {core::json::Json{{"publisher", {{"id", "me"}}}}, nobody, company, std::nullopt, {}, {}},
      {core::json::Json{{"publisher", {{"id", "acme"}}}}, nobody, store, std::nullopt, {}, {}},
  };
  for (const Case& c : cases) {
    // Findings are filled in through a reference, so each case starts with an empty one.
    Findings f;
    check_publisher(c.manifest, c.developer, c.route, c.conflict, f);
    EXPECT_EQ(f.problems, c.problems) << c.manifest.dump();
    EXPECT_EQ(f.warnings, c.warnings) << c.manifest.dump();
  }
  // size() counts bytes, so a curly apostrophe in this wording would break the count as surely as
  // a changed word.
  EXPECT_EQ(later.size(), 78u);
}

// Goes through the folders listed in local.json once an account exists. Unlike
// claim_folder_publisher, which would turn an unsent app's zed into bob, this claims just the
// placeholder ones.
TEST(Publisher, SigningInClaimsTheLocalApps) {
  test::TempDir tmp;
  const fs::path data = tmp / "data";
  test::write_file(tmp / "mine/manifest.json", R"({"id": "mine", "publisher": {"id": "me", "name": "Me"}})");
  test::write_file(tmp / "theirs/manifest.json", R"({"id": "theirs", "publisher": {"id": "zed", "name": "Zed"}})");
  core::json::Json folders = core::json::Json::array();
  // The folder `gone` is listed but never created, so a stale entry has to be passed over without
  // stopping the rest.
  for (const char* id : {"mine", "theirs", "gone"})
    folders.push_back(core::json::Json{{"path", (tmp / id).string()}, {"id", id}, {"how", "added"}});
  test::write_file(data / "apps/local.json", core::json::Json{{"format", 1}, {"folders", folders}, {"hidden", core::json::Json::array()}}.dump());
  EXPECT_TRUE(claim_local_apps(data).empty());  // no account yet
  write_developer_record(data, core::json::Json{{"publisher", {{"id", "bob"}, {"name", "Bob"}}}});
  // The result names the folders that were changed, not all those looked at.
  EXPECT_EQ(claim_local_apps(data), std::vector<std::string>{(tmp / "mine").string()});
  EXPECT_EQ(core::json::Json::parse(test::read_all(tmp / "mine/manifest.json"))["publisher"]["id"], "bob");
  EXPECT_EQ(core::json::Json::parse(test::read_all(tmp / "theirs/manifest.json"))["publisher"]["id"], "zed");
}

}  // namespace
}  // namespace tamlix::submission

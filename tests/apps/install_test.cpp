/*
 * Drives a package through its whole life on disk: it is built and signed in a temporary folder,
 * prepared into a listing with a token, installed by that token, then updated, replaced or
 * removed. Most tests start from their own Owner and judge the outcome by the files under its data
 * folder, often by comparing snapshots taken before and after. A token serves one install attempt,
 * even one that is refused, so a test that tries again must prepare again. The package kept for a
 * retry and the pending app are read back without naming a folder, so that state doesn't belong to
 * one Owner.
 */
#include "apps/install.hpp"
#include "apps/package_pick.hpp"
#include "submission/submissions.hpp"

#include <gtest/gtest.h>

#include <map>

#include "apps/apps_fixtures.hpp"
#include "apps/developer_mode.hpp"
#include "apps/prepared.hpp"
#include "apps/trust_text.hpp"
#include "apps/uninstall.hpp"
#include "calendar/caldav.hpp"
#include "core/files.hpp"
#include "packages/developer_key.hpp"
#include "packages/package_fixtures.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// A data folder and home for one owner, with his own developer key.
struct Owner {
  // Must stay the first member: data, home and key are initialised in the order they are declared,
  // and each builds on the ones before.
  TempDir dir;
  // Lies below home, while package files are written straight into dir, so writing another package
  // never shows up in apps_folder().
  fs::path data = dir / "data";
  fs::path home = dir.path();
  // A package signed with this seed counts as made here. One signed with a test_seed() counts as
  // made elsewhere and needs Developer mode.
  core::Ed25519Seed key = *packages::make_signing_key(data);

  // Writing under a name already used replaces that file. Without a seed the package is left
  // unsigned.
  fs::path package_file(const std::string& name, const Json& manifest, EntryList content,
                        const std::optional<core::Ed25519Seed>& seed) {
    const fs::path file = dir / name;
    write_all(file, make_package(manifest, std::move(content), seed));
    return file;
  }
  // Only checks the package and makes a listing; nothing is installed until its token is handed to
  // an install call. The "file" given here comes back as the source of the installed record.
  Result<apps::StoreListing> prepare(const fs::path& file) {
    return apps::prepare_package_path(data, home, file, std::nullopt, "file", {});
  }
  // An error can come from either step, since a failed prepare is passed straight on. Tests that
  // care which step refuses call the two separately.
  Result<apps::Installed> install(const fs::path& file) {
    auto listing = TAMLIX_TRY(prepare(file));
    return apps::install_prepared(data, home, listing.token);
  }
  // Every file under apps/ with its bytes, the developer key left out.
  std::map<std::string, std::string> apps_folder() const {
    // Paths are kept relative to data, and two snapshots compare with ==. Only regular files
    // count, so an empty folder left behind doesn't show. The iterator throws when apps/ doesn't
    // exist.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(data / "apps"))
      if (e.is_regular_file() && e.path().filename() != "signing-key.json")
        out[fs::relative(e.path(), data).string()] = read_all(e.path());
    return out;
  }
};

// Build and version move together: build 5 gives version "1.0.5". The change runs last, so it can
// override anything set here.
Json manifest_with(std::uint64_t build, const std::function<void(Json&)>& change = nullptr) {
  Json m = minimal_manifest();
  m["build"] = build;
  m["version"] = "1.0." + std::to_string(build);
  if (change) change(m);
  return m;
}

}  // namespace

// Follows one good package from listing to a launchable install, then tries a used token, a
// repeated install and a cancelled listing.
TEST(Install, APackageSignedHereIsListedInstalledAndOpens) {
  Owner o;
  const fs::path file = o.package_file("demo.vapp", manifest_with(1), minimal_content(), o.key);
  auto listing = o.prepare(file);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->token.size(), 16u);
  EXPECT_EQ(listing->id, "demo");
  EXPECT_EQ(listing->price, "Free");
  // The size shown is that of the package file itself, not of its unpacked content.
  EXPECT_EQ(listing->bytes, fs::file_size(file));
  EXPECT_FALSE(listing->installed_build);
  EXPECT_FALSE(listing->key_change);
  EXPECT_EQ(listing->trust, "Signed by its developer; not from a store. Checked every time it opens.");
  // Both fields must be written as null when empty, not left out of the JSON.
  const std::string json = core::json::write_compact(*listing);
  EXPECT_NE(json.find("\"installed_build\":null"), std::string::npos);
  EXPECT_NE(json.find("\"key_change\":null"), std::string::npos);

  auto installed = apps::install_prepared(o.data, o.home, listing->token);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->source, "file");
  // Content lands in apps/<id>/<build>/, here demo and build 1, under the entry names it had in
  // the package.
  EXPECT_EQ(read_all(o.data / "apps/demo/1/app/index.html"), "<!doctype html><p>hi</p>");
  EXPECT_TRUE(apps::check_app_may_launch(o.data, *installed));
  ASSERT_EQ(apps::read_installed_apps(o.data).size(), 1u);
  // No folder with the ".incoming-" prefix may remain beside the build once the install has
  // succeeded.
  for (const auto& e : fs::directory_iterator(o.data / "apps/demo"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".incoming-")) << e.path();

  // The first install used the token up, so a second try with it fails although the package is
  // still there and valid.
  auto again = apps::install_prepared(o.data, o.home, listing->token);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "that install sheet is out of date: press Get again");

  // The same package again changes nothing, not even the time it was installed.
  const auto before = o.apps_folder();
  // Goes through a new listing, so the used token plays no part: the same build with the same
  // files succeeds as an install that writes nothing new.
  auto same = o.install(file);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->installed_at, installed->installed_at);
  EXPECT_EQ(o.apps_folder(), before);

  auto cancelled = o.prepare(file);
  ASSERT_TRUE(cancelled);
  apps::cancel_prepared(cancelled->token);
  // Has the length of a real token but belongs to no listing. Cancelling it must pass quietly.
  apps::cancel_prepared("0000000000000000");
  EXPECT_FALSE(apps::install_prepared(o.data, o.home, cancelled->token));
}

// Each case is refused by prepare, before there is a token to install with, and the snapshot must
// match after every one of them.
TEST(Install, EveryRefusalLeavesTheAppsFolderAsItWas) {
  Owner o;
  // Build 5 gives the "older build" case something newer to run into. The build 6 cases are newer,
  // so they are refused for other reasons.
  ASSERT_TRUE(o.install(o.package_file("demo.vapp", manifest_with(5), minimal_content(), o.key)));
  struct Case {
    const char* what;
    Json manifest;
    EntryList content;
    std::optional<core::Ed25519Seed> seed;
    // Compared as a prefix, so an expected text may stop before the end of the message.
    std::string starts;
  };
  auto shared = minimal_content();
  // Valid JSON, but it carries no format name, so the share is refused as damaged even though the
  // package is signed with the owner's key.
  shared.emplace_back("signature/share.json", "{}");
  // Where only the id changes to "other", the manifest's name stays the same, which is why those
  // messages still say Demo. Nothing is installed under that id, so no earlier copy affects the
  // answer.
  const Case cases[] = {
      {"someone else's package with Developer mode off", manifest_with(6, [](Json& m) { m["id"] = "other"; }),
       minimal_content(), test_seed(9), "Demo wasn't shared with you, and Developer mode is off"},
      {"an unsigned package", manifest_with(6, [](Json& m) { m["id"] = "other"; }), minimal_content(), std::nullopt,
       "Demo wasn't shared with you"},
      {"an older build", manifest_with(4), minimal_content(), o.key,
       "a newer build of demo is installed (5); this package is 4"},
      {"a damaged private share", manifest_with(6), shared, o.key,
       "This private share is damaged: share.json isn't tamlix.share/1"},
      {"another organisation's app",
       manifest_with(6, [](Json& m) { m["distribution"] = {{"visibility", "organization"}, {"org", {{"id", "acme"}, {"name", "Acme"}}}}; }),
       minimal_content(), o.key, "Demo is only for members of Acme, and this Tamlix isn't one"},
  };
  const auto before = o.apps_folder();
  for (const Case& c : cases) {
    auto refused = o.prepare(o.package_file("case.vapp", c.manifest, c.content, c.seed));
    ASSERT_FALSE(refused) << c.what;
    EXPECT_TRUE(refused.error().starts_with(c.starts)) << c.what << ": " << refused.error();
    EXPECT_EQ(o.apps_folder(), before) << c.what;
  }
  // Developer mode lets a package made elsewhere in.
  ASSERT_TRUE(apps::write_developer_mode(o.data, true));
  // Same manifest, content and seed as the first case; the Developer mode setting is what turns
  // the refusal into a listing.
  EXPECT_TRUE(o.prepare(o.package_file("case.vapp", cases[0].manifest, minimal_content(), test_seed(9))));
}

// Goes from build 3 to 5, then from 5 to a different 5, and looks at what is replaced and what
// stays.
TEST(Install, AnUpdateReplacesOlderBuildsAndKeepsTheAppsData) {
  Owner o;
  ASSERT_TRUE(o.install(o.package_file("v3.vapp", manifest_with(3), minimal_content(), o.key)));
  // What an app saves lies in apps/data/<id>, apart from its builds in apps/<id>, so replacing a
  // build must leave it as it is.
  write_file(o.data / "apps/data/demo/storage.json", R"({"score": 10})");
  // Ends in a number but isn't named as a plain build number. The update removes folder 3 and must
  // leave this one.
  fs::create_directories(o.data / "apps/demo/notes-7");
  auto listing = o.prepare(o.package_file("v5.vapp", manifest_with(5), minimal_content(), o.key));
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->installed_build, 3u);
  EXPECT_TRUE(listing->update);
  EXPECT_FALSE(listing->rebuilt);
  ASSERT_TRUE(apps::install_prepared(o.data, o.home, listing->token));
  EXPECT_FALSE(fs::exists(o.data / "apps/demo/3"));
  EXPECT_TRUE(fs::exists(o.data / "apps/demo/5/manifest.json"));
  EXPECT_TRUE(fs::exists(o.data / "apps/demo/notes-7"));
  EXPECT_EQ(read_all(o.data / "apps/data/demo/storage.json"), R"({"score": 10})");
  auto apps = apps::read_installed_apps(o.data);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].version, "1.0.5");

  // The same build with other files is a rebuild and takes the build's place.
  auto content = minimal_content();
  // The first entry is the page at app/index.html. The manifest still says build 5, so only the
  // content tells this package from the installed one.
  content[0].second = "<p>rebuilt</p>";
  auto rebuilt = o.prepare(o.package_file("v5b.vapp", manifest_with(5), content, o.key));
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_TRUE(rebuilt->rebuilt);
  // The folder for build 5 already exists, so this install has to put the new content in place of
  // the old.
  ASSERT_TRUE(apps::install_prepared(o.data, o.home, rebuilt->token));
  EXPECT_EQ(read_all(o.data / "apps/demo/5/app/index.html"), "<p>rebuilt</p>");
  // The record is read back from disk, so the launch check covers what was saved and not just what
  // the install returned.
  EXPECT_TRUE(apps::check_app_may_launch(o.data, apps::read_installed_apps(o.data)[0]));
}

// One app id signed by two developers: a plain install refuses, and only the replacing install
// goes through, at the cost of the saved data.
TEST(Install, AnotherDevelopersKeyNeedsRemoveAndInstallWhichDropsTheOldData) {
  Owner o;
  // Neither test seed is this owner's key, so with Developer mode off both packages would be
  // refused as not shared.
  ASSERT_TRUE(apps::write_developer_mode(o.data, true));
  ASSERT_TRUE(o.install(o.package_file("a.vapp", manifest_with(1), minimal_content(), test_seed(1))));
  // Stands for permission given to the first developer's app. It must not pass to an app signed
  // with another key.
  write_file(o.data / "apps/data/demo/grants.json", R"({"notifications": true})");
  const fs::path other = o.package_file("b.vapp", manifest_with(2), minimal_content(), test_seed(2));
  auto listing = o.prepare(other);
  ASSERT_TRUE(listing) << listing.error();
  // Preparing still succeeds and reports the change of key in the listing. The refusal comes only
  // from the plain install.
  ASSERT_TRUE(listing->key_change);
  // The earlier copy's source is put into words: it was installed from "file", which reads as "a
  // file".
  EXPECT_EQ(listing->key_change->had_from, "a file");
  EXPECT_NE(listing->key_change->was, listing->key_change->now.value_or(""));
  auto refused = apps::install_prepared(o.data, o.home, listing->token);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Demo from here is signed by a different developer key than the copy you have, so it can't update it; "
            "open it in the App Store (or your Apps) and choose Remove and install");
  // The refused install used the token up as well, so replacing needs a new listing. Until then
  // the old data stays.
  EXPECT_EQ(apps::install_replacing(o.data, o.home, listing->token).error(),
            "that install sheet is out of date: press Get again");
  EXPECT_TRUE(fs::exists(o.data / "apps/data/demo/grants.json"));

  auto again = o.prepare(other);
  ASSERT_TRUE(again);
  // Takes the same package the plain install refused, and removes everything saved under
  // apps/data/demo along with the old build.
  ASSERT_TRUE(apps::install_replacing(o.data, o.home, again->token));
  EXPECT_FALSE(fs::exists(o.data / "apps/data/demo"));
  EXPECT_EQ(apps::read_installed_apps(o.data)[0].build, 2u);
}

// Swaps bytes in the package between prepare and install, to show that the install compares what
// it unpacks with what was checked.
TEST(Install, APackageFileChangedAfterItsCheckIsNotInstalled) {
  Owner o;
  ASSERT_TRUE(o.install(o.package_file("v1.vapp", manifest_with(1), minimal_content(), o.key)));
  auto content = minimal_content();
  // A long run of one letter can be found again in the raw package bytes and altered without
  // touching any other entry.
  content.emplace_back("app/big.bin", std::string(1'500'000, 'a'));
  const fs::path file = o.package_file("v2.vapp", manifest_with(2), content, o.key);
  auto listing = o.prepare(file);
  ASSERT_TRUE(listing) << listing.error();
  // Another package of the same shape put in its place: only the big entry differs.
  std::string bytes = read_all(file);
  // Finds the start of the run in the package file. Changing the byte 10 places in stays inside
  // this entry and keeps its length, so every offset in the package still fits.
  const auto at = bytes.find(std::string(1000, 'a'));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 10] = 'b';
  write_all(file, bytes);
  const auto before = o.apps_folder();
  auto refused = apps::install_prepared(o.data, o.home, listing->token);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "app/big.bin changed in the package file after it was checked");
  EXPECT_EQ(o.apps_folder(), before);
  // Build 1 must be the only thing in the folder. The snapshot sees files only, so an empty folder
  // for build 2 would escape it but not this loop.
  for (const auto& e : fs::directory_iterator(o.data / "apps/demo"))
    EXPECT_EQ(e.path().filename(), "1");
  EXPECT_TRUE(apps::check_app_may_launch(o.data, apps::read_installed_apps(o.data)[0]));
}

TEST(Install, PricesReadAsTheOwnerSeesThem) {
  // The price is JSON text, so one table can hold null, missing fields and a value of the wrong
  // type.
  struct Case {
    const char* price;
    const char* text;
  };
  // An amount that is zero, missing or a string reads as Free, and so does a null price. Without a
  // currency the amount is shown in dollars: 2.5 gives "$2.50". CHF follows the number as a code,
  // while GBP becomes a sign in front.
  for (const Case& c : {Case{R"({"amount": 0, "currency": "USD"})", "Free"}, Case{"null", "Free"},
                        Case{R"({"currency": "EUR"})", "Free"}, Case{R"({"amount": 3, "currency": "CHF"})", "3.00 CHF"},
                        Case{R"({"amount": 2.5})", "$2.50"}, Case{R"({"amount": 1, "currency": "GBP"})", "£1.00"},
                        Case{R"({"amount": "3"})", "Free"}})
    EXPECT_EQ(apps::price_text(Json::parse(c.price)), c.text) << c.price;
}

// Installs two apps and removes one. Everything of demo must go, including its calendar password,
// while the other app keeps its own.
TEST(Uninstall, TheAppsBuildsDataAndRecordGoTogether) {
  Owner o;
  ASSERT_TRUE(o.install(o.package_file("demo.vapp", manifest_with(1), minimal_content(), o.key)));
  auto other = manifest_with(1, [](Json& m) { m["id"] = "other"; });
  ASSERT_TRUE(o.install(o.package_file("other.vapp", other, minimal_content(), o.key)));
  write_file(o.data / "apps/data/demo/storage.json", "{}");
  // Lies in apps/ but belongs to no single app, so an uninstall must leave it.
  write_file(o.data / "apps/purchases.json", "[]");
  // Both apps signed in to a company calendar; no keyring here, so their
  // passwords sit where an earlier build kept them, in the private file.
  const std::string service = calendar::caldav_keychain_service(o.data);
  Json kept = Json::object();
  for (const char* id : {"demo", "other"}) {
    // The address is kept in the app's data folder, which the uninstall removes too, and it is
    // part of the account name the password is stored under.
    write_file(calendar::caldav_json_path(o.data / "apps/data" / id), R"({"email":"ana@company.com"})");
    kept[service][calendar::caldav_keychain_account(id, "ana@company.com")] = "pw";
  }
  write_file(calendar::caldav_password_file(o.data), kept.dump());

  // The capital letter makes this no valid id, which is a different answer from a valid id with
  // nothing installed.
  EXPECT_EQ(apps::remove_installed_app(o.data, "Demo").error(), "not an app id");
  EXPECT_EQ(apps::remove_installed_app(o.data, "nothing").error(), "nothing isn't installed");
  ASSERT_TRUE(apps::remove_installed_app(o.data, "demo"));
  EXPECT_FALSE(fs::exists(o.data / "apps/demo"));
  EXPECT_FALSE(fs::exists(o.data / "apps/data/demo"));
  EXPECT_TRUE(fs::exists(o.data / "apps/purchases.json"));
  EXPECT_FALSE(calendar::caldav_keychain_find(o.data, service, calendar::caldav_keychain_account("demo", "ana@company.com")));
  EXPECT_EQ(calendar::caldav_keychain_find(o.data, service, calendar::caldav_keychain_account("other", "ana@company.com")), "pw");
  auto left = apps::read_installed_apps(o.data);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "other");

  // Installed again, it starts with nothing saved.
  ASSERT_TRUE(o.install(o.package_file("demo.vapp", manifest_with(1), minimal_content(), o.key)));
  EXPECT_FALSE(fs::exists(o.data / "apps/data/demo"));
}

// A picked file ends in one of three ways: refused, opened from its source folder through the
// callback, or turned into a listing to install.
TEST(PickedPackage, OnlyAVappIsTakenAndAnUnsharedOneOpensFromTheFolderBesideIt) {
  Owner o;
  const Json other = manifest_with(2, [](Json& m) { m["id"] = "other"; });
  // Collects the ids handed to the callback, so the test can tell an app opened from its folder
  // from one that was listed.
  std::vector<std::string> opened;
  auto open = [&](const std::string& id) -> Result<void> {
    opened.push_back(id);
    return {};
  };
  // The extension is compared with its case. The package itself is good and signed here, so its
  // name is the sole reason for the refusal.
  auto capital = apps::prepare_picked_package(o.data, o.home, o.package_file("demo.VAPP", manifest_with(1), minimal_content(), o.key), open);
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error(), "that isn't a .vapp");

  // Made elsewhere and not beside its folder: refused, and kept for the Developer-mode retry.
  const fs::path alone = o.package_file("other-1.0.2.vapp", other, minimal_content(), test_seed(9));
  auto refused = apps::prepare_picked_package(o.data, o.home, alone, open);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Demo wasn't shared with you")) << refused.error();
  // What is kept is the path of the refused file. A pick that succeeds must leave none: the same
  // call answers empty after the local open below.
  EXPECT_EQ(apps::take_unshared_package(), alone.string());

  // Beside the folder it was made from: his own app, opened from there.
  const fs::path folder = o.dir / "other";
  // Carries the same id and version as the package, which ties this folder to the file name.
  write_file(folder / "manifest.json", other.dump(2));
  for (const auto& [name, bytes] : minimal_content()) write_all(folder / name, bytes);
  // The same file again with Developer mode still off; the folder now beside it makes the
  // difference.
  auto local = apps::prepare_picked_package(o.data, o.home, alone, open);
  ASSERT_TRUE(local) << local.error();
  // Success without a listing: the app was opened by the callback, so there is nothing to install.
  EXPECT_FALSE(*local);
  EXPECT_EQ(opened, std::vector<std::string>{"other"});
  EXPECT_FALSE(apps::take_unshared_package());

  auto mine = apps::prepare_picked_package(o.data, o.home, o.package_file("demo.vapp", manifest_with(1), minimal_content(), o.key), open);
  ASSERT_TRUE(mine) << mine.error();
  ASSERT_TRUE(*mine);
  EXPECT_EQ((*mine)->id, "demo");
}

// Sets out folders with manifests and checks which one a package's file name leads to, with no
// package file ever written.
TEST(PickedPackage, TheSourceFolderIsTheOneItsFileNameNames) {
  TempDir dir;
  const auto app = [&](const fs::path& folder, const char* id, const char* version) {
    write_file(folder / "manifest.json",
               fmt::format(R"({{"format":"tamlix.app/1","id":"{}","version":"{}"}})", id, version));
  };
  // Beside "notes-1.2.0.vapp": another app first in path order, then notes at that version.
  app(dir / "a", "other", "1.2.0");
  // The match. Folder "a" has the right version but another id, so the version alone must not be
  // enough.
  app(dir / "b", "notes", "1.2.0");
  // A manifest that doesn't parse must be passed over, not end the search with an error.
  write_file(dir / "c" / "manifest.json", "not json");
  // Sorts before "b" and points to it, so a search that followed links would answer with the
  // link's path.
  fs::create_directory_symlink(dir / "b", dir / "0-link");
  EXPECT_EQ(submission::source_folder_of_package(dir / "notes-1.2.0.vapp"), dir / "b");
  // Without a version in the file name the id decides alone.
  EXPECT_EQ(submission::source_folder_of_package(dir / "notes.vapp"), dir / "b");
  // The id fits, but a version that is given must match too: 9 is not 1.2.0, and there is no
  // falling back to the id.
  EXPECT_EQ(submission::source_folder_of_package(dir / "notes-9.vapp"), std::nullopt);
  EXPECT_EQ(submission::source_folder_of_package(dir / "notes-1.2.0.zip"), std::nullopt);
  // A package inside the folder it was packed from is found there, after its subfolders.
  app(dir / "b" / "inner", "solo", "1.0.0");
  // The only subfolder here holds "solo", so the search ends at the folder the package lies in.
  EXPECT_EQ(submission::source_folder_of_package(dir / "b" / "notes.vapp"), dir / "b");
  EXPECT_EQ(submission::source_folder_of_package(dir / "b" / "solo-1.0.0.vapp"), dir / "b" / "inner");
}

// There is a single place for the pending app: a second request overwrites the first, and taking
// it leaves the place empty.
TEST(PickedPackage, TheLastAppAskedForIsTheOnePending) {
  apps::emit_app_get("first");
  apps::emit_app_get("second");
  EXPECT_EQ(apps::take_pending_app(), "second");
  EXPECT_EQ(apps::take_pending_app(), std::nullopt);
}

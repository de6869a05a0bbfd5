/*
 * Checks what the app list tells the owner about each installed app, and which apps may be
 * submitted to the store or send mail. The tests lay out a data folder by hand: the installed
 * list, build folders with or without a trust record, badge files, the store index and the
 * submissions. They then ask the apps code and compare its answers. Those files are the only
 * input, so a test changes an answer by rewriting one of them and asking again.
 */
#include "apps/app_list.hpp"

#include <gtest/gtest.h>

#include "apps/apps_fixtures.hpp"
#include "core/json.hpp"
#include "packages/vapp_trust.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Goes through the packages' own writer, so the record has the form that the reading side expects.
// The argument is the build folder, not the app's folder above it.
void write_trust(const fs::path& build, const packages::Trust& t) {
  write_file(build / "signature/trust.json", packages::write_app_trust_json(t));
}

// Looks the entry up by id, so the tests do not depend on the order of the list. A missing id is
// recorded as a failure and null is returned, because a function with a return value cannot use an
// ASSERT.
Json entry_of(const Json& list, const std::string& id) {
  for (const Json& e : list)
    if (e["id"] == id) return e;
  ADD_FAILURE() << id << " is not listed";
  return {};
}

}  // namespace

TEST(AppList, EachAppSaysWhereItCameFromAndWhatTheOwnerMayDo) {
  TempDir dir;
  const fs::path data = dir.path();
  // A store app whose company store is gone, a private share, a plain file.
  Json store = installed_record("store");
  store["source"] = "catalog";
  // Nothing in this data folder describes the store "company:gone", so the entry falls back to the
  // plain name "App Store".
  packages::Trust store_trust{"catalog", "company:gone", std::nullopt, "0123456789abcdef", true, false, 1, std::nullopt};
  write_trust(make_build(data, "store"), store_trust);
  Json shared = installed_record("shared");
  // Apart from the empty third field, these values come back in the entry's `shared` object: by
  // Ann, 3 people, issued at 10, not encrypted. The empty one leaves no key there.
  packages::Trust share_trust{"file", std::nullopt, std::nullopt, "0123456789abcdef", false, false, 1,
                              packages::Shared{"Ann", 3, std::nullopt, 10, false}};
  write_trust(make_build(data, "shared"), share_trust);
  Json plain = installed_record("plain");
  make_build(data, "plain");
  // Badge counts are limited, not passed through: 12000 is shown as 9999, and the 2.5 of the next
  // file, which is not a whole number, as 0.
  write_file(data / "apps/data/plain/badge.json", R"({"count": 12000})");
  write_file(data / "apps/data/shared/badge.json", R"({"count": 2.5})");
  write_installed(data, Json::array({store, shared, plain}));

  const Json list = apps::app_origin_entries(data, dir.path());
  ASSERT_EQ(list.size(), 3u);
  const Json s = entry_of(list, "store");
  EXPECT_EQ(s["from_store"], "App Store");
  EXPECT_EQ(s["origin"], "store");
  EXPECT_EQ(s["submittable"], false);
  EXPECT_EQ(s["trust"], "Signed by its developer and countersigned by the store. Checked every time it opens.");
  EXPECT_EQ(s["base"], "zorvapp://store/");
  EXPECT_EQ(s["icon_url"], "zorvapp://store/store/icon.png");
  EXPECT_TRUE(s["native_app"].is_null());
  EXPECT_FALSE(s.contains("native"));

  const Json sh = entry_of(list, "shared");
  EXPECT_EQ(sh["origin"], "shared");
  EXPECT_TRUE(sh["from_store"].is_null());
  EXPECT_EQ(sh["submittable"], false);
  // An app somebody shared can be neither submitted nor shared onward, whereas the plain file
  // below, with no trust record, allows both.
  EXPECT_EQ(sh["shareable"], false);
  EXPECT_EQ(sh["shared"].dump(), R"({"by":"Ann","people":3,"issued_at":10,"encrypted":false})");
  EXPECT_EQ(sh["badge"], 0);

  const Json p = entry_of(list, "plain");
  EXPECT_EQ(p["origin"], "local");
  EXPECT_TRUE(p["trust"].is_null());
  EXPECT_EQ(p["submittable"], true);
  EXPECT_EQ(p["shareable"], true);
  EXPECT_EQ(p["badge"], 9999);
  // The record's own keys come first, in their order (no "native" here).
  EXPECT_EQ(p.begin().key(), "id");
  // The JSON type keeps keys in the order they were added, so this counts positions: 18 steps from
  // `id` is the nineteenth key. Adding a key ahead of `icon_url` moves it and changes this number.
  EXPECT_EQ(std::next(p.begin(), 18).key(), "icon_url");
}

TEST(AppList, ThePulledReasonOutranksTheRevokedKeyAndSubmissionsNameUpdates) {
  TempDir dir;
  const fs::path data = dir.path();
  packages::Trust t{"file", std::nullopt, std::nullopt, "0123456789abcdef", false, false, 1, std::nullopt};
  write_trust(make_build(data, "one"), t);
  write_installed(data, Json::array({installed_record("one")}));
  // Both lists hit the same app, one by its id and the other by the key id in its trust record.
  // The reason given for the app itself wins; with that list gone in the second index, the key's
  // reason shows.
  write_file(data / "apps/store-index.json",
             R"({"revoked": [{"id": "one", "reason": "Pulled.", "at": "x"}],
                 "revoked_keys": [{"keyId": "0123456789abcdef", "reason": "Key lost.", "at": "x"}]})");
  EXPECT_EQ(apps::app_origin_entries(data, "")[0]["revoked"], "Pulled.");
  write_file(data / "apps/store-index.json",
             R"({"revoked_keys": [{"keyId": "0123456789abcdef", "reason": "Key lost.", "at": "x"}]})");
  EXPECT_EQ(apps::app_origin_entries(data, "")[0]["revoked"], "Key lost.");

  // `update` is JSON so that one column can hold either null, for no update, or the version text.
  struct Case {
    const char* submissions;
    Json update;
  };
  // The installed app is version 1.0.0, build 1. The same build is no update, nor is 0.9.0 in
  // spite of its build 9. Of two submissions with build 3, the one later in the list is named,
  // 1.1.0, though 1.2.0 is the higher version. The last case belongs to another app.
  const Case cases[] = {
      {R"([{"app": {"id": "one", "version": "1.0.0", "build": 1}}, {"app": {"id": "one", "version": "0.9.0", "build": 9}}])",
       nullptr},
      {R"([{"app": {"id": "one", "version": "1.2.0", "build": 3}}, {"app": {"id": "one", "version": "1.1.0", "build": 3}}])",
       "1.1.0"},
      {R"([{"app": {"id": "two", "version": "2.0.0", "build": 3}}])", nullptr},
  };
  for (const Case& c : cases) {
    write_file(data / "apps/submissions.json", c.submissions);
    EXPECT_EQ(apps::app_origin_entries(data, "")[0]["submit_update"], c.update) << c.submissions;
  }
}

TEST(SubmitOrigin, OnlyAnAppTheOwnerMadeMayBeSubmitted) {
  TempDir dir;
  const fs::path data = dir / "data";
  Json file_app = installed_record("pad");
  Json store_app = installed_record("shop");
  store_app["source"] = "catalog";
  Json shared_app = installed_record("gift");
  make_build(data, "pad");
  make_build(data, "shop");
  const fs::path gift = make_build(data, "gift");
  write_installed(data, Json::array({file_app, store_app, shared_app}));
  packages::Trust trust;
  trust.source = "file";
  trust.sealed_at = 1700000000;
  trust.shared = packages::Shared{"Ann", 1, std::nullopt, 1700000000, false};
  write_file(gift / "signature" / "trust.json", packages::write_app_trust_json(trust));

  // Finds the record afresh on each call and reads through the result at once, so the id must be
  // in the installed list written above.
  auto check = [&](const char* id) { return apps::check_submit_origin(data, *apps::find_installed_app(data, id)); };
  EXPECT_TRUE(check("pad"));
  EXPECT_EQ(check("shop").error(), "App shop came from the App Store: only an app you made can be submitted");
  EXPECT_EQ(check("gift").error(), "App gift was shared with you privately: only the person who made it can submit it");
  // Once one of his submissions names it, the store's copy is his own.
  write_file(data / "apps" / "submissions.json", R"([{"app":{"id":"shop","version":"1.0.0","build":1}}])");
  // The installed record still says "catalog"; just the submissions file has changed, and that is
  // enough to lift the refusal.
  EXPECT_TRUE(check("shop"));
}

TEST(AppList, OnlyTheMakersOwnOrganisationsAppsMaySendMail) {
  TempDir dir;
  const fs::path data = dir / "data";
  // Both parts must match: the visibility "organization" and the organisation id. The two
  // manifests below each break one of them.
  const Json internal = Json::parse(R"({"distribution":{"visibility":"organization","org":{"id":"tamlix"}}})");
  const Json other_org = Json::parse(R"({"distribution":{"visibility":"organization","org":{"id":"acme"}}})");
  const Json public_app = Json::parse(R"({"distribution":{"visibility":"public","org":{"id":"tamlix"}}})");
  EXPECT_TRUE(apps::internal_manifest(internal));
  EXPECT_FALSE(apps::internal_manifest(other_org));
  EXPECT_FALSE(apps::internal_manifest(public_app));
  EXPECT_FALSE(apps::internal_manifest(Json::object()));

  apps::Installed folder_app;
  folder_app.id = "zorv-mail";
  folder_app.source = "folder";
  // For an app run from a folder the manifest decides, as there is no trust record to go by.
  EXPECT_TRUE(apps::may_send_mail(data, folder_app, internal));
  EXPECT_FALSE(apps::may_send_mail(data, folder_app, other_org));

  apps::Installed catalog_app;
  catalog_app.id = "zorv-support";
  // The build number picks the folder that `app_build_dir` returns, and so where the trust record
  // is looked for.
  catalog_app.build = 3;
  catalog_app.source = "catalog";
  // A catalog build without a readable trust record may not send.
  EXPECT_FALSE(apps::may_send_mail(data, catalog_app, internal));
  packages::Trust trust;
  trust.source = "catalog";
  trust.store = "company:acme";
  write_trust(apps::app_build_dir(data, catalog_app), trust);
  EXPECT_FALSE(apps::may_send_mail(data, catalog_app, internal));
  trust.store = "company:tamlix";
  write_trust(apps::app_build_dir(data, catalog_app), trust);
  // For a store app the trust record decides, not the manifest: an empty manifest passes here,
  // while the internal one was refused above as long as the record named another store.
  EXPECT_TRUE(apps::may_send_mail(data, catalog_app, Json::object()));

  // The same id and manifest as the folder app that was allowed, so the source alone causes the
  // refusal.
  apps::Installed file_app = folder_app;
  file_app.source = "file";
  EXPECT_FALSE(apps::may_send_mail(data, file_app, internal));
}

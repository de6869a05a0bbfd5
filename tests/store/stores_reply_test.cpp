/*
 * Follows the stores page's replies from an empty home, through setting and clearing an address,
 * to picking and leaving company stores. Each test makes its own home and data folders, and HOME
 * points at the former because the kind of build is worked out from it. The calls that change
 * something answer with a fresh reply, and the stores file is then read to tell what was saved
 * from what is only shown.
 */
#include "store/stores_reply.hpp"

#include <gtest/gtest.h>

#include "store/store_source.hpp"
#include "store/zorv_store.hpp"
#include "store_fixtures.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

TEST(StoresReply, ARegularBuildWithNothingSet) {
  TempDir home, data;
  ScopedEnv h("HOME", home.path().string());
  // HOME is redirected first and the remembered folder forgotten after it, so the reply is worked
  // out for this home and not for one an earlier test used.
  guards::forget_work_build_folder();
  EXPECT_EQ(store::make_stores_reply(data.path(), home.path()).dump(),
            R"({"work_build":false,"suggested":[],"store_url":null,"folder":null,"built_in":null,"companies":[],"pick":"store"})");
  // A company pick is no store here.
  EXPECT_EQ(store::set_store_pick(data.path(), home.path(), "company:acme").error(), "no such store");
}

TEST(StoresReply, SettingTheAppStoresAddress) {
  TempDir home, data;
  ScopedEnv h("HOME", home.path().string());
  guards::forget_work_build_folder();
  // This file's presence is what gives the reply its `folder` further down.
  write_file(store::store_site_index_path(home.path()), "<html></html>");
  EXPECT_EQ(store::set_store_url_body(data.path(), home.path(), "http://example.com/store").error(),
            "a store's address must be https (http only on this computer)");
  // A refused address leaves no trace: the file isn't even created.
  EXPECT_FALSE(fs::exists(store::stores_path(data.path())));
  // A store on this computer that isn't there: the address is saved all the same.
  auto set = store::set_store_url_body(data.path(), home.path(), " http://127.0.0.1:9/shop/welcome ");
  ASSERT_TRUE(set) << set.error();
  // The spaces are trimmed and the last path part, "welcome", is cut, which leaves the folder
  // address ending in a slash.
  EXPECT_EQ((*set)["store_url"], "http://127.0.0.1:9/shop/");
  EXPECT_EQ((*set)["folder"], (home.path() / "Code/Tamlix/zorv-store/site").string());
  // Three spaces trim to nothing, and an empty address clears the setting without an error.
  auto cleared = store::set_store_url_body(data.path(), home.path(), "   ");
  ASSERT_TRUE(cleared);
  EXPECT_TRUE((*cleared)["store_url"].is_null());
  EXPECT_EQ(mode_of(store::stores_path(data.path())) & 0777, 0600u);
}

TEST(StoresReply, CompaniesPicksAndLeaving) {
  WorkBuildHome home{"acme", "beta"};
  TempDir data;
  store::Stores s;
  // The flags given here are the reverse of what the reply says. It goes by the sign-in page: acme
  // has one and comes out true, beta has none and comes out false.
  s.companies.push_back({"acme", "Acme", "https://c.example/w/k/c/acme/", "https://c.example/c/acme/", false, "me@acme.example"});
  s.companies.push_back({"beta", "", "https://b.example/x/c/beta/", std::nullopt, true, std::nullopt});
  ASSERT_TRUE(store::write_stores(data.path(), s));
  const Json reply = store::make_stores_reply(data.path(), home.path());
  EXPECT_TRUE(reply["work_build"]);
  // The address is cut to its host, and a missing email is left out, not sent as null.
  EXPECT_EQ(reply["companies"].dump(),
            R"([{"org":"acme","name":"Acme","address":"c.example","can_sign_in":true,"email":"me@acme.example"},)"
            R"({"org":"beta","name":"","address":"b.example","can_sign_in":false}])");
  EXPECT_EQ(reply.dump().find("/c/acme/"), std::string::npos) << "no address or sign-in page reaches the page";
  EXPECT_EQ(reply["pick"], "company:acme") << "no App Store here: the first company is current";

  ASSERT_TRUE(store::set_store_pick(data.path(), home.path(), "company:beta"));
  EXPECT_EQ(store::read_stores(data.path()).pick, "company:beta");
  // The file's time is taken before the same pick is repeated, so a needless rewrite would show as
  // a newer time.
  const auto written = fs::last_write_time(store::stores_path(data.path()));
  ASSERT_TRUE(store::set_store_pick(data.path(), home.path(), "company:beta"));
  EXPECT_EQ(fs::last_write_time(store::stores_path(data.path())), written) << "picking the current store writes nothing";
  EXPECT_EQ(store::set_store_pick(data.path(), home.path(), "company:gamma").error(), "no such store");

  // Beta is the current pick when it is left. The reply falls back to the company that remains,
  // while the file keeps naming beta.
  auto left = store::remove_company_store(data.path(), home.path(), "beta");
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["companies"].size(), 1u);
  EXPECT_EQ((*left)["pick"], "company:acme");
  EXPECT_EQ(store::read_stores(data.path()).pick, "company:beta") << "the pick is left as it was";
  // Leaving a company that isn't in the list succeeds, unlike picking one, which is an error.
  EXPECT_TRUE(store::remove_company_store(data.path(), home.path(), "nobody"));
}

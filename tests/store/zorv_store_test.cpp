/*
 * Checks how store addresses are taken apart and put together: app ids, store pages, origins,
 * public roots and the key that follows "w" in a path. Those helpers work on text alone. The
 * suggested company stores also depend on the work build's list of companies and on the saved
 * stores, so those tests set up a home and a data folder first. The order of the suggestions and
 * the key in each address are both pinned.
 */
#include "store/zorv_store.hpp"

#include <gtest/gtest.h>

#include "core/app_log.hpp"
#include "store/store_source.hpp"
#include "store_fixtures.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {
const std::string kStoreKey = "Abcdefghij_klmnop-0123456789";  // 28 characters
}

TEST(StoreAddresses, AppIdsAndStorePages) {
  // Spaces and slashes around an id are trimmed and hyphens are kept. Capitals are refused, not
  // lowered, and an id with nothing left after trimming is none at all.
  const std::pair<const char*, std::optional<std::string>> ids[] = {
      {" /notes/ ", "notes"}, {"-notes-", "-notes-"}, {"Notes", std::nullopt}, {"", std::nullopt}, {"/", std::nullopt}};
  for (const auto& [text, id] : ids) EXPECT_EQ(store::clean_app_id(text), id) << text;
  EXPECT_FALSE(store::clean_app_id(std::string(65, 'a')));

  const std::string host = std::string(store::app_store_host());
  // `link` is the address of the owner's own store, if there is one. The addresses tried here must
  // parse, since value() is taken without a look.
  auto page = [](const std::string& address, std::optional<std::string> link = std::nullopt) {
    return store::store_page_app_id_with(core::parse_web_url(address).value(), link);
  };
  EXPECT_EQ(page("https://" + host + "/app/notes"), "notes");
  // The host is rebuilt with "STORE." in front to show that case doesn't matter. If the built-in
  // host didn't start with "store.", this would be a different host, and then no id is expected.
  EXPECT_EQ(page("https://STORE." + host.substr(host.find('.') + 1) + "/app/notes/"),
            host.starts_with("store.") ? std::optional<std::string>("notes") : std::nullopt);
  EXPECT_EQ(page("https://" + host + ":8443/app/notes"), "notes");
  EXPECT_FALSE(page("https://" + host + "/app/notes/x"));
  EXPECT_FALSE(page("https://" + host + "/app/"));
  EXPECT_FALSE(page("http://" + host + "/app/notes"));
  // Plain http passes here because the page's origin is that of the owner's own link. The same
  // scheme on the App Store's host was refused just above.
  EXPECT_EQ(page("http://localhost:8796/app/notes", "http://localhost:8796/w/" + kStoreKey + "/"), "notes");
  EXPECT_EQ(page("https://own.example:8443/app/notes", "https://own.example:8443/w/" + kStoreKey + "/"), "notes");
  // For an own store the port must match the link's, and this page has none where the link has
  // 8443. The App Store's host took 8443 above without a link.
  EXPECT_FALSE(page("https://own.example/app/notes", "https://own.example:8443/w/" + kStoreKey + "/"));
}

TEST(StoreAddresses, OriginsRootsAndKeys) {
  EXPECT_EQ(store::store_origin("http://127.0.0.1:8080/w/k/"), "http://127.0.0.1:8080");
  // The default port is dropped, so ":443" and no port at all give the same origin.
  EXPECT_EQ(store::store_origin(" https://s.example:443/x "), "https://s.example");
  EXPECT_FALSE(store::store_origin("http://192.168.1.20:8080/w/k/"));  // plain http only on this computer
  EXPECT_FALSE(store::store_origin("http://s.example/"));
  EXPECT_FALSE(store::store_origin("ftp://s.example/"));
  // The root is what comes before the key or company part, so the leading "acme" of the path
  // stays.
  EXPECT_EQ(store::store_public_root("https://s.example/acme/w/" + kStoreKey + "/c/acme/"), "https://s.example/acme/");
  EXPECT_EQ(store::store_public_root("https://s.example:8443/c/acme/"), "https://s.example:8443/");
  EXPECT_EQ(store::store_key_of_address("https://s.example/x/w/" + kStoreKey + "/c/acme/"), kStoreKey);
  // Cut to 15 characters, the key is too short to count as one.
  EXPECT_FALSE(store::store_key_of_address("https://s.example/w/" + kStoreKey.substr(0, 15) + "/"));
  // The first "w" decides: what follows it is no key, and the good one later in the path isn't
  // tried.
  EXPECT_FALSE(store::store_key_of_address("https://s.example/w/bad!key/w/" + kStoreKey + "/"));
  EXPECT_FALSE(store::store_key_of_address("https://s.example/w"));
  EXPECT_EQ(store::builtin_store_link_of(" https://s.example/w/" + kStoreKey + "/ "), "https://s.example/w/" + kStoreKey + "/");
  EXPECT_FALSE(store::builtin_store_link_of("http://s.example/"));
  EXPECT_FALSE(store::builtin_store_link_of("https://s.example"));
}

TEST(StoreAddresses, CompanyStoreLists) {
  // Entries end at a semicolon or a line break, and fields are trimmed around the bars. Only acme
  // survives: beta's address names gamma, "bad" has no fields, plain uses http, refused here even
  // on this computer, and the last entry has four fields.
  const auto list = store::parse_company_store_list(
      " acme | Acme Corp | https://c.example/w/" + kStoreKey + "/c/acme/ ;beta|Beta|https://c.example/c/gamma/\nbad\n"
      "plain|P|http://127.0.0.1/c/plain/;x|y|z|https://c.example/c/x/");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].org, "acme");
  EXPECT_EQ(list[0].name, "Acme Corp");
  EXPECT_EQ(list[0].sign_in, "email");
  EXPECT_FALSE(list[0].managed);
}

TEST(StoreAddresses, PolicyStoresOfThisWorkBuild) {
  WorkBuildHome home{"acme", "beta", "gamma", "delta"};
  TempDir data;
  using guards::PolicyCompanyStore;
  using guards::StoreSignIn;
  // One row for each rule: acme's second row gives way to its first, beta sits on the company's
  // own host, gamma uses plain http, and stranger isn't among this build's companies.
  const std::vector<PolicyCompanyStore> policy = {
      {"acme", "", "https://corp.example/store", StoreSignIn::google, {}},
      {"acme", "Second", "https://other.example/", StoreSignIn::email, {}},
      {"beta", "Beta", std::string("https://") + std::string(store::company_store_host()) + "/", StoreSignIn::email, {}},
      {"gamma", "Gamma", "http://10.0.0.5/", StoreSignIn::email, {}},
      {"stranger", "S", "https://s.example/", StoreSignIn::email, {}},
  };
  // No App Store key: the hosted store is left out, the company's own host needs none.
  auto without_key = store::suggested_company_stores_from(data.path(), {}, policy);
  ASSERT_EQ(without_key.size(), 1u);
  EXPECT_EQ(without_key[0].org, "acme");
  // An empty name in the policy falls back to the org.
  EXPECT_EQ(without_key[0].name, "acme");
  // Without a store key, a fixed word takes the key's place in the path, after the policy
  // address's own "/store".
  EXPECT_EQ(without_key[0].address, "https://corp.example/store/w/tamlix-company-store/c/acme/");
  EXPECT_EQ(without_key[0].sign_in, "google");
  EXPECT_TRUE(without_key[0].managed);

  store::Stores s;
  // The saved address supplies the key, which is why beta, left out of the first list, turns up in
  // the second.
  s.store_url = "https://own.example/w/" + kStoreKey + "/";
  ASSERT_TRUE(store::write_stores(data.path(), s));
  const store::SuggestedStore built{"delta", "Delta", "https://corp.example/w/" + kStoreKey + "/c/delta/", "email", false};
  auto with_key = store::suggested_company_stores_from(data.path(), {built}, policy);
  ASSERT_EQ(with_key.size(), 3u);
  // Built-in stores come first, then the policy's in their own order.
  EXPECT_EQ(with_key[0].org, "delta");
  // The policy's host is the built-in entry's, so the store key goes in.
  EXPECT_EQ(with_key[1].address, "https://corp.example/store/w/" + kStoreKey + "/c/acme/");
  EXPECT_EQ(with_key[2].address,
            std::string("https://") + std::string(store::company_store_host()) + "/w/" + kStoreKey + "/c/beta/");
}

TEST(StoreAddresses, NoPolicyStoresInARegularBuild) {
  TempDir home, data;
  ScopedEnv h("HOME", home.path().string());
  guards::forget_work_build_folder();
  const std::vector<guards::PolicyCompanyStore> policy = {
      {"acme", "", "https://corp.example/", guards::StoreSignIn::email, {}}};
  // The policy row is a good one, so the empty list comes from the home, which names no company.
  EXPECT_TRUE(store::suggested_company_stores_from(data.path(), {}, policy).empty());
}

TEST(StoreAddresses, TheStoreSiteFolder) {
  TempDir home;
  // The folder counts as present only once its index page exists.
  EXPECT_FALSE(store::store_site_folder(home.path()));
  write_file(store::store_site_index_path(home.path()), "<html></html>");
  EXPECT_EQ(store::store_site_folder(home.path()), home.path() / "Code/Tamlix/zorv-store/site");
}

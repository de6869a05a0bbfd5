#include "store/company_store.hpp"

#include <gtest/gtest.h>

#include "store/store_download.hpp"
#include "store/stores_file.hpp"
#include "store_fixtures.hpp"
#include "store_server.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;

TEST(CompanyStores, TheCompanyOfASessionAddress) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://s.example/w/k/c/acme/t/xyz/", "acme"}, {"https://s.example/c/acme/", std::nullopt},
      {"https://s.example/c/Acme/t/x/", std::nullopt}, {"https://s.example/c/x/c/acme/t/y/", std::nullopt},
      {"nonsense", std::nullopt}};
  for (const auto& [address, org] : cases) EXPECT_EQ(store::company_from_path(address), org) << address;
}

TEST(CompanyStores, JoiningAStoreByItsAddress) {
  TempDir dir;
  const fs::path data = dir / "data";
  {
    TempDir home;
    ScopedEnv h("HOME", home.path().string());
    guards::forget_work_build_folder();
    EXPECT_EQ(store::open_store(data, "https://s.example/c/acme/", "acme", {}, {}, {}).error(),
              "Company stores open in Tamlix for work.");
  }
  WorkBuildHome home{"acme"};
  StoreServer server(dir / "server");
  ASSERT_TRUE(server.started());
  const std::string base = "w/StoreKey_0123456789abc/c/acme/t/session/";
  const std::string address = server.url(base);
  EXPECT_EQ(store::open_store(data, server.url("x/"), {}, {}, {}, {}).error(), "say which company this store is for");
  EXPECT_EQ(store::open_store(data, address, "acme_corp", {}, {}, {}).error(),
            "a company's id is lower-case letters, digits and dashes");
  EXPECT_EQ(store::open_store(data, address, {}, {}, {}, {}).error(), "that store didn't open: no such file");
  server.put(base + "catalog/catalog.json", "<html>no</html>");
  EXPECT_EQ(store::open_store(data, address, {}, {}, {}, {}).error(), "that address isn't a store: its catalog isn't JSON");
  server.put(base + "catalog/catalog.json", R"({"store":{"name":"Acme Apps"},"apps":[]})");
  ASSERT_TRUE(store::open_store(data, address, " ACME ", {}, "https://s.example/c/acme/", "me@acme.example"));
  auto stores = store::read_stores(data);
  ASSERT_EQ(stores.companies.size(), 1u);
  EXPECT_EQ(stores.companies[0].name, "Acme Apps");
  EXPECT_EQ(stores.companies[0].signin, "https://s.example/c/acme/");
  EXPECT_EQ(stores.pick, "company:acme");
  // Again with a blank name: the earlier name stays, the record is replaced.
  ASSERT_TRUE(store::open_store(data, address, {}, "  ", {}, {}));
  stores = store::read_stores(data);
  ASSERT_EQ(stores.companies.size(), 1u);
  EXPECT_EQ(stores.companies[0].name, "Acme Apps");
  EXPECT_FALSE(stores.companies[0].signin);
}

TEST(CompanyStores, ShortCommandsPostedToAStore) {
  WorkBuildHome home{"acme"};
  TempDir dir;
  StoreServer server(dir / "server");
  ASSERT_TRUE(server.started());
  const store::StoreSource acme{store::StoreSource::Kind::web, server.url("c/acme/"), "acme", "Acme"};
  server.put("c/acme/link/x", "handed");
  auto ok = store::post_to_store(dir / "data", "link/x", acme, acme.address);
  ASSERT_TRUE(ok) << ok.error().sentence;
  EXPECT_EQ(*ok, "handed");
  const auto asked = server.requests().back();
  EXPECT_EQ(asked["method"], "POST");
  EXPECT_FALSE(asked["headers"].value("X-Tamlix-Work-Build", "").empty());
  auto missing = store::post_to_store(dir / "data", "link/none", acme, acme.address);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_EQ(missing.error().sentence, "the store answered 404");
  server.status("c/acme/link/x", 401);
  EXPECT_EQ(store::post_to_store(dir / "data", "link/x", acme, acme.address).error().sentence, "the store's session ended");
}

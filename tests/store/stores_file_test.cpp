/*
 * Reads, writes and changes the stores file in temporary data folders. Reading has no error to
 * return: a missing or flawed file gives an empty set of stores. Changes go through update_stores,
 * which reads the file, runs the callback on the result and writes it back, and the tests pin that
 * an unreadable file is kept aside and that parallel changes all land. The last two tests cover
 * helpers for company addresses and curl's config text.
 */
#include "store/stores_file.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;

TEST(StoresFile, EmptyWhenMissingOrFlawed) {
  TempDir dir;
  auto empty = [](const store::Stores& s) { return !s.store_url && s.companies.empty() && s.pick.empty(); };
  EXPECT_TRUE(empty(store::read_stores(dir.path())));
  // A single flaw empties the whole result. In the first text the company has no address, and the
  // good store_url and pick are dropped along with it. The third repeats a key, which a JSON
  // parser may quietly accept by keeping one of the two values.
  const std::string flawed[] = {
      R"({"store_url":"https://a.example/","companies":[{"org":"acme","name":"A"}],"pick":"store"})",
      R"({"store_url":7})",
      R"({"pick":"a","pick":"b"})",
      "not json",
  };
  for (const std::string& text : flawed) {
    write_file(store::stores_path(dir.path()), text);
    EXPECT_TRUE(empty(store::read_stores(dir.path()))) << text;
  }
}

TEST(StoresFile, WrittenPrivateAndReadBack) {
  TempDir dir;
  store::Stores s;
  // The values are org, name, address, signin, can_sign_in and email, in that order. An unset
  // signin or email is left out of the file, while an unset store_url is written as null.
  s.companies.push_back({"acme", "Acme", "https://c.example/w/k/c/acme/", std::nullopt, true, std::nullopt});
  s.companies.push_back({"beta", "", "https://c.example/x/c/beta/", "https://c.example/c/beta/", false, "me@beta.example"});
  s.pick = "company:acme";
  ASSERT_TRUE(store::write_stores(dir.path(), s));
  const fs::path file = store::stores_path(dir.path());
  EXPECT_EQ(mode_of(file) & 0777, 0600u);
  EXPECT_EQ(read_all(file),
            "{\n  \"store_url\": null,\n  \"companies\": [\n    {\n      \"org\": \"acme\",\n      \"name\": \"Acme\",\n"
            "      \"address\": \"https://c.example/w/k/c/acme/\",\n      \"can_sign_in\": true\n    },\n    {\n"
            "      \"org\": \"beta\",\n      \"name\": \"\",\n      \"address\": \"https://c.example/x/c/beta/\",\n"
            "      \"signin\": \"https://c.example/c/beta/\",\n      \"can_sign_in\": false,\n"
            "      \"email\": \"me@beta.example\"\n    }\n  ],\n  \"pick\": \"company:acme\"\n}");
  const auto back = store::read_stores(dir.path());
  ASSERT_EQ(back.companies.size(), 2u);
  EXPECT_FALSE(back.companies[0].can_sign_in);  // never read back
  EXPECT_EQ(back.companies[1].email, "me@beta.example");
  EXPECT_EQ(back.pick, "company:acme");
}

TEST(StoresFile, AFileThatDoesNotReadIsKeptAsideNotOverwritten) {
  TempDir dir;
  const fs::path file = store::stores_path(dir.path());
  // Valid JSON, but the company lacks a name and an address, so it doesn't read as stores.
  const std::string owners = R"({"store_url":"https://mine.example/","companies":[{"org":"acme"}]})";
  write_file(file, owners);
  auto saved = store::update_stores(dir.path(), [](store::Stores& s) -> Result<void> {
    s.store_url = "https://new.example/";
    return {};
  });
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(store::read_stores(dir.path()).store_url, "https://new.example/");
  // The end of the kept file's name isn't fixed, so it is found by its beginning. Exactly one copy
  // is expected, with the owner's text unchanged.
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    if (entry.path().filename().string().starts_with("stores.json.bad-")) {
      ++kept;
      EXPECT_EQ(read_all(entry.path()), owners);
    }
  EXPECT_EQ(kept, 1);
  EXPECT_FALSE(fs::exists(fs::path(file.string() + ".lock.d")));
}

TEST(StoresFile, ConcurrentChangesAllLand) {
  TempDir dir;
  std::vector<std::thread> threads;
  // Each thread does a whole read, change and write. If two of them started from the same
  // contents, the later write would drop the other's company and the final count would be under 6.
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      ASSERT_TRUE(store::update_stores(dir.path(), [i](store::Stores& s) -> Result<void> {
        s.companies.push_back({fmt::format("c{}", i), "", fmt::format("https://x.example/c/c{}/", i), {}, false, {}});
        return {};
      }));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(store::read_stores(dir.path()).companies.size(), 6u);
}

TEST(StoresFile, CompanyOfAddress) {
  // A slash at the end, a query and a fragment make no difference, but the org must be the last
  // part of the path, after "c". Capitals and a leading hyphen are refused, not corrected.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://s.example/x/c/acme/", "acme"},
      {"https://s.example/x/c/acme", "acme"},
      {"https://s.example/x/c/acme/?q=1#f", "acme"},
      {"https://s.example/c/acme/t/xyz/", std::nullopt},
      {"https://s.example/x/c/Acme/", std::nullopt},
      {"https://s.example/x/c/-a/", std::nullopt},
      {"https://s.example/acme/", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& [address, org] : cases) EXPECT_EQ(store::company_of_address(address), org) << address;
}

TEST(StoresFile, WorkBuildCurlLines) {
  std::string config;
  // Without a token nothing is added, not even the dump-header line. With one, the quote inside it
  // is escaped, since a bare quote would end the value early in curl's config syntax.
  store::work_build_curl_args(config, std::nullopt, "/h");
  EXPECT_EQ(config, "");
  store::work_build_curl_args(config, "tok\"en", "/tmp/ours/h");
  EXPECT_EQ(config, "header = \"X-Tamlix-Work-Build: tok\\\"en\"\ndump-header = \"/tmp/ours/h\"\n");
}

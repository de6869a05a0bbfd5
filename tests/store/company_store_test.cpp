/*
 * These tests join, sign in to and question company stores through the real store calls, with a
 * local StoreServer answering in the store's place. Each server test first sets the files,
 * statuses and headers the server will give, then makes a call and compares its result or its
 * error sentence word for word. What a join or a sign-in saved is read back with read_stores from
 * a temporary data folder, so later steps in a test often depend on the record left by earlier
 * ones.
 */
#include "store/company_store.hpp"

#include <gtest/gtest.h>

#include "store/store_download.hpp"
#include "store/stores_file.hpp"
#include "store_fixtures.hpp"
#include "store_server.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;

// A company is read only from a full session address, /c/<org>/t/<session>/. The leading /w/k/ is
// allowed, but an address without the /t/ part, an org with a capital letter, or a second /c/
// before the real one gives no company at all rather than a guess.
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
    // HOME points at an empty folder here, so there is no work build to find. The address and org
    // passed are both well formed, which leaves the missing work build as the only cause of the
    // refusal. The block closes before WorkBuildHome sets up the home the rest of the test needs.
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
  // The company is settled before the catalog is looked at: nothing has been put on the server
  // yet, still these two calls complain about the company and not about a missing file. An org
  // that is given is checked even when the address already names a good one.
  EXPECT_EQ(store::open_store(data, server.url("x/"), {}, {}, {}, {}).error(), "say which company this store is for");
  EXPECT_EQ(store::open_store(data, address, "acme_corp", {}, {}, {}).error(),
            "a company's id is lower-case letters, digits and dashes");
  // With no org given, "acme" is taken from the /c/acme/t/ part of the address, so the call gets
  // as far as asking for the catalog.
  EXPECT_EQ(store::open_store(data, address, {}, {}, {}, {}).error(), "that store didn't open: no such file");
  server.put(base + "catalog/catalog.json", "<html>no</html>");
  EXPECT_EQ(store::open_store(data, address, {}, {}, {}, {}).error(), "that address isn't a store: its catalog isn't JSON");
  server.put(base + "catalog/catalog.json", R"({"store":{"name":"Acme Apps"},"apps":[]})");
  // " ACME " passes where "acme_corp" failed, because spaces and capitals are tidied away before
  // the id is checked; the pick below shows the tidied form, "company:acme". No name is given, so
  // the catalog's own "Acme Apps" is saved.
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
  // The second call passed no sign-in address and the saved one isn't carried over, unlike the
  // name. A caller that wants to keep it must pass it again.
  EXPECT_FALSE(stores.companies[0].signin);
}

TEST(CompanyStores, ShortCommandsPostedToAStore) {
  WorkBuildHome home{"acme"};
  TempDir dir;
  StoreServer server(dir / "server");
  ASSERT_TRUE(server.started());
  // The source is built by hand and never written to the data folder, so posting needs no saved
  // record. The short command "link/x" is joined to the source's address, which is why the file is
  // put at c/acme/link/x.
  const store::StoreSource acme{store::StoreSource::Kind::web, server.url("c/acme/"), "acme", "Acme"};
  server.put("c/acme/link/x", "handed");
  auto ok = store::post_to_store(dir / "data", "link/x", acme, acme.address);
  ASSERT_TRUE(ok) << ok.error().sentence;
  EXPECT_EQ(*ok, "handed");
  // back() is the newest request, so it has to be read before the next post adds another.
  const auto asked = server.requests().back();
  EXPECT_EQ(asked["method"], "POST");
  EXPECT_FALSE(asked["headers"].value("X-Tamlix-Work-Build", "").empty());
  auto missing = store::post_to_store(dir / "data", "link/none", acme, acme.address);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_EQ(missing.error().sentence, "the store answered 404");
  // A 401 gets a sentence of its own, while another refusal such as the 404 above is told by its
  // number. The set status wins over the file that is still there.
  server.status("c/acme/link/x", 401);
  EXPECT_EQ(store::post_to_store(dir / "data", "link/x", acme, acme.address).error().sentence, "the store's session ended");
  server.stop();
  // Nothing listens any more, so the 502 comes from the calling side and not from a store. The
  // sentence names the host alone, without the port or the path.
  const auto unreachable = store::post_to_store(dir / "data", "link/x", acme, acme.address);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().status, 502);
  EXPECT_EQ(unreachable.error().sentence, "couldn't reach the store (127.0.0.1)");
}


// The server holds back its answer to the login, which keeps the request in flight while the
// command lines of running processes are searched for the password.
TEST(CompanyStores, SigningInKeepsThePasswordAndSessionOffCommandLines) {
  WorkBuildHome home{"acme"};
  TempDir dir;
  const fs::path data = dir / "data";
  StoreServer server(dir / "server");
  ASSERT_TRUE(server.started());
  const std::string signin = server.url("c/acme/");
  const std::string session = server.url("c/acme/t/Session_Part_0123456789/");
  // The password holds "&" and a space on purpose: unescaped, the "&" would end the form field
  // early. In the body below they appear as %26 and %20.
  const std::string password = "pw-Secret&Word 42";
  server.put("c/acme/login", "");
  server.status("c/acme/login", 302);
  // A good login is answered by a redirect whose Location is the session address. The catalog is
  // put there because signing in goes on to open the store at that address.
  server.headers("c/acme/login", "Location: " + session + "\n");
  server.put("c/acme/t/Session_Part_0123456789/catalog/catalog.json", R"({"store":{"name":"Acme"},"apps":[]})");

  // These refusals come before anything is sent. The wait further down needs the login to have
  // been asked for exactly once, so a request from one of these calls would make it fail.
  EXPECT_EQ(store::sign_in_company_store(data, std::nullopt, std::nullopt, "me@acme.example", password).error(),
            "say which store");
  EXPECT_EQ(store::sign_in_company_store(data, server.url("x/"), std::nullopt, "me@acme.example", password).error(),
            "that isn't a company store's sign-in address (it ends in /c/<company>/)");
  EXPECT_EQ(store::sign_in_company_store(data, signin, std::nullopt, "me at acme", password).error(), "type your work email");
  EXPECT_EQ(store::sign_in_company_store(data, signin, std::nullopt, "me@acme.example", "").error(), "type your password");
  EXPECT_EQ(store::sign_in_company_store(data, std::nullopt, "acme", "me@acme.example", password).error(),
            "no such company store");

  server.hold("c/acme/login");
  // The other thread fills this in, so it is read only after join().
  std::optional<Result<void>> signed_in;
  std::thread t([&] { signed_in = store::sign_in_company_store(data, signin, std::nullopt, "me@acme.example", password); });
  ASSERT_TRUE(eventually([&] { return server.asked("/c/acme/login") == 1; }, std::chrono::seconds(20)));
  EXPECT_FALSE(on_a_command_line(password));
  // The part before the "&" is searched for as well, since an escaped or split password would not
  // match the whole text.
  EXPECT_FALSE(on_a_command_line("pw-Secret"));
  server.release("c/acme/login");
  t.join();
  ASSERT_TRUE(*signed_in) << signed_in->error();
  // The last request is the catalog fetched from the session address, so the login is the one
  // before it.
  const auto login = server.requests()[server.requests().size() - 2];
  EXPECT_EQ(login["method"], "POST");
  EXPECT_EQ(login["body"], "email=me%40acme.example&password=pw-Secret%26Word%2042");
  EXPECT_FALSE(login["headers"].value("X-Tamlix-Work-Build", "").empty());
  const auto stores = store::read_stores(data);
  ASSERT_EQ(stores.companies.size(), 1u);
  EXPECT_EQ(stores.companies[0].address, session);
  EXPECT_EQ(stores.companies[0].signin, signin);
  EXPECT_EQ(stores.companies[0].email, "me@acme.example");
  EXPECT_FALSE(on_a_command_line("Session_Part_0123456789"));
  // The folder for request headers must exist, as is_empty throws for a missing path, and nothing
  // may be left in it once signing in is over.
  EXPECT_TRUE(fs::is_empty(data / "store-cache" / ".headers"));

  // Signing in again by the org alone; a redirect elsewhere saves nothing.
  server.clear("c/acme/login");
  server.status("c/acme/login", 302);
  // The redirect stays on the same server but leads to c/other, so it is the company in the path
  // that gives it away. The sign-in address itself comes from the record saved above, as only the
  // org is passed.
  server.headers("c/acme/login", "Location: " + server.url("c/other/t/x/") + "\n");
  EXPECT_EQ(store::sign_in_company_store(data, std::nullopt, "acme", "me@acme.example", password).error(),
            "the store sent you somewhere unexpected; nothing was saved");
  server.clear("c/acme/login");
  server.status("c/acme/login", 401);
  EXPECT_EQ(store::sign_in_company_store(data, std::nullopt, "acme", "me@acme.example", password).error(),
            "that email and password don't match an account for this store");
  EXPECT_EQ(store::add_company_store(data, signin).error(),
            "that's the store's sign-in page: sign in with your work email below");
}

TEST(CompanyStores, TheOwnersRolesAtACompanyStore) {
  struct Case {
    const char* org;
    const char* body;
    // An empty value means the whole answer is refused, which differs from an answer that is read
    // but grants no role.
    std::optional<std::tuple<std::string, bool, bool>> want;  // email, admin, console
  } cases[] = {
      {"acme", R"({"org":"acme","email":"me@acme.example","admin":true,"manage":null})",
       std::tuple{"me@acme.example", false, false}},
      {"tamlix", R"({"admin":true,"manage":"people/"})", std::tuple{"", true, true}},
      {"acme", R"({"admin":true,"manage":1})", std::tuple{"", true, false}},
      {"acme", R"({"org":"other","admin":true,"manage":1})", std::nullopt},
      {"acme", R"({"admin":"true","manage":1})", std::tuple{"", false, false}},
      {"acme", R"([1])", std::tuple{"", false, false}},
      {"acme", "not json", std::nullopt},
  };
  // Admin needs both a JSON true in "admin" and a "manage" that isn't null: the string "true"
  // doesn't count, and neither does true beside null. The console also needs the org to be tamlix,
  // so rows two and three differ only there. A body naming another org is refused, but one naming
  // none is taken as the org that was asked.
  for (const auto& c : cases) {
    const auto me = store::read_company_me(c.org, c.body);
    ASSERT_EQ(me.has_value(), c.want.has_value()) << c.body;
    if (!me) continue;
    EXPECT_EQ(me->org, c.org);
    EXPECT_EQ(std::tuple(me->email, me->admin, me->console), *c.want) << c.body;
  }
}

TEST(CompanyStores, RolesAreAskedOfTheStoreTheOwnerIsSignedInTo) {
  JoinedCompany acme("acme", "Acme");
  const fs::path& data = acme.data;
  StoreServer& server = acme.server;
  EXPECT_EQ(store::fetch_company_me(data, "beta").error(), "you aren't signed in to that store");
  server.put("c/acme/t/s/me.json", R"({"org":"acme","email":"me@acme.example","admin":false})");
  EXPECT_EQ(store::fetch_company_me(data, "acme")->email, "me@acme.example");
  EXPECT_EQ(store::company_manage_address(data, "acme").error(), "only Acme's admins manage its people");
  // Even an empty object counts as a "manage" value. Its content isn't used for the address, which
  // is the session address with "manage" added.
  server.put("c/acme/t/s/me.json", R"({"org":"acme","admin":true,"manage":{}})");
  EXPECT_EQ(store::company_manage_address(data, "acme"), server.url("c/acme/t/s/manage"));
  EXPECT_EQ(store::check_console_access(data, "acme").error(), "the review console is for Acme's admins");
  server.put("c/acme/t/s/me.json", "<html>");
  EXPECT_EQ(store::fetch_company_me(data, "acme").error(), "the store's answer wasn't readable");
  // An unreadable answer is passed on as its own error and isn't turned into "not an admin".
  EXPECT_EQ(store::check_console_access(data, "acme").error(), "the store's answer wasn't readable");
}

TEST(CompanyStores, TheStoreOperatorsAdminsOpenTheReviewConsole) {
  // The company is saved with an empty name, so the refusal further down falls back to its id,
  // "tamlix".
  JoinedCompany operator_company("tamlix", "");
  const fs::path& data = operator_company.data;
  StoreServer& server = operator_company.server;
  EXPECT_EQ(store::check_console_access(data, "acme").error(), "you aren't signed in to that store");
  server.put("c/tamlix/t/s/me.json", R"({"admin":true,"manage":"people"})");
  EXPECT_TRUE(store::check_console_access(data, "tamlix"));
  server.put("c/tamlix/t/s/me.json", R"({"admin":true})");
  EXPECT_EQ(store::check_console_access(data, "tamlix").error(), "the review console is for tamlix's admins");
  EXPECT_TRUE(store::review_console_address().starts_with("https://"));
}

TEST(CompanyStores, ACompanysSignInPagesAreFoundByItsOrgOrAPastedAddress) {
  WorkBuildHome home{"acme", "bits"};
  TempDir dir;
  const fs::path data = dir / "data";
  store::Stores s;
  // This record has both addresses on different hosts, to show that the saved sign-in address is
  // preferred. The next one has none, so its root is cut from the session address.
  s.companies.push_back({"acme", "Acme", "https://a.example/w/k/c/acme/t/s/", "https://signin.example:8443/w/k/c/acme/", false, {}});
  s.companies.push_back({"bits", "", "https://b.example/c/bits/t/s/", {}, false, {}});
  ASSERT_TRUE(store::write_stores(data, s));
  const std::string first = "paste your company store's address first";
  using Maybe = std::optional<std::string_view>;
  // The root is what stands before /w/k/c/<org>/ or /c/<org>/, so a folder such as /shop/ and a
  // port are kept. A pasted address helps only if it is a sign-in address; one with a session part
  // is turned down. The last column holds either the root or the error sentence.
  const std::tuple<Maybe, Maybe, std::string> cases[] = {
      {"acme", {}, "https://signin.example:8443/"},
      {"bits", {}, "https://b.example/"},
      {"gone", "https://p.example/shop/w/k/c/gone/", "https://p.example/shop/"},
      {{}, "https://p.example/c/acme/", "https://p.example/"},
      {{}, "https://p.example/w/k/c/acme/t/s/", first},
      {"gone", {}, first},
      {{}, {}, first},
  };
  for (const auto& [org, address, root] : cases) {
    const auto got = store::company_signin_root(data, org, address);
    EXPECT_EQ(got ? *got : got.error(), root) << org.value_or("-") << " " << address.value_or("-");
  }
  // The same address over https is accepted in the table, so it is the plain http that is refused.
  EXPECT_FALSE(store::company_signin_root(data, {}, "http://p.example/c/acme/"));
}

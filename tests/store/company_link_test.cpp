#include "store/company_link.hpp"

#include <gtest/gtest.h>

#include "apps/apps_fixtures.hpp"
#include "store/stores_file.hpp"
#include "store/zorv_store.hpp"
#include "store_fixtures.hpp"
#include "store_server.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
namespace lo = tamlix::store::link_outcome;

namespace {

const std::string kCode(43, 'C');

std::string service_link(const std::string& org, const std::string& app, const std::string& code = kCode) {
  return "https://" + std::string(store::company_store_host()) + "/c/" + org + "/link/" + app + "?code=" + code;
}

std::string said(const store::LinkOutcome& o) {
  if (auto h = std::get_if<lo::Handed>(&o)) return "handed " + h->email;
  if (auto n = std::get_if<lo::NeedsSignIn>(&o)) return "sign in " + n->org;
  if (std::holds_alternative<lo::NotALink>(o)) return "not a link";
  if (auto f = std::get_if<lo::Failed>(&o)) return f->sentence;
  return "consent " + std::get<lo::NeedsConsent>(o).folder;
}

// A work build signed in to acme's store (a loopback server), with apps
// installed from different places.
struct Company : JoinedCompany {
  Json installed = Json::array();
  Company() : JoinedCompany("acme", "Acme") {}
  void install(const std::string& id, const std::string& source, std::optional<std::string> from = {}) {
    auto record = installed_record(id);
    record["source"] = source;
    installed.push_back(record);
    write_installed(data, installed);
    const fs::path build = make_build(data, id);
    if (from) write_file(build / "signature" / "trust.json", Json{{"source", source}, {"store", *from}, {"sealed_at", 1}}.dump());
  }
  void local_copy(const std::string& id, const std::string& how) {
    const fs::path folder = dir / "copies" / id;
    fs::create_directories(folder);
    Json folders = fs::exists(data / "apps" / "local.json") ? Json::parse(read_all(data / "apps" / "local.json"))["folders"] : Json::array();
    folders.push_back({{"path", folder.string()}, {"id", id}, {"how", how}, {"sig", "s1"}, {"synced_at", 5}});
    write_file(data / "apps" / "local.json", Json{{"format", 1}, {"folders", folders}, {"hidden", Json::array()}}.dump());
    install(id, "folder");
  }
  // A link on the company's own store host (the loopback server).
  std::string own_link(const std::string& app) const {
    return "https://127.0.0.1/c/acme/link/" + app + "?code=" + kCode;
  }
};

}  // namespace

TEST(CompanyLink, OnlyALinkOfExactlyItsFormIsOne) {
  const std::string good = service_link("acme", "notes");
  const auto parts = store::company_link_parts(good, "notes");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->org, "acme");
  EXPECT_EQ(parts->code, kCode);
  std::string upper_host = good;
  for (std::size_t i = 8; i < 8 + store::company_store_host().size(); ++i) upper_host[i] = static_cast<char>(std::toupper(upper_host[i]));
  EXPECT_TRUE(store::company_link_parts(upper_host, "notes"));
  const std::string host = "https://" + std::string(store::company_store_host());
  for (const std::string& bad : {
           host + "/c/acme/link/notes/?code=" + kCode,
           good + "&x=1",
           service_link("acme", "notes", std::string(42, 'C')),
           service_link("acme", "notes", std::string(44, 'C')),
           service_link("acme", "notes", std::string(42, 'C') + "+"),
           "http://" + std::string(store::company_store_host()) + "/c/acme/link/notes?code=" + kCode,
           "https://me@" + std::string(store::company_store_host()) + "/c/acme/link/notes?code=" + kCode,
           good + "#top",
           host + "/C/acme/link/notes?code=" + kCode,
           host + "/c/acme/LINK/notes?code=" + kCode,
           host + "/c/acme/link/notes?kode=" + kCode,
       })
    EXPECT_FALSE(store::company_link_parts(bad, "notes")) << bad;
  EXPECT_FALSE(store::company_link_parts(good, "maps")) << "asked by another app";
}

TEST(CompanyLink, ARegularBuildSignsInNoCompanysApp) {
  TempDir home, data;
  ScopedEnv h("HOME", home.path().string());
  guards::forget_work_build_folder();
  EXPECT_EQ(said(store::company_link_sign_in(data.path(), "notes", service_link("acme", "notes"))),
            "only a Tamlix work build signs in to a company's apps");
  EXPECT_EQ(said(store::company_link_sign_in(data.path(), "notes", "https://acme.example/c/acme/link/notes?code=" + kCode)),
            "not a link");
}

TEST(CompanyLink, OnlyTheCompanysOwnCopyOrTheOwnersFolderIsSignedIn) {
  Company acme;
  ASSERT_TRUE(acme.server.started());
  acme.server.put("c/acme/t/s/link/notes", R"({"linked":true,"email":"me@acme.example"})");
  acme.server.put("c/acme/t/s/link/added", R"({"linked":true})");
  acme.install("notes", "catalog", "company:acme");
  acme.install("public", "catalog", "store");
  acme.local_copy("added", "added");
  acme.local_copy("found", "found");
  const std::string first = "Tamlix signs in only the copy from acme's own store or your own folder's";
  EXPECT_EQ(said(store::company_link_sign_in(acme.data, "notes", acme.own_link("notes"))), "handed me@acme.example");
  EXPECT_EQ(said(store::company_link_sign_in(acme.data, "public", acme.own_link("public"))), first);
  EXPECT_EQ(said(store::company_link_sign_in(acme.data, "missing", acme.own_link("missing"))), first);
  EXPECT_EQ(said(store::company_link_sign_in(acme.data, "added", acme.own_link("added"))), "handed ");
  // A folder allowed for another app still asks.
  write_file(store::company_link_folders_path(acme.data), Json{{(acme.dir / "copies" / "found").string(), "other"}}.dump());
  EXPECT_EQ(said(store::company_link_sign_in(acme.data, "found", acme.own_link("found"))),
            "consent " + (acme.dir / "copies" / "found").string());
  // Another company's own host is no link of acme's.
  EXPECT_EQ(said(store::company_link_sign_in(acme.data, "notes", "https://other.example/c/acme/link/notes?code=" + kCode)),
            "not a link");
  EXPECT_EQ(said(store::company_link_sign_in(acme.data, "notes", "https://127.0.0.1/c/beta/link/notes?code=" + kCode)),
            "not a link");
}

TEST(CompanyLink, TheStoresAnswerToAHandOver) {
  Company acme;
  ASSERT_TRUE(acme.server.started());
  acme.install("notes", "catalog", "company:acme");
  const auto hand_over = [&] { return said(store::company_link_sign_in(acme.data, "notes", acme.own_link("notes"))); };
  acme.server.put("c/acme/t/s/link/notes", R"({"linked":"true","email":"x"})");
  EXPECT_EQ(hand_over(), "the company's store didn't sign it in");
  acme.server.status("c/acme/t/s/link/notes", 404);
  EXPECT_EQ(hand_over(), "acme's store doesn't offer this app to you yet, so its data stays on this computer");
  acme.server.status("c/acme/t/s/link/notes", 500);
  EXPECT_EQ(hand_over(), "the company's store didn't answer (500: the store answered 500)");
  acme.server.status("c/acme/t/s/link/notes", 401);
  const std::size_t before = acme.server.requests().size();
  EXPECT_EQ(hand_over(), "Tamlix isn't signed in to acme (Settings → Apps & stores)");
  EXPECT_EQ(acme.server.requests().size(), before + 1) << "no second request after a 401";

  EXPECT_FALSE(store::read_link_reply("not json"));
  EXPECT_FALSE(store::read_link_reply(R"({"email":"a"})"));
  EXPECT_EQ(store::read_link_reply(R"({"linked":true,"email":7})"), "");
}

TEST(CompanyLink, OneHandOverWaitsPerApp) {
  (void)store::take_waiting_links();
  store::queue_waiting_link("notes", "first");
  store::queue_waiting_link("maps", "m");
  store::queue_waiting_link("notes", "second");
  const auto taken = store::take_waiting_links();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], std::make_pair(std::string("maps"), std::string("m")));
  EXPECT_EQ(taken[1], std::make_pair(std::string("notes"), std::string("second")));
  EXPECT_TRUE(store::take_waiting_links().empty());
  EXPECT_EQ(store::read_company_link_folders(TempDir().path()), Json::object());
}

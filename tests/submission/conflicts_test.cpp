// Where a prepared app goes and what stops it there: the store its
// manifest names, who it is for, the App Store's own rules, whether this
// computer can send it, and the builds and versions sent before.
#include <gtest/gtest.h>

#include "submission/conflicts.hpp"
#include "submission/routes.hpp"
#include "support/test_support.hpp"
#include "tests/submission/intake_fixture.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;

// An App Store route has no company id; the other two carry the id that a manifest's
// distribution.org.id is matched against.
const Route kStore{"App Store", std::nullopt, "public"};
const Route kInternal{"Tamlix Internal", "tamlix", "internal"};
const Route kAcme{"Acme Apps", "acme", "company"};

// Without `org` the key is left out rather than set to null, which gives the cases below an
// organization app that names no company.
core::json::Json made_for(const char* visibility, const char* org = nullptr) {
  core::json::Json d = {{"visibility", visibility}};
  if (org) d["org"] = {{"id", org}};
  return core::json::Json{{"distribution", d}};
}

// Walks choose_route through its order of preference and also checks how many stores are left to
// choose from.
TEST(StoreRoute, TheManifestsStoreWinsThenTheChoiceThenTheLastOne) {
  const std::vector<Route> both = {kStore, kInternal};
  const std::vector<Route> only = {kStore};
  struct Case {
    std::vector<Route> stores;
    core::json::Json manifest;
    std::optional<Route> requested;
    std::optional<std::string> carried;
    std::string route;  // the chosen store; empty: refused
    std::size_t offered;
  };
  // A manifest that names tamlix gets that store alone, even against a request for the App Store;
  // when that store isn't among `stores`, the App Store is used. For a public app the request
  // beats the carried "internal", an unknown carried value is ignored, and a request for a store
  // this build doesn't have is refused. A null manifest is treated like a public one.
  const std::vector<Case> cases = {
      {both, made_for("organization", "tamlix"), std::nullopt, std::nullopt, "Tamlix Internal", 1},
      {both, made_for("organization", "tamlix"), kStore, std::nullopt, "Tamlix Internal", 1},
      {only, made_for("organization", "tamlix"), std::nullopt, std::nullopt, "App Store", 1},
      {both, made_for("public"), std::nullopt, "internal", "Tamlix Internal", 2},
      {both, made_for("public"), kStore, "internal", "App Store", 2},
      {both, made_for("public"), std::nullopt, "no-such", "App Store", 2},
      {only, made_for("public"), kInternal, std::nullopt, "", 0},
      {both, core::json::Json(), std::nullopt, std::nullopt, "App Store", 2},
  };
  for (const Case& c : cases) {
    auto got = choose_route(c.stores, c.manifest, c.requested, c.carried);
    // A refused case has no route to read, so it checks the message and moves on. The message
    // names the store that was requested.
    if (c.route.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "this Tamlix doesn't send to Tamlix Internal");
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->route.store, c.route) << c.manifest.dump();
    EXPECT_EQ(got->routes.size(), c.offered) << c.manifest.dump();
  }
}

TEST(StoreRoute, DistributionAndTheAppStoresRules) {
  const std::vector<Route> both = {kStore, kInternal};
  const std::vector<Route> only = {kStore};
  // The same tamlix manifest sent to the App Store gets this text when the App Store is the only
  // store, and internal_one when Tamlix Internal is there to be suggested instead.
  const std::string public_only =
      "Distribution: only public apps go to the App Store; a company's app goes to the company's own store";
  const std::string internal_one =
      "Distribution: this app is made for Tamlix Internal (its manifest's distribution names that store), so it "
      "doesn't go to the public App Store: choose Tamlix Internal";
  // Public, so the distribution rule passes at the App Store and the one problem left comes from
  // `native`. The same app is accepted by Tamlix Internal.
  core::json::Json native = made_for("public");
  native["native"] = {{"macos", "x"}};
  // Made for acme and sent to acme, so only the agent rule can object. An empty `updates` object
  // is enough to trigger it.
  core::json::Json updates = made_for("organization", "acme");
  updates["agent"] = {{"updates", core::json::Json::object()}};
  struct Case {
    core::json::Json manifest;
    Route route;
    std::vector<Route> stores;
    std::vector<std::string> problems;
  };
  // An empty list means the app may go there. A manifest with no distribution isn't taken as
  // public here: the App Store refuses it. When the organization has no id, the message says
  // "another company's" in place of the id. The distribution suggested for kAcme names the company
  // "Acme", though the route is called "Acme Apps".
  const std::vector<Case> cases = {
      {made_for("public"), kStore, only, {}},
      {made_for("organization", "tamlix"), kStore, only, {public_only}},
      {made_for("organization", "tamlix"), kStore, both, {internal_one}},
      {core::json::Json::object(), kStore, only, {public_only}},
      {made_for("public"), kInternal, both, {}},
      {made_for("organization", "tamlix"), kInternal, both, {}},
      {made_for("organization", "acme"), kInternal, both,
       {"Distribution: this app is made for acme's store, not Tamlix Internal; send it from that company's Tamlix"}},
      {made_for("organization"), kInternal, both,
       {"Distribution: this app is made for another company's store, not Tamlix Internal; send it from that company's "
        "Tamlix"}},
      {made_for("organization", "acme"), kAcme, {kAcme}, {}},
      {made_for("public"), kAcme, {kAcme},
       {"Distribution: this Tamlix sends apps only to Acme Apps, never the public App Store. Set the manifest's "
        "distribution to { \"visibility\": \"organization\", \"org\": { \"id\": \"acme\", \"name\": \"Acme\" } }; a "
        "public app goes from the individual Tamlix"}},
      {native, kStore, only, {"The public App Store takes web apps only for now; native apps can be shared privately"}},
      {native, kInternal, both, {}},
      {updates, kAcme, {kAcme}, {"Agent: agent.updates isn't allowed (the agent would change after review)"}},
  };
  for (const Case& c : cases) {
    // check_distribution adds to the list it is given, so each case starts with a fresh one.
    std::vector<std::string> problems;
    check_distribution(c.manifest, c.route, c.stores, problems);
    EXPECT_EQ(problems, c.problems) << c.manifest.dump() << " to " << c.route.store;
  }
  // Pins the length of the two shared texts, so rewording either one means changing its number
  // here as well.
  EXPECT_EQ(public_only.size(), 99u);
  EXPECT_EQ(internal_one.size(), 163u);
}

// An empty check_only means the app can be sent; otherwise it holds the text that explains why it
// will only be checked.
TEST(StoreRoute, WhetherThisComputerCanSend) {
  test::TempDir tmp;
  test_intake::Intake intake(tmp / "intake", "{}", 0);
  ASSERT_TRUE(intake.started());
  clear_intake_probe();
  const fs::path data = tmp / "data";
  const core::json::Json developer = {{"intake", intake.address()}, {"token", "dev-token"}, {"expires", nullptr},
                          {"developer", {{"email", "ana@example.com"}}}};
  test::write_file(data / "apps/developer.json", developer.dump());
  const SendReach store = send_reach(data, kStore, developer);
  // The message is built only when the expectation fails, which is when check_only has a value to
  // read.
  EXPECT_FALSE(store.check_only) << *store.check_only;
  EXPECT_EQ(store.intake_host, "127.0.0.1");
  // The intake names no store for this account, so the internal store only checks.
  const SendReach internal = send_reach(data, kInternal, developer);
  // Comparing the optional itself with the text also fails when it is empty. Nothing will be sent,
  // so intake_host is empty as well.
  EXPECT_EQ(internal.check_only,
            "Tamlix Internal doesn't take submissions from Tamlix for your developer account yet, so this checks your "
            "app against Tamlix Internal and sends nothing. Nothing goes to the public App Store unless you choose App "
            "Store.");
  EXPECT_FALSE(internal.intake_host);
  // Now the account lists "tamlix", the id in kInternal, and the two answers swap: Tamlix Internal
  // can be sent to and the App Store can't. The change shows on the next call, with no
  // clear_intake_probe in between.
  test::write_file(tmp / "intake/out/answers.json",
                   R"({"GET /intake/v1/me": {"status": 200, "body": {"stores": ["tamlix"]}}})");
  EXPECT_FALSE(send_reach(data, kInternal, developer).check_only);
  EXPECT_TRUE(send_reach(data, kStore, developer).check_only->starts_with("The App Store's intake files apps from"));
}

// The id comes from the build, so two entries with the same build share an id. Leaving out `store`
// makes it an App Store submission.
core::json::Json entry(const char* state, std::uint64_t build, const char* version, const char* store = nullptr,
           const char* at = "") {
  core::json::Json e = {{"id", fmt::format("s{}", build)}, {"state", state},
            {"app", {{"id", "journal"}, {"version", version}, {"build", build}}}, {"submittedAt", at}};
  if (store) e["store"] = {{"id", store}, {"name", "x"}};
  return e;
}

// Problems and warnings are compared separately, so a finding that moves from one list to the
// other fails the case.
TEST(EarlierSubmissions, BuildsAndVersionsOnTheSameStore) {
  struct Case {
    std::vector<core::json::Json> sent;
    const char* version;
    std::uint64_t build;
    Route route;
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
  };
  const std::string replaces =
      "Replaces 1.0.0 (build 7) still waiting for review, sent Dec 5: the App Store keeps only the newest, so the one "
      "waiting is withdrawn when this one goes.";
  // Against an approved build the new one must be higher, so 5 after 5 is a problem; against one
  // still waiting, an equal build is fine, so 7 after 7 only warns that it replaces it. With 2.0
  // (build 5) listed ahead of 3.0 (build 9), 2.1 build 6 passes. A repeated version is a problem
  // after an approval but a warning after a rejection. Entries for another store don't count.
  const std::vector<Case> cases = {
      {{entry("approved", 5, "1.2.0")}, "1.2.0", 5, kStore,
       {"Build: the App Store has build 5 (1.2.0), and this is build 5: raise build in manifest.json above 5",
        "Version: 1.2.0 is already approved for the App Store: raise version in manifest.json (it goes with the "
        "build)"},
       {}},
      {{entry("approved", 5, "1.10.0")}, "1.9.0", 6, kStore, {"Version: 1.9.0 is older than 1.10.0 that the App Store has"}, {}},
      {{entry("approved", 5, "1.0")}, "1.0.0", 6, kStore, {}, {}},
      {{entry("approved", 5, "2.0"), entry("approved", 9, "3.0")}, "2.1", 6, kStore, {}, {}},
      {{entry("in-review", 7, "1.0.0", nullptr, "2026-12-05T23:30:00-02:00")}, "1.1.0", 5, kStore,
       {"Build: build 7 is already waiting for review, and this is build 5: raise build above 7"}, {replaces}},
      {{entry("in-review", 7, "1.0.0", nullptr, "2026-12-05T23:30:00-02:00")}, "1.1.0", 7, kStore, {}, {replaces}},
      {{entry("checking", 7, "1.0.0", nullptr, "not a time")}, "1.1.0", 8, kStore, {},
       {"Replaces 1.0.0 (build 7) still waiting for review: the App Store keeps only the newest, so the one waiting is "
        "withdrawn when this one goes."}},
      {{entry("rejected", 3, "1.0")}, "1.0", 4, kStore, {},
       {"Version is still 1.0, as build 3 had: raise version in manifest.json too if this is a new release"}},
      {{entry("approved", 3, "1.0")}, "1.0", 4, kStore,
       {"Version: 1.0 is already approved for the App Store: raise version in manifest.json (it goes with the build)"},
       {}},
      {{entry("approved", 5, "1.0", "tamlix")}, "1.0", 5, kStore, {}, {}},
      {{entry("approved", 5, "1.0")}, "1.0", 5, kInternal, {}, {}},
      {{entry("approved", 5, "1.0", "tamlix")}, "1.0", 5, kInternal,
       {"Build: that store has build 5 (1.0), and this is build 5: raise build in manifest.json above 5",
        "Version: 1.0 is already approved for that store: raise version in manifest.json (it goes with the build)"},
       {}},
  };
  // 23:30 on Dec 5 at -02:00 is already Dec 6 in UTC, yet the text says Dec 5, so the day isn't
  // the UTC one. A time that can't be read drops the "sent" part. The failure messages read
  // c.sent.front(), so a new case needs at least one entry in `sent`.
  for (const Case& c : cases) {
    Findings f;
    check_earlier_submissions(c.sent, "journal", c.version, c.build, c.route, f);
    EXPECT_EQ(f.problems, c.problems) << c.sent.front().dump() << " " << c.version;
    EXPECT_EQ(f.warnings, c.warnings) << c.sent.front().dump() << " " << c.version;
  }
}

TEST(EarlierSubmissions, DottedVersionsAndTheVersionSentBefore) {
  // Parts compare as numbers, so 9 comes before 10 and 2 before 10. When the shared parts are
  // equal the shorter version is the earlier, which is why 1.0.0 may follow 1.0. A part that isn't
  // a number ranks below 1, and an empty part isn't below 0.
  const std::tuple<const char*, const char*, bool> order[] = {
      {"1.9.0", "1.10.0", true}, {"1.0", "1.0.0", true}, {"1.0.0", "1.0", false}, {"1.x", "1.1", true},
      {"1..2", "1.0.2", false},  {"2", "10", true},      {"1.0", "1.0", false}};
  for (const auto& [a, b, before] : order) EXPECT_EQ(version_before(a, b), before) << a << " " << b;
  // Builds 3, 5 and 5, listed lowest first, which is what tells update_of and last_submission
  // apart below.
  const std::vector<core::json::Json> sent = {entry("approved", 3, "1.0.0"), entry("approved", 5, "1.1.0"),
                                  entry("rejected", 5, "1.1.1")};
  EXPECT_EQ(update_of(sent, "journal", "1.2.0"), "1.1.1");  // the later of two equal builds
  // Nothing sent is older than 1.0.0, so it isn't an update of anything.
  EXPECT_EQ(update_of(sent, "journal", "1.0.0"), std::nullopt);
  EXPECT_EQ(update_of(sent, "other", "1.0.0"), std::nullopt);
  // Takes the entry at the front of the list, not the one with the highest build: s3 is build 3.
  EXPECT_EQ(last_submission(sent, "journal")["id"], "s3");
  // An empty app id matches nothing and gives null.
  EXPECT_TRUE(last_submission(sent, "").is_null());
}

}  // namespace
}  // namespace tamlix::submission

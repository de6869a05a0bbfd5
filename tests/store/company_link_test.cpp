/*
 * Exercises the hand-over that signs an installed app in to a company's store through a one-time
 * link: the link's form, which copies may use it, the store's replies, the owner's consent and the
 * wait for a sign-in. Helpers lay out a data folder and a loopback store server, then call the
 * store functions and compare the outcome, the files written and the requests the server received.
 * The gate and the list of waiting links are shared by the whole process, so tests that touch them
 * must start empty. Where a call blocks on an answer or a window, a second thread does one side.
 */
#include "store/company_link.hpp"

#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "apps/apps_fixtures.hpp"
#include "core/events.hpp"
#include "support/fake_window.hpp"
#include "guards/permission_gate.hpp"
#include "store/company_links.hpp"
#include "store/company_store.hpp"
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

// The link form takes a code of exactly 43 characters; the same letter repeated 42 or 44 times is
// refused below.
const std::string kCode(43, 'C');

// The host here is the shared store service, not the loopback server. A company signed in
// elsewhere accepts it too: the hand-over still arrives at that company's session address.
std::string service_link(const std::string& org, const std::string& app, const std::string& code = kCode) {
  return "https://" + std::string(store::company_store_host()) + "/c/" + org + "/link/" + app + "?code=" + code;
}

// Flattens the variant to one string, so a single comparison checks both which outcome came and
// what it carries. An outcome without an email reads "handed " with the trailing space. The last
// std::get throws if a new alternative is added and not handled here.
std::string said(const store::LinkOutcome& o) {
  if (auto h = std::get_if<lo::Handed>(&o)) return "handed " + h->email;
  if (auto n = std::get_if<lo::NeedsSignIn>(&o)) return "sign in " + n->org;
  if (std::holds_alternative<lo::NotALink>(o)) return "not a link";
  if (auto f = std::get_if<lo::Failed>(&o)) return f->sentence;
  return "consent " + std::get<lo::NeedsConsent>(o).folder;
}

// Apps installed in a data folder from different places, and folder copies.
struct Copies {
  // Plain paths that own nothing: the deriving struct holds the temporary folder and must outlive
  // their use.
  fs::path data, dir;
  // Holds each record so far, because the installed list is written afresh on each install and
  // earlier apps would otherwise drop out.
  Json installed = Json::array();
  // Puts the app in the installed list and makes a build for it. With `from`, for instance
  // "company:acme", the build also gets a trust file naming the store it came from; without it no
  // such file is written, as for folder copies.
  void install(const std::string& id, const std::string& source, std::optional<std::string> from = {}) {
    auto record = installed_record(id);
    record["source"] = source;
    installed.push_back(record);
    write_installed(data, installed);
    const fs::path build = make_build(data, id);
    if (from) write_file(build / "signature" / "trust.json", Json{{"source", source}, {"store", *from}, {"sealed_at", 1}}.dump());
  }
  // Lists a folder as an app's source and installs the app from it. `how` decides the consent
  // rule: an "added" folder signs in straight away, a "found" one needs the owner's yes.
  fs::path local_copy(const std::string& id, const std::string& how) {
    const fs::path folder = dir / "copies" / id;
    fs::create_directories(folder);
    // Earlier folders are read back first, so a second call adds to local.json instead of
    // replacing it.
    Json folders = fs::exists(data / "apps" / "local.json") ? Json::parse(read_all(data / "apps" / "local.json"))["folders"] : Json::array();
    folders.push_back({{"path", folder.string()}, {"id", id}, {"how", how}, {"sig", "s1"}, {"synced_at", 5}});
    write_file(data / "apps" / "local.json", Json{{"format", 1}, {"folders", folders}, {"hidden", Json::array()}}.dump());
    install(id, "folder");
    return folder;
  }
};

// A work build signed in to acme's store (a loopback server), with apps
// installed from different places.
struct Company : JoinedCompany, Copies {
  // JoinedCompany is listed first among the bases, so its folders exist by the time Copies takes
  // their paths. Both bases have members named data and dir, and the using lines settle which pair
  // the tests mean.
  Company() : JoinedCompany("acme", "Acme"), Copies{JoinedCompany::data, JoinedCompany::dir.path()} {}
  using Copies::data;
  using Copies::dir;
  // A link on the company's own store host (the loopback server).
  std::string own_link(const std::string& app) const {
    // The address has no port although the server listens on one. It is matched by host, org and
    // app, while the request itself goes to c/acme/t/s/link/ on the server.
    return "https://127.0.0.1/c/acme/link/" + app + "?code=" + kCode;
  }
};

// The owner's answer to the first question the gate puts, given once it is
// there; the question as it was asked (empty when none came).
std::future<guards::GateQuestion> answer_gate(guards::GateAnswer answer) {
  // Runs on its own thread because whoever asks blocks until the answer comes. Call it before the
  // asking call, then use get() on the future to read the question.
  return std::async(std::launch::async, [answer] {
    std::optional<guards::GateQuestion> asked;
    // The condition stores the question as it tests for it, so the id used for the answer belongs
    // to the question just seen. After 30 seconds without one, nothing is decided.
    if (eventually([&] { return (asked = guards::first_gate_question()).has_value(); }, std::chrono::seconds(30)))
      (void)guards::decide_gate(asked->id, answer, "/hq", "/home", {});
    return asked.value_or(guards::GateQuestion{});
  });
}

// Every event the pages were sent, as "name payload".
struct Events {
  // Events may be sent from another thread than the one reading, so both sides take this lock
  // around `seen`.
  std::mutex lock;
  std::vector<std::string> seen;
  // Declared last on purpose: members are built in this order, so the lock and the list exist
  // before the first event can arrive.
  std::uint64_t id = core::add_event_listener([this](const std::string& name, const std::string& payload) {
    std::lock_guard hold(lock);
    seen.push_back(name + " " + payload);
  });
  // The listener holds `this`, so it has to be removed before the members it writes to are
  // destroyed.
  ~Events() { core::remove_event_listener(id); }
  // Matches the name together with the space after it, so an event whose name merely begins the
  // same is left out, and returns the payloads in the order they came.
  std::vector<std::string> named(const std::string& name) {
    std::lock_guard hold(lock);
    std::vector<std::string> out;
    for (const auto& e : seen)
      if (e.starts_with(name + " ")) out.push_back(e.substr(name.size() + 1));
    return out;
  }
};

// A work build of acme and beta that is signed in to neither: the policy
// names both companies' stores, acme's on a loopback server that signs him in.
struct NotSignedIn : Copies {
  // Member order matters from here on: the server and the policy path need `temp`, and `session`
  // needs the server's address. Destruction runs the other way, so the folder goes after the
  // server.
  WorkBuildHome home{"acme", "beta"};
  TempDir temp;
  StoreServer server{temp / "server"};
  ScopedEnv policy{"TAMLIX_POLICY_FILE", (temp / "policy.json").string()};
  std::string session = server.url("c/acme/t/s/");
  // Copies is a base and is built before `temp` exists, so it starts with empty paths and gets the
  // real ones in the body.
  NotSignedIn() : Copies{{}, {}} {
    data = temp / "data";
    dir = temp.path();
    write_file(temp / "policy.json",
               Json{{"company_stores", Json::array({
                        {{"org", "acme"}, {"name", "Acme Policy"}, {"address", "https://acme.example/"},
                         {"sign_in", "microsoft"}, {"store_keys", Json::array()}},
                        {{"org", "beta"}, {"name", ""}, {"address", "https://beta.example/"},
                         {"sign_in", "email"}, {"store_keys", Json::array()}},
                    })}}
                   .dump());
    // A good login is a 302 whose Location is the session address; the catalog served below that
    // address has a store name and no apps.
    server.put("c/acme/login", "");
    server.status("c/acme/login", 302);
    server.headers("c/acme/login", "Location: " + session + "\n");
    server.put("c/acme/t/s/catalog/catalog.json", R"({"store":{"name":"Acme"},"apps":[]})");
  }
  // The spaces around the email are deliberate: a later test checks that they are trimmed before
  // the address is saved. Without `name`, the sign-in behaves as for a pasted address.
  Result<void> sign_in(std::optional<std::string_view> name = std::nullopt) {
    return store::sign_in_company_store(data, server.url("c/acme/"), std::nullopt, " me@acme.example ", "pw", name);
  }
};

// How many link requests the store got for that path (whatever their code).
std::size_t links_asked(const StoreServer& server, const std::string& path) {
  // Recorded paths begin with a slash, unlike those given to put(). Matching up to "?code=" keeps
  // an app id that only starts the same from being counted.
  std::size_t n = 0;
  for (const auto& r : server.requests())
    if (r["path"].get<std::string>().starts_with(path + "?code=")) ++n;
  return n;
}

// Clears the gate and the waiting links on both sides of each test, so neither a question nor a
// hand-over left by one test can reach the next, even after a failed assertion.
struct CompanyLinkTest : ::testing::Test {
  void SetUp() override {
    guards::reset_gate_for_tests();
    (void)store::take_waiting_links();
  }
  void TearDown() override {
    guards::reset_gate_for_tests();
    (void)store::take_waiting_links();
  }
};

}  // namespace

// The parser is strict: each bad link differs from the good one in one respect, so a failure
// points at the rule that slipped.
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
  // Covers a trailing slash, an extra parameter, a code one too short or too long, plain http, a
  // user name, a fragment, changed case in the path and a misspelt parameter. The code ending in
  // "+" has the right length, 42 + 1 = 43, so only its character is wrong.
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
  // The link names notes, so it is worthless to an app with another id even though its form is
  // right.
  EXPECT_FALSE(store::company_link_parts(good, "maps")) << "asked by another app";
}

TEST(CompanyLink, ARegularBuildSignsInNoCompanysApp) {
  TempDir home, data;
  ScopedEnv h("HOME", home.path().string());
  // HOME now points at an empty folder, and the remembered one is dropped so that an earlier
  // test's work build can't decide the result.
  guards::forget_work_build_folder();
  EXPECT_EQ(said(store::company_link_sign_in(data.path(), "notes", service_link("acme", "notes"))),
            "only a Tamlix work build signs in to a company's apps");
  // A link on a foreign host is still "not a link" here, so the form is judged before the kind of
  // build.
  EXPECT_EQ(said(store::company_link_sign_in(data.path(), "notes", "https://acme.example/c/acme/link/notes?code=" + kCode)),
            "not a link");
}

TEST(CompanyLink, OnlyTheCompanysOwnCopyOrTheOwnersFolderIsSignedIn) {
  Company acme;
  ASSERT_TRUE(acme.server.started());
  acme.server.put("c/acme/t/s/link/notes", R"({"linked":true,"email":"me@acme.example"})");
  // This reply leaves out the email. The hand-over still counts, and the outcome carries an empty
  // one.
  acme.server.put("c/acme/t/s/link/added", R"({"linked":true})");
  acme.install("notes", "catalog", "company:acme");
  // Also installed from a catalog, but its trust file names the public store rather than acme's,
  // and that is what gets it refused.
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
  // The list maps a folder to one app id, and the id must match: "other" allows nothing for
  // "found". This call only reports that consent is needed; putting the question is left to
  // start_company_link_signin.
  EXPECT_EQ(said(store::company_link_sign_in(acme.data, "found", acme.own_link("found"))),
            "consent " + (acme.dir / "copies" / "found").string());
  // Another company's own host is no link of acme's.
  EXPECT_EQ(said(store::company_link_sign_in(acme.data, "notes", "https://other.example/c/acme/link/notes?code=" + kCode)),
            "not a link");
  // The host is right here and the org is wrong, so both have to match the company signed in.
  EXPECT_EQ(said(store::company_link_sign_in(acme.data, "notes", "https://127.0.0.1/c/beta/link/notes?code=" + kCode)),
            "not a link");
}

// One app and one link, with the server's reply changed step by step, so each sentence can only
// come from that reply.
TEST(CompanyLink, TheStoresAnswerToAHandOver) {
  Company acme;
  ASSERT_TRUE(acme.server.started());
  acme.install("notes", "catalog", "company:acme");
  const auto hand_over = [&] { return said(store::company_link_sign_in(acme.data, "notes", acme.own_link("notes"))); };
  // "true" as a string is not the boolean true, so a success status alone doesn't make a
  // hand-over.
  acme.server.put("c/acme/t/s/link/notes", R"({"linked":"true","email":"x"})");
  EXPECT_EQ(hand_over(), "the company's store didn't sign it in");
  acme.server.status("c/acme/t/s/link/notes", 404);
  EXPECT_EQ(hand_over(), "acme's store doesn't offer this app to you yet, so its data stays on this computer");
  acme.server.status("c/acme/t/s/link/notes", 500);
  EXPECT_EQ(hand_over(), "the company's store didn't answer (500: the store answered 500)");
  acme.server.status("c/acme/t/s/link/notes", 401);
  // Counted just before the call, so the check below allows exactly one request: a 401 is final
  // and must not lead to a retry.
  const std::size_t before = acme.server.requests().size();
  EXPECT_EQ(hand_over(), "Tamlix isn't signed in to acme (Settings → Apps & stores)");
  EXPECT_EQ(acme.server.requests().size(), before + 1) << "no second request after a 401";

  // No value means the reply is no yes at all. An email of the wrong type, such as 7, is dropped
  // to an empty string, and the yes still stands.
  EXPECT_FALSE(store::read_link_reply("not json"));
  EXPECT_FALSE(store::read_link_reply(R"({"email":"a"})"));
  EXPECT_EQ(store::read_link_reply(R"({"linked":true,"email":7})"), "");
}

TEST(CompanyLink, OneHandOverWaitsPerApp) {
  (void)store::take_waiting_links();
  // The second link for notes replaces the first and moves to the end, which leaves maps, then
  // notes with "second".
  store::queue_waiting_link("notes", "first");
  store::queue_waiting_link("maps", "m");
  store::queue_waiting_link("notes", "second");
  const auto taken = store::take_waiting_links();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], std::make_pair(std::string("maps"), std::string("m")));
  EXPECT_EQ(taken[1], std::make_pair(std::string("notes"), std::string("second")));
  // Taking the links also empties the list, so a hand-over can't be carried out twice.
  EXPECT_TRUE(store::take_waiting_links().empty());
  // A data folder without the file reads as an empty object, not as an error.
  EXPECT_EQ(store::read_company_link_folders(TempDir().path()), Json::object());
}

TEST_F(CompanyLinkTest, AnAllowedFolderIsRememberedInPlaceAndABrokenListIsSetAside) {
  TempDir data;
  const fs::path file = store::company_link_folders_path(data.path());
  ASSERT_TRUE(store::allow_company_link_folder(data.path(), "/f/one", "notes"));
  ASSERT_TRUE(store::allow_company_link_folder(data.path(), "/f/two", "maps"));
  // The same folder again, for another app: the newer id replaces the older, so a folder has one
  // allowed app at a time.
  ASSERT_TRUE(store::allow_company_link_folder(data.path(), "/f/one", "pad"));
  // Compares the exact text, so the key order and the two-space indent are part of what is
  // checked.
  EXPECT_EQ(read_all(file), "{\n  \"/f/one\": \"pad\",\n  \"/f/two\": \"maps\"\n}");
  EXPECT_EQ(store::read_company_link_folders(data.path()), (Json{{"/f/one", "pad"}, {"/f/two", "maps"}}));

  // A list that no longer reads is kept beside the new one, never overwritten.
  for (const std::string broken : {"{\"/f/one\": \"pad\",", "[\"/f/one\"]", "{\"a\":\"x\",\"a\":\"y\"}"}) {
    TempDir other;
    const fs::path f = store::company_link_folders_path(other.path());
    write_file(f, broken);
    ASSERT_TRUE(store::allow_company_link_folder(other.path(), "/f/new", "notes")) << broken;
    EXPECT_EQ(read_all(f), "{\n  \"/f/new\": \"notes\"\n}");
    std::vector<std::string> kept;
    // The name after ".bad-" isn't fixed, so the folder is searched by prefix. Exactly one copy
    // must turn up, with the broken text unchanged.
    for (const auto& e : fs::directory_iterator(f.parent_path()))
      if (e.path().filename().string().starts_with("company-link-folders.json.bad-")) kept.push_back(read_all(e.path()));
    EXPECT_EQ(kept, std::vector<std::string>{broken});
  }

  // Allowances made at once all end up in the file.
  TempDir together;
  // Each allowance reads, changes and rewrites the same file. Without a lock around the whole
  // step, two threads could start from the same list and one entry would be lost, leaving fewer
  // than six.
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] { EXPECT_TRUE(store::allow_company_link_folder(together.path(), "/f/" + std::to_string(i), "a")); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(store::read_company_link_folders(together.path()).size(), 6u);
}

TEST_F(CompanyLinkTest, TheOwnerIsAskedAboutAFolderHeDidNotAdd) {
  TempDir home, data;
  ScopedEnv h("HOME", home.path().string());
  // The folder lies under the temporary HOME, which is why the question can shorten it to
  // ~/Projects/notes. It need not exist on disk.
  const std::string folder = (home / "Projects" / "notes").string();
  const fs::path file = store::company_link_folders_path(data.path());

  // Neither the company nor the app has a name here: both are named by their ids.
  auto asked = answer_gate(guards::GateAnswer::deny);
  EXPECT_EQ(store::ask_company_link_consent(data.path(), "notes", folder, "acme").error(),
            "you didn't allow this folder's copy to sign in to acme, so its data stays on this computer");
  const guards::GateQuestion q = asked.get();
  EXPECT_EQ(q.tool, "company_sign_in");
  EXPECT_EQ(q.action, "sign in with your company account");
  EXPECT_EQ(q.target, "notes from ~/Projects/notes");
  EXPECT_EQ(q.detail,
            "This copy of notes runs from a folder on this computer that you didn't add yourself (an agent or Dovrin "
            "listed it). Allow, and Tamlix signs it in to acme as you, with your role, now and from now on for this folder.");
  EXPECT_EQ(q.fine, "Only allow a folder you know: an app there sees the company data your role can see. Don't, and it "
                    "keeps its data on this computer.");
  EXPECT_FALSE(q.folder);
  EXPECT_FALSE(q.always);
  // A no leaves no trace on disk, so the owner can be asked again later.
  EXPECT_FALSE(fs::exists(file));

  // No answer in time is a no.
  EXPECT_EQ(store::ask_company_link_consent(data.path(), "notes", folder, "acme", std::chrono::seconds(1)).error(),
            "you didn't allow this folder's copy to sign in to acme, so its data stays on this computer");
  EXPECT_FALSE(fs::exists(file));

  // With names in the stores file and the installed apps, they are used.
  store::Stores s;
  // From here the question can say "Acme Corp", taken from the stores file, and "App notes", taken
  // from the installed app.
  s.companies.push_back({"acme", "Acme Corp", "https://s.example/c/acme/t/s/", {}, false, {}});
  ASSERT_TRUE(store::write_stores(data.path(), s));
  write_installed(data.path(), Json::array({installed_record("notes")}));
  make_build(data.path(), "notes");
  asked = answer_gate(guards::GateAnswer::allow);
  ASSERT_TRUE(store::ask_company_link_consent(data.path(), "notes", folder, "acme"));
  const guards::GateQuestion named = asked.get();
  EXPECT_EQ(named.target, "App notes from ~/Projects/notes");
  EXPECT_TRUE(named.detail.starts_with("This copy of App notes runs")) << named.detail;
  EXPECT_NE(named.detail.find("signs it in to Acme Corp as you"), std::string::npos) << named.detail;
  // What is saved is the app's id, not the name shown in the question.
  EXPECT_EQ(store::read_company_link_folders(data.path()), (Json{{folder, "notes"}}));
}

TEST_F(CompanyLinkTest, AnAppsRequestToOpenALink) {
  Company acme;
  acme.server.put("c/acme/t/s/link/found", R"({"linked":true})");
  const fs::path found = acme.local_copy("found", "found");
  acme.install("notes", "catalog", "company:acme");

  // His Don't is the app's answer; his Allow is remembered and the copy signed in.
  auto asked = answer_gate(guards::GateAnswer::deny);
  EXPECT_EQ(store::start_company_link_signin(acme.data, "found", acme.own_link("found")).error(),
            "you didn't allow this folder's copy to sign in to Acme, so its data stays on this computer");
  (void)asked.get();
  // The refusal comes before any request, so the link's code never reached the store.
  EXPECT_EQ(links_asked(acme.server, "/c/acme/t/s/link/found"), 0u);
  asked = answer_gate(guards::GateAnswer::allow);
  ASSERT_TRUE(store::start_company_link_signin(acme.data, "found", acme.own_link("found")));
  EXPECT_EQ(asked.get().target, "App found from " + found.string());
  EXPECT_EQ(links_asked(acme.server, "/c/acme/t/s/link/found"), 1u);
  EXPECT_EQ(store::read_company_link_folders(acme.data), (Json{{found.string(), "found"}}));
  // Allowed now: no second question.
  ASSERT_TRUE(store::start_company_link_signin(acme.data, "found", acme.own_link("found")));
  // No thread stands ready to answer the call above, so it could only succeed by using the saved
  // allowance.
  EXPECT_FALSE(guards::first_gate_question());

  // Refusals and ordinary addresses.
  acme.server.status("c/acme/t/s/link/notes", 404);
  EXPECT_EQ(store::start_company_link_signin(acme.data, "notes", acme.own_link("notes")).error(),
            "acme's store doesn't offer this app to you yet, so its data stays on this computer");
  // An address that is no company link is treated as an ordinary one, and those must be https; an
  // empty string fails the same way.
  EXPECT_EQ(store::start_company_link_signin(acme.data, "notes", "http://example.com/").error(), "only https links open");
  EXPECT_EQ(store::start_company_link_signin(acme.data, "notes", "").error(), "only https links open");
  // Acme is signed in throughout, so neither refusals nor hand-overs leave anything waiting.
  EXPECT_TRUE(store::take_waiting_links().empty());
}

TEST_F(CompanyLinkTest, NotSignedInTheMainWindowShowsTheSheetAndTheHandOverWaits) {
  NotSignedIn owner;
  owner.install("notes", "catalog", "company:acme");
  Events events;
  {
    // Lives only inside this block, so the later call in this test finds no main window.
    FakeWindow window;
    window.reading.exists = true;
    window.open_labels.insert("main");
    // The call needs work done on the window's thread, and this thread plays that part with
    // run_one. Calling it directly here would leave nobody to run that work.
    auto started = std::async(std::launch::async,
                              [&] { return store::start_company_link_signin(owner.data, "notes", service_link("acme", "notes")); });
    while (started.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) (void)window.run_one(std::chrono::milliseconds(50));
    ASSERT_TRUE(started.get());
    // Runs whatever is still queued after the call returned, so the request to open the main
    // window is recorded before it is looked for.
    while (window.run_one(std::chrono::milliseconds(0))) {}
    EXPECT_NE(std::find(window.done.begin(), window.done.end(), "open main "), window.done.end()) << "brought forward";
  }
  // With no sign-in yet, the company's name and way of signing in come from the policy file, and
  // the app's name from its installed record.
  EXPECT_EQ(events.named("dovrin://company-link-signin"),
            std::vector<std::string>{R"({"org":"acme","name":"Acme Policy","sign_in":"microsoft","app":"App notes"})"});
  auto waiting = store::take_waiting_links();
  ASSERT_EQ(waiting.size(), 1u);
  // The whole link is kept, code included, because it is needed unchanged once he has signed in.
  EXPECT_EQ(waiting[0], std::make_pair(std::string("notes"), service_link("acme", "notes")));

  // Without a main window the link goes to the drawer; the hand-over still waits.
  EXPECT_FALSE(store::start_company_link_signin(owner.data, "notes", service_link("acme", "notes")));
  // The count stays at the one event from before: without a window no sheet is announced.
  EXPECT_EQ(events.named("dovrin://company-link-signin").size(), 1u);
  EXPECT_EQ(store::take_waiting_links().size(), 1u);
}

TEST_F(CompanyLinkTest, ASignInFinishesTheHandOversThatWaited) {
  NotSignedIn owner;
  owner.install("notes", "catalog", "company:acme");
  owner.install("other", "catalog", "company:beta");
  const fs::path found = owner.local_copy("found", "found");
  const fs::path refused = owner.local_copy("refused", "found");
  owner.server.put("c/acme/t/s/link/notes", R"({"linked":true})");
  owner.server.put("c/acme/t/s/link/found", R"({"linked":true})");
  // The order of queueing matters: found comes before refused, and the answers below are given in
  // that order. The page entry is an ordinary address, there to show that one failure doesn't stop
  // the rest.
  store::queue_waiting_link("notes", service_link("acme", "notes"));
  store::queue_waiting_link("other", service_link("beta", "other"));
  store::queue_waiting_link("found", service_link("acme", "found"));
  store::queue_waiting_link("refused", service_link("acme", "refused"));
  store::queue_waiting_link("page", "https://127.0.0.1:9/page");

  // Acme's folder copies are asked about in turn: he allows the first, not the second.
  auto answers = std::async(std::launch::async, [] {
    std::vector<std::string> targets;
    // Waits for each question in turn. If one doesn't come within 30 seconds the loop ends, and
    // the shorter list of targets fails the comparison below.
    for (auto answer : {guards::GateAnswer::allow, guards::GateAnswer::deny}) {
      std::optional<guards::GateQuestion> q;
      if (!eventually([&] { return (q = guards::first_gate_question()).has_value(); }, std::chrono::seconds(30))) break;
      targets.push_back(q->target);
      (void)guards::decide_gate(q->id, answer, "/hq", "/home", {});
    }
    return targets;
  });
  // The capture wraps the sign-in alone and is ended before the first assertion, so an early
  // return can't leave stderr captured.
  testing::internal::CaptureStderr();
  const auto signed_in = owner.sign_in();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_EQ(answers.get(), (std::vector<std::string>{"App found from " + found.string(), "App refused from " + refused.string()}));
  EXPECT_EQ(links_asked(owner.server, "/c/acme/t/s/link/notes"), 1u);
  EXPECT_EQ(links_asked(owner.server, "/c/acme/t/s/link/found"), 1u);
  // Refused on the computer, so the store was never asked, while notes needed no question because
  // it came from acme's own catalog.
  EXPECT_EQ(links_asked(owner.server, "/c/acme/t/s/link/refused"), 0u);
  EXPECT_EQ(store::read_company_link_folders(owner.data), (Json{{found.string(), "found"}}));
  EXPECT_NE(log.find("TAMLIX_DEBUG store: page's link page didn't open: "), std::string::npos) << log;
  // Beta's still waits for his sign-in to beta.
  const auto waiting = store::take_waiting_links();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].first, "other");
}

TEST_F(CompanyLinkTest, TheNameASignInIsGivenAndTheNameARefusalSays) {
  NotSignedIn owner;
  ASSERT_TRUE(owner.sign_in("Acme Apps"));
  // The name passed in wins over both the catalog's "Acme" and the policy's "Acme Policy".
  EXPECT_EQ(store::read_stores(owner.data).companies.at(0).name, "Acme Apps");
  EXPECT_EQ(store::read_stores(owner.data).companies.at(0).email, "me@acme.example") << "the email is trimmed";

  // Drops the working login reply first. The 403 then carries a header that tells this refusal
  // apart, and the sentence about installing the latest work build follows from it.
  owner.server.clear("c/acme/login");
  owner.server.status("c/acme/login", 403);
  owner.server.headers("c/acme/login", "x-tamlix-refused: old\n");
  const auto refusal = [&](std::optional<std::string_view> name) { return owner.sign_in(name).error(); };
  EXPECT_EQ(refusal("Acme Apps"), "This build can't open Acme Apps: install the latest work build of Tamlix.");
  // A pasted address names no store: the policy's name for the org, else words of its own.
  EXPECT_EQ(refusal(std::nullopt), "This build can't open Acme Policy: install the latest work build of Tamlix.");
  // Beta is in the policy with an empty name, which counts as no name. A given name of blanks is
  // passed over in the same way, so acme falls back to the policy's.
  EXPECT_EQ(store::policy_company_name(std::nullopt, "beta"), std::nullopt);
  EXPECT_EQ(store::policy_company_name("  ", "acme"), "Acme Policy");
  EXPECT_EQ(store::company_name_or_default(store::policy_company_name(std::nullopt, "beta")), "this company's store");

  // Blanks inside the address are refused, unlike those around it: a plain space, a no-break
  // space, an em space and a next-line control character. The login still answers 403 here, so
  // getting this sentence shows the address is checked before the store's reply counts.
  const std::pair<const char*, const char*> emails[] = {
      {"me @acme.example", "type your work email"}, {"me\u00a0@acme.example", "type your work email"},
      {"me\u2003@acme.example", "type your work email"}, {"me\u0085@acme.example", "type your work email"},
      {"no-at-sign", "type your work email"}};
  for (const auto& [email, sentence] : emails)
    EXPECT_EQ(store::sign_in_company_store(owner.data, owner.server.url("c/acme/"), std::nullopt, email, "pw").error(),
              sentence)
        << email;
}

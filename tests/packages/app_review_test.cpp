/*
 * Checks which findings a package review gives, by building small packages in memory, opening them
 * and comparing the whole list of sentences. The table starts each case from a plain app without
 * findings, so an added or missing sentence points at that case's change. The findings are of two
 * kinds: carrying or offering other apps, and security matters such as code from the internet or
 * permissions that nothing uses. Later tests cover native programs, repeated findings and quoted
 * excerpts.
 */
#include "packages/app_review.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "packages/package_fixtures.hpp"

using namespace tamlix;
using namespace tamlix::test;

namespace {

const std::string kStore = "an app can't install, sell, list or hand out other apps; each of your apps gets its own listing";

// Adds the fixed ending in kStore to the part that varies, so each store case compares the full
// sentence.
std::string store_finding(const std::string& specific) { return "One app, not a store: " + specific + "; " + kStore; }

// One change to a plain app and the exact findings it must give, in order; an empty list means the
// change is no finding.
struct ReviewCase {
  const char* what;
  std::function<void(Json&, EntryList&)> change;
  std::vector<std::string> findings;
};

// The package is packed and read back first, so the review sees what a reader would open. One that
// doesn't open fails the test and returns a line of its own, so it can't pass for an app without
// findings.
std::vector<std::string> review(const Json& manifest, const EntryList& content) {
  auto pkg = packages::read_package_bytes(make_package(manifest, content));
  EXPECT_TRUE(pkg) << pkg.error();
  return pkg ? packages::review_package(*pkg) : std::vector<std::string>{"did not open: " + pkg.error()};
}

}  // namespace

// Archives are known by their first bytes as well as by name: app/data.bin is reported because it
// starts with PK 03 04, and so is a .docx. A script tag or eval inside a comment gives nothing,
// and neither does a.eval, while a bare eval call does.
TEST(Review, StoresAndForeignCodeAreFound) {
  const std::string tag = R"(<script src="https://cdn.example.com/x.js"></script>)";
  const ReviewCase cases[] = {
      {"a plain app", [](Json&, EntryList&) {}, {}},
      {"an installer", [](Json&, EntryList& c) { c.emplace_back("app/setup.exe", "MZ"); },
       {store_finding("app/setup.exe is a package, installer or archive")}},
      {"a zip under another name", [](Json&, EntryList& c) { c.emplace_back("app/data.bin", std::string("PK\x03\x04rest", 8)); },
       {store_finding("app/data.bin is a zip archive")}},
      {"a document under docs/", [](Json&, EntryList& c) { c.emplace_back("docs/a.docx", std::string("PK\x03\x04", 4)); },
       {store_finding("docs/a.docx is a zip archive")}},
      {"another app's manifest",
       [](Json&, EntryList& c) { c.emplace_back("app/inner/manifest.json", R"({"format": "tamlix.app/1"})"); },
       {store_finding("app/inner/manifest.json is another app's manifest")}},
      {"the store's link", [](Json&, EntryList& c) { c.emplace_back("app/a.js", "location = 'tamlix://install/x'"); },
       {store_finding("app/a.js uses the store's install link (tamlix://install/…)")}},
      {"the store's address",
       [](Json&, EntryList& c) { c.emplace_back("docs/a.md", "See STORE.TAMLIX.APP for more."); },
       {store_finding("docs/a.md uses the store's address")}},
      {"an offer of other apps",
       [](Json&, EntryList& c) { c.emplace_back("app/a.html", "<p>Download  more\ngames here</p>"); },
       {store_finding("app/a.html offers getting other apps (“Download more games”)")}},
      {"a script from the internet", [&](Json&, EntryList& c) { c[0].second = tag; },
       {"Security: app/index.html loads a script from the internet (<script src=\"https://…\">); an app carries all "
        "the code it runs, and runs only that"}},
      {"the same tag in a comment", [&](Json&, EntryList& c) { c[0].second = "<!-- " + tag + " -->"; }, {}},
      {"eval in a line comment and after a dot",
       [](Json&, EntryList& c) { c.emplace_back("app/a.js", "// eval(x)\nvar u = 'http://x'; a.eval(x);"); },
       {}},
      {"eval", [](Json&, EntryList& c) { c.emplace_back("app/a.js", "let y = eval(x);"); },
       {"Security: app/a.js makes code from text (eval); an app carries all the code it runs, and runs only that"}},
      {"a microphone never used",
       [](Json& m, EntryList&) { m["permissions"] = Json::parse(R"([{"kind": "microphone"}])"); },
       {"Security: it asks for the microphone permission and its code never calls tamlix.voice; ask only for what "
        "the app uses"}},
      {"a microphone used",
       [](Json& m, EntryList& c) {
         m["permissions"] = Json::parse(R"([{"kind": "microphone"}])");
         // The browser's own microphone call counts as use, so the finding goes away although
         // tamlix.voice is never called.
         c.emplace_back("app/a.js", "navigator.mediaDevices.getUserMedia({audio: true})");
       },
       {}},
      {"a camera", [](Json& m, EntryList&) { m["permissions"] = Json::parse(R"([{"kind": "camera"}])"); },
       {"Security: it asks for the camera permission, which Tamlix has no API for yet, so nothing in the app can use "
        "it; ask only for what the app uses"}},
      {"network with nothing to reach", [](Json& m, EntryList&) { m["permissions"] = Json::parse(R"([{"kind": "network"}])"); },
       {"Security: it asks for the network permission but declares no web.network origins and no chat cards, so "
        "nothing uses it; ask only for what the app uses"}},
      {"network with chat cards",
       [](Json& m, EntryList& c) {
         m["permissions"] = Json::parse(R"([{"kind": "network"}])");
         // An empty card list is enough: having the file gives the network permission a use.
         c.emplace_back("app/chat-cards.json", R"({"cards": []})");
       },
       {}},
      {"the store named with the", [](Json& m, EntryList&) { m["summary"] = "Get it on the App Store"; }, {}},
      {"our own store in the summary", [](Json& m, EntryList&) { m["summary"] = "Visit our app store"; },
       {store_finding("its summary offers a place to get apps (“app store”)")}},
      {"a shop in a paragraph", [](Json& m, EntryList&) { m["description"] = {"Fun.", "Visit my game shop"}; },
       {store_finding("its description[1] offers a place to get apps (“game shop”)")}},
      {"sideloading in a purchase",
       [](Json& m, EntryList&) {
         // Purchase texts are searched too, and the finding names the purchase by its id, here
         // pro.
         m["purchases"] = Json::parse(R"([{"id": "pro", "type": "non-consumable", "title": "Pro",
                                          "description": "Unlocks sideloading", "price": {"amount": 1}}])");
       },
       {store_finding("its purchases pro offers sideloading (“sideloading”)")}},
  };
  for (const ReviewCase& c : cases) {
    // Fresh copies for each case, because change edits both in place and must not carry over into
    // the next.
    Json m = minimal_manifest();
    EntryList content = minimal_content();
    c.change(m, content);
    EXPECT_EQ(review(m, content), c.findings) << c.what;
  }
}

TEST(Review, ANativeAppsOwnProgramIsNoFinding) {
  Json m = minimal_manifest();
  m["native"] = {{"windows", {{"exe", "native/windows/game.exe"}}}};
  EntryList content = minimal_content();
  content.emplace_back("native/windows/game.exe", "MZ");
  EXPECT_TRUE(review(m, content).empty());
  // game.exe is still in the content, so the single finding shows that the program named in the
  // manifest is let through, not the whole native/windows folder.
  content.emplace_back("native/windows/setup.exe", "MZ");
  EXPECT_EQ(review(m, content), std::vector<std::string>{store_finding("native/windows/setup.exe is a package, installer or archive")});
}

TEST(Review, AFindingIsNeverGivenTwice) {
  auto pkg = packages::read_package_bytes(make_package());
  ASSERT_TRUE(pkg);
  // Edited after opening, so the repeated permission goes straight to the review; two equal
  // entries must give one sentence.
  pkg->manifest["permissions"] = Json::parse(R"([{"kind": "camera"}, {"kind": "camera"}])");
  EXPECT_EQ(packages::review_package(*pkg).size(), 1u);
}

TEST(Review, ExcerptsAreShortAndFolded) {
  EXPECT_EQ(packages::quote_excerpt("a \n\t b"), "“a b”");
  // 70 characters are cut to 60, with no mark to show that more followed.
  EXPECT_EQ(packages::quote_excerpt(std::string(70, 'x')), "“" + std::string(60, 'x') + "”");
}

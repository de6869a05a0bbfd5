// The packer script's own reading and rules, against packages made here.
#include <functional>

#include <gtest/gtest.h>

#include "packages/package_fixtures.hpp"
#include "packages/packer_node.hpp"

using namespace tamlix;
using namespace tamlix::test;

namespace {

// A manifest and content the script's rules take whole.
Json script_manifest() {
  // The fixture's icon.png holds only a few bytes of text, which the script's PNG check would
  // refuse, so the icon becomes an SVG. Use this with script_content, which holds the file the
  // manifest now names.
  Json m = minimal_manifest();
  m["icon"] = "store/icon.svg";
  return m;
}

EntryList script_content() { return {{"app/index.html", "<!doctype html><p>hi</p>"}, {"store/icon.svg", kScriptIcon}}; }

// A package and the messages the script must give for it. The lists are checked as subsets, so an
// extra message goes unnoticed, except that an empty errors list also demands ok to be true.
struct CheckCase {
  const char* what;
  std::function<std::string()> package;
  std::vector<std::string> errors;     // every one must be reported
  std::vector<std::string> warnings;   // likewise
};

}  // namespace

// The packages go into one folder as case0.vapp, case1.vapp and so on, and one run of node
// validates them together. Rows are matched to cases by position. Two later checks name cases 4
// (the genre) and 7 (the changed byte) by number, so a new case belongs at the end of the table.
TEST(PackerChecks, TheScriptsRulesName) {
  NodePacker node;
  const CheckCase cases[] = {
      {"a valid package", [] { return make_package(script_manifest(), script_content()); }, {},
       {"screenshots: none; the product page will have no preview"}},
      {"a deflated mimetype, read to the end",
       [] {
         // Built from raw entries so that entry 0, the mimetype, can be deflated. README.md is
         // added after the checksums were made. Expecting both messages shows that the first fault
         // doesn't end the reading.
         auto entries = raw_package_entries(script_manifest(), script_content());
         entries[0] = deflated("mimetype", packages::kMimetype);
         entries.push_back(stored("README.md", "x"));
         return raw_zip(entries);
       },
       {"Container: mimetype must be stored (not compressed) with no extra field",
        "Path rules: \"README.md\" is a file at the root other than mimetype and manifest.json"},
       {}},
      {"two names alike but for case",
       [] {
         // The two names differ only in the case of their folder. The first is reported for its
         // folder and the second, which comes later in the archive, as the duplicate.
         auto c = script_content();
         c.emplace_back("App/a.js", "1");
         c.emplace_back("app/a.js", "2");
         return make_package(script_manifest(), c);
       },
       {"Path rules: \"App/a.js\" is under App/, which isn't a package folder",
        "Path rules: \"app/a.js\" appears twice (names are compared case-insensitively)"},
       {}},
      {"a capitalised PNG icon",
       [] {
         // The capitalised ending must still lead to the PNG check, which then fails on the
         // content.
         Json m = script_manifest();
         m["icon"] = "store/ICON.PNG";
         auto c = script_content();
         c.emplace_back("store/ICON.PNG", "not a png");
         return make_package(m, c);
       },
       {"icon: store/ICON.PNG is not a PNG"},
       {}},
      {"a game in no genre",
       [] {
         // The errors list is empty, so a wrong genre must leave the package ok here. The same
         // file is validated again at the end under the store's rules.
         Json m = script_manifest();
         m["kind"] = "game";
         m["category"] = "role-playing";
         return make_package(m, script_content());
       },
       {},
       {"Genre: a game's category is its genre, one of Action, Adventure, Arcade, Board, Card, Casual, Educational, "
        "Family, Fighting, Music, Party, Puzzle, Racing, Role Playing, Shooter, Simulation, Sports, Strategy, Trivia, "
        "Word; \"role-playing\" isn't one of them (did you mean \"Role Playing\"?). Set category in manifest.json, or "
        "pick the genre on Tamlix's Submit sheet (the App Store refuses a game without one)"}},
      {"a routine card no file declares",
       [] {
         // The cards file exists but can't be parsed. That must count as declaring no card, not
         // stop the run.
         Json m = script_manifest();
         m["web"]["routines"] = Json::parse(R"([{"id": "r", "title": "T", "does": "card", "card": "daily"}])");
         auto c = script_content();
         c.emplace_back("app/chat-cards.json", "not JSON");
         return make_package(m, c);
       },
       {"web.routines: r posts card \"daily\", which app/chat-cards.json doesn't declare"},
       {}},
      {"a native app that sells and a plus in a library name",
       [] {
         // One package for two rules: the purchase gives the error, and the plus in the library's
         // name gives the warning because minTamlix 0.2.50 is below 0.2.88.
         Json m = script_manifest();
         m["native"] = {{"windows", {{"exe", "native/windows/game.exe"}}}};
         m["minTamlix"] = "0.2.50";
         m["purchases"] = Json::parse(R"([{"id": "p", "type": "consumable", "title": "P", "description": "D",
                                          "price": {"amount": 1, "currency": "USD"}}])");
         auto c = script_content();
         c.emplace_back("native/windows/game.exe", "MZ");
         c.emplace_back("native/windows/libstdc++-6.dll", "MZ");
         return make_package(m, c);
       },
       {"native: a native app is free, unencrypted and has no in-app purchases (its code runs from disk, where Tamlix "
        "can't lock it)"},
       {"native: native/windows/libstdc++-6.dll has a \"+\" in its name, which Tamlix reads from 0.2.88 on: set "
        "minTamlix to 0.2.88 (an older Tamlix refuses the package)"}},
      {"a byte changed after signing",
       [] {
         // Entry 2 is app/index.html, after mimetype and manifest.json. Flipping the lowest bit of
         // byte 3 turns the "o" of "<!doctype" into "n". raw_zip computes the CRC from the changed
         // data, so the zip agrees with itself and just the SHA-256 in the checksums differs.
         auto entries = package_entries(script_manifest(), script_content(), test_seed(4));
         std::vector<RawEntry> raw;
         for (auto& [name, bytes] : entries) raw.push_back(stored(name, bytes));
         raw[2].data[3] ^= 1;
         return raw_zip(raw);
       },
       {"Integrity: app/index.html doesn't match its checksum (changed after packing)"},
       {}},
      {"a schema fault", [] {
         // One character over the limit of 30.
         Json m = script_manifest();
         m["name"] = std::string(31, 'n');
         return make_package(m, script_content());
       },
       {"manifest.json: name: longer than 30 (31)"},
       {}},
      {"trailing bytes", [] { return make_package(script_manifest(), script_content()) + "x"; },
       {"Container: the archive has a comment or trailing bytes (not allowed)"},
       {}},
  };
  std::vector<std::string> args{"validate", "--json"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = fmt::format("case{}.vapp", i);
    write_all(node.dir / name, cases[i].package());
    args.push_back(name);
  }
  const auto out = node.run(args);
  // One invalid package is enough for exit code 1, though the valid ones are in the same run.
  EXPECT_EQ(out.exit_code, 1) << out.stderr;
  const Json rows = Json::parse(out.stdout);
  ASSERT_EQ(rows.size(), std::size(cases)) << out.stdout;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Json& row = rows[i];
    EXPECT_EQ(row["ok"], cases[i].errors.empty()) << cases[i].what << ": " << row.dump(2);
    for (const std::string& e : cases[i].errors)
      EXPECT_TRUE(core::among(row["errors"].get<std::vector<std::string>>(), e)) << cases[i].what << ": " << row.dump(2);
    for (const std::string& w : cases[i].warnings)
      EXPECT_TRUE(core::among(row["warnings"].get<std::vector<std::string>>(), w)) << cases[i].what << ": " << row.dump(2);
  }
  // The checksums text itself wasn't touched, so its signature still holds and the checksum
  // mismatch must be the sole error.
  EXPECT_TRUE(rows[7]["errors"].size() == 1) << rows[7].dump(2);

  // The public store's own rules turn the genre warning into an error.
  const auto store = node.run({"validate", "--json", "--public-store", "case4.vapp"});
  EXPECT_EQ(store.exit_code, 1);
  // The first 40 characters end at the "o" of "one of", just before the list of genres, so this
  // check doesn't depend on that list.
  EXPECT_EQ(Json::parse(store.stdout)[0]["errors"][0].get<std::string>().substr(0, 40),
            "Genre: a game's category is its genre, o");
}

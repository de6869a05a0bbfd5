/*
 * Tests for the rules a package manifest must meet, each pinned to its exact refusal text. The
 * case tables hold edits to a valid minimal manifest and its file map; run_manifest_case makes a
 * fresh pair, applies one edit and hands both to check_manifest_fields. Because checking stops at
 * the first broken rule, a case with several problems also fixes the order of the rules. Smaller
 * tests call the origin, background page and version helpers directly, without a whole package.
 */
#include "packages/vapp_manifest.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "build_info.hpp"
#include "packages/package_fixtures.hpp"

using namespace tamlix;
using namespace tamlix::test;

namespace {

struct ManifestCase {
  const char* what;
  // May edit both the manifest and the files, because many rules compare the two: a path named in
  // one has to exist in the other.
  std::function<void(Json&, packages::Files&)> change;
  std::optional<std::string> refusal;  // none: accepted
};

// The manifest entry is just a placeholder, since the checks get the parsed manifest as a separate
// argument. Content is written last, so an entry with one of the two names above would replace it.
packages::Files files_of(const EntryList& content) {
  packages::Files files{{"mimetype", std::string(packages::kMimetype)}, {"manifest.json", "{}"}};
  for (const auto& [name, bytes] : content) files[name] = bytes;
  return files;
}

// Each case starts from new copies, so an edit can't leak into the next one. The refusal is
// compared whole, so a change to a message's wording has to be made here too.
void run_manifest_case(const ManifestCase& c) {
  Json m = minimal_manifest();
  packages::Files files = files_of(minimal_content());
  c.change(m, files);
  auto checked = packages::check_manifest_fields(m, files, {});
  if (c.refusal) {
    // Stops here if the manifest was accepted, because error() is read next and exists only on a
    // refusal.
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error(), *c.refusal) << c.what;
  } else {
    EXPECT_TRUE(checked) << c.what << ": " << checked.error();
  }
}

// Turns the minimal app into a valid agent. The web section and app/index.html have to go
// together, because files in app/ without web are refused. The card's name equals the app id demo,
// and the card names no instructions file of its own, which is accepted with agent/PROMPT.md in
// place.
void make_agent(Json& m, packages::Files& f) {
  m["kind"] = "agent";
  m.erase("web");
  m["agent"] = {{"folder", "agent"}};
  f.erase("app/index.html");
  f["agent/card.json"] = R"({"name": "demo"})";
  f["agent/PROMPT.md"] = "Be helpful.";
}

// Shared by the two Kinds refusals for games. It starts with the full stop that ends their
// differing first sentences, so those are written without one.
const std::string kKindsTail =
    ". A .vapp has to run everywhere Tamlix does (Mac, Windows and phones), so it needs a web build in app/ with "
    "web.entry in the manifest, such as a Unity game's WebGL build. Native code may ride along beside a web app, never "
    "instead of it. Unreal 5 has no web export, so an Unreal 5 game can't be a .vapp.";

}  // namespace

TEST(Manifest, EachRuleInItsOrder) {
  // Several cases sit right on a limit: a summary of 81 characters is one too many, and build 1.0
  // is refused because it parses as a floating-point number although its value is whole. Some odd
  // values pass on purpose: a minTamlix that doesn't parse, such as 1.x, sets no floor, and
  // version 1.02.3 may keep its leading zero. An org of null is refused for a public app, so it is
  // the key's presence that counts, not its value.
  const ManifestCase cases[] = {
      {"the minimal manifest", [](Json&, packages::Files&) {}, std::nullopt},
      {"not an object", [](Json& m, packages::Files&) { m = Json::array(); }, "manifest.json: not an object"},
      {"a newer Tamlix first, before the format",
       [](Json& m, packages::Files&) {
         // Two problems at once, and the expected text is about the version. An app made for a
         // later Tamlix may well use a later format, and this order tells the user to update
         // instead of only rejecting the format.
         m["minTamlix"] = "99.1";
         m["format"] = "tamlix.app/2";
       },
       fmt::format("Demo needs Tamlix 99.1 or later, and this is Tamlix {}. Update Tamlix first (Tamlix menu → "
                   "Check for Updates…), then get it again.",
                   core::kVersion)},
      {"a newer Tamlix for a blank name",
       [](Json& m, packages::Files&) {
         // A blank name can't open the sentence, so the message falls back to the id, demo. The
         // blank name would be refused by a later rule, but the version check comes first.
         m["minTamlix"] = "99";
         m["name"] = " ";
       },
       fmt::format("demo needs Tamlix 99 or later, and this is Tamlix {}. Update Tamlix first (Tamlix menu → "
                   "Check for Updates…), then get it again.",
                   core::kVersion)},
      {"an older Tamlix", [](Json& m, packages::Files&) { m["minTamlix"] = "0.2"; }, std::nullopt},
      {"a floor that does not parse", [](Json& m, packages::Files&) { m["minTamlix"] = "1.x"; }, std::nullopt},
      {"another format", [](Json& m, packages::Files&) { m["format"] = "tamlix.app/2"; },
       "manifest.json: format must be \"tamlix.app/1\"; this reader knows only v1"},
      {"an unknown key",
       [](Json& m, packages::Files&) {
         // Two unknown keys, but the refusal names just one: extra, which also sorts before more.
         m["extra"] = 1;
         m["more"] = 2;
       },
       "manifest.json: unknown field extra (this reader knows only v1)"},
      {"a missing key", [](Json& m, packages::Files&) { m.erase("privacy"); }, "manifest.json: privacy is required"},
      {"a bad id", [](Json& m, packages::Files&) { m["id"] = "Demo"; },
       "manifest.json: id must be [a-z0-9-], 1-64, no dash at either end"},
      {"a dash at the end", [](Json& m, packages::Files&) { m["id"] = "demo-"; },
       "manifest.json: id must be [a-z0-9-], 1-64, no dash at either end"},
      {"the shop's id", [](Json& m, packages::Files&) { m["id"] = "tamlix-shop"; },
       "manifest.json: the id tamlix-shop is Tamlix's own"},
      {"thirty accented letters", [](Json& m, packages::Files&) {
         std::string name;
         // Each é takes two bytes in UTF-8, so the name is 60 bytes long but 30 characters. It
         // passes, which shows that the limit counts characters; the next case has 31 one-byte
         // letters and is refused.
         for (int i = 0; i < 30; ++i) name += "\xc3\xa9";
         m["name"] = name;
       },
       std::nullopt},
      {"thirty-one letters", [](Json& m, packages::Files&) { m["name"] = std::string(31, 'a'); },
       "manifest.json: name must be 1-30 characters"},
      {"a version with a leading zero", [](Json& m, packages::Files&) { m["version"] = "1.02.3"; }, std::nullopt},
      {"a two-part version", [](Json& m, packages::Files&) { m["version"] = "1.2"; },
       "manifest.json: version must be MAJOR.MINOR.PATCH"},
      {"a pre-release version", [](Json& m, packages::Files&) { m["version"] = "1.2.3-beta"; },
       "manifest.json: version must be MAJOR.MINOR.PATCH"},
      {"build 1.0", [](Json& m, packages::Files&) { m["build"] = Json::parse("1.0"); },
       "manifest.json: build must be an integer of at least 1"},
      {"build 0", [](Json& m, packages::Files&) { m["build"] = 0; },
       "manifest.json: build must be an integer of at least 1"},
      {"an unknown kind", [](Json& m, packages::Files&) { m["kind"] = "app"; },
       "manifest.json: kind must be game, tool or agent"},
      {"a long summary", [](Json& m, packages::Files&) { m["summary"] = std::string(81, 's'); },
       "manifest.json: summary must be text of at most 80 characters"},
      {"a paragraph that is no text", [](Json& m, packages::Files&) { m["description"] = {"a", 2}; },
       "manifest.json: description must be a list of paragraphs"},
      {"a publisher without a name", [](Json& m, packages::Files&) { m["publisher"].erase("name"); },
       "manifest.json: publisher needs id and name"},
      {"public with an org of null", [](Json& m, packages::Files&) { m["distribution"]["org"] = nullptr; },
       "manifest.json: distribution is public, or organization with an org"},
      {"an organization", [](Json& m, packages::Files&) {
         // The organization needs its org object here, with a lowercase id in the style of an app
         // id.
         m["distribution"] = {{"visibility", "organization"}, {"org", {{"id", "acme"}, {"name", "Acme"}}}};
       },
       std::nullopt},
      {"an organization with a bad id", [](Json& m, packages::Files&) {
         m["distribution"] = {{"visibility", "organization"}, {"org", {{"id", "Acme"}}}};
       },
       "manifest.json: distribution is public, or organization with an org"},
      {"a negative price", [](Json& m, packages::Files&) { m["price"]["amount"] = -1; },
       "manifest.json: price needs amount and currency"},
      {"the old 12+", [](Json& m, packages::Files&) { m["ageRating"] = "12+"; }, std::nullopt},
      {"an unknown rating", [](Json& m, packages::Files&) { m["ageRating"] = "21+"; },
       "manifest.json: ageRating must be 4+, 9+, 13+, 16+ or 18+ (or the old 12+ or 17+)"},
      {"no language", [](Json& m, packages::Files&) { m["languages"] = Json::array(); },
       "manifest.json: languages must name at least one"},
      {"an icon under app/", [](Json& m, packages::Files&) { m["icon"] = "app/icon.png"; },
       "icon: app/icon.png must be under store/"},
      {"a screenshot as a bare path", [](Json& m, packages::Files&) { m["screenshots"] = {"store/s.png"}; },
       "screenshots[0]: \"store/s.png\" is a bare path; each screenshot is an object with its caption: write "
       "{\"image\": \"store/s.png\", \"caption\": \"<what it shows, 80 characters at most>\"}"},
      {"a screenshot the package lacks",
       [](Json& m, packages::Files&) { m["screenshots"] = Json::parse(R"([{"image": "store/s.png", "caption": "x"}])"); },
       "screenshots[0]: store/s.png is not in the package"},
      {"videos as an object", [](Json& m, packages::Files&) { m["videos"] = Json::object(); },
       "manifest.json: videos must be a list"},
      {"a poster the package lacks",
       [](Json& m, packages::Files& f) {
         // The video itself is added, so the poster is the first file found to be absent.
         f["store/v.mp4"] = "v";
         m["videos"] = Json::parse(R"([{"video": "store/v.mp4", "poster": "store/p.png", "caption": "x"}])");
       },
       "videos: poster: store/p.png is not in the package"},
      {"a game without web", [](Json& m, packages::Files& f) {
         m["kind"] = "game";
         m.erase("web");
         // Removed along with web, so the case holds just the one problem and not also app/ files
         // that no section covers.
         f.erase("app/index.html");
       },
       "Kinds: a game needs a web app" + kKindsTail},
      {"a game of native code only", [](Json& m, packages::Files& f) {
         m["kind"] = "game";
         m.erase("web");
         // The program is named but not added to the files. The Kinds refusal is still the one
         // expected, so the rule on kinds has to run before native paths are looked up.
         m["native"] = {{"windows", {{"exe", "native/windows/g.exe"}}}};
         f.erase("app/index.html");
       },
       "Kinds: a game with only native code (a Mac or Windows program) can't be a .vapp" + kKindsTail},
      {"an agent app", make_agent, std::nullopt},
      {"an agent without its section",
       [](Json& m, packages::Files& f) {
         make_agent(m, f);
         // The agent/ files stay behind, which would break the rule on files without a section as
         // well. The Kinds refusal comes first.
         m.erase("agent");
       },
       "Kinds: an agent needs agent"},
      {"a permission twice", [](Json& m, packages::Files&) {
         // Camera is a known kind, so it is the repeat that fails here. An unknown kind gets the
         // same message.
         m["permissions"] = Json::parse(R"([{"kind": "camera"}, {"kind": "camera"}])");
       },
       "manifest.json: permissions are known kinds, each once"},
      {"an unknown permission", [](Json& m, packages::Files&) { m["permissions"] = Json::parse(R"([{"kind": "gps"}])"); },
       "manifest.json: permissions are known kinds, each once"},
      {"an entry that is no page", [](Json& m, packages::Files&) { m["web"]["entry"] = "app/index.htm"; },
       "web.entry must be an .html file"},
      {"an entry the package lacks", [](Json& m, packages::Files&) { m["web"]["entry"] = "app/main.html"; },
       "web.entry: app/main.html is not in the package"},
      {"five routines", [](Json& m, packages::Files&) {
         m["web"]["routines"] = Json::array();
         // The routines are complete and have distinct ids r0 to r4, so their number, one above
         // the limit of 4, is the problem.
         for (int i = 0; i < 5; ++i) m["web"]["routines"].push_back({{"id", fmt::format("r{}", i)}, {"title", "T"}, {"does", "card"}, {"card", "c"}});
       },
       "web.routines: at most 4"},
      {"a routine without a title",
       [](Json& m, packages::Files&) { m["web"]["routines"] = Json::parse(R"([{"id": "r", "title": " ", "does": "card"}])"); },
       "web.routines r: needs a title"},
      {"a routine id with a blank",
       [](Json& m, packages::Files&) {
         m["web"]["routines"] = Json::parse(R"([{"id": "my routine", "title": "T", "does": "card", "card": "c"}])");
       },
       "web.routines: id \"my routine\" is letters, digits, - and _"},
      {"a routine page the package lacks",
       [](Json& m, packages::Files&) {
         // The path has the right form, under app/ and ending in .html, so the case gets as far as
         // the lookup in the files.
         m["web"]["routines"] = Json::parse(R"([{"id": "r", "title": "T", "does": "open", "path": "app/r.html"}])");
       },
       "web.routines: app/r.html is not in the package"},
      {"a background every four minutes",
       [](Json& m, packages::Files&) { m["web"]["background"] = {{"path", "app/index.html"}, {"every", 4}}; },
       "web.background.every is 5 to 1440 minutes"},
      {"a background page the package lacks",
       [](Json& m, packages::Files&) { m["web"]["background"] = {{"path", "app/bg.html"}}; },
       "web.background: app/bg.html is not in the package"},
      {"network without the permission",
       [](Json& m, packages::Files&) { m["web"]["network"] = {"https://play.example.com"}; },
       "web.network lists origins, so permissions needs network"},
      {"an origin that is no text",
       [](Json& m, packages::Files&) {
         // The permission has to be there, or the case would stop at the earlier rule that listing
         // origins needs it. The next network case does the same.
         m["permissions"] = Json::parse(R"([{"kind": "network"}])");
         m["web"]["network"] = {1};
       },
       "web.network: each origin is a string"},
      {"a plain http origin",
       [](Json& m, packages::Files&) {
         m["permissions"] = Json::parse(R"([{"kind": "network"}])");
         // The text after the origin is the reason that check_network_origins returns; the
         // manifest check puts the field and the origin in front of it.
         m["web"]["network"] = {"http://example.com"};
       },
       "web.network: http://example.com is plain http/ws, allowed only to localhost or 127.0.0.1; use https:// or "
       "wss://"},
      {"app files without web",
       [](Json& m, packages::Files& f) {
         make_agent(m, f);
         // make_agent has taken web away and emptied app/ of its page, so this one script is
         // enough to trigger the refusal.
         f["app/x.js"] = "x";
       },
       "app/ has files but the manifest has no web"},
      {"an agent folder of another name",
       [](Json& m, packages::Files& f) {
         make_agent(m, f);
         m["agent"]["folder"] = "bot";
       },
       "agent.folder must be \"agent\""},
      {"an agent without its card",
       [](Json& m, packages::Files& f) {
         make_agent(m, f);
         // agent/PROMPT.md is still there, so the absent card alone causes the refusal.
         f.erase("agent/card.json");
       },
       "agent: agent/card.json is missing"},
      {"a card of another name",
       [](Json& m, packages::Files& f) {
         make_agent(m, f);
         f["agent/card.json"] = R"({"name": "other"})";
       },
       "agent/card.json: name must equal the app id"},
      {"a card naming missing instructions",
       [](Json& m, packages::Files& f) {
         make_agent(m, f);
         // The prompt is a path relative to the agent folder: RULES.md is looked up as
         // agent/RULES.md. The agent/PROMPT.md from make_agent doesn't stand in for it once the
         // card names another file.
         f["agent/card.json"] = R"({"name": "demo", "prompt": "RULES.md"})";
       },
       "agent: its instructions file agent/RULES.md is missing"},
      {"agent files without agent", [](Json&, packages::Files& f) { f["agent/x.md"] = "x"; },
       "agent/ has files but the manifest has no agent"},
      {"native files without native", [](Json&, packages::Files& f) { f["native/linux/run"] = "x"; },
       "native/ has files but the manifest has no native"},
      {"a doc that is no page",
       [](Json& m, packages::Files&) { m["docs"] = Json::parse(R"([{"title": "T", "path": "docs/a.txt"}])"); },
       "docs: docs/a.txt must be .html or .md"},
      {"a doc the package lacks",
       [](Json& m, packages::Files&) { m["docs"] = Json::parse(R"([{"title": "T", "path": "docs/a.md"}])"); },
       "docs: docs/a.md is not in the package"},
      {"purchases without web",
       [](Json& m, packages::Files& f) {
         make_agent(m, f);
         // The purchase is valid by itself, with an id, a known type and a price above zero, so it
         // is refused only because an agent without web has no page to sell it from.
         m["purchases"] = Json::parse(R"([{"id": "p", "type": "consumable", "price": {"amount": 1}}])");
       },
       "purchases need web (they are bought from inside the app)"},
      {"a purchase twice",
       [](Json& m, packages::Files&) {
         // Two identical, valid entries: the second one's id is already taken. An absent id gets
         // the same message.
         m["purchases"] = Json::parse(R"([{"id": "p", "type": "consumable", "price": {"amount": 1}},
                                          {"id": "p", "type": "consumable", "price": {"amount": 1}}])");
       },
       "purchases: p is missing or appears twice"},
      {"a purchase of no known type",
       [](Json& m, packages::Files&) { m["purchases"] = Json::parse(R"([{"id": "p", "type": "rent", "price": {"amount": 1}}])"); },
       "purchases: p has no known type"},
      {"a free purchase",
       [](Json& m, packages::Files&) { m["purchases"] = Json::parse(R"([{"id": "p", "type": "consumable", "price": {"amount": 0}}])"); },
       "purchases: p must cost something"},
  };
  for (const ManifestCase& c : cases) run_manifest_case(c);
}

TEST(Manifest, NativeCodeRules) {
  auto native_app = [](Json native) {
    // Captures the section by value, because the returned function runs later from the table,
    // after the argument is gone.
    return [native](Json& m, packages::Files& f) {
      m["native"] = native;
      // The bundle files are added whatever the section says. Cases such as a list, an empty
      // object or linux are still refused for the section itself, so its shape is checked before
      // the files.
      f["native/macos/Game.app/Contents/Info.plist"] = "p";
      f["native/macos/Game.app/Contents/MacOS/game"] = "b";
      // Added only when the section names windows, since a file of a platform that isn't named is
      // refused. The capital .EXE also checks that the ending is matched without regard to case.
      if (native.is_object() && native.contains("windows")) f["native/windows/GAME.EXE"] = "e";
    };
  };
  // The two values join into native/macos/Game.app/Contents/MacOS/game, the binary that native_app
  // puts in the files. Changing one without the other breaks the accepted cases.
  const Json mac = {{"app", "native/macos/Game.app"}, {"executable", "game"}};
  const ManifestCase cases[] = {
      {"a mac bundle and a windows program",
       native_app({{"macos", mac}, {"windows", {{"exe", "native/windows/GAME.EXE"}, {"minimumSystem", "10.0"}}}}),
       std::nullopt},
      {"native null is no native", [](Json& m, packages::Files&) { m["native"] = nullptr; }, std::nullopt},
      {"native as a list", native_app(Json::array()),
       "native must be an object: { \"macos\": {…}, \"windows\": {…} }"},
      {"native empty", native_app(Json::object()), "native names at least one of macos, windows"},
      {"an unknown platform", native_app({{"linux", Json::object()}}),
       "native.linux isn't known: the platforms are macos and windows"},
      {"a native app with a price",
       [&](Json& m, packages::Files& f) {
         // Starts from a valid native app, so the price set next is the only thing wrong. The web
         // section stays too, since native code has to come with a web app.
         native_app({{"macos", mac}})(m, f);
         m["price"]["amount"] = 1.5;
       },
       "native: an app with native code is free and sells nothing inside, because its code runs from disk"},
      {"a native app that sells inside",
       [&](Json& m, packages::Files& f) {
         native_app({{"macos", mac}})(m, f);
         m["purchases"] = Json::parse(R"([{"id": "p", "type": "consumable", "price": {"amount": 1}}])");
       },
       "native: an app with native code is free and sells nothing inside, because its code runs from disk"},
      {"an unknown mac key", native_app({{"macos", {{"app", "native/macos/Game.app"}, {"run", "x"}}}}),
       "native.macos.run isn't known"},
      {"a bundle named only .app", native_app({{"macos", {{"app", "native/macos/.app"}, {"executable", "game"}}}}),
       "native.macos.app must be native/macos/<Name>.app"},
      {"a bundle ending in a slash", native_app({{"macos", {{"app", "native/macos/Game.app/"}, {"executable", "game"}}}}),
       "native.macos.app must be native/macos/<Name>.app"},
      {"an executable in a folder", native_app({{"macos", {{"app", "native/macos/Game.app"}, {"executable", "a/b"}}}}),
       "native.macos.executable must be the binary's file name in Contents/MacOS"},
      {"an executable the package lacks",
       native_app({{"macos", {{"app", "native/macos/Game.app"}, {"executable", "other"}}}}),
       "native.macos: native/macos/Game.app/Contents/MacOS/other is not in the package"},
      {"a second bundle",
       [&](Json& m, packages::Files& f) {
         native_app({{"macos", mac}})(m, f);
         // The declared bundle is complete, but a single file beside it under native/macos/ is
         // enough to be refused.
         f["native/macos/Other.app/Contents/Info.plist"] = "p";
       },
       "native.macos: native/macos/Other.app/Contents/Info.plist is outside native/macos/Game.app (one bundle per "
       "platform)"},
      {"a mac version of four parts",
       native_app({{"macos", {{"app", "native/macos/Game.app"}, {"executable", "game"}, {"minimumSystem", "13.0.0.1"}}}}),
       "native.macos.minimumSystem must look like 13.0"},
      {"a mac version as a number",
       native_app({{"macos", {{"app", "native/macos/Game.app"}, {"executable", "game"}, {"minimumSystem", 13}}}}),
       "native.macos.minimumSystem must look like 13.0"},
      {"a mac version of three parts",
       native_app({{"macos", {{"app", "native/macos/Game.app"}, {"executable", "game"}, {"minimumSystem", "12.6.1"}}}}),
       std::nullopt},
      {"a windows program that is no .exe", native_app({{"macos", mac}, {"windows", {{"exe", "native/windows/game"}}}}),
       "native.windows.exe must be an .exe under native/windows/"},
      {"a windows program the package lacks", native_app({{"macos", mac}, {"windows", {{"exe", "native/windows/a.exe"}}}}),
       "native.windows: native/windows/a.exe is not in the package"},
      {"a windows version of 13.", native_app({{"macos", mac}, {"windows", {{"exe", "native/windows/GAME.EXE"}, {"minimumSystem", "13."}}}}),
       "native.windows.minimumSystem must look like 10.0"},
      {"files of a platform the manifest does not name",
       [&](Json& m, packages::Files& f) {
         native_app({{"macos", mac}})(m, f);
         // native_app adds no Windows file when the section names just macos, so it is put in by
         // hand here. Otherwise native code could travel in a package without the manifest
         // declaring it.
         f["native/windows/GAME.EXE"] = "e";
       },
       "native/windows/GAME.EXE is under native/ but not in a platform the manifest names"},
  };
  for (const ManifestCase& c : cases) run_manifest_case(c);
}

TEST(Manifest, NetworkOrigins) {
  // No value means the origin is accepted. The port is judged before the scheme: ftp with port 0
  // gets the port reason, and ftp without a port gets the one on schemes. Schemes and hosts have
  // to be lowercase, and a star may stand for the names below example.com but not for everything
  // under com.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"https://play.example.com", std::nullopt},
      {"wss://*.example.com:8443", std::nullopt},
      {"http://localhost:8080", std::nullopt},
      {"ws://127.0.0.1:9000", std::nullopt},
      {"play.example.com", "is not an origin (scheme://host)"},
      {"https://play.example.com:0", "has a port that isn't 1 to 65535"},
      {"ftp://play.example.com:0", "has a port that isn't 1 to 65535"},
      {"https://play.example.com:65536", "has a port that isn't 1 to 65535"},
      {"http://example.com", "is plain http/ws, allowed only to localhost or 127.0.0.1; use https:// or wss://"},
      {"ftp://example.com", "must start https:// or wss:// (http:// and ws:// only to localhost)"},
      {"HTTPS://example.com", "must start https:// or wss:// (http:// and ws:// only to localhost)"},
      {"https://Play.example.com", "has a host that isn't a lowercase name like play.example.com (no path, no spaces)"},
      {"https://example.com/path", "has a host that isn't a lowercase name like play.example.com (no path, no spaces)"},
      {"https://-a.example.com", "has a host that isn't a lowercase name like play.example.com (no path, no spaces)"},
      {"https://*.com", "puts * over a whole top-level domain"},
  };
  // The returned reason leaves out the origin, so the origin is streamed to tell failing rows
  // apart.
  for (const auto& [origin, reason] : cases) EXPECT_EQ(packages::check_network_origins(origin), reason) << origin;
}

TEST(Manifest, BackgroundPage) {
  struct B {
    Json background;
    std::optional<std::uint64_t> every;  // none: no page
    // A null pointer marks a row that is accepted. In refused rows every is empty as well, but it
    // isn't read there.
    const char* refusal;
  };
  // A page without every gets 15 minutes, and 1440 is the last value allowed. 15.0 is refused
  // although it is whole, because it parses as floating point, and -20 fails as not whole minutes
  // rather than as out of range. Paths with a .. step, an empty part or a colon are refused even
  // though they start with app/ and end in .html.
  const B cases[] = {
      {nullptr, std::nullopt, nullptr},
      {{{"path", "app/bg.html"}}, 15, nullptr},
      {{{"path", "app/.html"}, {"every", 1440}}, 1440, nullptr},
      {{{"path", "app/bg.html"}, {"every", 1441}}, std::nullopt, "web.background.every is 5 to 1440 minutes"},
      {{{"path", "app/bg.html"}, {"every", Json::parse("15.5")}}, std::nullopt, "web.background.every is whole minutes"},
      {{{"path", "app/bg.html"}, {"every", Json::parse("15.0")}}, std::nullopt, "web.background.every is whole minutes"},
      {{{"path", "app/bg.html"}, {"every", -20}}, std::nullopt, "web.background.every is whole minutes"},
      {{{"path", "app/bg.html"}, {"every", "15"}}, std::nullopt, "web.background.every is whole minutes"},
      {{{"path", "app/"}}, std::nullopt, "web.background.path must be an .html file under app/"},
      {{{"path", "app/x.htm"}}, std::nullopt, "web.background.path must be an .html file under app/"},
      {{{"path", "app/../x.html"}}, std::nullopt, "web.background.path must be an .html file under app/"},
      {{{"path", "app/a//b.html"}}, std::nullopt, "web.background.path must be an .html file under app/"},
      {{{"path", "app/c:d.html"}}, std::nullopt, "web.background.path must be an .html file under app/"},
      {"app/bg.html", std::nullopt, "web.background.path must be an .html file under app/"},
  };
  for (const B& c : cases) {
    Json m = minimal_manifest();
    m["web"]["background"] = c.background;
    // The result has two layers: an error for a bad section, or a success that may still hold no
    // page. The first row, with background null, is the one that succeeds without a page.
    auto page = packages::background_config(m);
    if (c.refusal) {
      ASSERT_FALSE(page) << c.background.dump();
      EXPECT_EQ(page.error(), c.refusal) << c.background.dump();
      // Goes on to the next row, because what follows reads the value, which a refused result
      // doesn't have.
      continue;
    }
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->has_value(), c.every.has_value()) << c.background.dump();
    if (*page) {
      EXPECT_EQ((*page)->every, *c.every);
    }
  }
}

TEST(Manifest, SmallRulesOthersReuse) {
  EXPECT_TRUE(tamlix::core::is_valid_app_id("a"));
  // 64 characters is the longest id allowed and 65 the first refused; the empty string fails too.
  EXPECT_TRUE(tamlix::core::is_valid_app_id(std::string(64, 'a')));
  EXPECT_FALSE(tamlix::core::is_valid_app_id(std::string(65, 'a')));
  EXPECT_FALSE(tamlix::core::is_valid_app_id("-a"));
  EXPECT_FALSE(tamlix::core::is_valid_app_id(""));
  // The old 17+ is read as today's 18+, a current rating comes back unchanged, and an unknown one
  // gives no value.
  EXPECT_EQ(packages::age_rating("17+"), "18+");
  EXPECT_EQ(packages::age_rating("9+"), "9+");
  EXPECT_EQ(packages::age_rating("10+"), std::nullopt);
  // Blanks around the text are ignored and absent parts count as 0, so " 1.2 " becomes 1, 2, 0 and
  // compares equal to 1.2.0.
  EXPECT_EQ(packages::parse_min_version(" 1.2 "), (std::array<std::uint64_t, 3>{1, 2, 0}));
  EXPECT_EQ(packages::parse_min_version("1.2.3.4"), std::nullopt);
  EXPECT_EQ(packages::parse_min_version("1..2"), std::nullopt);
  // Twenty nines is about 10^20, above the largest 64-bit value of about 1.8 × 10^19. The number
  // is refused rather than wrapped round to a small version that would let the app through.
  EXPECT_EQ(packages::parse_min_version("99999999999999999999"), std::nullopt);
  // An empty object already counts as native although the full check refuses it, while null counts
  // as no native section at all, as it does in the full check.
  EXPECT_TRUE(packages::manifest_has_native(Json{{"native", Json::object()}}));
  EXPECT_FALSE(packages::manifest_has_native(Json{{"native", nullptr}}));
}

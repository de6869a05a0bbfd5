/*
 * Covers the welcome package: choosing its folder and page, cutting the setup section and style
 * sheet out of that page in an inert form, and remembering that the tour and the splash were seen.
 * The data runs from resolve_welcome_dir to welcome_page_file and then through
 * clean_welcome_section and clean_welcome_css, whose results welcome_deck returns together.
 * read_welcome_state reports the same package without failing when the page is missing or
 * unusable. The tour and splash stamps live in the data folder, apart from the package, so they
 * outlast it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/text.hpp"
#include "hq/onboarding.hpp"
#include "hq/welcome.hpp"
#include "hq/welcome_clean.hpp"
#include "support/test_support.hpp"

namespace tamlix::hq {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_file;

// The cast matters because std::tolower is undefined for negative values, and bytes above 127 are
// negative where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The id is the section's first attribute because the section is not found otherwise. The card
// sits in an article, so a test can tell whether its markup closed the wrapper too early.
std::string page_with(const std::string& card) {
  return "<!doctype html><html><head><title>Welcome</title></head><body><section id=\"setup\"><article>" + card +
         "</article></section></body></html>";
}

// A case needs both lists to mean much: output that dropped everything would pass refused alone,
// and output left untouched would pass kept alone.
struct Hostile {
  const char* what;
  std::string card;
  std::vector<std::string> kept;     // must appear, as written
  std::vector<std::string> refused;  // must not appear, any case
};

TEST(WelcomeClean, HostileMarkupComesOutInert) {
  // The rows follow a few rules. A refused link keeps its element with href="#", while a refused
  // image address loses the attribute, leaving <img>. Script, frame and style elements go with
  // their content, but unknown elements are unwrapped and keep theirs. Addresses are judged after
  // decoding: &#106; is the letter j, so "&#106;avascript:" is read as javascript:, and a tab or
  // newline inside a scheme does not hide it. Escaped text such as &lt;script&gt; must stay
  // escaped, since decoding it on output would make it an element.
  const std::vector<Hostile> cases = {
      {"unquoted src with an error handler", "<img src=https://example.com/a.png onerror=alert(1)>",
       {"<img src=\"https://example.com/a.png\">"}, {"onerror", "alert"}},
      {"handler in capitals", "<img src=\"https://example.com/a.png\" ONERROR=\"alert(1)\">", {"<img src="}, {"onerror"}},
      {"slashes between attributes", "<img/src=\"https://example.com/a.png\"/onerror=alert(1)>", {}, {"onerror"}},
      {"mixed case scheme with a tab", "<a href=\"JaVa\tScRiPt:alert(1)\">x</a>", {"<a href=\"#\">x</a>"}, {"script:"}},
      {"decimal entities", "<a href=\"&#106;avascript:alert(1)\">x</a>", {"<a href=\"#\">x</a>"}, {"javascript"}},
      {"hex entities, spaces and a newline", "<a href=\" &#x6A;ava&#x0A;script:alert(1)\">x</a>", {"<a href=\"#\">"},
       {"javascript", "alert"}},
      {"entities without semicolons",
       "<a href=\"&#0000106&#0000097&#0000118&#0000097&#0000115&#0000099&#0000114&#0000105&#0000112&#0000116&#0000058alert(1)\">x</a>",
       {"<a href=\"#\">"}, {"alert"}},
      {"tab entity inside the scheme", "<a href=\"java&#x09;script:alert(1)\">x</a>", {"<a href=\"#\">"}, {"alert"}},
      {"named colon entity", "<a href=\"javascript&colon;alert(1)\">x</a>", {"<a href=\"#\">"}, {"alert"}},
      {"vbscript", "<a href=\"vbscript:msgbox(1)\">x</a>", {"<a href=\"#\">"}, {"vbscript"}},
      {"data address in a link", "<a href=\"data:text/html,<script>alert(1)</script>\">x</a>", {"<a href=\"#\">"},
       {"data:", "<script"}},
      {"address without a scheme", "<a href=\"//evil.example/x\">x</a>", {"<a href=\"#\">"}, {"evil"}},
      {"ordinary link keeps its address, loses its handler",
       "<a href=\"https://example.com/x?a=1&amp;b=2\" onclick=\"steal()\" target=\"_blank\" ping=\"https://t.example\">go</a>",
       {"<a href=\"https://example.com/x?a=1&amp;b=2\">go</a>"}, {"onclick", "steal", "target", "ping"}},
      {"mail link", "<a href=\"mailto:help@example.com\">mail</a>", {"<a href=\"mailto:help@example.com\">mail</a>"}, {}},
      {"svg image as data", "<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">", {"<img>"}, {"data:"}},
      {"png image as data", "<img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"logo\">",
       {"<img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"logo\">"}, {}},
      {"image source set", "<img src=\"https://example.com/a.png\" srcset=\"javascript:alert(1) 2x\">", {"<img src="},
       {"srcset", "javascript"}},
      {"script element", "<p>hi</p><script>alert(1)</script>", {"<p>hi</p>"}, {"<script", "alert"}},
      {"script split by a script", "<scr<script>x</script>ipt>alert(1)</script>", {}, {"<script", "<scr<"}},
      {"script inside svg with a load handler", "<svg><script>alert(1)</script><circle r=\"1\" onload=\"alert(2)\"/></svg>",
       {"<circle r=\"1\"></circle>"}, {"<script", "onload", "alert"}},
      {"svg link", "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>", {}, {"javascript", "xlink"}},
      {"svg animation writing a link", "<svg><animate attributeName=\"href\" values=\"javascript:alert(1)\"/></svg>", {},
       {"animate", "javascript"}},
      {"svg use of an outside drawing", "<svg><use href=\"https://evil.example/x.svg#a\"/></svg>", {}, {"<use", "evil"}},
      {"svg paint from outside", "<svg><rect fill=\"url(https://evil.example/p)\" width=\"2\"/><rect fill=\"url(#g)\"/></svg>",
       {"<rect width=\"2\"></rect>", "<rect fill=\"url(#g)\"></rect>"}, {"evil"}},
      {"svg foreign object", "<svg><foreignObject><a href=\"https://ok.example\">x</a></foreignObject></svg>", {},
       {"foreignobject", "ok.example"}},
      {"frame with a document inside", "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>", {}, {"iframe", "srcdoc", "alert"}},
      {"form and form action", "<form action=\"https://evil.example\"><button formaction=\"javascript:alert(1)\">go</button></form>",
       {"<button>go</button>"}, {"form", "action", "javascript"}},
      {"inline style", "<div style=\"background:url(https://evil.example/x)\">x</div>", {"<div>x</div>"}, {"style", "evil"}},
      {"comment holding markup", "<!--<img src=x onerror=alert(1)>--><p>a</p>", {"<p>a</p>"}, {"onerror", "<!--"}},
      {"noscript breakout", "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>", {}, {"onerror", "noscript"}},
      {"math and style", "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>", {}, {"onerror", "<style", "<math"}},
      {"meta refresh", "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">", {}, {"meta", "javascript"}},
      {"base address", "<base href=\"javascript:/\">", {}, {"base", "javascript"}},
      {"object and embed", "<object data=\"javascript:alert(1)\"></object><embed src=\"javascript:alert(2)\">", {},
       {"object", "embed", "javascript"}},
      {"template and textarea", "<template><img src=x onerror=alert(1)></template><textarea><img src=x onerror=alert(2)></textarea>",
       {}, {"onerror", "template", "textarea"}},
      {"link element", "<link rel=\"stylesheet\" href=\"https://evil.example/x.css\">", {}, {"<link", "evil"}},
      {"details toggle handler", "<details open ontoggle=\"alert(1)\"><summary>s</summary></details>",
       {"<details open><summary>s</summary></details>"}, {"ontoggle"}},
      {"autofocus with a focus handler", "<a href=\"https://example.com\" autofocus onfocus=\"alert(1)\">x</a>",
       {"<a href=\"https://example.com\">x</a>"}, {"autofocus", "onfocus"}},
      {"quote breakout in a title", "<p title='\"><img src=x onerror=alert(1)>'>t</p>", {"title=\"&quot;&gt;&lt;img"},
       {"<img src=x", "<img src=\"x"}},
      {"escaped text stays text", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>", {"<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
       {"<script"}},
      {"unknown element is unwrapped", "<custom-card onclick=\"x()\"><b>hi</b></custom-card>", {"<b>hi</b>"}, {"custom-card", "onclick"}},
      {"deck attributes survive", "<ol class=\"rail\"><li data-go=\"2\" aria-current=\"false\" onmouseover=\"x()\">2</li></ol>"
                                  "<button class=\"deck-next\" type=\"button\" onclick=\"x()\">Next</button>",
       {"<li data-go=\"2\" aria-current=\"false\">2</li>", "<button class=\"deck-next\" type=\"button\">Next</button>"},
       {"onmouseover", "onclick"}},
  };
  for (const auto& c : cases) {
    auto section = clean_welcome_section(page_with(c.card));
    ASSERT_TRUE(section) << c.what;
    // The wrapper must come through whole. The math case leaves five elements open and the
    // noscript case hides a closing tag in an attribute, yet the output still has to open with the
    // article and end with the section's own closing tag.
    EXPECT_TRUE(section->html.starts_with("<section id=\"setup\"><article>")) << c.what << ": " << section->html;
    EXPECT_TRUE(section->html.ends_with("</section>")) << c.what << ": " << section->html;
    for (const auto& k : c.kept) EXPECT_NE(section->html.find(k), std::string::npos) << c.what << " lost " << k << ": " << section->html;
    // Both sides are lowered, so a handler that came out in other capitals would still be found.
    for (const auto& r : c.refused)
      EXPECT_EQ(lower(section->html).find(lower(r)), std::string::npos) << c.what << " let " << r << " through: " << section->html;
  }
}

TEST(WelcomeClean, LinkTargetsAreHttpHttpsOrMail) {
  struct Case {
    std::string value;
    std::optional<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a b", "https://example.com/a b"},
      {"  HTTP://Example.com  ", "HTTP://Example.com"},
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"ht\ntps://example.com", "https://example.com"},
      {"javascript:alert(1)", std::nullopt},
      {" \x01javascript:alert(1)", std::nullopt},
      {std::string("java\0script:alert(1)", 20), std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"tamlix-ui://localhost/index.html", std::nullopt},
      {"#top", std::nullopt},
      {"relative/page.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_link(c.value), c.kept) << c.value;
}

TEST(WelcomeClean, TextStaysUtf8WhateverCharsetThePageNames) {
  // In UTF-8 é is the two bytes C3 A9. If the page's claim of iso-8859-1 were believed, they would
  // become two characters, so equality with the original text shows that the claim is ignored. The
  // escaped &amp; and &lt; must also come back escaped, not as markup.
  auto section = clean_welcome_section("<html><head><meta charset=\"iso-8859-1\"></head><body><section id=\"setup\">"
                                       "<article>Caf\u00e9 \u2014 \u2713 &amp; &lt;b&gt;</article></section></body></html>");
  ASSERT_TRUE(section);
  EXPECT_EQ(section->html, "<section id=\"setup\"><article>Caf\u00e9 \u2014 \u2713 &amp; &lt;b&gt;</article></section>");
}

TEST(WelcomeClean, SectionIsFoundOnlyWithTheIdFirst) {
  // Tag and attribute names match in any case, but a class before the id is enough for the section
  // not to be found, so a page author has to keep the id first.
  EXPECT_TRUE(clean_welcome_section("<SECTION ID=\"setup\"><article>a</article></SECTION>"));
  EXPECT_FALSE(clean_welcome_section("<section class=\"deck\" id=\"setup\"><article>a</article></section>"));
  EXPECT_FALSE(clean_welcome_section("<section id=\"intro\"><article>a</article></section>"));
  EXPECT_FALSE(clean_welcome_section(""));
}

TEST(WelcomeClean, StepsAreTheArticlesThatSurvive) {
  // Five openings look like articles or steps, and two count: the first and the one nested in a
  // div. The one inside script goes with the script, <articles> is a different element despite the
  // shared beginning, and the last stands after the section's end.
  auto two = clean_welcome_section(
      "<section id=\"setup\"><article>1</article><div><article>2</article></div><script><article>x</article></script>"
      "<articles>not one</articles></section><article>outside</article>");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->steps, 2u);
  EXPECT_EQ(two->html.find("outside"), std::string::npos);
  EXPECT_NE(two->html.find("not one"), std::string::npos);  // an unknown element keeps its text
  // A section without articles is still returned, with 0 steps; turning that into an error is left
  // to welcome_deck.
  auto none = clean_welcome_section("<section id=\"setup\"><p>nothing to step through</p></section>");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->steps, 0u);
}

TEST(WelcomeClean, StyleSheetLoadsNothingFromOutside) {
  struct Case {
    const char* what;
    std::string css;
    std::vector<std::string> kept;
    std::vector<std::string> refused;
  };
  // Escapes are resolved before names are matched: \75 is u, \69 is i and \72 is r, and one space
  // after an escape belongs to it, so "\75 rl(" means url(. The font-face row nests braces three
  // deep, so the rule ends at the third closing brace and b{color:blue} must survive. :root
  // becomes :host, the selector for the element that holds a shadow tree. image-set( is renamed to
  // a function no browser knows, which makes the declaration invalid; its address may stay in the
  // text, so refused is empty there.
  const std::vector<Case> cases = {
      {"import rule", "@import url(https://evil.example/x.css);\na{color:red}", {"a{color:red}"}, {"@import", "evil"}},
      {"font face with a nested block", "@font-face{font-family:x;src:url(https://evil.example/f.woff){x{}}}b{color:blue}",
       {"b{color:blue}"}, {"font-face", "evil"}},
      {"ordinary address", "body{background:url(\"https://evil.example/x.png\") no-repeat}",
       {"body{background:none no-repeat}"}, {"evil"}},
      {"png data address", "div{background:url(data:image/png;base64,AAAA)}", {"url(data:image/png;base64,AAAA)"}, {}},
      {"svg data address", "div{background:url( 'data:image/svg+xml;utf8,x' )}", {"div{background:none}"}, {"svg"}},
      {"root tokens", ":root{--ink:#111}", {":host{--ink:#111}"}, {":root"}},
      {"escaped url", "div{background:\\75 rl(https://evil.example/x)}", {"background:none"}, {"evil"}},
      {"escaped import", "@\\69mport \"https://evil.example/x.css\";p{margin:0}", {"p{margin:0}"}, {"evil"}},
      {"escaped root", ":\\72 oot{--a:1}", {":host{--a:1}"}, {}},
      {"image set", "div{background-image:image-set(\"https://evil.example/x.png\" 1x)}", {"blocked-image-set("}, {}},
  };
  for (const auto& c : cases) {
    std::string page = "<html><head><style>" + c.css + "</style></head><body></body></html>";
    std::string out = clean_welcome_css(page);
    EXPECT_TRUE(out.ends_with("\n")) << c.what;
    for (const auto& k : c.kept) EXPECT_NE(out.find(k), std::string::npos) << c.what << " lost " << k << ": " << out;
    for (const auto& r : c.refused) EXPECT_EQ(lower(out).find(lower(r)), std::string::npos) << c.what << ": " << out;
  }
  // Each style element gives its text and a newline, whatever the case of the tag or its
  // attributes, and the markup between them is dropped. A style element that is never closed gives
  // nothing.
  EXPECT_EQ(clean_welcome_css("<style>a{}</style><p>x</p><STYLE media=\"x\">b{}</STYLE>"), "a{}\nb{}\n");
  EXPECT_EQ(clean_welcome_css("<style>a{}"), "");
}

// The package folder exists but is empty, and the data folder is not made, so code that writes
// there has to create it.
struct Package {
  TempDir tmp;
  fs::path dir = tmp / "welcome";
  fs::path data = tmp / "data";
  Package() { fs::create_directories(dir); }
};

TEST(WelcomePage, FileIsChosenByNameThenAsTheOnlyPage) {
  Package p;
  EXPECT_FALSE(welcome_page_file(p.dir));
  write_file(p.dir / "notes.txt", "x");
  // The extension matches in any case and notes.txt does not count, so this is the only page and
  // is chosen despite its name.
  write_file(p.dir / "Guide.HTML", "x");
  EXPECT_EQ(welcome_page_file(p.dir), p.dir / "Guide.HTML");
  write_file(p.dir / "other.html", "x");
  EXPECT_FALSE(welcome_page_file(p.dir));  // two pages, none of the names
  write_file(p.dir / "index.html", "x");
  EXPECT_EQ(welcome_page_file(p.dir), p.dir / "index.html");
  fs::create_symlink(p.dir / "index.html", p.dir / "welcome.html");
  EXPECT_EQ(welcome_page_file(p.dir), p.dir / "index.html");  // a link is passed over
  // This name outranks index.html, which until now was the choice.
  write_file(p.dir / "teammate-welcome.html", "x");
  EXPECT_EQ(welcome_page_file(p.dir), p.dir / "teammate-welcome.html");
  EXPECT_FALSE(welcome_page_file(p.tmp / "missing"));
}

TEST(WelcomePage, FolderComesFromTheVariableAloneWhenItIsSet) {
  Package p;
  fs::path resources = p.tmp / "res";
  write_file(resources / "welcome/welcome.html", "x");
  // resolve_welcome_dir answers with links resolved, so the expected path is resolved too; a
  // temporary folder may itself lie behind a link.
  fs::path canonical_res = fs::canonical(resources / "welcome");

  // The three values are the variable, whether the build is internal, and the resource folder. A
  // variable that names a missing folder, or one without a page, gives no answer even though the
  // resources hold a page, so a mistyped path shows up instead of being covered by another
  // package.
  EXPECT_FALSE(resolve_welcome_dir({std::string((p.tmp / "empty").string()), true, resources}));
  EXPECT_FALSE(resolve_welcome_dir({p.dir.string(), true, resources}));  // holds no page: no fallback
  EXPECT_EQ(resolve_welcome_dir({std::string(), true, resources}), canonical_res);
  EXPECT_FALSE(resolve_welcome_dir({std::nullopt, false, resources}));  // only an internal build looks there
  EXPECT_FALSE(resolve_welcome_dir({std::nullopt, true, std::nullopt}));

  write_file(p.dir / "welcome.html", "x");
  fs::create_directory_symlink(p.dir, p.tmp / "link");
  // The variable works in a build that is not internal, and the folder behind the link is what
  // comes back.
  EXPECT_EQ(resolve_welcome_dir({(p.tmp / "link").string(), false, std::nullopt}), fs::canonical(p.dir));
  EXPECT_FALSE(update_channel_name_internal());
}

TEST(WelcomeState, ReportsThePageTheDeckAndTheTour) {
  Package p;
  auto json_of = [](const WelcomeState& s) { return core::json::write_compact(s); };
  EXPECT_EQ(json_of(read_welcome_state(p.data, std::nullopt)), R"({"employee":false,"page":null,"hasDeck":false,"done":null})");
  // No folder at all and a folder without a page give the same sentence, so a caller need not tell
  // them apart.
  EXPECT_EQ(welcome_deck(std::nullopt).error(), "this copy has no welcome package");
  EXPECT_EQ(welcome_deck(p.dir).error(), "this copy has no welcome package");

  write_file(p.dir / "welcome.html",
             "<html><head><style>:root{--a:1}</style></head><body><section id=\"setup\"><article>one</article>"
             "<article>two</article></section></body></html>");
  auto state = read_welcome_state(p.data, p.dir);
  EXPECT_TRUE(state.employee);
  EXPECT_EQ(state.page, (p.dir / "welcome.html").string());
  EXPECT_TRUE(state.has_deck);
  EXPECT_FALSE(state.done);
  auto deck = welcome_deck(p.dir).value();
  EXPECT_EQ(deck.steps, 2u);
  EXPECT_EQ(deck.css, ":host{--a:1}\n");
  EXPECT_EQ(core::json::write_compact(deck),
            R"({"css":":host{--a:1}\n","html":"<section id=\"setup\"><article>one</article><article>two</article></section>","steps":2})");

  // Finishing the tour stamps the time into welcome.json and returns the state with that stamp.
  // The stamp is parsed because its value changes with the clock, and the file is then compared
  // with what was returned.
  auto done = welcome_done(p.data, p.dir).value();
  ASSERT_TRUE(done.done);
  EXPECT_TRUE(core::parse_utc_stamp(*done.done));
  EXPECT_EQ(read_all(p.data / "welcome.json"), R"({"toured_at":")" + *done.done + "\"}");

  // The page is still found here, but without an article there is nothing to step through, so
  // has_deck is false while welcome_deck gives the reason.
  write_file(p.dir / "welcome.html", "<section id=\"setup\"><p>no cards</p></section>");
  EXPECT_FALSE(read_welcome_state(p.data, p.dir).has_deck);
  EXPECT_EQ(welcome_deck(p.dir).error(), "the welcome page has no setup steps");

  // The bytes FF and FE never occur in valid UTF-8, so the page is refused even though its section
  // and article are well formed.
  write_file(p.dir / "welcome.html", std::string("<section id=\"setup\"><article>\xff\xfe</article></section>"));
  EXPECT_FALSE(read_welcome_state(p.data, p.dir).has_deck);
  EXPECT_FALSE(welcome_deck(p.dir));

  // The padding alone is as long as the limit, so the markup in front takes the file over it. The
  // page would otherwise be a valid deck, which leaves size as the one reason for refusal.
  write_file(p.dir / "welcome.html", "<section id=\"setup\"><article>x</article></section>" +
                                          std::string(kWelcomePageLimit, ' '));
  EXPECT_FALSE(read_welcome_state(p.data, p.dir).has_deck);
  EXPECT_EQ(welcome_deck(p.dir).error(), "the welcome page is too large");

  // Without its package the copy no longer counts as an employee's, but the tour stamp remains
  // because it was kept in the data folder.
  fs::remove_all(p.dir);
  auto gone = read_welcome_state(p.data, p.dir);
  EXPECT_FALSE(gone.employee);
  EXPECT_FALSE(gone.page);
  EXPECT_EQ(gone.done, done.done);
}

TEST(Splash, RemembersThatItPlayed) {
  TempDir tmp;
  // Neither a nor data exists yet, so marking has to create two levels.
  fs::path data = tmp / "a/data";
  EXPECT_FALSE(splash_seen(data));
  ASSERT_TRUE(splash_mark(data));  // makes the folder too
  auto seen = splash_seen(data);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(core::parse_utc_stamp(*seen));
  EXPECT_EQ(read_all(data / "splash.json"), R"({"seen_at":")" + *seen + "\"}");
  // A stamp of the wrong type, a top-level array and text after the object all read as not seen,
  // so a damaged file means the splash plays again instead of causing an error.
  for (const char* bad : {"not json", R"({"seen_at":12})", "[]", R"({"seen_at":"x"} trailing)"}) {
    write_file(data / "splash.json", bad);
    EXPECT_FALSE(splash_seen(data)) << bad;
  }
  // A file stands where a parent folder is needed, so the folder cannot be created and splash_mark
  // has to report failure.
  write_file(tmp / "blocked", "a file where the folder should be");
  EXPECT_FALSE(splash_mark(tmp / "blocked/data"));
}

}  // namespace
}  // namespace tamlix::hq

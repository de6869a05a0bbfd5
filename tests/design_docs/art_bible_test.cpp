/*
 * Builds real picture trees in temporary folders and hand-made ArtScan values, then checks what
 * the walk, the fingerprint, the HTML page, the chat lines and the whole pass make of them. Files
 * are stamped with chosen modification times, because sorting and the age limit rest on them. The
 * page tests skip the walk and render a scan directly, so the pictures they list need not exist on
 * disk. The pass tests go through PassHome, whose lambdas answer the catalog and session lookups
 * from vectors that the test fills.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "design_docs/art_bible.hpp"
#include "design_docs/commands.hpp"
#include "design_docs/pictures.hpp"
#include "support/test_support.hpp"

namespace tamlix::design_docs {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Strings = std::vector<std::string>;

using test_pictures::png;

// Writes before stamping: writing sets the modification time to the present, so the other order
// would lose the chosen one.
void put(const fs::path& file, const std::string& bytes, std::int64_t mtime) {
  test::write_file(file, bytes);
  test::set_mtime(file, mtime);
}

constexpr std::int64_t NOW = 1'780'000'000;  // 2026

// The pointer leads into scan.pieces and is valid only while that scan lives unchanged. It is null
// when no path matches exactly, letter case included.
const ArtScanPiece* piece(const ArtScan& scan, std::string_view path) {
  for (const auto& p : scan.pieces)
    if (p.path == path) return &p;
  return nullptr;
}

// Pictures that should be left out mostly carry the newest time, NOW, so one that slipped through
// would land near the front of the list instead of hiding at its end.
TEST(ArtWalk, FindsArtUnderArtAndAssetFolders) {
  test::TempDir tmp;
  const fs::path p = tmp.path();
  put(p / "art/hero.png", png(640, 480), NOW - 100);
  put(p / "assets/ui/button.png", png(32, 32), NOW - 200);
  // This picture and the one in docs lie outside the art and assets folders, so neither is picked
  // up.
  put(p / "hero.png", png(1, 1), NOW);
  put(p / "docs/diagram.png", png(1, 1), NOW);
  // Folder and extension are in mixed case on purpose: the piece still counts as concept art, and
  // its extension comes back as "psd".
  put(p / "Art/Concepts/Hero Sketch.PSD", "8BPS", NOW - 300);
  // "wip" stands as a word of its own here, which makes the piece concept art. In wiper.png the
  // same letters only begin a longer word, so that piece must stay ordinary.
  put(p / "assets/hero_wip_2.png", png(2, 2), NOW - 400);
  // The bytes are no picture, yet the file is still listed; it merely has no pixel size.
  put(p / "assets/wiper.png", "not a png", NOW - 500);
  put(p / "assets/Thumbnail-01.png", png(3, 3), NOW - 600);
  // Library and the hidden .cache are skipped without a rule in .gitignore, while build-cache and
  // exports are skipped because of one.
  put(p / "assets/Library/x.png", png(1, 1), NOW);
  put(p / "assets/.cache/x.png", png(1, 1), NOW);
  put(p / "art/build-cache/x.png", png(1, 1), NOW);
  put(p / "assets/exports/deep/x.png", png(1, 1), NOW);
  put(p / "assets/exports/x.png", png(1, 1), NOW);
  put(p / "art/art/kept.png", png(1, 1), NOW - 700);
  put(p / "assets/notes.txt", "", NOW);
  // The last rule names the art folder itself, yet the pictures under art/ and art/art/ are still
  // expected: ignoring "art" does not hide a project's art.
  put(p / ".gitignore", "build-cache\n/assets/exports/**\n# comment\nart\n", NOW);
  std::string deep = "art";
  // Gives art/d/d/d/d/d/d, seven folders deep. A picture in the seventh folder is found, and one
  // in an eighth is not.
  for (int i = 0; i < 6; ++i) deep += "/d";
  put(p / deep / "deep7.png", png(1, 1), NOW - 800);
  put(p / (deep + "/d") / "deep8.png", png(1, 1), NOW - 800);
  fs::create_directories(p / "elsewhere");
  // Following this link would list the pictures of art a second time under assets/linked; the
  // expected paths hold none of those.
  fs::create_directory_symlink(p / "art", p / "assets/linked");

  const auto scan = walk_project_art({p, {}}, "Moss", {"Viviro", "Codex"});
  Strings paths;
  for (const auto& x : scan.pieces) paths.push_back(x.path);
  // Concept art comes first, then the rest, and each group runs from newest to oldest: 300, 400
  // and 600 seconds old, then 100, 200, 500, 700 and 800.
  EXPECT_EQ(paths, (Strings{"Art/Concepts/Hero Sketch.PSD", "assets/hero_wip_2.png", "assets/Thumbnail-01.png",
                            "art/hero.png", "assets/ui/button.png", "assets/wiper.png", "art/art/kept.png",
                            deep.substr(0) + "/deep7.png"}));
  EXPECT_EQ(scan.found, 8u);
  EXPECT_EQ(scan.concept_found, 3u);
  EXPECT_FALSE(scan.cut_short);
  ASSERT_TRUE(piece(scan, "art/hero.png"));
  EXPECT_TRUE(piece(scan, "art/hero.png")->in_art_folder);
  EXPECT_EQ(piece(scan, "art/hero.png")->size, PixelSize(640, 480));
  EXPECT_FALSE(piece(scan, "assets/ui/button.png")->in_art_folder);
  EXPECT_EQ(piece(scan, "Art/Concepts/Hero Sketch.PSD")->ext, "psd");
  EXPECT_FALSE(piece(scan, "assets/wiper.png")->concept_art);
  EXPECT_EQ(piece(scan, "assets/wiper.png")->size, std::nullopt);
}

// The later negated rule lifts the earlier one, so the picture in exports is found again. The rest
// pins down the two matchers that such rules need.
TEST(ArtWalk, NegatedRuleAndGlobs) {
  test::TempDir tmp;
  put(tmp / "assets/exports/x.png", png(1, 1), NOW);
  put(tmp / ".gitignore", "exports/**\n!exports\n", NOW);
  EXPECT_EQ(walk_project_art({tmp.path(), {}}, "n", {}).found, 1u);

  EXPECT_TRUE(glob_match("build-cache", "build-*"));
  EXPECT_TRUE(glob_match("abc", "a?c"));
  // The pattern has to cover the whole name: "a?c" uses up "abc" and leaves the "d" over.
  EXPECT_FALSE(glob_match("abcd", "a?c"));
  EXPECT_TRUE(glob_match_path({"exports", "**"}, {"exports"}));
  EXPECT_TRUE(glob_match_path({"a", "**", "z"}, {"a", "b", "c", "z"}));
  EXPECT_FALSE(glob_match_path({}, {"a"}));
  // Many stars over a long name that almost matches stay quick.
  EXPECT_FALSE(glob_match(std::string(5000, 'a'), std::string(50, '*') + "b"));
  // The same trap for whole paths: trying each way to share 200 parts among 30 stars would
  // practically never end, and the final "y" makes all of them fail.
  Strings long_path(200, "x");
  Strings stars(30, "**");
  stars.push_back("y");
  EXPECT_FALSE(glob_match_path(stars, long_path));
}

TEST(ArtWalk, CapAndFingerprint) {
  test::TempDir tmp;
  // Each picture is a second older than the one before, so p000 leads the scan and the cap drops a
  // single piece. The found count still says 301.
  for (int i = 0; i < 301; ++i) put(tmp / fmt::format("art/p{:03}.png", i), png(8, 8), NOW - i);
  const auto scan = walk_project_art({tmp.path(), {}}, "Moss", {"Viviro", "Codex"});
  EXPECT_EQ(scan.pieces.size(), 300u);
  EXPECT_EQ(scan.found, 301u);
  EXPECT_TRUE(scan.cut_short);
  EXPECT_EQ(scan.pieces[0].path, "art/p000.png");

  // The fingerprint must change with whatever the page shows, here the name, the AIs, a piece's
  // time and the cut-short flag. The folder stays out of it, so moving a project does not force a
  // rebuild.
  const std::string base = art_fingerprint(scan);
  EXPECT_EQ(base.size(), 16u);
  ArtScan renamed = scan;
  renamed.name = "Moss 2";
  ArtScan third = scan;
  third.ais.push_back("Gemini");
  ArtScan touched = scan;
  touched.pieces[5].modified += 1;
  ArtScan moved = scan;
  moved.folder = "/elsewhere";
  ArtScan whole = scan;
  whole.cut_short = false;
  EXPECT_NE(art_fingerprint(renamed), base);
  EXPECT_NE(art_fingerprint(third), base);
  EXPECT_NE(art_fingerprint(touched), base);
  EXPECT_NE(art_fingerprint(whole), base);
  EXPECT_EQ(art_fingerprint(moved), base);
}

// A scan with awkward values: markup characters in the name, a space in two paths, a piece without
// a pixel size and one outside the art folders. The folder is where the page and the manuals get
// written.
ArtScan sample_scan(const fs::path& folder) {
  ArtScan scan;
  scan.folder = folder;
  scan.name = "Moss & <Co>";
  scan.ais = {"Viviro", "Codex"};
  // The byte counts sit on the edges of the size text: 512 shows as 1 KB, 1'048'576 as 1.0 MB, one
  // byte less as 1024 KB, and 0 as 0 KB.
  scan.pieces = {
      {"art/concept/hero-idle.png", "png", 512, NOW, PixelSize(640, 480), true, true},
      {"art/My Hero.png", "png", 1'048'576, NOW, PixelSize(640, 480), false, true},
      {"art/My Hero.psd", "psd", 1'048'575, NOW, std::nullopt, false, true},
      {"top.png", "png", 0, NOW, std::nullopt, false, false},
  };
  // Set by hand and bound to agree with the pieces above: 4 found less 1 concept gives the 3 real
  // ones that the page result reports.
  scan.found = 4;
  scan.concept_found = 1;
  return scan;
}

// Renders three times into one folder: a first build, one with nothing changed, and one after an
// AI has written into the notes. Each step depends on the files the step before it left.
TEST(ArtPage, WritesPageAndPointsManualsThenKeepsNotes) {
  test::TempDir tmp;
  test::write_file(tmp / "VIVIRO.md", "# Rules\n\nBe kind.\n\n\n");
  auto first = render_art_bible(sample_scan(tmp.path()), NOW, 0);
  ASSERT_TRUE(first) << first.error();
  // The result has two layers: the outer one fails with an error text, the inner one is empty when
  // there was nothing to do.
  ASSERT_TRUE(*first);
  // AGENTS.md did not exist and is created, while VIVIRO.md is extended; both count as told.
  EXPECT_EQ((*first)->told, (Strings{"AGENTS.md", "VIVIRO.md"}));
  EXPECT_EQ((*first)->pieces, 4u);
  EXPECT_EQ((*first)->real, 3u);
  const std::string page = test::read_all(tmp / "ART-BIBLE.html");
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\">\n"));
  EXPECT_NE(page.find("<title>Moss &amp; &lt;Co&gt; \u2014 art bible</title>"), std::string::npos);
  // The page carries the fingerprint of the scan it was built from, which ties it to that state of
  // the art.
  EXPECT_NE(page.find("tamlix:art-bible v1 " + art_fingerprint(sample_scan(tmp.path()))), std::string::npos);
  EXPECT_NE(page.find("made across Viviro \u00b7 Codex \u00b7 built "), std::string::npos);
  // The space is percent-encoded in the link but stays plain in the alt text.
  EXPECT_NE(page.find("<img src=\"art/My%20Hero.png\" alt=\"My Hero.png\""), std::string::npos);
  EXPECT_NE(page.find("<div class=\"shot none\">PSD</div>"), std::string::npos);
  EXPECT_NE(page.find("640\u00d7480 \u00b7 1.0 MB"), std::string::npos);
  EXPECT_NE(page.find("1024 KB"), std::string::npos);
  EXPECT_NE(page.find("640\u00d7480 \u00b7 1 KB \u00b7 "), std::string::npos);
  EXPECT_NE(page.find("0 KB"), std::string::npos);
  EXPECT_NE(page.find("<dt>Canvas sizes in use</dt><dd>640\u00d7480 (2)</dd>"), std::string::npos);
  // Both "My Hero" files count as CapitalCase despite the space; hero-idle and top are the two
  // named otherwise.
  EXPECT_NE(page.find("<dt>How files are named</dt><dd>CapitalCase (2 of 4, 2 named otherwise)</dd>"), std::string::npos);
  // Folders with more pieces come first. The two with one piece each do not keep the scan's order,
  // which has art/concept/ ahead of the top folder.
  EXPECT_NE(page.find("<dt>Where art lives</dt><dd>art/ (2), ./ (1), art/concept/ (1)</dd>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"empty\">Nothing yet."), std::string::npos);
  EXPECT_TRUE(page.ends_with("</html>\n"));

  const std::string agents = test::read_all(tmp / "AGENTS.md");
  EXPECT_TRUE(agents.starts_with("<!-- tamlix:art-bible -->\n## Art bible"));
  EXPECT_NE(agents.find("more than one AI (Viviro, Codex), so"), std::string::npos);
  EXPECT_NE(agents.find("Art lives in `art/`, `./`, `art/concept/`."), std::string::npos);
  EXPECT_TRUE(agents.ends_with("<!-- /tamlix:art-bible -->\n"));
  const std::string viviro = test::read_all(tmp / "VIVIRO.md");
  // The manual ended in several blank lines; exactly one is left between its text and the block.
  EXPECT_TRUE(viviro.starts_with("# Rules\n\nBe kind.\n\n<!-- tamlix:art-bible -->\n"));

  // Unchanged art and blocks: nothing to do, no file touched.
  const auto again = render_art_bible(sample_scan(tmp.path()), NOW + 50, 0);
  // The clock is 50 seconds further on, so the time of the call alone does not count as a change.
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);

  // An AI's note stands through the rebuild; the manuals stay as they were.
  std::string edited = page;
  const std::string note = "Keep the \"moss\" palette & <no> neon.";
  // Cuts the placeholder from its opening tag through its closing one. The 7 is the length of
  // "</span>", which leaves the line break before the end marker in place.
  edited = core::replace_all(edited, std::string(page.substr(page.find("<span class=\"empty\">"),
                                                             page.find("</span>\n<!-- /tamlix:notes") + 7 -
                                                                 page.find("<span class=\"empty\">"))),
                             "\n  " + note + "\n");
  test::write_file(tmp / "ART-BIBLE.html", edited);
  auto scan = sample_scan(tmp.path());
  // Without a changed time the fingerprint would match, the render would stop early and the notes
  // would never be carried over.
  scan.pieces[0].modified -= 10;
  const auto rebuilt = render_art_bible(scan, NOW, 0);
  ASSERT_TRUE(rebuilt && *rebuilt);
  EXPECT_TRUE((*rebuilt)->told.empty());
  const std::string page2 = test::read_all(tmp / "ART-BIBLE.html");
  // The note comes back with its quotes, ampersand and tag as typed; only the spaces around it are
  // trimmed.
  EXPECT_NE(page2.find("<!-- tamlix:notes -->\n" + note + "\n<!-- /tamlix:notes -->"), std::string::npos);
}

// An opening marker without its end gives no certain range to replace, so that manual stays byte
// for byte as it was, and so does an empty one. The page is built all the same.
TEST(ArtPage, BrokenOrEmptyManualsAreLeftAlone) {
  test::TempDir tmp;
  test::write_file(tmp / "AGENTS.md", "keep\n<!-- tamlix:art-bible -->\nhalf a block");
  test::write_file(tmp / "VIVIRO.md", "");
  auto done = render_art_bible(sample_scan(tmp.path()), NOW, 0);
  ASSERT_TRUE(done && *done);
  EXPECT_TRUE((*done)->told.empty());
  EXPECT_EQ(test::read_all(tmp / "AGENTS.md"), "keep\n<!-- tamlix:art-bible -->\nhalf a block");
  EXPECT_EQ(test::read_all(tmp / "VIVIRO.md"), "");
}

TEST(ArtPage, NamingShapesDatesAndNames) {
  test::TempDir tmp;
  ArtScan scan;
  scan.folder = tmp.path();
  scan.name = "Shapes";
  // Eight stems of different shapes, the last one empty. HeroIdle and Hero-idle are the two that
  // begin with a capital, in line with the 2 of 8 expected below.
  for (auto stem : {"hero-idle", "hero_idle", "hero_idle-2", "heroidle", "HeroIdle", "heroIdle", "Hero-idle", ""})
    scan.pieces.push_back({fmt::format("art/{}.png", stem), "png", 1, 0, std::nullopt, false, true});
  scan.found = scan.pieces.size();
  ASSERT_TRUE(render_art_bible(scan, 0, 0));
  const std::string page = test::read_all(tmp / "ART-BIBLE.html");
  EXPECT_NE(page.find("CapitalCase (2 of 8, 6 named otherwise)"), std::string::npos);
  // The scan names no AIs, so the wording falls back to "one AI", the row listing them disappears,
  // and the manual's sentence loses its brackets.
  EXPECT_NE(page.find("made across one AI"), std::string::npos);
  EXPECT_EQ(page.find("AIs working here"), std::string::npos);
  EXPECT_NE(test::read_all(tmp / "AGENTS.md").find("more than one AI, so there"), std::string::npos);

  EXPECT_EQ(local_day(0, 0), "1 Jan 1970");
  // One second before the epoch belongs to the day before, so the day has to be rounded down and
  // not towards zero.
  EXPECT_EQ(local_day(-1, 0), "31 Dec 1969");
  // This instant is midnight UTC on 5 March, and an hour's offset makes it 01:00. Subtracting the
  // offset by mistake would give the 4th.
  EXPECT_EQ(local_day(1'772'668'800, 3600), "5 Mar 2026");
  EXPECT_EQ(join_names({"AGENTS.md"}), "AGENTS.md");
  EXPECT_EQ(join_names({"Viviro", "Codex", "Gemini"}), "Viviro, Codex and Gemini");
}

TEST(ArtPage, DovrinsLines) {
  std::vector<ArtBiblePage> pages;
  // Five new bibles, of which only the first has told any manuals.
  for (int i = 0; i < 5; ++i)
    pages.push_back({"/p", fmt::format("/p{}/ART-BIBLE.html", i), fmt::format("P{}", i), 42, 12, 30,
                     {"Viviro", "Codex"}, i == 0 ? Strings{"AGENTS.md", "VIVIRO.md"} : Strings{}, true});
  // Its last field says the bible is not new, so it adds no line.
  pages.push_back({"/q", "/q/ART-BIBLE.html", "Known", 1, 0, 1, {"Viviro", "Codex"}, {}, false});
  const auto lines = art_bible_lines(pages);
  // Three new bibles get a sentence each, and the remaining two share the fourth.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "P0 is having its art made across Viviro and Codex, so I put the whole library on one page: "
            "`/p0/ART-BIBLE.html` \u2014 42 pieces, 12 concept and 30 real, with the sizes and naming the project "
            "already uses. I pointed AGENTS.md and VIVIRO.md at it, so every AI working in that folder reads it "
            "before it draws.");
  EXPECT_TRUE(lines[1].ends_with("already uses."));
  EXPECT_EQ(lines[3], "I did the same for P3 and P4: each has its own art bible now, in its own folder.");
}

// A catalog of folders in a temporary home, with the sessions the test names.
struct PassHome {
  // Stands first because hq is built from home.tmp, and members are initialised in the order they
  // are declared.
  test::IsolatedHome home;
  fs::path hq = home.tmp / "HQ";
  std::vector<ArtCandidate> folders;
  std::vector<SessionSeen> sessions;
  // The lambdas hold this object's address, so it must outlive the steps and stay in place. They
  // read the vectors when called, so folders added later are still seen.
  ArtPassSteps steps() {
    ArtPassSteps s;
    s.catalog = [this](const fs::path&, const fs::path&, const fs::path&) { return folders; };
    s.sessions = [this](const fs::path&, const fs::path&, const fs::path&, std::chrono::steady_clock::time_point) {
      return sessions;
    };
    s.viviro_dir_name = [](std::string_view path) {
      std::string out(path);
      // Turns each character that is no letter or digit into a dash: "/a/b.c" becomes "-a-b-c".
      // The cast is needed because isalnum is undefined for negative char values.
      for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
      return out;
    };
    return s;
  }
  void settings(bool off) {
    test::write_file(home.data / "settings.json",
                     fmt::format(R"({{"hq_root": "{}", "tamlix_root": "", "theme": "dark", "art_bible_off": {}}})", hq.string(),
                                 off ? "true" : "false"));
  }
  // Makes the pictures and also enters the folder in the catalog. The first picture has the given
  // time and each further one is a second older, so that time is the age of the newest.
  fs::path project(const std::string& name, int art_pieces, std::int64_t newest) {
    const fs::path dir = home.tmp / "code" / name;
    for (int i = 0; i < art_pieces; ++i) put(dir / fmt::format("art/a{}.png", i), png(4, 4), newest - i);
    folders.push_back({dir, name});
    return dir;
  }
};

// Each project that gets no page misses a single condition: Stale is too old, Few has too few
// pictures, and Lonely shows traces of one AI only.
TEST(ArtPass, BuildsRecordsAndTellsOnce) {
  PassHome h;
  h.settings(false);
  // 5'184'000 seconds are 60 days, which is still recent enough; Stale below is one second past
  // that.
  const auto moss = h.project("Moss", 6, NOW - 5'184'000);
  test::write_file(moss / "VIVIRO.md", "v\n");
  test::write_file(moss / "AGENTS.md", "a\n");
  const auto stale = h.project("Stale", 6, NOW - 5'184'001);
  test::write_file(stale / "VIVIRO.md", "v\n");
  test::write_file(stale / "AGENTS.md", "a\n");
  const auto few = h.project("Few", 5, NOW);
  test::write_file(few / "VIVIRO.md", "v\n");
  test::write_file(few / "AGENTS.md", "a\n");
  const auto cursor = h.project("Cursor", 6, NOW);
  test::write_file(cursor / ".cursorrules", "");
  // A session counts for the folder it ran in, even with a slash at the end. The one from the sub
  // folder does not, so Viviro is missing from this project's AIs.
  h.sessions.push_back({cursor.string() + "/", "codex"});
  h.sessions.push_back({(cursor / "sub").string(), "viviro"});
  const auto lonely = h.project("Lonely", 6, NOW);
  test::write_file(lonely / "VIVIRO.md", "v\n");
  fs::create_directories(lonely / ".viviro");
  // The home folder itself gets no page, though projects with art lie beneath it.
  h.folders.push_back({h.home.tmp.path(), "home"});

  auto pages = scan_project_art(h.home.data, h.home.tmp.path(), h.hq, NOW, 0, h.steps());
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].name, "Moss");
  EXPECT_EQ(pages[0].ais, (Strings{"Viviro", "Codex"}));
  EXPECT_TRUE(pages[0].first);
  EXPECT_EQ(pages[1].name, "Cursor");
  EXPECT_EQ(pages[1].ais, (Strings{"Codex", "Cursor"}));
  EXPECT_FALSE(fs::exists(stale / "ART-BIBLE.html"));
  EXPECT_FALSE(fs::exists(few / "ART-BIBLE.html"));
  EXPECT_FALSE(fs::exists(lonely / "ART-BIBLE.html"));
  const std::string kept = test::read_all(h.home.data / "art-bible.json");
  EXPECT_NE(kept.find("\"told\": true"), std::string::npos);
  EXPECT_FALSE(kept.ends_with("\n"));

  // Nothing changed: nothing built, the record untouched byte for byte.
  EXPECT_TRUE(scan_project_art(h.home.data, h.home.tmp.path(), h.hq, NOW, 0, h.steps()).empty());
  EXPECT_EQ(test::read_all(h.home.data / "art-bible.json"), kept);

  // New art: rebuilt, but no longer first.
  put(moss / "art/new.png", png(4, 4), NOW);
  pages = scan_project_art(h.home.data, h.home.tmp.path(), h.hq, NOW, 0, h.steps());
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_FALSE(pages[0].first);

  // A damaged record counts as empty: the next build is first again.
  test::write_file(h.home.data / "art-bible.json",
                   R"({"seen": {"x": {"fingerprint": "a", "fingerprint": "b"}}})");
  put(moss / "art/newer.png", png(4, 4), NOW);
  pages = scan_project_art(h.home.data, h.home.tmp.path(), h.hq, NOW, 0, h.steps());
  // Cursor's entry was lost too, but its page still matches its art, so only Moss is built.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(pages[0].first);
}

// With the switch set, the pass returns before it even asks for the catalog, and leaves neither a
// page nor a record.
TEST(ArtPass, SwitchedOffReadsAndWritesNothing) {
  PassHome h;
  h.settings(true);
  const auto moss = h.project("Moss", 6, NOW);
  test::write_file(moss / "VIVIRO.md", "v\n");
  test::write_file(moss / "AGENTS.md", "a\n");
  bool asked = false;
  auto steps = h.steps();
  steps.catalog = [&](const fs::path&, const fs::path&, const fs::path&) {
    asked = true;
    return h.folders;
  };
  EXPECT_TRUE(scan_project_art(h.home.data, h.home.tmp.path(), h.hq, NOW, 0, steps).empty());
  EXPECT_FALSE(asked);
  EXPECT_FALSE(fs::exists(moss / "ART-BIBLE.html"));
  EXPECT_FALSE(fs::exists(h.home.data / "art-bible.json"));
}

// The forty missing folders use up the limit although none can be read, so a project that would
// qualify as the 41st is not reached.
TEST(ArtPass, FortyFoldersAtMost) {
  PassHome h;
  h.settings(false);
  for (int i = 0; i < 40; ++i) h.folders.push_back({h.home.tmp / fmt::format("missing{}", i), "m"});
  const auto last = h.project("Last", 6, NOW);
  test::write_file(last / "VIVIRO.md", "v\n");
  test::write_file(last / "AGENTS.md", "a\n");
  EXPECT_TRUE(scan_project_art(h.home.data, h.home.tmp.path(), h.hq, NOW, 0, h.steps()).empty());
  EXPECT_FALSE(fs::exists(last / "ART-BIBLE.html"));
}

TEST(ArtPass, ThreadRoundTellsNewBiblesOnceAndLogsFailedLines) {
  PassHome h;
  h.settings(false);
  const auto moss = h.project("Moss", 6, NOW);
  // The round takes no time argument and goes by the real clock, so the fixed stamps are replaced;
  // otherwise the art would one day be too old and the test would fail.
  for (int i = 0; i < 6; ++i) test::set_mtime(moss / fmt::format("art/a{}.png", i), core::unix_now_secs() - i);
  test::write_file(moss / "VIVIRO.md", "v\n");
  test::write_file(moss / "AGENTS.md", "a\n");
  std::vector<std::string> said;
  // Notes the line and then reports a failure, to show that a line which could not be delivered is
  // not repeated in the next round.
  const SayLine say = [&](const std::string& line) -> std::optional<std::string> {
    said.push_back(line);
    return std::string("the transcript is locked");
  };
  art_bible_round(h.home.data, h.home.tmp.path(), h.steps(), say);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].starts_with("Moss is having its art made across Viviro and Codex")) << said[0];
  // Told once: a later rebuild of the same project says nothing.
  put(moss / "art/b.png", png(4, 4), core::unix_now_secs());
  art_bible_round(h.home.data, h.home.tmp.path(), h.steps(), say);
  EXPECT_EQ(said.size(), 1u);
  // Shows that the second round did rebuild the page, so its silence does not come from having had
  // nothing to do.
  EXPECT_NE(test::read_all(moss / "ART-BIBLE.html").find("art/b.png"), std::string::npos);
}

}  // namespace
}  // namespace tamlix::design_docs

/*
 * Pins down the text rules behind a project's design pages: which tab a path belongs to, how file
 * names become piece names, which readme and design document are chosen, and how team notes are
 * read and written. Most rules work on plain strings or on a list of tree entries, so no
 * repository or disk is needed. The art tests go from names to keys to the finished index, where
 * equal keys join a concept picture with a screenshot.
 */
#include <gtest/gtest.h>

#include "design_docs/design_doc.hpp"
#include "design_docs/doc_files.hpp"
#include "support/test_support.hpp"

namespace tamlix::design_docs {
namespace {

using Strings = std::vector<std::string>;

// One path may belong to several tabs, and their order is part of the result: a character model
// gives story and then art. Being in the doc folder isn't enough, as notes.json there belongs to
// no tab.
TEST(DocWords, TabsOfPath) {
  const std::vector<std::pair<std::string, Strings>> cases = {
      {".tamlix/doc/world.md", {"world"}},
      {".tamlix/doc/home.md", {"home"}},
      {".tamlix/doc/art.json", {"art"}},
      {".tamlix/doc/notes.json", {}},
      {".tamlix/collab.json", {}},
      {"Maps/Level_01.umap", {"world"}},
      {"Source/Player/PlayerController.cpp", {"play"}},
      {"Characters/Gary/SK_Gary.fbx", {"story", "art"}},
      {"Audio/UI/click.wav", {"sound"}},
      {"README.md", {}},
  };
  for (const auto& [path, tabs] : cases) EXPECT_EQ(tabs_of_path(path), tabs) << path;
}

// A capital after a small letter or a digit starts a new word, but a digit after a letter doesn't:
// "Level2Boss" gives "level2" and "boss". A run of capitals isn't split, so "UIPanel" stays one
// word.
TEST(DocWords, NameWordsSplitsCaseAndDigits) {
  EXPECT_EQ(name_words("Art/Concept/SM_GaryMask_02.png"), (Strings{"art", "concept", "sm", "gary", "mask", "02", "png"}));
  EXPECT_EQ(name_words("Level2Boss UIPanel"), (Strings{"level2", "boss", "uipanel"}));
}

// The title loses its asterisks, the part after the dash and trailing versions, even two in a row.
// A plain "2" stays since it may be a sequel's number, while "V2" and "1.0" go. If the cut would
// leave nothing, as with "V2" alone or a leading colon, the text stays whole.
TEST(DocWords, CleanTitle) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"**Space Bunnies \u2014 a cosy co-op V0.3.1**", "Space Bunnies"},
      {"Gary's Quest 2", "Gary's Quest 2"},
      {"Gary's Quest V2", "Gary's Quest"},
      {"Gary's Quest 1.0", "Gary's Quest"},
      {"V2", "V2"},
      {": Subtitle only", ": Subtitle only"},
      {"Game v1 v2.0", "Game"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_title(in), out) << in;
}

TEST(DocArt, NamesKeysAndKinds) {
  // The key drops the folder, the extension, the type prefix and the trailing number, then case
  // and spaces. That is how a model, a picture and a typed name come to match.
  EXPECT_EQ(asset_key("Art/SM_GaryMask_02.fbx"), "garymask");
  EXPECT_EQ(asset_key("Gary Mask"), "garymask");
  EXPECT_EQ(asset_key("Art/SM_GaryMask_v2.fbx"), "garymask");
  // Once "concept" is removed from this name no word is left, so the key is empty. The shown name
  // falls back to the file's own word instead.
  EXPECT_EQ(asset_key("Concept/concept.png"), "");
  EXPECT_EQ(piece_name("Concept/gary_mask_concept.png"), "Gary mask");
  EXPECT_EQ(piece_name("Concept/concept.png"), "concept");
  // The word in the file name beats the UI folder, so this is a concept picture and not a screen.
  EXPECT_EQ(picture_kind("UI/Gary Mask Concept.png"), PictureKind::Concept);
  EXPECT_EQ(picture_kind("HUD/health.png"), PictureKind::Screen);
  EXPECT_EQ(picture_kind("Screenshots/a.jpg"), PictureKind::Shot);
  // The folder alone doesn't make a concept picture; the extension has to be a picture type the
  // index accepts.
  EXPECT_EQ(picture_kind("Concept/a.psd"), PictureKind::Other);
}

// Blobs are numbered by position ("b0", "b1"), so a test can tell which path an index entry came
// from.
std::vector<TreeEntry> files(const Strings& paths) {
  std::vector<TreeEntry> out;
  for (std::size_t i = 0; i < paths.size(); ++i) out.push_back({paths[i], "b" + std::to_string(i)});
  return out;
}

// Both Gary pictures share the key "garymask" and form one piece, tagged by its screenshot. The
// menu picture and the one under the hidden folder add no piece.
TEST(DocArt, PairsConceptAndShotByName) {
  auto index = build_art_index(files({"Concept/Gary Mask.png", "Screenshots/gary_mask.png", "UI/Menu Shot.png",
                                      ".tamlix/Concept/hidden.png"}),
                               std::nullopt);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].name, "Gary mask");
  EXPECT_EQ(index[0].tags, Strings{"in-game"});
  ASSERT_TRUE(index[0].concept_art && index[0].shot);
  EXPECT_EQ(index[0].concept_art->blob, "b0");
  EXPECT_EQ(index[0].shot->path, "Screenshots/gary_mask.png");
}

// The trailing 2 and 3 are dropped from the key, so the two files compete for one place, and the
// path that sorts last supplies the name.
TEST(DocArt, GreatestPathWinsWithinAKey) {
  auto index = build_art_index(files({"Characters/Concept/Gary Mask 3.png", "Characters/Concept/Gary Mask 2.png"}),
                                std::nullopt);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].name, "Gary mask 3");
  EXPECT_EQ(index[0].tags, (Strings{"character", "concept"}));
  EXPECT_FALSE(index[0].shot);
}

TEST(DocArt, ArtFileEntriesComeFirstAndTakeTheirPictures) {
  const std::string art = R"([{"name": "Hero Cape", "tags": ["Needs fix", "final"]},
                               {"concept": "Concept/Gary Mask.png"},
                               {"concept": "Concept/Missing.png"}])";
  auto index = build_art_index(files({"Concept/Gary Mask.png", "Screenshots/Gary Mask.png"}), art);
  // The entry naming a missing picture and no name is dropped; the scanned
  // screenshot's key is the entry's, so it makes no second piece.
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].name, "Hero Cape");
  // Tags worked out from the piece come before the entry's own, which are put in lower case with a
  // dash for the space.
  EXPECT_EQ(index[0].tags, (Strings{"character", "needs-fix", "final"}));
  EXPECT_FALSE(index[0].concept_art);
  EXPECT_EQ(index[1].name, "Gary mask");
  // The entry names only a concept picture, and the matching screenshot isn't added to it behind
  // the writer's back.
  EXPECT_TRUE(index[1].concept_art && !index[1].shot);
  EXPECT_EQ(index[1].tags, Strings{"concept"});
}

// An object instead of a list, a repeated key, text after the list and plain non-JSON must each
// give the same index as no art file at all.
TEST(DocArt, MalformedArtFileCountsAsAbsent) {
  const auto list = files({"Concept/Gary Mask.png"});
  const auto plain = build_art_index(list, std::nullopt);
  for (std::string bad : {R"({"name": "x"})", "[{\"name\": \"a\", \"name\": \"b\"}]", "[] x", "nope"}) {
    const auto got = build_art_index(list, bad);
    ASSERT_EQ(got.size(), plain.size()) << bad;
    EXPECT_EQ(got[0].name, plain[0].name);
  }
}

TEST(DocArt, PairingAddsOnePiecePastTheCap) {
  std::string art = "[";
  for (int i = 0; i < 450; ++i) art += fmt::format("{}{{\"name\": \"piece {}\"}}", i ? "," : "", i);
  art += "]";
  // All 450 written entries are kept, but of the two scanned pictures just one gets in. Keys are
  // taken in sorted order, so it is "alpha" although Zed comes first in the list.
  auto index = build_art_index(files({"Concept/Zed.png", "Concept/Alpha.png"}), art);
  ASSERT_EQ(index.size(), 451u);
  EXPECT_EQ(index.back().key, "alpha");
}

TEST(DocFiles, ReadmeChoice) {
  // A readme at the root wins even when the game's project file lies in a subfolder. Without one,
  // the readme beside the project file beats the one in Docs.
  EXPECT_EQ(choose_readme(files({"Game/README.md", "Game/MyGame.uproject", "README.md"})), "README.md");
  EXPECT_EQ(choose_readme(files({"Docs/readme.txt", "Game/README.md", "Game/MyGame.uproject"})), "Game/README.md");
  // Too deep, inside a package folder, inside a hidden folder: each of these is passed over, so
  // there is no readme.
  EXPECT_EQ(choose_readme(files({"a/b/c/d/README.md", "node_modules/x/README.md", ".tamlix/README.md"})),
            std::nullopt);
}

// "DesignNotes" isn't a design document, but a file called just "Design" is, and so is an index
// page in a design folder. The app's own doc folder beats a root file, and a root PDF beats a
// Markdown file in Docs.
TEST(DocFiles, DesignDocChoice) {
  EXPECT_EQ(choose_design_doc(files({"Docs/Game Design Document.pdf", "Docs/DesignNotes.md"})),
            "Docs/Game Design Document.pdf");
  EXPECT_EQ(choose_design_doc(files({"Docs/DesignNotes.md"})), std::nullopt);
  EXPECT_EQ(choose_design_doc(files({"Design.md"})), "Design.md");
  EXPECT_EQ(choose_design_doc(files({"design/index.html"})), "design/index.html");
  EXPECT_EQ(choose_design_doc(files({"GDD.html", ".tamlix/doc/gdd.md"})), ".tamlix/doc/gdd.md");
  EXPECT_EQ(choose_design_doc(files({"Docs/GDD.md", "GDD.pdf", "Binaries/GDD.html"})), "GDD.pdf");
}

TEST(DocFiles, LedeHeadingAndFields) {
  // The heading and the badge line are skipped. The first real paragraph is joined into one line,
  // without the carriage return, and ends at the blank line.
  EXPECT_EQ(readme_lede("# Game\n[![ci](x)](y)\n\nA small game\r\nabout masks.\n\nMore.\n"), "A small game about masks.");
  EXPECT_EQ(readme_lede("# Only a heading\n"), "");
  // A hash sign with no text, or with no space after it, isn't a heading. Deeper levels don't
  // count either.
  EXPECT_EQ(first_heading("#  \n#word\n# Real one \n# Later"), "Real one");
  EXPECT_EQ(first_heading("## Deeper\n"), std::nullopt);
  EXPECT_EQ(first_heading("# " + std::string(100, 'x'))->size(), 80u);
  EXPECT_EQ(clean_field("\t\n\r", 60), "");
  EXPECT_EQ(clean_field(std::string(200, 'a'), 160).size(), 160u);
  EXPECT_TRUE(is_title_marker("Level.UPROJECT"));
  EXPECT_TRUE(is_title_marker("App.VAPP"));
  // A project file among build products must not lend its name to the title, though its extension
  // is right.
  EXPECT_FALSE(is_title_marker("Binaries/Game.uproject"));
}

TEST(DocFiles, PartOwnersKeepsTheFivePartsCleaned) {
  OwnersMap raw;
  raw["home"] = {{"Ann", ""}};
  raw["other"] = {{"Bob", ""}};
  // An owner whose name is blank after cleaning is dropped, and control characters inside a name
  // are removed. The hex escape ends before the "n", which isn't a hex digit.
  raw["world"] = {{"\t\n", "levels"}, {"Cy\x01n", "the maps"}};
  const auto kept = part_owners(raw);
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_EQ(kept.at("world").size(), 1u);
  EXPECT_EQ(kept.at("world")[0].who, "Cyn");
}

// Builds a note with fixed times, 100 for asked and 200 for applied. Since applied notes all share
// one time, their order in the output has to come from their place in the list.
Note note(std::string id, std::string tab, std::string text, bool applied, std::string art = {}) {
  Note n{std::move(id), std::move(tab), std::move(art), std::move(text), "ann@example.com", "", 100, std::nullopt};
  if (applied) n.applied = Applied{200, "abc", "Merge Art from Ann"};
  return n;
}

TEST(DocNotes, RendersPendingByTabAndAppliedNewestFirst) {
  const std::string empty = render_notes_md("Masks", {});
  EXPECT_TRUE(empty.starts_with("# Masks: notes from the team\n\n"));
  EXPECT_TRUE(empty.ends_with("## Pending\n\nNone. Every note has been applied.\n")) << empty;

  const std::string all_applied = render_notes_md("Masks", {note("n-000001", "world", "done", true)});
  EXPECT_NE(all_applied.find("None. Every note has been applied.\n## Applied lately\n\n- [x] `n-000001` \"done\"\n"),
            std::string::npos)
      << all_applied;

  // The art note is given first, yet World is printed before Art: the tabs have a fixed order.
  // Line breaks and runs of spaces in a note shrink to one space, and a note for an unknown tab is
  // left out.
  const std::string mixed = render_notes_md(
      "Masks", {note("n-00000a", "art", "brighter\n\n  mask", false, "Gary Mask"), note("n-00000b", "world", "w", false),
                note("n-00000c", "nowhere", "lost", false)});
  const auto world = mixed.find("### World\n\n- [ ] `n-00000b` ann@example.com asks: \"w\"\n\n");
  const auto art = mixed.find("### Art\n\n- [ ] `n-00000a` **Gary Mask**: ann@example.com asks: \"brighter mask\"\n\n");
  ASSERT_NE(world, std::string::npos) << mixed;
  ASSERT_NE(art, std::string::npos) << mixed;
  EXPECT_LT(world, art);
  EXPECT_EQ(mixed.find("lost"), std::string::npos);

  std::vector<Note> many;
  // Ids are in hex, so the 25 notes run from n-000000 to n-000018. The newest 20 are shown, which
  // ends at n-000005 and makes n-000004 the first to go.
  for (int i = 0; i < 25; ++i) many.push_back(note(fmt::format("n-{:06x}", i), "play", "x", true));
  const std::string applied = render_notes_md("Masks", many);
  EXPECT_EQ(test::times_in(applied, "- [x]"), 20u);
  EXPECT_LT(applied.find("n-000018"), applied.find("n-000017"));
  EXPECT_EQ(applied.find("n-000004"), std::string::npos);
}

TEST(DocNotes, ReadsStrictly) {
  const auto good = read_notes_text(
      R"({"notes": [{"id": "n-1", "tab": "art", "text": "t", "email": "e", "at": 1, "applied": null}]})");
  ASSERT_TRUE(good) << good.error();
  // A missing version reads as 0, and a null "applied" means pending. The reader is strict
  // elsewhere: a note without an email, or a repeated key, fails the whole text.
  EXPECT_EQ(good->v, 0u);
  EXPECT_FALSE(good->notes[0].applied);
  EXPECT_FALSE(read_notes_text(R"({"notes": [{"id": "n-1", "tab": "art", "text": "t", "at": 1}]})"));
  EXPECT_FALSE(read_notes_text(R"({"v": 1, "v": 1, "notes": []})"));
  EXPECT_FALSE(read_notes_text(R"({"v": 1} {})"));
}

TEST(DocGit, TreeListingAndCuts) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes that separate the records. Each literal ends right after its
  // zero, because a digit straight behind it would be read as part of the octal escape.
  const std::string out = "100644 blob aaa\tMy Level.umap\0"s
                          "160000 commit ccc\tsub\0"s
                          "100644 blob bbb\tweird\tname.txt\0"s
                          "garbage\0"s;
  const auto entries = parse_tree_listing(out, 10);
  // The submodule's commit record and the garbage without a tab are skipped. Only the first tab
  // separates, so a later one stays in the path.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "My Level.umap");
  EXPECT_EQ(entries[1].path, "weird\tname.txt");
  EXPECT_EQ(entries[1].blob, "bbb");
  EXPECT_EQ(parse_tree_listing(out, 1).size(), 1u);

  // The euro sign takes three bytes. 65536 is 3 * 21845 + 1, so a plain cut would leave one stray
  // byte, and the cut has to step back to 65535.
  std::string three;
  while (three.size() < 70000) three += "\u20ac";
  EXPECT_EQ(cut_on_char(three, 65536).size(), 65535u);
  EXPECT_EQ(cut_on_char(std::string(65536, 'a'), 65536).size(), 65536u);
}

}  // namespace
}  // namespace tamlix::design_docs

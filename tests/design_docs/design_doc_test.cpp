/*
 * Builds small git repositories in a temporary folder and checks what design_doc, doc_notes_at,
 * read_whole_at and read_at_commit make of them. HubGame sets up three: a seed where commits are
 * made, a bare hub cloned from it, and a working clone of the hub. design_doc gets the clone plus
 * a hand-made state from shared_state and reads the main that was last fetched, so a change made
 * in the seed has to be committed, pushed and fetched before it shows. The note and batch read
 * tests work on the seed directly. Git has to be installed, since the helper runs the real
 * program.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/script_run.hpp"
#include "core/text.hpp"
#include "design_docs/design_doc.hpp"
#include "support/test_support.hpp"

namespace tamlix::design_docs {
namespace {

namespace fs = std::filesystem;
using Json = core::json::Json;

// git with a fixed identity and no user settings; a failure fails the test.
std::string git(const fs::path& folder, const std::vector<std::string>& args, const std::string& who = "Maker") {
  core::Command c;
  c.program = "git";
  c.args = {"-c", "user.email=" + core::ascii_lower(who) + "@example.com", "-c", "user.name=" + who,
            "-c", "init.defaultBranch=main", "-C", folder.string()};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.env_set = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  auto run = core::run_script_with_timeout(c, "git", 60);
  EXPECT_TRUE(run && run->success) << fmt::format("git {}: {}", fmt::join(args, " "), run ? run->stderr : run.error());
  // Trimming drops the newline git prints after a hash, so the result can be compared with a blob
  // id or put into JSON as it is. A run that gave no result yields an empty string, and the test
  // goes on, as the EXPECT above isn't fatal.
  return run ? std::string(core::trim_text(run->stdout)) : std::string();
}

const std::string kNotesBefore = R"({
  "v": 1,
  "notes": [
    {"id": "n-aaaaaa", "tab": "art", "art": "Gary mask", "text": "brighter", "email": "ann@example.com", "at": 1},
    {"id": "n-bbbbbb", "tab": "world", "text": "more fog", "email": "ann@example.com", "name": "Ann", "at": 2}
  ]
})";

// A hub whose main holds a small game and one section merged with --no-ff,
// and a working copy of it that has fetched main.
struct HubGame {
  // Has to stay the first member: the paths below are initialised from it in order of declaration.
  test::TempDir tmp;
  fs::path seed = tmp / "seed";
  fs::path hub = tmp / "hub.git";
  fs::path clone = tmp / "clone";
  std::string section_tip;

  HubGame() {
    fs::create_directories(seed);
    git(seed, {"init", "--quiet", "-b", "main"});
    const std::vector<std::pair<std::string, std::string>> files = {
        {"README.md", "[![ci](badge.svg)](ci)\n# Masks of Gary: a cosy game v0.2\n\nFirst paragraph\nof the game.\n"},
        {"Concept/Gary Mask.png", "concept-1"},
        {"Screenshots/gary_mask.png", "shot"},
        {"Maps/Level_01.umap", "level"},
        {"Characters/Gary/Gary.uasset", "g"},
        {"Characters/Gary/Gary_Face.png", "f"},
        {"Characters/Solo.uasset", "s"},
        {"Audio/click.wav", "wav"},
        {"UI/Menu.png", "menu"},
        {"Docs/GDD.md", "# GDD\n"},
        {".tamlix/doc/world.md", "Foggy hills.\n"},
        {".tamlix/doc/notes.json", kNotesBefore},
        {".tamlix/doc/parts.json", R"({"parts": {"world": [{"who": "Ann", "what": "the levels"}], "home": [{"who": "X"}]}})"},
    };
    for (const auto& [path, text] : files) test::write_file(seed / path, text);
    git(seed, {"add", "-A"});
    git(seed, {"commit", "--quiet", "-m", "start"});
    git(seed, {"checkout", "--quiet", "-b", "section/levels"});
    test::write_file(seed / "Maps/Level_02.umap", "two");
    test::write_file(seed / "Concept/Gary Mask.png", "concept-2");
    git(seed, {"add", "-A"});
    git(seed, {"commit", "--quiet", "-m", "levels and mask"}, "Bea");
    // Taken while the section branch is checked out, so this is Bea's commit and not the later
    // merge. The same hash goes into the note as its tip.
    section_tip = git(seed, {"rev-parse", "HEAD"});
    git(seed, {"checkout", "--quiet", "main"});
    // --no-ff forces a merge commit although main hasn't moved and could be fast-forwarded.
    // --no-commit leaves it open, so the notes.json written next becomes part of the merge itself
    // rather than of a commit after it.
    git(seed, {"merge", "--quiet", "--no-ff", "--no-commit", "section/levels"}, "Bea");
    // The merge marks the world note applied, as the hub's merge does.
    test::write_file(seed / ".tamlix/doc/notes.json",
                     core::replace_all(kNotesBefore, R"("at": 2})",
                                       fmt::format(R"("at": 2, "applied": {{"at": 3, "tip": "{}"}}}})", section_tip)));
    git(seed, {"add", "-A"});
    git(seed, {"commit", "--quiet", "-m", "Merge Levels from Bea"}, "Bea");
    // The seed is back on main by now, so the hub's HEAD and the clone's checkout are main too.
    // --origin puts the remote refs under tamlix-hub/, the name the tests use in rev-parse and
    // fetch.
    git(tmp.path(), {"clone", "--quiet", "--bare", seed.string(), hub.string()});
    git(tmp.path(), {"clone", "--quiet", "--origin", "tamlix-hub", hub.string(), clone.string()});
  }
};

// The defaults are a case in which a merge is offered. The state is made up, not read from the
// clone, which really has main checked out. The holder's name is empty, so the world tab has to
// show the email instead.
Json shared_state(std::string branch = "section/levels", int ahead = 2, int changed = 0) {
  return Json{{"shared", true},     {"project", "masks"}, {"main", "main"},
              {"branch", branch},   {"ahead", ahead},     {"changed_count", changed},
              {"sections", Json::array({Json{{"id", "levels"}, {"name", "Levels"}, {"paths", {"Maps/"}},
                                             {"holder", {{"email", "bea@example.com"}, {"name", ""}}}}})},
              {"members", Json::array()}};
}

// Returns a reference into doc, so doc must outlive it. An unknown id throws, which gtest reports
// as a failure of the running test.
const DocTab& tab(const DesignDoc& doc, std::string_view id) {
  for (const auto& t : doc.tabs)
    if (t.id == id) return t;
  throw std::runtime_error("no tab");
}

TEST(DesignDoc, AssemblesMainOfAHub) {
  HubGame game;
  const auto doc = design_doc(game.clone, shared_state());
  ASSERT_TRUE(doc.ready);
  EXPECT_TRUE(doc.can_merge);
  EXPECT_EQ(doc.state, shared_state());
  // The heading is "# Masks of Gary: a cosy game v0.2", and the title stops at the colon. The home
  // text below leaves out the badge line and the heading, and joins the two lines of the paragraph
  // with a space.
  EXPECT_EQ(doc.title, "Masks of Gary");
  ASSERT_EQ(doc.tabs.size(), 6u);
  EXPECT_EQ(tab(doc, "home").md, "First paragraph of the game.");
  // The seed has no home.md, so the home text comes from the README. The world tab's own world.md
  // was read as well but isn't listed here.
  EXPECT_EQ(doc.read_from, std::vector<std::string>{"README.md"});
  EXPECT_EQ(tab(doc, "world").md, "Foggy hills.");
  EXPECT_EQ(tab(doc, "world").sections, std::vector<std::string>{"Levels"});
  EXPECT_EQ(tab(doc, "world").holders, std::vector<std::string>{"bea@example.com"});
  ASSERT_EQ(tab(doc, "world").owners.size(), 1u);
  EXPECT_EQ(tab(doc, "world").owners[0].what, "the levels");
  // The home entry in parts.json has a who but no what, and gives no owner.
  EXPECT_TRUE(tab(doc, "home").owners.empty());
  // The path is filled in although the seed has no play.md.
  EXPECT_EQ(tab(doc, "play").md_path, ".tamlix/doc/play.md");
  ASSERT_EQ(tab(doc, "world").found.size(), 2u);
  // Characters/Gary holds two files but counts as one find, under the folder's path. The loose
  // Characters/Solo.uasset isn't among the finds.
  ASSERT_EQ(tab(doc, "story").found.size(), 1u);
  EXPECT_EQ(tab(doc, "story").found[0].path, "Characters/Gary");
  ASSERT_EQ(tab(doc, "sound").found.size(), 1u);
  EXPECT_EQ(tab(doc, "sound").found[0].blob, git(game.clone, {"rev-parse", "tamlix-hub/main:Audio/click.wav"}));
  ASSERT_EQ(tab(doc, "sound").screens.size(), 1u);
  EXPECT_EQ(tab(doc, "sound").screens[0].path, "UI/Menu.png");

  // The art pairs by name; the pending note marks it, the merge stamps it.
  ASSERT_EQ(doc.art.size(), 1u);
  // "Gary Mask.png" and "gary_mask.png" become one entry in spite of the capital letter and the
  // underscore.
  EXPECT_EQ(doc.art[0].name, "Gary mask");
  EXPECT_EQ(doc.art[0].tags, (std::vector<std::string>{"in-game", "needs-fix"}));
  ASSERT_TRUE(doc.art[0].concept_art);
  // The start commit had "concept-1" here, so this proves that the blob is the merged one.
  EXPECT_EQ(git(game.clone, {"cat-file", "-p", doc.art[0].concept_art->blob}), "concept-2");
  EXPECT_EQ(doc.art[0].changed_by, "Bea");
  EXPECT_GT(doc.art[0].changed_at, 0);

  ASSERT_EQ(doc.merges.size(), 1u);
  EXPECT_EQ(doc.merges[0].what, "Merge Levels from Bea");
  // Against its first parent the merge changes three files: Level_02.umap, Gary Mask.png and
  // notes.json. The notes file isn't counted.
  EXPECT_EQ(doc.merges[0].files, 2u);
  EXPECT_EQ(doc.merges[0].tabs, (std::vector<std::string>{"world", "art"}));
  EXPECT_EQ(doc.merges[0].applied, std::vector<std::string>{"n-bbbbbb"});

  // Newest note first; the world note is Applied after the merge.
  ASSERT_EQ(doc.notes.size(), 2u);
  // notes.json lists n-aaaaaa first, with "at" 1; n-bbbbbb has "at" 2, so the order is by time and
  // not as in the file.
  EXPECT_EQ(doc.notes[0].id, "n-bbbbbb");
  ASSERT_TRUE(doc.notes[0].applied);
  EXPECT_EQ(doc.notes[0].applied->tip, game.section_tip);

  ASSERT_TRUE(doc.design_doc);
  EXPECT_EQ(doc.design_doc->path, "Docs/GDD.md");
  EXPECT_EQ(doc.design_doc->local, (game.clone / "Docs/GDD.md").string());

  const Json written = core::json::to_value(doc);
  // Keys keep the order they were written in; sorted by name, "art" would come before "state".
  EXPECT_EQ(written.begin().key(), "state");
  EXPECT_EQ(written["art"][0]["concept"]["path"], "Concept/Gary Mask.png");
}

TEST(DesignDoc, MergeOfferAndUnreadableMain) {
  HubGame game;
  // These three calls each depart in one value from the default state: a changed file, no commits
  // ahead, or main itself as the branch.
  EXPECT_FALSE(design_doc(game.clone, shared_state("section/levels", 2, 1)).can_merge);
  EXPECT_FALSE(design_doc(game.clone, shared_state("section/levels", 0, 0)).can_merge);
  EXPECT_FALSE(design_doc(game.clone, shared_state("main", 2, 0)).can_merge);

  Json never_fetched = shared_state();
  // The clone has no tamlix-hub/trunk, so there is no main to read. The result is a document that
  // isn't ready, with its tabs and title empty, and not an exception.
  never_fetched["main"] = "trunk";
  const auto doc = design_doc(game.clone, never_fetched);
  EXPECT_FALSE(doc.ready);
  EXPECT_TRUE(doc.tabs.empty());
  EXPECT_TRUE(doc.title.empty());

  const auto unshared = design_doc(game.clone, Json{{"shared", false}});
  EXPECT_FALSE(unshared.ready);
  EXPECT_FALSE(unshared.can_merge);
  EXPECT_EQ(core::json::to_value(unshared)["design_doc"], nullptr);
}

// parts.json as the people on the project write it: its object alone, or as
// the one element of an array, or the owners map as that element.
TEST(DesignDoc, OwnersComeFromEitherFormOfPartsJson) {
  HubGame game;
  const std::string ann = R"({"world": [{"who": "Ann", "what": "the levels"}]})";
  // The flag says whether Ann must come out as owner of world. Space around the array is accepted,
  // but an empty array, a second element, text after the end, a repeated "parts" key or a "parts"
  // that isn't an object gives no owners.
  const std::pair<std::string, bool> cases[] = {
      {R"({"parts": )" + ann + R"(, "v": 2})", true},
      {"[" + ann + "]", true},
      {" [ " + ann + " ] \n", true},
      {R"([{"parts": )" + ann + R"(, "v": 2}])", true},
      {"[]", false},
      {"[" + ann + ", " + ann + "]", false},
      {R"([{"parts": )" + ann + "}, {}]", false},
      {R"([{"parts": [1]}])", false},
      {"[" + ann + "] trailing", false},
      {R"({"parts": {}, "parts": )" + ann + "}", false},
      {R"({"v": 2})", false},
  };
  for (const auto& [text, owned] : cases) {
    SCOPED_TRACE(text);
    test::write_file(game.seed / ".tamlix/doc/parts.json", text);
    // A case has to differ from the one before it, or git finds nothing to commit and the helper
    // fails the test. Commit, push and fetch must run in this order for the clone to see the new
    // text.
    git(game.seed, {"commit", "--quiet", "-am", "owners"});
    git(game.seed, {"push", "--quiet", game.hub.string(), "main"});
    git(game.clone, {"fetch", "--quiet", "tamlix-hub"});
    const auto doc = design_doc(game.clone, shared_state());
    ASSERT_TRUE(doc.ready);
    const auto& owners = tab(doc, "world").owners;
    // An unreadable parts.json costs the owners alone; the document above is still ready. This is
    // an ASSERT because owners[0] is read next.
    ASSERT_EQ(owners.size(), owned ? 1u : 0u);
    if (owned) {
      EXPECT_EQ(owners[0].who, "Ann");
      EXPECT_EQ(owners[0].what, "the levels");
    }
  }
}

// A notes file that doesn't read is no notes to show, and an error to a
// writer, which would otherwise put back fewer notes than were there.
TEST(DesignDoc, UnreadableNotesAreNoneToShowAndAnErrorToWrite) {
  HubGame game;
  // In turn: a repeated "notes" key, text after the closing brace, and a note with a short id and
  // no email.
  for (const std::string bad : {R"({"notes": [], "notes": []})", R"({"v": 1, "notes": []} trailing)",
                                R"({"notes": [{"id": "n-1", "tab": "art", "text": "t", "at": 1}]})"}) {
    test::write_file(game.seed / ".tamlix/doc/notes.json", bad);
    git(game.seed, {"commit", "--quiet", "-am", "bad notes"});
    const auto read = doc_notes_at(game.seed, "HEAD");
    EXPECT_FALSE(read) << bad;
    if (!read) {
      EXPECT_NE(read.error().find(".tamlix/doc/notes.json at HEAD doesn't read as notes"), std::string::npos);
    }
  }
  // The loop made three commits, so HEAD~3 is the merge commit, whose notes.json still holds both
  // notes.
  ASSERT_TRUE(doc_notes_at(game.seed, "HEAD~3"));
  EXPECT_EQ(doc_notes_at(game.seed, "HEAD~3")->notes.size(), 2u);
  const auto no_file = read_whole_at(game.seed, "HEAD", "no/such/file");
  ASSERT_TRUE(no_file) << no_file.error();
  // A missing file is a successful read that holds nullopt, which keeps it apart from a read that
  // failed.
  EXPECT_EQ(*no_file, std::nullopt);

  // One batch read answers as the single reads do, a file at a time.
  test::write_file(game.seed / "Docs/empty.md", "");
  test::write_file(game.seed / "Docs/with space.md", "words  \n\n");
  git(game.seed, {"add", "-A"});
  git(game.seed, {"commit", "--quiet", "-m", "docs"});
  // Missing paths holding one space or two come before files that are there.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Docs/empty.md", std::nullopt},
      {"no/such file.md", std::nullopt},
      {"Docs/with space.md", "words"},
      {"no/such", std::nullopt},
      {"not here at all.md", std::nullopt},
      {"Docs/GDD.md", git_show_file(game.seed, "HEAD", "Docs/GDD.md")},
      {"Docs", std::nullopt},
      {"README.md", git_show_file(game.seed, "HEAD", "README.md")},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.first);
  // Each path asked for must have an entry, as at() throws otherwise. A folder and an empty file
  // give nullopt just like a missing path, and "words  \n\n" comes back without its trailing space
  // and newlines.
  const auto texts = read_at_commit(game.seed, "HEAD", paths);
  for (const auto& [path, want] : cases) EXPECT_EQ(texts.at(path), want) << path;
  // The comparison above would also pass if both kinds of read gave nullopt, so this makes sure
  // that real text came back.
  EXPECT_TRUE(texts.at("README.md").has_value());
}

}  // namespace
}  // namespace tamlix::design_docs

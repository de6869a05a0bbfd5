/*
 * Checks how an HQ folder is read into a team layout, a list of projects with summaries, and the
 * documents shown for one project. Each test builds its own temporary tree and compares the result
 * with what was written. The location of the registry steers the rest: hq_layout reports it, and
 * read_project_brain looks for a project's knowledge file there before it tries other teams.
 * Symbolic links are not followed to teams, summaries or documents, and project_doc refuses a file
 * outside the home folder and HQ.
 */
#include "projects/project_brain.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::projects {
namespace {

namespace fs = std::filesystem;
using test::set_mtime;
using test::TempDir;
using test::write_file;

TEST(HqLayout, ListsTeamFoldersAndWhereTheRegistryIs) {
  TempDir tmp;
  const fs::path hq = tmp / "HQ";
  // The hidden folder, the linked folder and the plain file below must not become teams, which
  // leaves GameDev and Ops.
  fs::create_directories(hq / "Teams/.cache");
  fs::create_directories(hq / "Teams/GameDev/Projects");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", hq / "Teams/Linked");
  write_file(hq / "Teams/notes.md", "n");
  write_file(hq / "Teams/Ops/README.md", "ops");
  // The registry's place sets both projects_dir and projects_team. Without one, as in the bare
  // layout below, the folder falls back to Teams and the team is null.
  write_file(hq / "Teams/GameDev/Projects/REGISTRY.md", "| Name | Slug | Path | Status |\n");

  const HqLayout layout = hq_layout(hq);
  EXPECT_EQ(layout.projects_dir, (hq / "Teams/GameDev/Projects").string());
  EXPECT_EQ(layout.projects_team, "GameDev");
  ASSERT_EQ(layout.teams.size(), 2u);
  EXPECT_EQ(layout.teams[0].key, "GameDev");
  // The display name is made from the folder name by putting a space before the inner capital.
  EXPECT_EQ(layout.teams[0].name, "Game Dev");
  EXPECT_EQ(layout.teams[1].key, "Ops");

  const HqLayout bare = hq_layout(tmp / "nowhere");
  EXPECT_TRUE(bare.teams.empty());
  EXPECT_EQ(core::json::write_compact(bare),
            R"({"projects_dir":")" + (tmp / "nowhere/Teams").string() + R"(","projects_team":null,"teams":[]})");
}

// Headings, fenced blocks, comments, lists and quotes are skipped, and wrapped lines are joined
// with a space. A very short paragraph such as "Short one." is passed over for a longer one, but
// "Tiny." is used because nothing longer follows.
TEST(FolderSummary, TakesTheFirstPlainParagraph) {
  struct Case {
    std::string text, summary;
  };
  // 230 characters are cut to 199 plus an ellipsis, 200 characters in all. The ellipsis takes
  // three bytes in UTF-8, so the limit is not one of bytes.
  const std::string long_line(230, 'x');
  const std::vector<Case> cases = {
      {"# Tide Pool\n```\n[![badge](x)](y)\n```\n<!-- a\nnote -->\nA small game about tides and the creatures that live in them.\n",
       "A small game about tides and the creatures that live in them."},
      {"Short one.\n\nThe **real** summary, written in `code` and long enough to count.\n",
       "The real summary, written in code and long enough to count."},
      {"# Only\n\nTiny.\n", "Tiny."},
      {"- a list item that is long enough to be a paragraph if it were one\n> quoted text also long enough for it\n",
       ""},
      {"First line of it\r\ncontinues on the next line until it is long.\r\n---\nNext",
       "First line of it continues on the next line until it is long."},
      {"<!-- one line comment --> still skipped\nkept paragraph that is forty characters long.\n",
       "kept paragraph that is forty characters long."},
      {long_line + "\n", std::string(199, 'x') + "…"},
  };
  for (const Case& c : cases) EXPECT_EQ(folder_summary(c.text), c.summary) << c.text;
}

TEST(HqProjects, ListsProjectFoldersNewestFirstWithSummaries) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path hq = home / "HQ";
  const fs::path projects = hq / "Projects";  // any spelling of the folder
  const std::string para = "A paragraph about this project that is long enough.";
  // The odd spelling checks that the file name is matched without regard to case.
  write_file(projects / "Alpha/readme.MD", "# Alpha\n\n" + para + "\n");
  write_file(projects / "Beta/DOVRIN.md", "Beta is written up in Dovrin's note, at length here.\n");
  write_file(hq / "outside.md", "A summary that must never be read through a link to it.\n");
  // The target lies inside HQ, so it is the link itself that is refused, and the summary has to
  // come from DOVRIN.md.
  fs::create_symlink(hq / "outside.md", projects / "Beta/README.md");
  write_file(projects / "Gamma/.git/HEAD", "ref: refs/heads/main\n");
  fs::create_directories(projects / "node_modules");
  fs::create_directories(projects / ".hidden");
  write_file(projects / "loose.md", "not a folder");
  // Folder times are set after the files are written, because creating an entry in a folder
  // updates that folder's own time.
  set_mtime(projects / "Alpha", 1'700'000'000);
  set_mtime(projects / "Beta", 1'700'000'500);
  set_mtime(projects / "Gamma", 1'700'000'000);

  const auto got = read_hq_projects(hq, home);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "Beta");
  EXPECT_EQ(got[0].summary, "Beta is written up in Dovrin's note, at length here.");
  EXPECT_FALSE(got[0].git);
  EXPECT_EQ(got[0].modified, 1'700'000'500u);
  // Equal times go by name.
  EXPECT_EQ(got[1].name, "Alpha");
  EXPECT_EQ(got[1].path, (projects / "Alpha").string());
  EXPECT_EQ(got[1].summary, para);
  EXPECT_EQ(got[2].name, "Gamma");
  EXPECT_TRUE(got[2].git);
  EXPECT_EQ(got[2].summary, "");

  EXPECT_TRUE(read_hq_projects(tmp / "no-hq", home).empty());
}

// Backticks and outer spaces are stripped and letters lowered before the checks, so "Registry" is
// refused just as "readme" is. Refusing slashes and leading dots keeps a key to one plain file
// name.
TEST(ProjectBrain, KnowledgeKeys) {
  struct Case {
    std::string text;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {"`Tide-Pool`", "tide-pool"}, {" my_app.v2 ", "my_app.v2"}, {"readme", std::nullopt},
      {"Registry", std::nullopt},   {".hidden", std::nullopt},     {"two words", std::nullopt},
      {"a/b", std::nullopt},        {"", std::nullopt},            {std::string(81, 'a'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(knowledge_key(c.text), c.key) << c.text;
}

TEST(ProjectBrain, GathersTheDocumentsInTheirOrder) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path hq = home / "HQ";
  // With the registry directly in Teams, that folder is searched first, so the Art team's file of
  // the same name loses.
  write_file(hq / "Teams/REGISTRY.md", "| Name | Slug | Path | Status |\n|---|---|---|---|\n");
  write_file(hq / "Teams/Art/Projects/tide-pool.md", "# From the Art team\n");
  write_file(hq / "Teams/tide-pool.md", "# tide-pool\n\nRepo: `x`\n");
  const fs::path folder = hq / "projects/Tide Pool";
  write_file(folder / "AGENTS.md", "# Agents\n\nRun `make test`.\n");
  write_file(folder / "readme.md", "# Tide Pool\n\nA **game** of <tides> & [links](https://example.org).\n");
  // Holds exactly the text of readme.md and gets no entry in the list below, so the same content
  // is not shown twice.
  write_file(folder / "VIVIRO.md", "# Tide Pool\n\nA **game** of <tides> & [links](https://example.org).\n");
  write_file(folder / "BRIEF.md", "Make it calm.\n");
  // A file with nothing but white space gives no document.
  write_file(folder / "CHARTER.md", "   \n\n");
  // The length 7 is needed because the literal contains a zero byte; without it the string would
  // end after "bin". A file with such a byte is not listed.
  write_file(folder / "DOVRIN.md", std::string("bin\0ary", 7));

  // The folder arrives with two slashes at its end and the name in backticks and capitals; both
  // must still lead to the right files.
  const ProjectBrain brain = read_project_brain(hq, home, (folder / "").string() + "/", std::string("`Tide-Pool`"));
  std::vector<std::string> kinds;
  for (const auto& d : brain.docs) kinds.push_back(d.kind + ":" + d.label);
  EXPECT_EQ(kinds, (std::vector<std::string>{"readme:README", "brief:Brief", "knowledge:HQ's knowledge file",
                                             "manual:Agents' manual (AGENTS.md)"}));
  const KnowledgeDoc& readme = brain.docs[0];
  // Compared in canonical form, since the temporary directory may itself be reached through a
  // link.
  EXPECT_EQ(readme.path, fs::canonical(folder / "readme.md").string());
  EXPECT_EQ(readme.html,
            "<h1>Tide Pool</h1><p>A <strong>game</strong> of &lt;tides&gt; &amp; "
            "<a href=\"https://example.org\">links</a>.</p>");
  EXPECT_FALSE(readme.truncated);
  // The registry's own folder is looked in first; the team's file is not used.
  EXPECT_EQ(brain.docs[2].path, (hq / "Teams/tide-pool.md").string());
  EXPECT_NE(brain.docs[2].html.find("<code>x</code>"), std::string::npos);
}

TEST(ProjectBrain, ATeamRegistryIsLookedInFirstAndLinksAreNoDocuments) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path hq = home / "HQ";
  // Art comes before Zed in the alphabet, so finding Zed's note shows that the registry's team
  // goes first.
  write_file(hq / "Teams/Zed/Projects/REGISTRY.md", "| Name | Slug | Path | Status |\n");
  write_file(hq / "Teams/Art/Projects/orchard.md", "# Art's note\n");
  write_file(hq / "Teams/Zed/Projects/orchard.md", "# Zed's note\n");
  fs::create_directories(home / "Code");
  write_file(home / "real/README.md", "# Real\n");
  fs::create_directory_symlink(home / "real", home / "Code/orchard");

  // A folder that is a link gives no folder documents, only the knowledge file.
  const ProjectBrain brain = read_project_brain(hq, home, (home / "Code/orchard").string(), std::nullopt);
  ASSERT_EQ(brain.docs.size(), 1u);
  EXPECT_EQ(brain.docs[0].html, "<h1>Zed&#39;s note</h1>");
}

TEST(ProjectBrain, ALongDocumentIsCutAtALineBreak) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path hq = home / "HQ";
  // Each line carries the text size at its start, so no two are alike and the last one kept can be
  // recognised.
  std::string text;
  while (text.size() < 300 * 1024) text += "line of text number " + std::to_string(text.size()) + "\n";
  write_file(home / "p/README.md", text);
  const auto doc = project_doc("readme", "README", home / "p/README.md", home, hq);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->truncated);
  // The size reported is that of the whole file, not of the part kept.
  EXPECT_EQ(doc->bytes, text.size());
  // The limit is 262144 bytes and the text has at least 307200. The cut falls on the last line
  // break within the limit, and the line before it, from the previous break up to the cut, must
  // end the HTML.
  const std::size_t cut = text.substr(0, 262144).rfind('\n');
  const std::string last_kept = text.substr(text.rfind('\n', cut - 1) + 1, cut - text.rfind('\n', cut - 1) - 1);
  EXPECT_TRUE(doc->html.ends_with(last_kept + "</p>")) << doc->html.substr(doc->html.size() - 80);

  // Outside the home folder and HQ nothing is read.
  write_file(tmp / "outside/README.md", "# Out\n");
  EXPECT_FALSE(project_doc("readme", "README", tmp / "outside/README.md", home, hq));
}

}  // namespace
}  // namespace tamlix::projects

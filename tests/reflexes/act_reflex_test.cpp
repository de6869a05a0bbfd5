/*
 * Checks how a short spoken or typed request is turned into one act: telling the time, or opening
 * an app, a site or a project folder. The message is split into words, its opening phrase is
 * stripped and sets which kinds of target are allowed, and the rest is matched against the apps
 * and folders passed in. Most tests go through a helper that flattens the result to one line of
 * text, so a case is a message and its expected line. The last test reads a catalog from a
 * registry file and feeds it to the same matching.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "reflexes/act_reflex.hpp"
#include "support/test_support.hpp"

namespace tamlix::reflexes {
namespace {

namespace fs = std::filesystem;

CatalogFolder folder(std::string name, std::size_t depth, std::string path = "") {
  // Without a path the folder is placed under /home/o. Give one when two entries share a name, as
  // the site folders do.
  CatalogFolder f;
  f.name = name;
  f.names = {name};
  f.depth = depth;
  f.folder = path.empty() ? fs::path("/home/o") / name : fs::path(path);
  return f;
}

// The act as one line: "clock", "app <id>", "site <url>", "project <folder>" or "none".
std::string act(std::string_view message, const std::vector<InstalledApp>& apps = {},
                const std::vector<CatalogFolder>& catalog = {}) {
  const auto got = act_reflex(message, apps, catalog);
  if (!got) return "none";
  if (std::holds_alternative<ActClock>(*got)) return "clock";
  if (const auto* a = std::get_if<ActApp>(&*got)) return "app " + a->id;
  if (const auto* s = std::get_if<ActSite>(&*got)) return "site " + s->url;
  // std::get throws if the act is of another kind, so a kind added later fails loudly here instead
  // of passing as a project.
  return "project " + std::get<ActProject>(*got).folder.folder.string();
}

TEST(ActReflex, ClockSitesAndAddresses) {
  struct Case {
    const char* message;
    const char* act;
  } cases[] = {
      {"hey dovrin, what's the time please", "clock"},
      {"Time check?", "clock"},
      {"what time is it in tokyo", "none"},
      {"open github", "site https://github.com"},
      {"visit GitHub!", "site https://github.com"},
      {"can you please quickly open you tube", "site https://www.youtube.com"},
      {"tell me to open youtube", "none"},  // "tell" is no lead-in word
      {"go to example.org/docs", "site example.org/docs"},
      {"go to example.c", "none"},
      {"open ~/Downloads", "site ~/Downloads"},
      {"take me to https://Example.com/A?b=1", "site https://Example.com/A?b=1"},
      {"open youtube a b c d e f g h i j k", "none"},  // 13 tokens
      {"open the the", "none"},
      {"play github", "none"},  // play opens apps only
      {"open", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(act(c.message), c.act) << c.message;
}

TEST(ActReflex, AppsAndTheirPrecedence) {
  // The ids differ from the names, so the cases can show a match by either one. The article in
  // "The Notes" doesn't count.
  const std::vector<InstalledApp> apps = {{"github-desk", "GitHub"}, {"notes", "The Notes"}, {"chess-3d", "Chess"}};
  EXPECT_EQ(act("launch github", apps), "app github-desk");
  EXPECT_EQ(act("visit github", apps), "site https://github.com") << "visit opens no app";
  EXPECT_EQ(act("open the notes app please", apps), "app notes");
  EXPECT_EQ(act("fire up chess 3d", apps), "app chess-3d") << "by its id's words";
  EXPECT_EQ(act("open my project github", apps), "none") << "after a project word only a project can answer";
}

TEST(ActReflex, ProjectsFromTheCatalog) {
  // Two folders named site share depth 4, so neither wins and the request is left unanswered.
  const std::vector<CatalogFolder> catalog = {folder("billing", 3), folder("site", 4, "/a/site"),
                                              folder("site", 4, "/b/site"), folder("garden", 3)};
  EXPECT_EQ(act("take me to the billing project", {}, catalog), "project /home/o/billing");
  EXPECT_EQ(act("take me to the site", {}, catalog), "none") << "two at the same depth";
  auto nearer = catalog;
  // Depth 2 beats both entries at depth 4, so the tie no longer matters.
  nearer.push_back(folder("site", 2, "/site"));
  EXPECT_EQ(act("take me to the site", {}, nearer), "project /site");
  // The words after "folder" are ignored, so the name is just "garden".
  EXPECT_EQ(act("open the garden folder we were working on earlier", {}, catalog), "project /home/o/garden");
  EXPECT_EQ(act("open garden", {{"garden-app", "Garden"}}, catalog), "app garden-app") << "an app comes first";
  EXPECT_EQ(act("open github", {}, {folder("github", 1)}), "project /home/o/github") << "a project beats a site";
  EXPECT_EQ(act("open bill ing", {}, catalog), "project /home/o/billing") << "blanks aside";
}

TEST(ActReflex, TokensAndOpeningPhrases) {
  // Four chunks give three words, because "..." has nothing left once its punctuation is removed.
  // The text keeps its capitals, while the word used for matching is lowercase and loses its
  // apostrophe.
  const auto words = act_words(" (Open) \"GitHub.\"  ... what's? ");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].text, "Open");
  EXPECT_EQ(words[1].text, "GitHub");
  EXPECT_EQ(words[1].word, "github");
  EXPECT_EQ(words[2].word, "whats");
  const auto opening = strip_wake_words(act_words("ok could you pull up the site"));
  ASSERT_TRUE(opening);
  // The index of the first word after the phrase: ok, could, you, pull and up are 0 to 4, so "the"
  // is 5.
  EXPECT_EQ(opening->after, 5u);
  EXPECT_TRUE(opening->app && opening->site && opening->project);
  const auto visit = strip_wake_words(act_words("visit it"));
  ASSERT_TRUE(visit);
  // The opening verb limits the targets: visit allows sites only.
  EXPECT_FALSE(visit->app || visit->project);
  EXPECT_FALSE(strip_wake_words(act_words("tell me to open it")));
}

TEST(ActReflex, TheRegistryAsACatalog) {
  test::TempDir dir;
  test::write_file(dir / "Teams/REGISTRY.md",
                   "| Name | Slug | Path | Status | Page |\n|---|---|---|---|---|\n"
                   "| Billing Desk | `billing` | /srv/work/billing-desk/ | Active | https://b.example |\n");
  const auto catalog = registry_catalog(dir.path());
  // The heading and the dashes below it are not entries, so one folder remains.
  ASSERT_EQ(catalog.size(), 1u);
  // Both the lowercased name and the slug can be used to ask for the folder.
  EXPECT_EQ(catalog[0].names, (std::vector<std::string>{"billing desk", "billing"}));
  // The closing slash has to be removed on reading, since fs::path treats the forms with and
  // without it as different.
  EXPECT_EQ(catalog[0].folder, fs::path("/srv/work/billing-desk"));
  EXPECT_EQ(catalog[0].slug, "billing");
  EXPECT_EQ(catalog[0].page, "https://b.example");
  EXPECT_EQ(act("pull up billing desk", {}, catalog), "project /srv/work/billing-desk");
}

}  // namespace
}  // namespace tamlix::reflexes

#include "cards/text_links.hpp"

#include <gtest/gtest.h>

#include "cards/report_links.hpp"
#include "cards/links_shown.hpp"
#include "support/test_support.hpp"

using namespace tamlix::cards;
using tamlix::core::Turn;
using tamlix::core::TurnLink;
using tamlix::test::ScopedEnv;
using tamlix::test::shown;
using tamlix::test::TempDir;
using tamlix::test::write_file;

namespace fs = std::filesystem;

namespace {

const std::string kPage = "<html><body>ok</body></html>";

Turn line(std::string role, std::string text) {
  Turn t;
  t.id = "l1";
  t.role = std::move(role);
  t.text = std::move(text);
  return t;
}

Turn hers(std::string text) { return line("dovrin", std::move(text)); }

class TextLinks : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};

  std::vector<tamlix::core::TurnLink> pass(Turn turn, const std::vector<std::string>& known,
                             const std::vector<RegistryProject>& projects = {}, const std::vector<AppPair>& apps = {}) {
    std::vector<Turn> turns{std::move(turn)};
    turn_text_links(turns, known, projects, apps);
    missing_ = turns[0].missing;
    return turns[0].links;
  }
  std::vector<std::string> missing_;
};

}  // namespace

TEST_F(TextLinks, OtherRolesAreLeftAlone) {
  std::vector<Turn> turns{line("owner", "open `~/nope.pdf`")};
  turns[0].missing = {"x"};
  turn_text_links(turns, {}, {}, {{"atlas", "Atlas"}});
  EXPECT_EQ(turns[0].missing, std::vector<std::string>{"x"});
  EXPECT_TRUE(turns[0].links.empty());
}

TEST_F(TextLinks, PagesNamedByTheirName) {
  write_file(dir / "HQ/sites/roman-empire/index.html", kPage);
  write_file(dir / "w/weather.html", kPage);
  write_file(dir / "w/notes.html", kPage);
  write_file(dir / "w/plan.html", kPage);
  write_file(dir / "w/2026.html", kPage);
  const std::string roman = "~/HQ/sites/roman-empire/index.html";
  const std::string weather = (dir / "w/weather.html").string();
  EXPECT_EQ(shown(pass(hers("the roman-empire site is updated"), {roman})),
            "html|index.html|" + roman + "||named\n");
  EXPECT_EQ(shown(pass(hers("open the weather page"), {weather})), "html|weather.html|" + weather + "||named\n");
  EXPECT_EQ(shown(pass(hers("the weather is fine"), {weather})), "");
  EXPECT_EQ(shown(pass(hers("I'll check on weather"), {weather})), "html|weather.html|" + weather + "||named\n");
  // Named by path too: the path covers it.
  EXPECT_EQ(shown(pass(hers("open the weather page at `" + weather + "`"), {weather})), "");
  for (const char* generic : {"w/notes.html", "w/plan.html", "w/2026.html"})
    EXPECT_EQ(shown(pass(hers("open the notes page, the plan page and the 2026 page"), {(dir / generic).string()})), "")
        << generic;
  // Two paths with one name: only the newer may give a link, and it is not ready.
  EXPECT_EQ(shown(pass(hers("open the weather page"), {weather, "/gone/weather.html"})), "");
}

TEST_F(TextLinks, AppsReportsPruneAndMissing) {
  write_file(dir / "HQ/Log/Reports/20260131-0930-web-tour_page.md",
             "Queue: Owner, 2026-01-31: about the tour site: build the tour page (see ~/HQ/Log/Briefs/b.md)\n"
             "## Reply\nTest it yourself: open ~/HQ/sites/tour/index.html\nThen check http://localhost:4321/tour/\n");
  write_file(dir / "HQ/sites/tour/index.html", kPage);
  Turn turn = hers("Done, try atlas. Also `~/Desktop/plan.pdf` and\n```\n`~/Desktop/other.pdf`\n```\n`/usr/local/bin`");
  turn.report_path = (dir / "HQ/Log/Reports/20260131-0930-web-tour_page.md").string();
  turn.links = {tamlix::core::TurnLink{"file", "gone.txt", "/nowhere/gone.txt", "wrote", "t1"},
                tamlix::core::TurnLink{"storage", "Free up space", "", "", ""}};
  const std::string report = *turn.report_path;
  auto links = pass(turn, {}, {}, {{"atlas", "Atlas"}});
  EXPECT_EQ(shown(links),
            "storage|Free up space|||\n"
            "task|the task|Log/Reports/20260131-0930-web-tour_page.md||\n"
            "file|build the tour page|" + report + "|report|report\n"
            "html|index.html|~/HQ/sites/tour/index.html||report\n"
            "web|localhost:4321/tour|http://localhost:4321/tour/||report\n"
            "app|Atlas|atlas||named\n");
  EXPECT_EQ(missing_, std::vector<std::string>{"~/Desktop/plan.pdf"});
  // A second pass adds nothing.
  Turn again = hers(turn.text);
  again.report_path = report;
  again.links = links;
  EXPECT_EQ(shown(pass(again, {}, {}, {{"atlas", "Atlas"}})), shown(links));
}

TEST_F(TextLinks, ProjectsNamedInAnInvitation) {
  write_file(dir / "code/atlas/docs/index.html", kPage);
  write_file(dir / "code/atlas/tour.html", kPage);
  write_file(dir / "code/pong/index.html", kPage);
  const std::vector<RegistryProject> projects{
      {{"atlas"}, "Atlas", (dir / "code/atlas").string()},
      {{"pong"}, "Pong", (dir / "code/pong").string()},
  };
  const std::vector<std::string> known{"~/code/atlas/docs/index.html", "~/code/atlas/tour.html"};
  EXPECT_EQ(shown(pass(hers("Try it: atlas is live."), known, projects)), "");
  EXPECT_EQ(shown(pass(hers("the atlas agent finished, preview it"), known, projects)), "");
  EXPECT_EQ(shown(pass(hers("You can preview atlas now"), known, projects)),
            "html|Atlas · tour.html|~/code/atlas/tour.html||project\n"
            "html|Atlas · docs/index.html|~/code/atlas/docs/index.html||project\n");
  // No known page of its own: its site root.
  EXPECT_EQ(shown(pass(hers("open pong"), known, projects)), "html|Pong · pong/index.html|~/code/pong/index.html||project\n");
}

TEST(SiteRoot, FindsThePageOfAFolder) {
  TempDir dir;
  const std::string home = dir.path().string();
  write_file(dir / "code/both/index.html", kPage);
  write_file(dir / "code/both/docs/index.html", kPage);
  write_file(dir / "code/atlas/Atlas.html", kPage);
  write_file(dir / "code/upper/Upper.HTML", kPage);
  write_file(dir / "code/docs/docs/index.html", kPage);
  write_file(dir / ".cache/site/index.html", kPage);
  fs::create_directories(dir / "code/linked");
  fs::create_symlink(dir / "code/both/index.html", dir / "code/linked/index.html");
  const struct {
    const char* folder;
    std::optional<std::string> want;
  } cases[] = {
      {"code/both", "~/code/both/index.html"},
      {"code/atlas", "~/code/atlas/Atlas.html"},
      {"code/upper", std::nullopt},
      {"code/docs", "~/code/docs/docs/index.html"},
      {".cache/site", std::nullopt},
      {"code/linked", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(site_root((dir / c.folder).string(), home), c.want) << c.folder;
  EXPECT_EQ(site_root("/etc", home), std::nullopt);
  EXPECT_EQ(site_root((dir / "code/both").string(), ""), std::nullopt);
  // Inside HQ the folder need not be in the home folder.
  EXPECT_EQ(site_root((dir / "code/both").string(), "/elsewhere", home), (dir / "code/both/index.html").string());
}

TEST(RegistryProjects, ReadsUsableRowsOnce) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  const fs::path data = dir / "data";
  const fs::path hq = dir / "Tamlix";  // where HQ is without settings
  write_file(hq / "Teams/REGISTRY.md",
             "| Path | Slug | Name |\n|---|---|---|\n"
             "| `/work/code/atlas/ (moved)` | atlas | **Atlas** |\n"
             "| ~/code/rel | rel | Relative |\n"
             "| C:/work/tour | Web | Tour Guide (beta) |\n"
             "| " + dir.path().string() + " | home | Home |\n"
             "| " + hq.string() + " | hq | Headquarters |\n"
             "| /work/qa | testing | QA |\n"
             "| /work/me | tamlix-app | Tamlix |\n"
             "| /work/same | same | Same |\n");
  auto projects = registry_projects(data);
  ASSERT_EQ(projects.size(), 3u);
  EXPECT_EQ(projects[0].folder, "/work/code/atlas");
  EXPECT_EQ(projects[0].match_names, std::vector<std::string>{"atlas"});
  EXPECT_EQ(projects[0].display_name, "Atlas");
  EXPECT_EQ(projects[1].folder, "C:/work/tour");
  EXPECT_EQ(projects[1].match_names, std::vector<std::string>{"tour guide"});
  EXPECT_EQ(projects[1].display_name, "Tour Guide");
  EXPECT_EQ(projects[2].match_names, std::vector<std::string>{"same"});
  // Unchanged file: the cached list, even when the file is gone from under it.
  fs::rename(hq / "Teams/REGISTRY.md", hq / "Teams/REGISTRY.bak");
  EXPECT_TRUE(registry_projects(data).empty());
}

TEST(ReportLinks, TitlesAndCaps) {
  const struct {
    const char* path;
    const char* text;
    const char* want;
  } titles[] = {
      {"/r/x.md", "Queue: Owner, 2026-01-31: about the tour site: build the tour page (see ~/HQ/Log/Briefs/20260131-0900-web-tour.md)\n", "build the tour page"},
      {"/r/x.md", "Request: Answer to d-20260131a (site): asked which colour to use\n", "Answer to which colour to use"},
      {"/r/20260131-0930-web-tour_page.md", "no head\n", "Web tour page"},
      {"/r/20260131-0930-.md", "", "Report"},
      {"/r/x.md", "Queue: (see /a/b.md)\n", "(see /a/b.md)"},
      {"/r/x.md", "Request: fix ~/site/web-page.html now\n## Work\nQueue: later\n", "fix web page now"},
  };
  for (const auto& t : titles) EXPECT_EQ(report_title(t.path, t.text), t.want) << t.text;

  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  std::string text = "Queue: many\n## Reply\nTest it yourself in the App Store: ~/p/1.html\n";
  for (int i = 1; i <= 8; ++i) write_file(dir / ("p/" + std::to_string(i) + ".html"), kPage);
  for (int i = 1; i <= 3; ++i) write_file(dir / ("p/" + std::to_string(i) + ".png"), "png");
  text += "pages ~/p/2.html ~/p/3.html ~/p/4.html ~/p/1.html pictures ~/p/1.png ~/p/2.png ~/p/3.png\n";
  text += "https://far.example/docs localhost:5173\n";
  auto links = report_links("/r/x.md", text, {});
  ASSERT_EQ(links.size(), 7u);
  EXPECT_EQ(shown({links[0]}), "file|many|/r/x.md|report|report\n");
  EXPECT_EQ(links[1].target, "~/p/1.html");
  EXPECT_EQ(links[3].target, "~/p/3.html");
  EXPECT_EQ(shown({links[4]}), "file|1.png|~/p/1.png|picture|report\n");
  EXPECT_EQ(links[6].kind, "file");  // the store link did not fit

  auto few = report_links("/r/x.md", "Queue: q\n## Reply\nTest it yourself in the App Store\nopen the atlas app\n"
                                     "localhost:5173 and https://far.example/docs\n",
                          {{"atlas", "Atlas"}});
  EXPECT_EQ(shown(few),
            "file|q|/r/x.md|report|report\n"
            "web|localhost:5173|http://localhost:5173||report\n"
            "store|App Store|||report\n"
            "app|Atlas|atlas||report\n");
  EXPECT_EQ(readable_file_name("C:\\r\\2026-01-31-a_b--c.txt"), "a b c");
}

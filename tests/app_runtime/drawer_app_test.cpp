#include "app_runtime/drawer_app.hpp"

#include <gtest/gtest.h>

#include "app_runtime/app_views.hpp"
#include "apps/installed.hpp"
#include "packages/package_fixtures.hpp"
#include "submission/submissions.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
namespace rt = tamlix::app_runtime;

namespace {

struct Drawer {
  TempDir dir;
  rt::DrawerPlaces places{dir / "data", dir / "home", dir / "HQ"};
  Drawer() {
    fs::create_directories(places.home);
    fs::create_directories(places.hq_root);
    // The list of open apps belongs to the process, so one that an earlier test left open is
    // cleared here; an open app could be held back from a rebuild.
    rt::note_open_apps({});
  }
  void app_folder(const fs::path& folder, const std::function<void(Json&)>& change = nullptr) {
    Json m = minimal_manifest();
    if (change) change(m);
    write_app(folder, m);
  }
  // The path is joined on without any encoding, so test folders need names that are valid in a URL
  // as they stand.
  static std::string url(const fs::path& p) { return "file://" + p.string(); }
  // Kind, name and shown path in one string, such as "app Demo ~/Games/Snake", or "null" when the
  // page is neither an app nor a page that runs code.
  std::string kind(const fs::path& page) {
    auto a = rt::drawer_page_app(places, url(page));
    if (!a) return "null";
    return a->kind + " " + a->name + " " + a->shown;
  }
};

}  // namespace

TEST(DrawerApp, PagesOfAppFoldersAndPagesThatRunCode) {
  Drawer d;
  const fs::path home = d.places.home;
  d.app_folder(home / "Games" / "Snake");
  write_file(home / "Games" / "Snake" / "app" / "web" / "index.html", "<p>x</p>");
  EXPECT_EQ(d.kind(home / "Games" / "Snake" / "app" / "web" / "index.html"), "app Demo ~/Games/Snake");
  // Five folders up at most: the page's own and four above it.
  const fs::path deep = home / "Deep" / "a" / "b" / "c" / "d" / "e" / "page.html";
  // From page.html the five folders are e, d, c, b and a, so Deep would be the sixth and isn't
  // reached. The page in c below has Deep as its fourth folder and finds it.
  d.app_folder(home / "Deep");
  write_file(deep, "<p>no code</p>");
  EXPECT_EQ(d.kind(deep), "null");
  write_file(home / "Deep" / "a" / "b" / "c" / "page.html", "<p>x</p>");
  EXPECT_EQ(d.kind(home / "Deep" / "a" / "b" / "c" / "page.html"), "app Demo ~/Deep");
  // A manifest in the home folder itself never counts.
  d.app_folder(home);
  write_file(home / "Desktop" / "game.html", "<CANVAS id=c>");
  EXPECT_EQ(d.kind(home / "Desktop" / "game.html"), "page game ~/Desktop/game.html");
  // The canvas starts after 262,144 blanks (256 KiB), beyond the part of the file that is searched
  // for code.
  write_file(home / "Desktop" / "late.html", std::string(262'144, ' ') + "<canvas>");
  EXPECT_EQ(d.kind(home / "Desktop" / "late.html"), "null");
  write_file(home / "Desktop" / "BIG.HTML", "<script>1</script>");
  EXPECT_EQ(d.kind(home / "Desktop" / "BIG.HTML"), "page BIG ~/Desktop/BIG.HTML");
  for (const char* hidden : {"Library/x/game.html", ".cache/game.html"}) {
    write_file(home / hidden, "<canvas>");
    EXPECT_EQ(d.kind(home / hidden), "null") << hidden;
  }
  // The maker's own apps, and a folder whose manifest does not read, are plain pages.
  d.app_folder(home / "Ours", [](Json& m) { m["publisher"]["id"] = "tamlix"; });
  write_file(home / "Ours" / "app" / "index.html", "<script></script>");
  EXPECT_EQ(d.kind(home / "Ours" / "app" / "index.html"), "page index ~/Ours/app/index.html");
  d.app_folder(home / "Outer");
  // The nearest manifest decides. The broken one in inner ends the search, so the page isn't
  // counted to Outer, although Outer's manifest reads well.
  write_file(home / "Outer" / "inner" / "manifest.json", "{");
  write_file(home / "Outer" / "inner" / "p.html", "<canvas>");
  EXPECT_EQ(d.kind(home / "Outer" / "inner" / "p.html"), "page p ~/Outer/inner/p.html");
  write_file(d.places.hq_root / "Log" / "Reports" / "report.html", "<script>");
  EXPECT_EQ(d.kind(d.places.hq_root / "Log" / "Reports" / "report.html"), "null");
  for (const std::string address : {"https://example.com/game.html", "http://localhost:8080/game.html", "nonsense"}) {
    EXPECT_FALSE(rt::drawer_page_app(d.places, address)) << address;
    EXPECT_EQ(rt::drawer_app_run(d.places, address, false, nullptr).error(),
              "the page on screen isn't a file on this computer");
  }
  // The drawer shows game.html as a page, but a page can't be run: that takes an app folder, and
  // the manifest lying in the home folder by now doesn't make one.
  EXPECT_EQ(rt::drawer_app_run(d.places, Drawer::url(home / "Desktop" / "game.html"), false, nullptr).error(),
            "the page on screen isn't in an app's folder");
}

TEST(DrawerApp, RunningThePagesFolderListsAndInstallsIt) {
  Drawer d;
  const fs::path folder = d.places.home / "Games" / "Snake";
  d.app_folder(folder);
  const std::string page = Drawer::url(folder / "app" / "index.html");
  EXPECT_FALSE(rt::drawer_page_app(d.places, page)->listed);
  // Running installs the folder under its manifest id and returns that id. With false nothing is
  // opened and no callback is needed; with true, as below, the callback gets the app's route once.
  EXPECT_EQ(rt::drawer_app_run(d.places, page, false, nullptr), "demo");
  EXPECT_EQ(apps::find_installed_app(d.places.data_dir, "demo")->source, "folder");
  EXPECT_TRUE(rt::drawer_page_app(d.places, page)->listed);
  std::vector<std::string> routes;
  EXPECT_EQ(rt::drawer_app_run(d.places, page, true, [&](const std::string& r) -> Result<void> {
              routes.push_back(r);
              return {};
            }),
            "demo");
  EXPECT_EQ(routes, std::vector<std::string>{"#/app/demo"});
}

TEST(DrawerApp, AnUpdateNamesTheVersionSubmittedBefore) {
  // For demo 1.2 the answer is 1.1, the last one sent, and not 1.0. Sending 1.1 again names
  // nothing, although 1.0 came before it, and neither does an id that is unknown or empty.
  const std::vector<Json> sent = {Json{{"app", {{"id", "demo"}, {"version", "1.0"}, {"build", 3}}}},
                                  Json{{"app", {{"id", "demo"}, {"version", "1.1"}, {"build", 4}}}},
                                  Json{{"app", {{"id", "other"}, {"version", "9"}, {"build", 9}}}}};
  EXPECT_EQ(submission::update_of(sent, "demo", "1.2"), "1.1");
  EXPECT_EQ(submission::update_of(sent, "demo", "1.1"), std::nullopt);
  EXPECT_EQ(submission::update_of(sent, "new", "1.0"), std::nullopt);
  EXPECT_EQ(submission::update_of(sent, "", "1.0"), std::nullopt);
}

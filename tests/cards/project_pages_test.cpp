/*
 * Checks how an HTML page is read for preview and how a project folder's front page is found. Each
 * test builds its own home folder on disk, writes files there and passes home and HQ to the
 * functions as arguments. A page that is read carries its path, its text and a preview address,
 * while a refusal is an error whose exact sentence is compared.
 */
#include "cards/project_pages.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "page_tools/served_previews.hpp"
#include "support/test_support.hpp"

namespace tamlix::cards {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Member order matters: home is built from tmp and hq from home, and members are initialised in
// the order they are declared.
struct Home {
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path hq = home / "HQ";
};

TEST(ProjectPages, ReadsANamedPageWithItsPreviewAddress) {
  Home h;
  const std::string page = "<!doctype html><title>Tide</title>";
  write_file(h.home / "Code/tide pool/index.html", page);
  const auto got = read_html_page("~/Code/tide pool/index.html", h.home, h.hq);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->path, (h.home / "Code/tide pool/index.html").string());
  EXPECT_EQ(got->text, page);
  // The address names the folder by its token, never by its path.
  ASSERT_TRUE(got->url);
  // The address is this prefix, then a 32-character token, then the file name. The prefix is
  // asserted first because substr throws when its start lies past the end of the string.
  const std::string prefix = "zorvpreview://localhost/";
  ASSERT_TRUE(got->url->starts_with(prefix)) << *got->url;
  const std::string token = got->url->substr(prefix.size(), 32);
  EXPECT_EQ(got->url->substr(prefix.size() + 32), "/index.html");
  // Looking the token up shows that reading the page also registered its folder, so the address
  // can be resolved later.
  const auto served = page_tools::lookup_served_preview(token);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->folder, h.home / "Code/tide pool");
}

TEST(ProjectPages, RefusesWhatThePreviewMustNotRead) {
  Home h;
  write_file(h.home / "Code/p/notes.md", "# notes");
  // The length 3 is needed, since a string built from the literal alone would stop at the zero
  // byte and hold just "a".
  write_file(h.home / "Code/p/bin.html", std::string("a\0b", 3));
  // 2097153 is 2 * 1024 * 1024 + 1, one byte over the limit.
  write_file(h.home / "Code/p/big.html", std::string(2097153, 'x'));
  write_file(h.tmp / "outside/page.html", "x");
  write_file(h.home / "real/page.html", "x");
  // The link's target lies inside home, so the refusal comes from the link itself and not from
  // where it leads.
  fs::create_directory_symlink(h.home / "real", h.home / "Code/linked");
  struct Case {
    std::string path, sentence;
  };
  const std::vector<Case> cases = {
      {"Code/p/index.html", "only a full path (/… or ~/…) can be opened"},
      {"~/Code/p/notes.md", "only an .html file can be previewed"},
      {"~/Code/p/bin.html", "that file is not text"},
      {"~/Code/p/big.html", "that page is over 2 MB"},
      {(h.tmp / "outside/page.html").string(), "that file is outside your home folder and HQ"},
      {"~/Code/linked/page.html", "that path goes through a link"},
      {"~/Code/p/none.html", (h.home / "Code/p/none.html").string() + " isn't there"},
  };
  for (const Case& c : cases) {
    const auto got = read_html_page(c.path, h.home, h.hq);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.sentence) << c.path;
  }
}

TEST(ProjectPages, FindsAFoldersFrontPage) {
  Home h;
  write_file(h.home / "Code/site-only/site/index.html", "site");
  write_file(h.home / "Code/both/index.html", "top");
  write_file(h.home / "Code/both/docs/index.html", "docs");
  write_file(h.home / "Code/big/index.html", std::string(2097153, 'x'));
  fs::create_directories(h.home / "Code/none");

  const auto site = project_front_page((h.home / "Code/site-only/").string(), h.home, h.hq);
  // The result has two layers: the outer one is false on an error, the inner one when the folder
  // has no front page. Both must be tested before the text is read.
  ASSERT_TRUE(site && *site);
  EXPECT_EQ((*site)->text, "site");
  const auto both = project_front_page((h.home / "Code/both").string() + "//", h.home, h.hq);
  ASSERT_TRUE(both && *both);
  // With two candidates, the index.html at the top of the folder wins over the one in docs.
  EXPECT_EQ((*both)->text, "top");
  const auto none = project_front_page((h.home / "Code/none").string(), h.home, h.hq);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  const auto big = project_front_page((h.home / "Code/big").string(), h.home, h.hq);
  // A front page that is too large gives an error, not the empty result of a folder without one.
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "that page is over 2 MB");
}

}  // namespace
}  // namespace tamlix::cards

/*
 * Checks the way from a page's answer to a file in Downloads. The answer is read from JSON into a
 * PageExport, which save_page_export writes under the given home folder and page_export_info
 * describes without saving. One PageExport is changed step by step, from a remote page with a
 * table to a local page without one, so the later checks depend on the earlier changes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/drawer_export.hpp"
#include "core/web_url.hpp"
#include "support/test_support.hpp"

namespace tamlix::browser {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using page_tools::ExportFormat;

TEST(DrawerExport, ThePagesAnswerIsReadStrictly) {
  // Spaces around the title go, a null table counts as none, and the unknown key is ignored.
  auto page = read_page_contents(Json::parse(R"({"title":"  Tide  ","url":"https://x.org/","table":null,
                                                 "blocks":[{"t":"p","text":"hi"}],"extra":1})"));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->title, "Tide");
  EXPECT_FALSE(page->table);
  // A paragraph without text, a title that is no string and a number in a table cell each refuse
  // the whole answer.
  for (const char* bad : {R"({"blocks":[{"t":"p"}]})", R"({"title":5})", R"({"table":[["a",1]]})"}) {
    auto refused = read_page_contents(Json::parse(bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().starts_with("the page's answer is not readable: ")) << refused.error();
  }
}

TEST(DrawerExport, EachDownloadIsANewFileInDownloads) {
  test::TempDir t;
  const fs::path home = fs::canonical(t.path());
  page_tools::PageExport page;
  page.title = "Tide: pools";
  page.url = "https://example.com/tide";
  page.table = std::vector<std::vector<std::string>>{{"a", "b"}, {"1", "2"}};
  // The colon is dropped from the title, and the second save finds the name taken and adds a 2.
  for (const char* name : {"Tide pools.csv", "Tide pools 2.csv"}) {
    auto saved = save_page_export(ExportFormat::csv, page, home);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->name, name);
    EXPECT_EQ(saved->path, (home / "Downloads" / name).string());
  }
  // The file starts with a UTF-8 byte order mark. The literal is in two pieces because the a after
  // \xBF would otherwise be read as one more hex digit.
  EXPECT_EQ(test::read_all(home / "Downloads/Tide pools.csv"), "\xEF\xBB\xBF" "a,b\r\n1,2\r\n");
  const ExportInfo info = page_export_info(page, home);
  EXPECT_EQ(info.title, "Tide pools");
  EXPECT_TRUE(info.sheet);
  EXPECT_FALSE(info.local);
  // The heading row counts as a row.
  EXPECT_EQ(info.rows, 2u);
  EXPECT_EQ(info.cols, 2u);

  // A page without a table is no spreadsheet; a remote page has no .html of its own.
  page.table.reset();
  EXPECT_EQ(save_page_export(ExportFormat::xlsx, page, home).error(), "this page has no table to save as a spreadsheet");
  EXPECT_EQ(save_page_export(ExportFormat::html, page, home).error(),
            "only a page from this computer can be saved as its .html");
  auto pdf = save_page_export(ExportFormat::pdf, page, home);
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_TRUE(test::read_all(pdf->path).starts_with("%PDF-1.4"));

  // A local page is copied as it is.
  test::write_file(home / "Code/site/index.html", "<p>mine</p>");
  // With no title, the download takes its name from the file in the address.
  page.title = "";
  page.url = *core::file_url_of(home / "Code/site/index.html");
  EXPECT_TRUE(page_export_info(page, home).local);
  auto html = save_page_export(ExportFormat::html, page, home);
  ASSERT_TRUE(html) << html.error();
  EXPECT_EQ(html->name, "index.html");
  EXPECT_EQ(test::read_all(html->path), "<p>mine</p>");

  // A Downloads folder that cannot be written leaves no half file behind.
  test::TempDir other;
  test::write_file(other.path() / "Downloads", "a file where the folder goes");
  EXPECT_FALSE(save_page_export(ExportFormat::md, page, other.path()));
  // Format names are matched with their case, so capitals are refused.
  EXPECT_EQ(drawer_export("PDF").error(), "no such download: PDF");
}

}  // namespace
}  // namespace tamlix::browser

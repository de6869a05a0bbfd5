/*
 * Checks how a PDF in a tab becomes text with page marks, using a fake for both the tab's bytes
 * and the reader. page_archive_text asks the tab, passes a PDF on to the reader and keeps the
 * resulting text between calls, so the test forgets it at the start and at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/pdf_tab_text.hpp"
#include "support/test_support.hpp"

namespace tamlix::browser {
namespace {

// The main resource and the reader as a tab and the reader child would give
// them, counting how often the tab is asked.
struct FakeTab {
  std::string bytes;
  Result<std::vector<std::string>> pages = std::vector<std::string>{};
  int asked = 0;
  // Both functions hold a pointer to this FakeTab, so it must outlive the sources it returns.
  PdfTabSources sources() {
    return PdfTabSources{
        .main_resource = [this](std::uint32_t, std::chrono::milliseconds) -> Result<std::string> {
          ++asked;
          // The word "late" in place of bytes plays a page that times out.
          if (bytes == "late") return core::fail("the page did not answer in time (it may be loading)");
          return bytes;
        },
        .read_pages = [this](std::string) { return pages; },
    };
  }
};

TEST(PdfTabText, APdfIsReadOnceAndGivenPageByPage) {
  forget_pdf_tab_text();
  FakeTab tab;
  tab.bytes = "%PDF-1.7 ...";
  // Blanks and carriage returns at line ends are dropped, and a page of blanks alone gets a note,
  // so the page numbers still match the PDF.
  tab.pages = std::vector<std::string>{"Tide tables  \r\nNorth pool\t\n", " \n ", "Last page"};
  auto got = page_archive_text(3, "https://x.org/tides.pdf", std::chrono::seconds(5), tab.sources());
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->pages, 3u);
  EXPECT_EQ((*got)->text,
            "[page 1]\nTide tables\nNorth pool\n\n[page 2]\n(no text on this page: a picture or a scan)\n\n[page 3]\nLast page");
  auto again = page_archive_text(3, "https://x.org/tides.pdf", std::chrono::seconds(5), tab.sources());
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(tab.asked, 1) << "the kept text answers the same address";

  FakeTab html;
  html.bytes = "<!doctype html>";
  auto none = page_archive_text(4, "https://x.org/", std::chrono::seconds(5), html.sources());
  ASSERT_TRUE(none);
  // Not being a PDF is no failure: the call succeeds with an empty value.
  EXPECT_FALSE(*none);

  FakeTab late;
  late.bytes = "late";
  EXPECT_EQ(page_archive_text(5, "https://x.org/b.pdf", std::chrono::seconds(1), late.sources()).error(),
            "WebKit did not hand over the PDF in time");
  FakeTab broken;
  broken.bytes = "%PDF-broken";
  // The reader's own error is passed on unchanged, while the timeout above is reworded.
  broken.pages = core::fail("the PDF reader gave up on it");
  EXPECT_EQ(page_archive_text(6, "https://x.org/c.pdf", std::chrono::seconds(1), broken.sources()).error(),
            "the PDF reader gave up on it");
  forget_pdf_tab_text();
}

}  // namespace
}  // namespace tamlix::browser

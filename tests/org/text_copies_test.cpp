/*
 * Builds tiny Office files as zip archives with just the parts that text extraction needs, runs
 * the folder copy over them, and compares the text files it writes character for character. The
 * copies land under .tamlix-text beside the source folder, and the result separates documents
 * copied from documents that failed.
 */
#include "org/text_copies.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.hpp"

namespace tamlix::org {
namespace {
namespace fs = std::filesystem;

// An Office package holding the given parts.
void write_package(const fs::path& file, const std::map<std::string, std::string>& parts) {
  fs::create_directories(file.parent_path());
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // A fatal assertion returns from this helper only; the calling test carries on.
  ASSERT_NE(z, nullptr);
  for (const auto& [name, text] : parts) {
    // The final 0 leaves the buffer with the caller, and libzip reads it only in zip_close, so the
    // strings in parts must live until then.
    zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
    ASSERT_NE(src, nullptr);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

std::string copy_of(const fs::path& base, const std::string& doc) {
  return test::read_all(base / ".tamlix-text" / (doc + ".txt"));
}

TEST(TextCopies, OfficeDocumentsPageByPage) {
  test::TempDir tmp;
  const fs::path base = tmp.path();
  const std::string w = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
  // Runs of one paragraph are joined, a tab element becomes a tab character, and each paragraph
  // ends its line.
  write_package(base / "docs/memo.docx",
                {{"word/document.xml", "<w:document " + w + "><w:body><w:p><w:r><w:t>Invoices</w:t></w:r><w:r><w:tab/>"
                                       "<w:t>need numbers</w:t></w:r></w:p><w:p><w:r><w:t>Second</w:t></w:r></w:p>"
                                       "</w:body></w:document>"}});
  const std::string a = R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")";
  write_package(base / "docs/deck.pptx",
                {{"ppt/slides/slide1.xml", "<p:sld " + a + " xmlns:p=\"p\"><a:p><a:r><a:t>Opening</a:t></a:r></a:p></p:sld>"},
                 {"ppt/slides/slide2.xml", "<p:sld " + a + " xmlns:p=\"p\"><a:p><a:r><a:t>Closing</a:t></a:r></a:p></p:sld>"}});
  // A cell of type "s" holds an index into the shared strings, so 0 gives VAT and 1 gives Total.
  // The untyped cell keeps its 20, and the inline cell carries its own text.
  write_package(base / "docs/sums.xlsx",
                {{"xl/sharedStrings.xml", "<sst><si><t>VAT</t></si><si><t>Total</t></si></sst>"},
                 {"xl/worksheets/sheet1.xml",
                  "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c><c><v>20</v></c></row>"
                  "<row><c t=\"s\"><v>1</v></c><c t=\"inlineStr\"><is><t>many</t></is></c></row></sheetData></worksheet>"}});
  // This is a valid zip without word/document.xml, so it must be reported as failed rather than
  // given an empty copy.
  write_package(base / "docs/empty.docx", {{"other.xml", "<x/>"}});

  auto copies = text_copy_folder(base, "docs");
  // Paths come back sorted, although the memo was written first.
  EXPECT_EQ(copies.copied, (std::vector<std::string>{"docs/deck.pptx", "docs/memo.docx", "docs/sums.xlsx"}));
  ASSERT_EQ(copies.failed.size(), 1u);
  EXPECT_EQ(copies.failed[0].first, "docs/empty.docx");
  EXPECT_EQ(copy_of(base, "docs/memo.docx"), "--- page 1 ---\nInvoices\tneed numbers\nSecond\n");
  // Slides and sheets are each followed by a blank line; the single page of the memo is not.
  EXPECT_EQ(copy_of(base, "docs/deck.pptx"), "--- slide 1 ---\nOpening\n\n--- slide 2 ---\nClosing\n\n");
  EXPECT_EQ(copy_of(base, "docs/sums.xlsx"), "--- sheet 1 ---\nVAT\t20\nTotal\tmany\n\n");
}

}  // namespace
}  // namespace tamlix::org

/*
 * Follows a document from raw bytes to the text copy kept beside it. The first tests cover the XML
 * scanner, the entity decoder and the Word, slide and sheet readers, run in this process. The next
 * ones go through office_text, which hands the document to a child process with limits on time and
 * memory. The last group runs text_copy_folder, which walks a folder, writes copies under
 * .tamlix-text and sweeps out what no longer belongs. Several of those run it repeatedly on one
 * folder, because the stamp left by one pass decides what the next one reads again.
 */
#include "context/knowledge_text.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/documents.hpp"
#include "support/test_support.hpp"

namespace tamlix::context {
namespace {
namespace fs = std::filesystem;
using test::write_zip;
using test::ZipPart;

// Uses the real program as the reader and leaves the limits at their defaults; a test that needs
// tighter ones changes its own copy.
TextReader program_reader() { return {.program = ::tamlix::test::program_path()}; }

// A small program standing in for the reader, with a short time limit.
TextReader fake_reader(const fs::path& script, const std::string& body, std::uint64_t limit = 60) {
  test::write_file(script, "#!/bin/sh\n" + body + "\n");
  // The script is started as a program, which needs the execute permission.
  fs::permissions(script, fs::perms::owner_all);
  return {.program = script, .time_limit_secs = limit};
}

// PDF pages are compared through this, so blanks and newlines at their edges do not matter.
std::string trimmed(const std::string& s) { return std::string(core::trim_text(s)); }

// Drains the scanner, which moves the view forward at each call and returns nothing at the end.
// Start tags are written as name, bar and attributes, so a case can check both in one string.
std::vector<std::string> all_tokens(std::string_view xml) {
  std::vector<std::string> out;
  while (auto t = next_xml_token(xml)) {
    switch (t->type) {
      case XmlToken::Type::start: out.push_back(fmt::format("<{}|{}>", t->name, t->attributes)); break;
      case XmlToken::Type::end: out.push_back(fmt::format("</{}>", t->name)); break;
      case XmlToken::Type::text: out.push_back(std::string(t->text)); break;
    }
  }
  return out;
}

// Reads without a child process or its limits, so the exact error about the container reaches the
// test.
Result<PageTexts> read_here(const fs::path& file, DocumentKind kind) {
  return document_page_texts(test::read_all(file), kind);
}

TEST(XmlTokens, TagsTextAndWhatIsSkipped) {
  // Entities stay undecoded at this stage. A self-closing tag gives a start token and no end
  // token; its slash is dropped, but a blank before the slash stays in the attributes.
  // Declarations and CDATA give no token, so the "y" is lost.
  const struct {
    const char* xml;
    std::vector<std::string> tokens;
  } cases[] = {
      {"<?xml version=\"1.0\"?><a:p x=\"1\">hi &amp; bye</a:p >",
       {"<a:p|x=\"1\">", "hi &amp; bye", "</a:p>"}},
      {"<w:tab/><w:br w:type=\"page\" />tail", {"<w:tab|>", "<w:br|w:type=\"page\" >", "tail"}},
      // The first ">" ends a comment: what follows it is text.
      {"<a:t>x</a:t><!-- a > b --><a:p>", {"<a:t|>", "x", "</a:t>", " b -->", "<a:p|>"}},
      // A cut-off tag ends the document.
      {"<a>one<b attr", {"<a|>", "one"}},
      {"<!DOCTYPE x><![CDATA[y]]>z", {"z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(all_tokens(c.xml), c.tokens) << c.xml;
}

TEST(XmlEntities, DecodedOnceAndOnlyWhenWellFormed) {
  // Decoding is done in one pass: "&amp;lt;" becomes "&lt;" and stops there. What is not
  // understood stays as written, including a capital X, half of a surrogate pair and 1114112,
  // which is one past the last Unicode code point. A plus sign before the number is accepted.
  const struct {
    const char* raw;
    const char* decoded;
  } cases[] = {
      {"&amp;lt;", "&lt;"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#65;&#x41;&#+65;", "AAA"},
      {"&#X41;", "&#X41;"},
      {"&nbsp;", "&nbsp;"},
      {"&verylongname;", "&verylongname;"},
      {"&#xD800;", "&#xD800;"},
      {"&#1114112;", "&#1114112;"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"fish & chips; ok", "fish & chips; ok"},
      {"a & b", "a & b"},
      {"&#;&#x;", "&#;&#x;"},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_entities(c.raw), c.decoded) << c.raw;
}

TEST(OfficeText, WordPagesParagraphsAndTables) {
  test::TempDir tmp;
  // Breaks before the first text open no page, so a document of nothing but breaks has one empty
  // page. Between texts an empty page is kept, which keeps later page numbers right: "one", two
  // breaks and "two" give three pages. Cells are joined with a bar, and the paragraph after the
  // table gets one as well.
  const struct {
    const char* body;
    std::vector<std::string> pages;
  } cases[] = {
      {"<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:br w:type=\"page\"/><w:t>World</w:t></w:r></w:p>",
       {"Hello\n", "World\n"}},
      {"<w:tbl><w:tr><w:tc><w:p><w:r><w:t>A</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc>"
       "<w:tc><w:p><w:r><w:t>C</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:t>After</w:t></w:r></w:p>",
       {"A\n | B\n | C\n | After\n"}},
      {"<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p><w:p><w:r><w:lastRenderedPageBreak/></w:r></w:p>", {""}},
      {"<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:cr/><w:t>c &amp;lt; d  </w:t></w:r></w:p><w:p> </w:p>"
       "<w:p><w:r><w:br/><w:t>e</w:t></w:r></w:p>",
       {"a\tb\nc &lt; d\n\ne\n"}},
      {"<w:p><w:r><w:lastRenderedPageBreak/><w:t>one</w:t></w:r></w:p><w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>"
       "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p><w:p><w:r><w:t>two</w:t></w:r></w:p>",
       {"one\n", "", "two\n"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path file = tmp / fmt::format("doc{}.docx", n++);
    // One part is enough: the reader does not ask for the other files that a full Word package
    // holds.
    write_zip(file, {{"word/document.xml", {fmt::format("<w:document><w:body>{}</w:body></w:document>", c.body)}}});
    auto pages = read_here(file, DocumentKind::word);
    ASSERT_TRUE(pages) << pages.error();
    EXPECT_EQ(*pages, c.pages) << c.body;
  }
}

// Wraps text in the least markup that a slide needs. The text goes in as XML, so an ampersand must
// already be written as an entity.
std::string slide(const std::string& text) {
  return fmt::format("<p:sld><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>{}</a:t></a:r></a:p></p:txBody>"
                     "</p:sp></p:spTree></p:cSld></p:sld>",
                     text);
}

TEST(OfficeText, SlidesInNumberOrderWithTheirNotes) {
  test::TempDir tmp;
  // The order in the archive is mixed on purpose. Slides are sorted by number, so 10 follows 2,
  // and slide02 comes before slide2 by name because their numbers are equal. The _rels part is not
  // a slide. Notes of blanks alone add no "Notes:" heading.
  write_zip(tmp / "deck.pptx", {{"ppt/slides/slide10.xml", {slide("ten")}},
                                {"ppt/slides/slide2.xml", {slide("two")}},
                                {"ppt/slides/_rels/slide1.xml.rels", {"<Relationships/>"}},
                                {"ppt/slides/slide1.xml", {slide("one")}},
                                {"ppt/slides/slide02.xml", {slide("zero two")}},
                                {"ppt/notesSlides/notesSlide1.xml", {slide("  \n ")}},
                                {"ppt/notesSlides/notesSlide10.xml", {slide("Say hi &amp; wave")}}});
  auto pages = read_here(tmp / "deck.pptx", DocumentKind::powerpoint);
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(*pages, (PageTexts{"one\n", "zero two\n", "two\n", "ten\n\nNotes:\nSay hi & wave\n"}));

  EXPECT_EQ(slide_xml_text("<a:p><a:t>x</a:t><!-- a > b --></a:p>"), "x b -->\n");
  // A paragraph that is never closed is dropped, which is why the last word is missing. Blanks at
  // the end of a line go too.
  EXPECT_EQ(slide_xml_text("<a:p><a:t>top</a:t><a:br/><a:t>line  </a:t></a:p><a:p><a:t>dropped"), "top\nline\n");

  write_zip(tmp / "empty.pptx", {{"ppt/presentation.xml", {"<p:presentation/>"}}});
  EXPECT_EQ(read_here(tmp / "empty.pptx", DocumentKind::powerpoint).error(), "not a PowerPoint deck (no slides)");
}

TEST(OfficeText, SheetsRowByRowWithSharedStrings) {
  test::TempDir tmp;
  std::string strings = "<sst>";
  // Ten strings, s0 to s9, to be looked up by position from the cells.
  for (int i = 0; i < 10; ++i) strings += fmt::format("<si><t>s{}</t></si>", i);
  strings += "</sst>";
  write_zip(tmp / "book.xlsx",
            {{"xl/sharedStrings.xml", {strings}},
             {"xl/worksheets/sheet1.xml",
              {"<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c><c r=\"B1\"><v>42</v></c></row>"
               "<row r=\"2\"><c t=\"s\"><v>99</v></c><c><f>SUM(B1)</f><v>7</v></c></row><row r=\"3\"></row>"
               "</sheetData></worksheet>"}},
             {"xl/worksheets/sheet2.xml",
              {"<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>inline &amp; more</t></is></c></row>"
               "</sheetData></worksheet>"}}});
  auto pages = read_here(tmp / "book.xlsx", DocumentKind::excel);
  ASSERT_TRUE(pages) << pages.error();
  // Cell type "s" makes the value an index: 3 gives "s3". Index 99 is past the ten strings, so the
  // number itself is shown. The formula is left out in favour of its stored result, 7, and the
  // empty third row gives no line.
  EXPECT_EQ(*pages, (PageTexts{"s3 | 42\n99 | 7\n", "inline & more\n"}));

  write_zip(tmp / "none.xlsx", {{"xl/workbook.xml", {"<workbook/>"}}});
  EXPECT_EQ(read_here(tmp / "none.xlsx", DocumentKind::excel).error(), "not an Excel workbook (no sheets)");
}

// Sets the uncompressed size that the central directory gives for one entry.
void claim_size(const fs::path& file, const std::string& name, std::uint32_t size) {
  std::string bytes = test::read_all(file);
  // The length is given so that exactly the four signature bytes are searched for.
  const std::string needle = std::string("PK\x01\x02", 4);
  for (std::size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) {
    // In a directory entry the name starts at byte 46. An entry with another name is passed over,
    // and the search goes on one byte later.
    if (bytes.compare(at + 46, name.size(), name) != 0) continue;
    // The size sits at byte 24, lowest byte first, so 10 is written as 0A 00 00 00. The entry's
    // local header keeps the true size.
    for (int i = 0; i < 4; ++i) bytes[at + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    test::write_all(file, bytes);
    return;
  }
  FAIL() << name << " is not in " << file;
}

TEST(OfficeText, ZipContainerRules) {
  test::TempDir tmp;
  const std::string body = "<w:document><w:body><w:p><w:r><w:t>Text</w:t></w:r></w:p></w:body></w:document>";
  // A comment after the end record, and an entry stored as is.
  write_zip(tmp / "comment.docx", {{"word/document.xml", {body, true}}}, std::string(100, 'c'));
  auto read = read_here(tmp / "comment.docx", DocumentKind::word);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, PageTexts{"Text\n"});

  // A whole PDF given as a Word file fails at the first step, the search for a ZIP directory.
  test::write_file(tmp / "plan.pdf", test::small_pdf({"not a package"}));
  EXPECT_EQ(read_here(tmp / "plan.pdf", DocumentKind::word).error(), "not an Office file (no ZIP directory)");

  // A part that inflates to more than its directory entry says, or that
  // claims more than any part may hold, is not read.
  for (std::uint32_t claimed : {10u, 64u * 1024 * 1024 + 1}) {
    const fs::path file = tmp / fmt::format("lying{}.docx", claimed);
    write_zip(file, {{"word/document.xml", {body + std::string(4096, ' ')}}});
    claim_size(file, "word/document.xml", claimed);
    // A part refused for its size is treated like one that is absent, hence an error that names a
    // missing part.
    EXPECT_EQ(read_here(file, DocumentKind::word).error(), "not a Word document (no word/document.xml)") << claimed;
  }
  auto directory = zip_directory(test::read_all(tmp / "comment.docx"));
  ASSERT_TRUE(directory);
  ASSERT_EQ(directory->size(), 1u);
  EXPECT_EQ((*directory)[0].name, "word/document.xml");
  // Method 0 is ZIP's code for an entry stored without compression, as requested when this file
  // was made.
  EXPECT_EQ((*directory)[0].method, 0);
  EXPECT_EQ((*directory)[0].uncompressed_size, body.size());
}

TEST(DocumentKinds, ByExtensionInAnyCase) {
  EXPECT_EQ(document_kind("Report.PDF"), DocumentKind::pdf);
  EXPECT_EQ(document_kind("deck.PpTx"), DocumentKind::powerpoint);
  EXPECT_EQ(document_kind("a/b.docx"), DocumentKind::word);
  EXPECT_EQ(document_kind("sums.xlsx"), DocumentKind::excel);
  // The ending after the last dot decides. "pdf" has no dot, and the older .doc format is not
  // among the kinds.
  for (const char* other : {"notes.txt", "old.doc", "pdf", "x.pdfx", "noext"}) EXPECT_FALSE(document_kind(other)) << other;
  EXPECT_EQ(unit_word(DocumentKind::powerpoint), "slide");
  EXPECT_EQ(unit_word(DocumentKind::excel), "sheet");
}

TEST(ReaderChild, ReadsPdfPagesInAChildProcess) {
  test::TempDir tmp;
  // The third page is empty on purpose. It must still be counted, or pages after an empty one
  // would be cited under the wrong number.
  test::write_file(tmp / "plan.pdf", test::small_pdf({"Alpha line\nsecond line", "Beta", ""}));
  auto pages = office_text(tmp / "plan.pdf", DocumentKind::pdf, program_reader());
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 3u);
  EXPECT_EQ(trimmed((*pages)[0]), "Alpha line\nsecond line");
  EXPECT_EQ(trimmed((*pages)[1]), "Beta");
  EXPECT_EQ(trimmed((*pages)[2]), "");

  // The same reader also takes bytes, for a PDF that has no file of its own.
  auto from_bytes = timed_text_read(test::small_pdf({"From a tab"}), program_reader());
  ASSERT_TRUE(from_bytes) << from_bytes.error();
  ASSERT_EQ(from_bytes->size(), 1u);
  EXPECT_EQ(trimmed((*from_bytes)[0]), "From a tab");
}

// The walk leaves links out, but a document can be swapped for one before
// the child opens it: the child itself must not read through it, or the
// text of a file outside the folder would land in the folder's copies.
TEST(ReaderChild, NeverReadsADocumentThroughALink) {
  test::TempDir tmp;
  test::write_file(tmp / "outside/private.pdf", test::small_pdf({"Private words"}));
  fs::create_directories(tmp / "repo");
  fs::create_symlink(tmp / "outside/private.pdf", tmp / "repo/plan.pdf");
  auto pages = office_text(tmp / "repo/plan.pdf", DocumentKind::pdf, program_reader());
  ASSERT_FALSE(pages) << "read through the link: " << (pages->empty() ? std::string() : (*pages)[0]);
  // Opening without following links fails with ELOOP, whose number on Linux is 40, so the expected
  // text is tied to that platform.
  EXPECT_EQ(pages.error(), "Too many levels of symbolic links (os error 40)");
}

TEST(ReaderChild, BrokenAndHostileDocumentsGiveSentences) {
  test::TempDir tmp;
  test::write_file(tmp / "broken.pdf", "%PDF-1.4\nthis is no PDF at all");
  auto broken = office_text(tmp / "broken.pdf", DocumentKind::pdf, program_reader());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("not a PDF it could read (")) << broken.error();

  // An error from the child's attempt to open the document comes back as the system's own words.
  EXPECT_EQ(office_text(tmp / "missing.docx", DocumentKind::word, program_reader()).error(),
            "No such file or directory (os error 2)");

  // A part far larger than the reader's memory allows: the child breaks down, not this process.
  constexpr std::size_t kPart = 24u * 1024 * 1024;
  write_zip(tmp / "bomb.docx", {{"word/document.xml", {std::string(kPart, 'x')}}});
  // Copies the normal reader and lowers its memory to 8 MiB, a third of the part it has to unpack.
  TextReader small = program_reader();
  small.memory_limit_bytes = 8u * 1024 * 1024;
  EXPECT_EQ(office_text(tmp / "bomb.docx", DocumentKind::word, small).error(), "the Office reader gave up on it");
  // The same document with room enough is read.
  auto roomy = office_text(tmp / "bomb.docx", DocumentKind::word, program_reader());
  ASSERT_TRUE(roomy) << roomy.error();
  ASSERT_EQ(roomy->size(), 1u);
  // The part has no tags, so its text counts as one paragraph, and the extra byte is the newline
  // at its end.
  EXPECT_EQ((*roomy)[0].size(), kPart + 1);

  // The script kills itself with a segmentation fault. The caller sees a reader that gave up, in
  // the same words as for one that ran out of memory, with "PDF" or "Office" chosen by kind.
  const TextReader crashing = fake_reader(tmp / "crash.sh", "kill -SEGV $$");
  EXPECT_EQ(office_text(tmp / "broken.pdf", DocumentKind::pdf, crashing).error(), "the PDF reader gave up on it");
  // Valid JSON is not enough: pages must be strings. The workbook named below does not exist, and
  // no error about that appears, because opening the document is left to the child.
  const TextReader babbling = fake_reader(tmp / "babble.sh", "echo '{\"pages\": [1, 2]}'");
  EXPECT_EQ(office_text(tmp / "x.xlsx", DocumentKind::excel, babbling).error(), "the Office reader gave up on it");
}

TEST(ReaderChild, StoppedAtTheTimeLimit) {
  test::TempDir tmp;
  const fs::path pid_file = tmp / "pid";
  // exec replaces the shell with sleep under the same pid, so the number in the file is that of
  // the process which must be stopped. Without it, sleep would be a separate process with another
  // pid.
  const TextReader slow = fake_reader(tmp / "slow.sh", fmt::format("echo $$ > '{}'\nexec sleep 120", pid_file.string()), 2);
  const auto started = std::chrono::steady_clock::now();
  auto pages = office_text(tmp / "slow.pdf", DocumentKind::pdf, slow);
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error(), "took over 2s to read");
  // A generous bound for slow machines, yet well under the 120 seconds the script would sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  const int pid = std::stoi(test::read_all(pid_file));
  errno = 0;
  // Signal 0 sends nothing and just tests for the process. ESRCH means it was stopped and also
  // reaped, since a zombie would still be found.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// ---- Copies ----

std::string stamp_of(const fs::path& file) {
  // Builds the stamp a current copy should carry, from the document's size and its modification
  // time in nanoseconds: 1 second and 5 nanoseconds give 1000000005. A change in either makes the
  // copy out of date.
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return fmt::format("# size:{} mtime:{} v1", st.st_size,
                     static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u + st.st_mtim.tv_nsec);
}

// The copy keeps the document's full name and adds .txt, so plan.pdf and plan.docx in one folder
// would have separate copies.
std::string copy_of(const fs::path& root, const std::string& name) {
  return test::read_all(root / ".tamlix-text" / (name + ".txt"));
}

TEST(TextCopies, HeaderStampAndSections) {
  test::TempDir tmp;
  const fs::path root = tmp / "repo";
  test::write_file(root / "Docs/plan.pdf", test::small_pdf({"Alpha", "Beta  \n\n\n\nafter gap", "Gamma"}));
  test::write_file(root / "Docs/one.pdf", test::small_pdf({"Only"}));
  write_zip(root / "Docs/book.xlsx", {{"xl/worksheets/sheet1.xml", {"<row><c><v>1</v></c></row>"}},
                                      {"xl/worksheets/sheet2.xml", {"<row><c><v>2</v></c></row>"}}});
  // A paragraph with a single blank stands for a scan, a document that can be read but has no
  // words.
  write_zip(root / "Docs/scan.docx", {{"word/document.xml", {"<w:p> </w:p>"}}});

  const TextCopyReport report = text_copy_folder(root, "Docs/", program_reader());
  // The names come back sorted and relative to the root. The slash at the end of "Docs/" does not
  // lead to a double one.
  EXPECT_EQ(report.copies, (std::vector<std::string>{"Docs/book.xlsx", "Docs/one.pdf", "Docs/plan.pdf", "Docs/scan.docx"}));
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(report.written, 4u);

  // Blanks at line ends are removed and the three empty lines after Beta shrink to one. The
  // sections are numbered from 1 so that a page can be cited from the copy.
  EXPECT_EQ(copy_of(root, "Docs/plan.pdf"),
            "# Tamlix text copy of Docs/plan.pdf (3 pages). Cite Docs/plan.pdf and the page, not this copy.\n" +
                stamp_of(root / "Docs/plan.pdf") +
                "\n\n--- page 1 ---\nAlpha\n\n--- page 2 ---\nBeta\n\nafter gap\n\n--- page 3 ---\nGamma\n");
  EXPECT_TRUE(copy_of(root, "Docs/one.pdf")
                  .starts_with("# Tamlix text copy of Docs/one.pdf (1 page). Cite Docs/one.pdf and the page, not this copy.\n"));
  EXPECT_EQ(copy_of(root, "Docs/book.xlsx"),
            "# Tamlix text copy of Docs/book.xlsx (2 sheets). Cite Docs/book.xlsx and the sheet, not this copy.\n" +
                stamp_of(root / "Docs/book.xlsx") + "\n\n--- sheet 1 ---\n1\n\n--- sheet 2 ---\n2\n");
  // A document without words still gets a copy, with a line that sends the reader to the document
  // itself. The page heading stays, with nothing under it.
  EXPECT_EQ(copy_of(root, "Docs/scan.docx"),
            "# Tamlix text copy of Docs/scan.docx (1 page). Cite Docs/scan.docx and the page, not this copy.\n" +
                stamp_of(root / "Docs/scan.docx") +
                "\n# No text could be read from it (a scanned document?). Read Docs/scan.docx itself to see it.\n"
                "\n--- page 1 ---\n\n");
}

TEST(TextCopies, UnchangedDocumentsAreNotReadAgain) {
  test::TempDir tmp;
  const fs::path root = tmp / "repo";
  test::write_file(root / "plan.pdf", test::small_pdf({"First"}));
  // The page without text matters for the second pass: its copy must count as current too, or a
  // scanned document would be read again on each pass.
  test::write_file(root / "scan.pdf", test::small_pdf({""}));
  auto first = text_copy_folder(root, "", program_reader());
  EXPECT_EQ(first.written, 2u);
  EXPECT_NE(copy_of(root, "scan.pdf")
                .find("\n# No text could be read from it (a scanned PDF?). Read scan.pdf itself to see it.\n"),
            std::string::npos);
  auto second = text_copy_folder(root, "", program_reader());
  EXPECT_EQ(second.written, 0u);
  EXPECT_EQ(second.copies, first.copies);

  // Same size, new time: read again.
  const std::string before = copy_of(root, "plan.pdf");
  // "Fresh" has as many letters as "First", which keeps the size the same. The time is then moved
  // by five seconds, so the change shows even on a file system with coarse times.
  test::write_file(root / "plan.pdf", test::small_pdf({"Fresh"}));
  fs::last_write_time(root / "plan.pdf", fs::last_write_time(root / "plan.pdf") + std::chrono::seconds(5));
  auto third = text_copy_folder(root, "", program_reader());
  EXPECT_EQ(third.written, 1u);
  EXPECT_NE(copy_of(root, "plan.pdf").find("--- page 1 ---\nFresh\n"), std::string::npos);
  // A copy edited by hand is not current.
  test::write_file(root / ".tamlix-text/scan.pdf.txt", "# Tamlix text copy of scan.pdf, edited\n# size:1 mtime:1 v1\n");
  // The title line still looks right but the stamp does not fit, so this copy is made again. The
  // count of 1 also shows that plan.pdf was left alone.
  EXPECT_EQ(text_copy_folder(root, "", program_reader()).written, 1u);
  EXPECT_NE(before, copy_of(root, "plan.pdf"));
}

TEST(TextCopies, WhichFilesAreDocuments) {
  test::TempDir tmp;
  const fs::path root = tmp / "repo";
  const std::string pdf = test::small_pdf({"x"});
  // The files share the same bytes, so name and place alone decide. Hidden files and hidden
  // folders are skipped. Twelve folders deep, a to l, is still walked; the thirteenth, m, is not.
  for (const char* name : {"Report.PDF", "notes.txt", "old.doc", ".plan.pdf", ".hidden/inner.pdf", "a/b/c/d/e/f/g/h/i/j/k/l/deep.pdf",
                           "a/b/c/d/e/f/g/h/i/j/k/l/m/deeper.pdf"})
    test::write_file(root / name, pdf);
  test::write_file(tmp / "outside.pdf", pdf);
  // The link points at a readable PDF, so it is left out for being a link.
  fs::create_symlink(tmp / "outside.pdf", root / "linked.pdf");
  write_zip(root / "deck.PpTx", {{"ppt/slides/slide1.xml", {slide("s")}}});
  auto report = text_copy_folder(root, "", program_reader());
  EXPECT_EQ(report.copies, (std::vector<std::string>{"Report.PDF", "a/b/c/d/e/f/g/h/i/j/k/l/deep.pdf", "deck.PpTx"}));
  EXPECT_FALSE(fs::exists(root / ".tamlix-text/linked.pdf.txt"));
}

TEST(TextCopies, FailuresKeepOrDropTheOldCopy) {
  test::TempDir tmp;
  const fs::path root = tmp / "repo";
  test::write_file(root / "broken.docx", "not a package");
  test::write_file(root / ".tamlix-text/broken.docx.txt", "old copy");
  {
    // Makes an empty file, because resize_file needs one that exists. Growing it avoids writing
    // 200 MiB of data.
    std::FILE* f = std::fopen((root / "huge.pdf").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // 200 MiB is 209,715,200 bytes, so this is one byte too many.
  fs::resize_file(root / "huge.pdf", 209'715'201);
  test::write_file(root / ".tamlix-text/huge.pdf.txt", "older copy");
  auto report = text_copy_folder(root, "", program_reader());
  EXPECT_TRUE(report.copies.empty());
  EXPECT_EQ(report.failures, (std::vector<std::pair<std::string, std::string>>{
                                 {"broken.docx", "not an Office file (no ZIP directory)"},
                                 {"huge.pdf", "over 200 MiB"}}));
  // The two failures treat an old copy differently. A document that was tried and could not be
  // read loses it, while one too large to be tried keeps it.
  EXPECT_FALSE(fs::exists(root / ".tamlix-text/broken.docx.txt"));
  EXPECT_EQ(test::read_all(root / ".tamlix-text/huge.pdf.txt"), "older copy");
}

TEST(TextCopies, ReaderAnswersShapeTheCopy) {
  test::TempDir tmp;
  const fs::path root = tmp / "repo";
  test::write_file(root / "Docs/empty.pdf", "%PDF");
  // Here the folder is named without a slash at the end. An answer with no pages is still an
  // answer: a copy is written, with a count of 0 and the line about missing text.
  auto none = text_copy_folder(root, "Docs", fake_reader(tmp / "none.sh", "echo '{\"pages\":[]}'"));
  ASSERT_EQ(none.written, 1u);
  EXPECT_EQ(copy_of(root, "Docs/empty.pdf"),
            "# Tamlix text copy of Docs/empty.pdf (0 pages). Cite Docs/empty.pdf and the page, not this copy.\n" +
                stamp_of(root / "Docs/empty.pdf") +
                "\n# No text could be read from it (a scanned PDF?). Read Docs/empty.pdf itself to see it.\n");

  test::write_file(root / "Docs/big.pdf", "%PDF big");
  // Three pages of 7 MiB each: two make 14 MiB and fit under the 16 MiB limit for a copy, the
  // third would make 21. This needs python3 on the machine that runs the test.
  const TextReader big = fake_reader(
      tmp / "big.sh", "exec python3 -c 'import json; print(json.dumps({\"pages\": [\"a\" * 7340032] * 3}))'");
  auto report = text_copy_folder(root, "Docs", big);
  const std::string text = copy_of(root, "Docs/big.pdf");
  EXPECT_LE(text.size(), 16'777'216u);
  EXPECT_NE(text.find("\n--- page 2 ---\n"), std::string::npos);
  // A page that does not fit is left out whole, heading included, and the closing line says from
  // which page on the text is missing.
  EXPECT_EQ(text.find("\n--- page 3 ---\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n# The rest of Docs/big.pdf (from page 3) is past the text limit.\n"));
}

TEST(TextCopies, SweepsCopiesThatNoLongerBelong) {
  test::TempDir tmp;
  const fs::path root = tmp / "repo";
  test::write_file(root / "keep/a.pdf", test::small_pdf({"a"}));
  test::write_file(root / "gone/b.pdf", test::small_pdf({"b"}));
  ASSERT_EQ(text_copy_folder(root, "", program_reader()).written, 2u);
  fs::remove_all(root / "gone");
  // The copy folder belongs to the walk. Whatever has no matching document is removed, even a file
  // put there by hand or a hidden one.
  test::write_file(root / ".tamlix-text/stray.txt", "put here by hand");
  test::write_file(root / ".tamlix-text/keep/.hidden", "also stray");
  auto report = text_copy_folder(root, "", program_reader());
  EXPECT_EQ(report.copies, std::vector<std::string>{"keep/a.pdf"});
  // The folder goes together with its last copy, so no empty folders stay behind.
  EXPECT_FALSE(fs::exists(root / ".tamlix-text/gone"));
  EXPECT_FALSE(fs::exists(root / ".tamlix-text/stray.txt"));
  EXPECT_FALSE(fs::exists(root / ".tamlix-text/keep/.hidden"));
  EXPECT_TRUE(fs::exists(root / ".tamlix-text/keep/a.pdf.txt"));
  // Walking only one folder sweeps the copies of the others.
  test::write_file(root / "other/c.pdf", test::small_pdf({"c"}));
  EXPECT_EQ(text_copy_folder(root, "other", program_reader()).copies, std::vector<std::string>{"other/c.pdf"});
  // keep/a.pdf itself still exists, yet its copy goes. The copy folder reflects the latest walk,
  // so switching between folders on one root would make each pass undo the one before.
  EXPECT_FALSE(fs::exists(root / ".tamlix-text/keep"));
}

TEST(TextCopies, AtMostTwoThousandDocuments) {
  test::TempDir tmp;
  const fs::path root = tmp / "repo";
  // Counting to 2000 inclusive makes 2001 files. The zero-padded numbers make name order equal
  // number order, so d2000 is the one left over.
  for (int i = 0; i <= 2000; ++i) test::write_file(root / fmt::format("d{:04}.docx", i), "");
  test::write_file(root / ".tamlix-text/d2000.docx.txt", "from an earlier pass");
  auto report = text_copy_folder(root, "", fake_reader(tmp / "one.sh", "echo '{\"pages\":[\"x\"]}'"));
  ASSERT_EQ(report.copies.size(), 2000u);
  EXPECT_EQ(report.copies.back(), "d1999.docx");
  // A document past the limit is treated as not walked, so its earlier copy is swept away.
  EXPECT_FALSE(fs::exists(root / ".tamlix-text/d2000.docx.txt"));
}

TEST(TextCopies, CopiesStayOutOfGit) {
  // The line is added once at the end, after a newline if the last line lacks one. An existing
  // line counts even with blanks around it, and the file then stays as it was.
  const struct {
    const char* before;  // none: no exclude file
    const char* after;
  } cases[] = {
      {nullptr, "/.tamlix-text/\n"},
      {"build/", "build/\n/.tamlix-text/\n"},
      {"build/\n", "build/\n/.tamlix-text/\n"},
      {"build/\n  /.tamlix-text/  \n", "build/\n  /.tamlix-text/  \n"},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    const fs::path root = tmp / "repo";
    // The info folder is left out on purpose: with no exclude file to extend, both must be
    // created.
    fs::create_directories(root / ".git");
    if (c.before) test::write_file(root / ".git/info/exclude", c.before);
    test::write_file(root / "a.pdf", test::small_pdf({"a"}));
    (void)text_copy_folder(root, "", program_reader());
    EXPECT_EQ(test::read_all(root / ".git/info/exclude"), c.after) << (c.before ? c.before : "(none)");
  }
  test::TempDir tmp;
  test::write_file(tmp / "repo/a.pdf", test::small_pdf({"a"}));
  (void)text_copy_folder(tmp / "repo", "", program_reader());
  // Outside a Git repository no .git folder is made for the sake of the exclude line.
  EXPECT_FALSE(fs::exists(tmp / "repo/.git"));
}

// Copies in another person's repository never write or delete through a link.
TEST(TextCopies, NothingWrittenOrDeletedThroughALink) {
  const struct {
    const char* linked;  // the part of the copy folder that is a link to `outside`
    bool link_stays;     // a link inside the copy folder is itself swept away
  } cases[] = {{".tamlix-text", true}, {".tamlix-text/Docs", false}};
  for (const auto& c : cases) {
    test::TempDir tmp;
    const fs::path root = tmp / "repo";
    const fs::path outside = tmp / "outside";
    test::write_file(root / "Docs/plan.pdf", test::small_pdf({"plan"}));
    // Where a followed link would lead depends on the case. With the copy folder linked, the copy
    // would land on Docs/plan.pdf.txt here; with its Docs folder linked, on plan.pdf.txt. The
    // stray file would fall to the sweep.
    test::write_file(outside / "Docs/plan.pdf.txt", "not ours");
    test::write_file(outside / "plan.pdf.txt", "not ours either");
    test::write_file(outside / "stray.txt", "keep me");
    // The second case needs .tamlix-text as a real folder before a link can be placed inside it.
    fs::create_directories((root / c.linked).parent_path());
    fs::create_directory_symlink(outside, root / c.linked);
    auto report = text_copy_folder(root, "Docs", program_reader());
    EXPECT_TRUE(report.copies.empty()) << c.linked;
    // The refused write is reported as a failure of that document instead of being passed over in
    // silence.
    ASSERT_EQ(report.failures.size(), 1u) << c.linked;
    EXPECT_TRUE(report.failures[0].second.starts_with("could not write its text: ")) << report.failures[0].second;
    EXPECT_EQ(test::read_all(outside / "Docs/plan.pdf.txt"), "not ours");
    EXPECT_EQ(test::read_all(outside / "plan.pdf.txt"), "not ours either");
    EXPECT_EQ(test::read_all(outside / "stray.txt"), "keep me");
    EXPECT_EQ(fs::is_symlink(root / c.linked), c.link_stays) << c.linked;
  }
  // A copy that is itself a link is replaced, not written through.
  test::TempDir tmp;
  const fs::path root = tmp / "repo";
  test::write_file(root / "plan.pdf", test::small_pdf({"plan"}));
  test::write_file(tmp / "target.txt", "untouched");
  fs::create_directories(root / ".tamlix-text");
  fs::create_symlink(tmp / "target.txt", root / ".tamlix-text/plan.pdf.txt");
  EXPECT_EQ(text_copy_folder(root, "", program_reader()).written, 1u);
  EXPECT_EQ(test::read_all(tmp / "target.txt"), "untouched");
  // The link is gone and a regular file with the new text stands in its place.
  EXPECT_FALSE(fs::is_symlink(root / ".tamlix-text/plan.pdf.txt"));
  EXPECT_NE(copy_of(root, "plan.pdf").find("--- page 1 ---\nplan\n"), std::string::npos);
}

TEST(TextCopies, WalkedFolderBehindALinkIsNotRead) {
  test::TempDir tmp;
  test::write_file(tmp / "outside/secret.pdf", test::small_pdf({"secret"}));
  fs::create_directories(tmp / "repo");
  fs::create_directory_symlink(tmp / "outside", tmp / "repo/knowledge");
  auto report = text_copy_folder(tmp / "repo", "knowledge", program_reader());
  // The folder to walk is itself a link, so it is not entered. With nothing to copy, the copy
  // folder is not created either.
  EXPECT_TRUE(report.copies.empty());
  EXPECT_FALSE(fs::exists(tmp / "repo/.tamlix-text"));
}

TEST(TextCopies, SourceOfACitedCopy) {
  // The folder in front and the .txt at the end are taken off, and what remains must be named like
  // a document.
  EXPECT_EQ(source_of_text_copy(".tamlix-text/Docs/plan.pdf.txt"), "Docs/plan.pdf");
  EXPECT_EQ(source_of_text_copy(".tamlix-text/deck.PPTX.txt"), "deck.PPTX");
  // These fail for different reasons: no document ending once .txt is gone, a path outside the
  // copy folder, no .txt at the end, or no name left at all.
  for (const char* none : {".tamlix-text/notes.txt", ".tamlix-text/notes.md.txt", "knowledge/a.pdf.txt",
                           ".tamlix-text/a.pdf", ".tamlix-text/.txt", ".tamlix-text"})
    EXPECT_FALSE(source_of_text_copy(none)) << none;
}

}  // namespace
}  // namespace tamlix::context

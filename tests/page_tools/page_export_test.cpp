/*
 * Exports a sample page to Word, Excel, PDF, CSV and Markdown and checks the results, where
 * possible with independent readers and not with the exporter's own code. The run helper starts
 * Python, qpdf and pdftotext, so these programs must be installed for the tests to pass. Archives
 * come back as JSON through read_package and PDFs as plain text through pdf_text. Other tests pin
 * small rules directly: number detection, column letters, XML escaping, line widths, file names
 * and connector states.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/script_run.hpp"
#include "page_tools/page_export.hpp"
#include "page_tools/zip_writer.hpp"
#include "support/test_support.hpp"

namespace tamlix::page_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Table = std::vector<std::vector<std::string>>;

core::ScriptOutput run(const std::string& program, const std::vector<std::string>& args) {
  core::Command c;
  c.program = program;
  c.args = args;
  auto out = core::run_script_with_timeout(c, program, 60);
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. A program that could not be run therefore gives an empty output, and its callers go on
  // to report their own failures.
  EXPECT_TRUE(out) << out.error();
  return out ? *out : core::ScriptOutput{};
}

// Python's zipfile reads the package back: every part's name and text, and its own integrity check.
Json read_package(const fs::path& file) {
  // testzip names the first part whose CRC is wrong and returns None if there is none, which
  // arrives here as a JSON null in "bad". The dates are collected into a sorted set, so one shared
  // date shows up as a single item.
  const auto out = run("python3", {"-c", R"PY(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    print(json.dumps({"bad": bad, "parts": {i.filename: z.read(i).decode("utf-8") for i in z.infolist()},
                      "dates": sorted({i.date_time for i in z.infolist()})}))
)PY", file.string()});
  EXPECT_TRUE(out.success) << out.stderr;
  // Json is the ordered kind in this file, so the parts keep the order they have in the archive.
  return out.success ? Json::parse(out.stdout) : Json();
}

PageExport sample_page() {
  PageExport p;
  // The title has outer spaces, XML special characters and a slash, so the same text tests
  // trimming, escaping and the sheet name.
  p.title = "  Tide <pools> & \"rocks\" / notes ";
  p.url = "https://example.com/tide";
  p.blocks = {{"p", "An ampersand & a form\ffeed, an apostrophe's here"},
              {"pre", "one\ntwo\nthree"},
              {"li", "a point"},
              {"h2", "Counts"}};
  // The cells cover a number with a thousands comma, an empty cell, a negative number and a text
  // that looks like a formula.
  p.table = Table{{"Name", "Count", "Note"}, {"Anemone", "1,234.50", ""}, {"Crab", "-7", "=SUM(A1)"}};
  return p;
}

TEST(ZipWriter, StoredEntriesAtTheirOffsets) {
  // An archive without entries is just the 22-byte end record.
  EXPECT_EQ(write_zip({}).size(), 22u);
  const std::string one = write_zip({{"a.txt", "abc"}});
  // The local header takes 30 + 5 + 3 = 38 bytes with name and data, the central record 46 + 5 =
  // 51 and the end record 22, which makes 111.
  ASSERT_EQ(one.size(), 111u);
  // Offset 14 of the local header holds the CRC-32, low byte first, so these bytes read as
  // 0x352441C2.
  EXPECT_EQ(one.substr(14, 4), std::string("\xC2\x41\x24\x35", 4)) << "CRC of abc";
  // The end record starts at 89. Its directory offset is at 89 + 16 = 105 and its directory size
  // at 89 + 12 = 101, and both values are small enough to fit in the first byte of their field.
  EXPECT_EQ(static_cast<unsigned char>(one[111 - 6]), 38u) << "the directory starts after the one entry";
  EXPECT_EQ(static_cast<unsigned char>(one[111 - 10]), 51u) << "and is 51 bytes long";
}

TEST(OfficeExport, WordAndExcelPackagesReadBack) {
  test::TempDir t;
  const PageExport page = sample_page();
  test::write_file(t / "page.docx", export_docx(page));
  const auto xlsx = export_xlsx(page);
  ASSERT_TRUE(xlsx) << xlsx.error();
  test::write_file(t / "page.xlsx", *xlsx);

  const Json docx = read_package(t / "page.docx");
  EXPECT_TRUE(docx["bad"].is_null());
  // One fixed date for all the parts means that the clock leaves no trace in the archive.
  EXPECT_EQ(docx["dates"], Json::parse("[[1980,1,1,0,0,0]]"));
  std::vector<std::string> names;
  for (const auto& [name, _] : docx["parts"].items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                              "word/_rels/document.xml.rels", "word/styles.xml"}));
  // The strings below check that markup characters are escaped, that the form feed is dropped
  // because XML 1.0 does not allow it, and that the lines of a code block become breaks within one
  // paragraph.
  const std::string document = docx["parts"]["word/document.xml"];
  for (const char* part :
       {R"(<w:p><w:pPr><w:pStyle w:val="Title"/></w:pPr><w:r><w:t xml:space="preserve">Tide &lt;pools&gt; &amp; &quot;rocks&quot; / notes</w:t></w:r></w:p>)",
        "An ampersand &amp; a formfeed, an apostrophe's here",
        R"(<w:pStyle w:val="Code"/></w:pPr><w:r><w:t xml:space="preserve">one</w:t></w:r><w:r><w:br/></w:r><w:r><w:t xml:space="preserve">two</w:t></w:r><w:r><w:br/></w:r><w:r><w:t xml:space="preserve">three</w:t></w:r></w:p>)",
        "• a point", R"(<w:tc><w:p><w:r><w:t xml:space="preserve">1,234.50</w:t></w:r></w:p></w:tc>)"})
    EXPECT_NE(document.find(part), std::string::npos) << part << "\nin\n" << document;
  // Each part is well-formed XML.
  const auto parsed = run("python3", {"-c", R"PY(
import sys, zipfile, xml.dom.minidom
for f in sys.argv[1:]:
    with zipfile.ZipFile(f) as z:
        for n in z.namelist(): xml.dom.minidom.parseString(z.read(n))
)PY", (t / "page.docx").string(), (t / "page.xlsx").string()});
  EXPECT_TRUE(parsed.success) << parsed.stderr;

  const Json sheet = read_package(t / "page.xlsx");
  EXPECT_TRUE(sheet["bad"].is_null());
  const std::string cells = sheet["parts"]["xl/worksheets/sheet1.xml"];
  // A1 is text; 1,234.50 becomes a number without its comma; =SUM(A1) stays a string and so is not
  // calculated. In the second row the closing tag follows B2 directly, because the empty C2 is
  // left out.
  for (const char* part : {R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">Name</t></is></c>)",
                           R"(<c r="B2"><v>1234.50</v></c></row>)", R"(<c r="B3"><v>-7</v></c>)",
                           R"(<c r="C3" t="inlineStr"><is><t xml:space="preserve">=SUM(A1)</t></is></c>)"})
    EXPECT_NE(cells.find(part), std::string::npos) << part << "\nin\n" << cells;
  EXPECT_EQ(cells.find("C2"), std::string::npos) << "an empty cell has no element";
  const std::string workbook = sheet["parts"]["xl/workbook.xml"];
  // A sheet name may not contain a slash. It is removed and not replaced, which leaves the two
  // spaces that stood around it.
  EXPECT_NE(workbook.find(R"(<sheet name="Tide &lt;pools&gt; &amp; &quot;rocks&quot;  notes")"), std::string::npos) << workbook;

  PageExport bare;
  EXPECT_EQ(export_xlsx(bare).error(), "this page has no table to save as a spreadsheet");
}

TEST(OfficeExport, NumbersColumnsAndTexts) {
  struct Case {
    std::string cell;
    // Unset means that the cell stays text.
    std::optional<std::string> number;
  };
  // Commas count only as thousands separators with groups of three, so 1,234.50 is a number while
  // 12,34 and 1234,567 are not. Leading zeros are kept and outer spaces dropped. A bare leading or
  // trailing point, an exponent and a plus sign all leave the cell as text, and so do 31 digits in
  // a row.
  const Case cases[] = {{"1,234.50", "1234.50"}, {"-1,234", "-1234"}, {"0012", "0012"}, {" 3.14 ", "3.14"},
                        {"12,34", {}},           {"1234,567", {}},    {",123", {}},      {".5", {}},
                        {"5.", {}},              {"1.2.3", {}},       {"1e5", {}},       {"+5", {}},
                        {"--5", {}},             {"- 5", {}},         {"", {}},          {std::string(31, '1'), {}}};
  for (const Case& c : cases) EXPECT_EQ(number_text(c.cell), c.number) << c.cell;
  // Column letters count in base 26 without a zero: 52 is 1 × 26 + 26, so AZ, and 53 is 2 × 26 +
  // 1, so BA.
  const std::pair<std::size_t, std::string> columns[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {28, "AB"}, {52, "AZ"}, {53, "BA"}};
  for (const auto& [n, letters] : columns) EXPECT_EQ(column_letters(n), letters);
  // The form feed disappears while the tab and the apostrophe stay as they are.
  EXPECT_EQ(xml_escape("a<b&c\"d'e\x0c\tf"), "a&lt;b&amp;c&quot;d'e\tf");
}

// poppler reads the text back and qpdf checks the file's structure.
std::string pdf_text(const fs::path& file) {
  const auto check = run("qpdf", {"--check", file.string()});
  EXPECT_TRUE(check.success) << check.stdout << check.stderr;
  // The -layout option keeps words roughly where they stand on the page, and the final dash sends
  // the text to standard output.
  const auto text = run("pdftotext", {"-layout", file.string(), "-"});
  EXPECT_TRUE(text.success) << text.stderr;
  return text.stdout;
}

TEST(PdfExport, TextAndTablesReadBack) {
  test::TempDir t;
  PageExport page = sample_page();
  // The accents, curly quotes, euro and trademark signs come back as they were, while the emoji is
  // expected as a question mark.
  page.blocks.push_back({"p", "café (x) – “quoted” € ™ 🙂"});
  // A word longer than a line has to be split. Body text takes 91 characters a line, so 200
  // letters give 91 + 91 + 18, and " tail" then follows on the line with the last 18.
  page.blocks.push_back({"p", std::string(200, 'e') + " tail"});
  page.table.reset();
  test::write_file(t / "text.pdf", pdf_of_text(page));
  const std::string text = pdf_text(t / "text.pdf");
  for (const char* part : {"Tide <pools> & \"rocks\" / notes", "one", "three", "• a point", "café (x) – “quoted” € ™ ?"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin\n" << text;
  EXPECT_NE(text.find(std::string(91, 'e')), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(18, 'e') + " tail"), std::string::npos) << "the word's last piece takes the next word";

  PageExport wide;
  wide.title = "Wide";
  wide.table = Table{{std::string(40, 'a'), std::string(40, 'b'), std::string(40, 'c'), std::string(40, 'd')}};
  // Sixty rows under one heading are too many for one page, and the 50 z's are too wide for their
  // column, so these rows test both the page break and the cut with an ellipsis.
  for (int i = 0; i < 60; ++i) wide.table->push_back({"x" + std::to_string(i), std::to_string(i * 1000), "", std::string(50, 'z')});
  const std::string wide_pdf = pdf_of_table(wide);
  test::write_file(t / "table.pdf", wide_pdf);
  const std::string grid = pdf_text(t / "table.pdf");
  EXPECT_NE(grid.find(std::string(30, 'z') + "…"), std::string::npos) << grid;
  EXPECT_NE(grid.find("x59"), std::string::npos);
  // 792 by 612 points is a US Letter page lying on its side.
  EXPECT_NE(wide_pdf.find("/MediaBox [0 0 792 612]"), std::string::npos) << "landscape";
  const auto pages = run("qpdf", {"--show-npages", (t / "table.pdf").string()});
  EXPECT_EQ(pages.stdout, "2\n");

  const std::string empty = pdf_of_text(PageExport{});
  // A page without any content still gets a stream, of length 0, so the file stays complete.
  EXPECT_NE(empty.find("<< /Length 0 >>\nstream\n\nendstream"), std::string::npos);
  // The second line is a PDF comment of four bytes above 127, the customary sign to other programs
  // that the file is binary.
  EXPECT_TRUE(empty.starts_with("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
}

TEST(PdfExport, LinesWrapAtTheirFontsWidth) {
  struct Case {
    std::string font;
    double size, indent;
    std::size_t chars;
  };
  // The counts fit a line of 500 points with 0.52 of the font size for a character in F1 and F2,
  // and 0.6 in F3. For F1 at 10.5 that is 500 / 5.46 = 91.6, so 91; an indent of 12 leaves 488 /
  // 5.46 = 89.4, so 89; F3 at 9 gives 500 / 5.4 = 92.6, so 92.
  const Case cases[] = {{"F1", 10.5, 0, 91}, {"F1", 10.5, 12, 89}, {"F1", 10.5, 18, 88}, {"F3", 9, 0, 92},
                        {"F2", 18, 0, 53},   {"F2", 14, 0, 68},    {"F2", 12, 0, 80},   {"F2", 20, 0, 48}};
  for (const Case& c : cases) {
    TextLayout layout;
    // One unbroken word of 300 letters fills its first line to the limit, so the length of that
    // line is the limit itself.
    layout_text_block(layout, std::string(300, 'm'), c.font, c.size, c.indent, 0);
    ASSERT_FALSE(layout.pages.at(0).texts.empty());
    EXPECT_EQ(layout.pages[0].texts[0].text.size(), c.chars) << c.font << " " << c.size;
  }
  TextLayout layout;
  layout_text_block(layout, "one", "F1", 10.5, 0, 0);
  EXPECT_NE(write_text_pdf(layout.pages).find("Td (one)"), std::string::npos);
  // PDF measures from the lower left corner, so the first line starts 56 points from the left edge
  // and 721.8 above the bottom.
  EXPECT_NE(write_text_pdf(layout.pages).find("56.0 721.8 Td"), std::string::npos);
}

TEST(PageExportFormats, CsvMarkdownAndNames) {
  // The first row needs quoting for a comma, quotes, a leading space and a line break. The second
  // holds cells that a spreadsheet might run as formulas: they get an apostrophe in front, except
  // -3, which is a plain number.
  const Table table = {{"a,b", "say \"hi\"", " lead", "", "line\nbreak"}, {"=1+2", "+x", "@me", "-3", "-x", "plain"}};
  EXPECT_EQ(export_csv(table), "\xEF\xBB\xBF\"a,b\",\"say \"\"hi\"\"\",\" lead\",,\"line\nbreak\"\r\n"
                               "'=1+2,'+x,'@me,-3,'-x,plain\r\n");
  // A CSV reader gets the cells back.
  test::TempDir t;
  test::write_file(t / "t.csv", export_csv(table));
  // The utf-8-sig encoding takes off the byte-order mark, and an empty newline setting keeps the
  // line break inside the quoted cell.
  const auto read = run("python3", {"-c", "import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')))))",
                                    (t / "t.csv").string()});
  ASSERT_TRUE(read.success) << read.stderr;
  // The second row is not compared, since the added apostrophes are part of what a reader gets
  // back.
  EXPECT_EQ(Json::parse(read.stdout)[0], Json(table[0]));

  PageExport page;
  page.title = "Notes";
  page.blocks = {{"h2", "Part"}, {"li", "one"}, {"pre", "code"}, {"quote", "said"}, {"p", "end\n\n"}};
  // A pipe inside a cell must be escaped or it would start a new column, and the short second row
  // is filled up to the width of the heading.
  page.table = Table{{"a|b", "c"}, {"d"}};
  EXPECT_EQ(export_markdown(page),
            "# Notes\n\n## Part\n\n- one\n```\ncode\n```\n\n> said\n\nend\n\n\n\n\n| a\\|b | c |\n| --- | --- |\n| d |  |\n");
  EXPECT_EQ(export_markdown(PageExport{}), "\n");
  EXPECT_EQ(export_document(ExportFormat::csv, PageExport{}, std::nullopt).error(),
            "this page has no table to save as a spreadsheet");
  EXPECT_EQ(export_document(ExportFormat::html, page, std::nullopt).error(), "an .html is copied from its file");
  // A PDF that is handed in ready-made is returned unchanged, even though the page itself is
  // empty.
  EXPECT_EQ(export_document(ExportFormat::pdf, PageExport{}, std::string("%PDF-webkit")).value(), "%PDF-webkit");

  struct Name {
    std::string title, address, name;
  };
  // The title comes first, cut to 80 characters, with forbidden characters removed and white space
  // joined. If nothing is left of it, the address gives the name: the host in lower case, or for a
  // file its decoded name without the extension. Failing that, the name is "page".
  const Name names[] = {{std::string(100, 'n'), "", std::string(80, 'n')},
                        {"//**..", "", "page"},
                        {"", "https://Example.com/a/b", "example.com"},
                        {"", "file:///home/her/Tide%20Pool.html", "Tide Pool"},
                        {"Two  words\tand\na line", "", "Two words and a line"},
                        {"a: b?", "", "a b"},
                        {"", "not an address", "page"}};
  for (const Name& n : names) EXPECT_EQ(export_file_name(n.title, n.address), n.name) << n.title << n.address;

  const Json services = Json::parse(R"([{"key":"drive","state":"connected"},{"key":"gmail","state":"off"}])");
  EXPECT_TRUE(connector_connected(services, "drive"));
  EXPECT_FALSE(connector_connected(services, "gmail"));
  // A service that is not listed counts as not connected.
  EXPECT_FALSE(connector_connected(Json::array(), "drive"));
}

}  // namespace
}  // namespace tamlix::page_tools

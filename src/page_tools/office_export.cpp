// The Word and Excel packages, written by hand as Office Open XML parts in a
// stored zip.
#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "page_tools/page_export.hpp"
#include "page_tools/zip_writer.hpp"

namespace tamlix::page_tools {

namespace {

// An XML declaration must be the very first thing in its part, so each template below begins with
// this and puts nothing before it.
constexpr std::string_view kXmlHead = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
// These are identifiers that readers match character for character, not addresses to fetch; a
// changed letter makes the part unrecognizable.
constexpr std::string_view kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kOfficeDocType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kSheetNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves two purposes: the r: namespace in workbook.xml, and the stem of relationship types such
// as "/styles" and "/worksheet".
constexpr std::string_view kDocRelsNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The defaults go by file extension and cover .rels and plain .xml. A part with a more specific
// type needs an Override whose PartName starts with "/" and matches its path in the zip. The
// overrides go in as raw XML.
std::string content_types(std::string_view overrides) {
  return fmt::format(
      R"({}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>{}</Types>)",
      kXmlHead, overrides);
}

// The package's root relationship, which tells a reader which part is the main document. The
// target is relative to the package root, so it has no leading slash.
std::string one_relationship(std::string_view target) {
  return fmt::format(R"({}<Relationships xmlns="{}"><Relationship Id="rId1" Type="{}" Target="{}"/></Relationships>)",
                     kXmlHead, kRelsNs, kOfficeDocType, target);
}

// The id is what a paragraph's w:pStyle refers to; the name is what Word shows and matches to its
// built-in styles. Both property strings are inserted unescaped, so they must be well-formed XML.
std::string paragraph_style(std::string_view id, std::string_view name, std::string_view ppr, std::string_view rpr) {
  return fmt::format(
      R"(<w:style w:type="paragraph" w:styleId="{}"><w:name w:val="{}"/><w:basedOn w:val="Normal"/><w:qFormat/><w:pPr>{}</w:pPr><w:rPr>{}</w:rPr></w:style>)",
      id, name, ppr, rpr);
}

// Font sizes are in half-points and spacing in twentieths of a point: w:sz 22 is 11 pt and w:after
// 160 is 8 pt. With lineRule "auto", line counts 240ths of a line, so 264 is 1.1 lines.
std::string word_styles() {
  std::string s = fmt::format(
      R"({}<w:styles xmlns:w="{}"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:cs="Calibri"/><w:sz w:val="22"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after="160" w:line="264" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults><w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)",
      kXmlHead, kWordNs);
  s += paragraph_style("Title", "Title", R"(<w:spacing w:after="240"/>)", R"(<w:b/><w:sz w:val="40"/>)");
  // keepNext holds a heading on the same page as the paragraph after it. Outline levels count from
  // 0, so Heading1 has level 0, Heading2 level 1 and Heading3 level 2.
  s += paragraph_style("Heading1", "heading 1", R"(<w:keepNext/><w:spacing w:before="360" w:after="120"/><w:outlineLvl w:val="0"/>)",
                       R"(<w:b/><w:sz w:val="32"/>)");
  s += paragraph_style("Heading2", "heading 2", R"(<w:keepNext/><w:spacing w:before="240" w:after="80"/><w:outlineLvl w:val="1"/>)",
                       R"(<w:b/><w:sz w:val="28"/>)");
  s += paragraph_style("Heading3", "heading 3", R"(<w:keepNext/><w:spacing w:before="200" w:after="60"/><w:outlineLvl w:val="2"/>)",
                       R"(<w:b/><w:sz w:val="24"/>)");
  // The hanging indent pulls the first line back to 360 - 216 = 144, so the bullet stands left of
  // the wrapped lines at 360.
  s += paragraph_style("ListParagraph", "List Paragraph", R"(<w:ind w:left="360" w:hanging="216"/><w:spacing w:after="60"/>)", "");
  s += paragraph_style("Code", "Code", R"(<w:spacing w:after="120" w:line="240" w:lineRule="auto"/>)",
                       R"(<w:rFonts w:ascii="Courier New" w:hAnsi="Courier New" w:cs="Courier New"/><w:sz w:val="18"/>)");
  s += paragraph_style("Quote", "Quote", R"(<w:ind w:left="567"/>)", R"(<w:i/><w:color w:val="595959"/>)");
  // This string also closes w:styles, so a new style has to be appended before it. The table style
  // sets only cell margins; export_docx puts the borders on the table itself.
  s += R"(<w:style w:type="table" w:styleId="TableGrid"><w:name w:val="Table Grid"/><w:tblPr><w:tblCellMar><w:left w:w="108" w:type="dxa"/><w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr></w:style></w:styles>)";
  return s;
}

// Each id returned must be defined in word_styles. That defines three heading levels, so h4 shares
// Heading3. Any other kind gets no style and falls back to the default, Normal.
std::optional<std::string> style_of(std::string_view kind) {
  if (kind == "h1") return "Heading1";
  if (kind == "h2") return "Heading2";
  if (kind == "h3" || kind == "h4") return "Heading3";
  if (kind == "li") return "ListParagraph";
  if (kind == "pre") return "Code";
  if (kind == "quote") return "Quote";
  return std::nullopt;
}

// True for empty text as well, which is why number_text looks for a digit separately.
bool only_digits_and_dots(std::string_view text) {
  return text.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Fits a title to Excel's sheet name rules, which forbid these seven characters and allow at most
// 31 characters. For example, "'Q1/Q2: plan'" loses the slash, the colon and then the outer
// apostrophes, giving "Q1Q2 plan". A title with nothing left becomes "Sheet1".
std::string sheet_name(std::string_view title) {
  std::string kept;
  for (char c : title)
    if (std::string_view("*/:?[\\]").find(c) == std::string_view::npos) kept += c;
  std::string_view name = core::trim_text(kept);
  while (!name.empty() && name.front() == '\'') name.remove_prefix(1);
  while (!name.empty() && name.back() == '\'') name.remove_suffix(1);
  // Trimmed again because the cut can land just after a space.
  std::string out(core::trim_text(core::first_chars_view(name, 31)));
  return out.empty() ? "Sheet1" : out;
}

}  // namespace

// A table with no rows counts as none, so callers that pass this test may take its first row.
bool page_has_table(const PageExport& page) { return page.table && !page.table->empty(); }

// The result fits both element text and double-quoted attributes; the sheet name is used in an
// attribute, which is why quotes are escaped.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // XML 1.0 cannot hold the other control characters, even as references, so they are
        // dropped rather than spoiling the whole part. Without the cast, UTF-8 bytes above 127
        // would be negative where char is signed, and would be dropped too.
        if (static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\n' && c != '\r') break;
        out += c;
    }
  }
  return out;
}

// Gives the cell as plain number text, or none when it must stay text; the CSV export also uses it
// to tell negative numbers from formulas. "-1,234.50" becomes "-1234.50": the groups "1" and "234"
// pass, and the rest is digits with one dot.
std::optional<std::string> number_text(std::string_view cell) {
  const std::string_view trimmed = core::trim_text(cell);
  if (trimmed.empty() || trimmed.size() > 30) return std::nullopt;
  std::string plain;
  for (char c : trimmed)
    if (c != ',') plain += c;
  // Commas count only as thousands separators, so "12,345" passes while "1,23" and "1234,567" stay
  // text.
  if (trimmed.find(',') != std::string_view::npos) {
    // Only the part before the dot is grouped. In "1.5,000" that part is "1", a single group, so
    // the cell is refused.
    std::string_view whole = trimmed.substr(0, trimmed.find('.'));
    while (whole.starts_with('-')) whole.remove_prefix(1);
    std::vector<std::string_view> groups;
    for (std::size_t at = 0;;) {
      const std::size_t comma = whole.find(',', at);
      groups.push_back(whole.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
    if (groups.size() < 2 || groups[0].empty() || groups[0].size() > 3) return std::nullopt;
    for (std::size_t i = 1; i < groups.size(); ++i)
      if (groups[i].size() != 3) return std::nullopt;
    if (std::string_view(plain).substr(0, plain.find('.')).empty()) return std::nullopt;
  }
  std::string_view unsigned_part = plain;
  while (unsigned_part.starts_with('-')) unsigned_part.remove_prefix(1);
  // Plus signs, currency signs, percent signs and exponents all end here, so "1e5" stays text.
  if (!only_digits_and_dots(unsigned_part)) return std::nullopt;
  if (std::count(plain.begin(), plain.end(), '.') > 1) return std::nullopt;
  // Refuses a lone "-" or ".", which the character test lets through.
  if (unsigned_part.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
  // ".5" and "5." stay text: a digit is required on both sides of the dot.
  if (unsigned_part.starts_with('.') || plain.ends_with('.')) return std::nullopt;
  // More than one "-" would not read as a number.
  if (plain.size() - unsigned_part.size() > 1) return std::nullopt;
  // At most 30 digits and one ".": always a finite number.
  return plain;
}

// WordprocessingML does not treat a newline in w:t as a line break, so each line gets its own run
// with a w:br run between: "a\nb" makes three runs. Empty text still makes a paragraph, which
// matters in tables because each w:tc must contain one.
std::string docx_paragraph(const std::optional<std::string>& style, std::string_view text) {
  std::string runs;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find('\n', at);
    // After the first newline the position is at least 1, so this means "not the first line" even
    // when the text begins with a newline.
    if (at > 0) runs += "<w:r><w:br/></w:r>";
    // Without xml:space="preserve", Word would drop spaces at the ends of a line.
    runs += fmt::format(R"(<w:r><w:t xml:space="preserve">{}</w:t></w:r>)",
                        xml_escape(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  const std::string props = style ? fmt::format(R"(<w:pPr><w:pStyle w:val="{}"/></w:pPr>)", *style) : std::string();
  return fmt::format("<w:p>{}{}</w:p>", props, runs);
}

// Columns count from 1 and the letters have no zero, hence the "- 1" in both steps. For 28, 27 %
// 26 gives "B" and 27 / 26 leaves 1, which gives "A": "AB". Column 26 is "Z", and 0 gives empty
// text.
std::string column_letters(std::size_t column) {
  std::string out;
  while (column > 0) {
    out.insert(out.begin(), static_cast<char>('A' + (column - 1) % 26));
    column = (column - 1) / 26;
  }
  return out;
}

std::string export_docx(const PageExport& page) {
  std::string body;
  const std::string_view title = core::trim_text(page.title);
  // The title is left out when the page already opens with its own h1, so the heading does not
  // appear twice.
  if ((page.blocks.empty() || page.blocks.front().t != "h1") && !title.empty())
    body += docx_paragraph("Title", title);
  // The bullet is typed into the text because the package has no numbering part for a real Word
  // list.
  for (const ExportBlock& block : page.blocks)
    body += docx_paragraph(style_of(block.t), block.t == "li" ? "• " + block.text : block.text);
  if (page_has_table(page)) {
    // Width 0 with type "auto" lets Word size the table from its contents.
    body += R"(<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="0" w:type="auto"/><w:tblBorders>)";
    for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
      body += fmt::format(R"(<w:{} w:val="single" w:sz="4" w:space="0" w:color="BFBFBF"/>)", side);
    body += "</w:tblBorders></w:tblPr>";
    for (const auto& row : *page.table) {
      body += "<w:tr>";
      for (const std::string& cell : row) body += "<w:tc>" + docx_paragraph(std::nullopt, cell) + "</w:tc>";
      body += "</w:tr>";
    }
    body += "</w:tbl>";
  }
  // Sizes are in twentieths of a point: 12240 by 15840 is 8.5 by 11 inches, and 1440 is a one-inch
  // margin. The section properties must be the last child of the body.
  const std::string document = fmt::format(
      R"({}<w:document xmlns:w="{}"><w:body>{}<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr></w:body></w:document>)",
      kXmlHead, kWordNs, body);
  // Part paths, overrides and relationship targets must agree, so renaming a part means changing
  // all three. Relationship ids are local to their .rels file, so both may use rId1. The styles
  // target is relative to word/, the folder of the document.
  return write_zip({
      {"[Content_Types].xml",
       content_types(R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)")},
      {"_rels/.rels", one_relationship("word/document.xml")},
      {"word/document.xml", document},
      {"word/_rels/document.xml.rels",
       fmt::format(R"({}<Relationships xmlns="{}"><Relationship Id="rId1" Type="{}/styles" Target="styles.xml"/></Relationships>)",
                   kXmlHead, kRelsNs, kDocRelsNs)},
      {"word/styles.xml", word_styles()},
  });
}

// Unlike the Word export, this needs a table: blocks have no place in the sheet, so a page without
// one is refused.
Result<std::string> export_xlsx(const PageExport& page) {
  if (!page_has_table(page)) return core::fail(std::string(kNoTable));
  std::string rows;
  rows.reserve(page.table->size() * 64);
  std::size_t r = 0;
  for (const auto& row : *page.table) {
    ++r;
    rows += fmt::format(R"(<row r="{}">)", r);
    std::size_t c = 0;
    for (const std::string& cell : row) {
      ++c;
      // The column has already been counted, so skipping an empty cell leaves a gap and later
      // cells keep their own references.
      if (cell.empty()) continue;
      const std::string ref = column_letters(c) + std::to_string(r);
      // A cell without a type is numeric. Everything else is an inline string, which needs no
      // shared strings part and keeps text such as "=A1" from becoming a formula.
      if (const auto number = number_text(cell))
        rows += fmt::format(R"(<c r="{}"><v>{}</v></c>)", ref, *number);
      else
        rows += fmt::format(R"(<c r="{}" t="inlineStr"><is><t xml:space="preserve">{}</t></is></c>)", ref, xml_escape(cell));
    }
    rows += "</row>";
  }
  // The sheet's r:id in workbook.xml must match rId1 in its .rels, which leads to sheet1.xml. In
  // styles.xml the two fills are the ones Excel reserves, so a new fill belongs after them.
  return write_zip({
      {"[Content_Types].xml",
       content_types(R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)")},
      {"_rels/.rels", one_relationship("xl/workbook.xml")},
      {"xl/workbook.xml",
       fmt::format(R"({}<workbook xmlns="{}" xmlns:r="{}"><sheets><sheet name="{}" sheetId="1" r:id="rId1"/></sheets></workbook>)",
                   kXmlHead, kSheetNs, kDocRelsNs, xml_escape(sheet_name(page.title)))},
      {"xl/_rels/workbook.xml.rels",
       fmt::format(R"({}<Relationships xmlns="{}"><Relationship Id="rId1" Type="{}/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="{}/styles" Target="styles.xml"/></Relationships>)",
                   kXmlHead, kRelsNs, kDocRelsNs, kDocRelsNs)},
      {"xl/styles.xml",
       fmt::format(R"({}<styleSheet xmlns="{}"><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border/></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)",
                   kXmlHead, kSheetNs)},
      {"xl/worksheets/sheet1.xml",
       fmt::format(R"({}<worksheet xmlns="{}"><sheetData>{}</sheetData></worksheet>)", kXmlHead, kSheetNs, rows)},
  });
}

}  // namespace tamlix::page_tools

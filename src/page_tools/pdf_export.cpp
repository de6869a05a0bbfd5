// A page as a PDF 1.4 file of the standard fonts alone: its table as a
// monospaced grid, or its text as flowing lines. Widths are counted in
// characters, so no font metrics are needed.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"
#include "page_tools/page_export.hpp"

namespace tamlix::page_tools {

namespace {

// The characters of a UTF-8 text, as code points.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) out += core::next_utf8_char(text, i);
  return out;
}

std::string utf8_of(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) core::append_utf8(out, cp);
  return out;
}

// The bytes of a PDF literal string under WinAnsiEncoding. Latin-1 characters pass as one byte,
// the punctuation listed takes its Windows-1252 byte, and what has no case here becomes "?".
// Parentheses and the backslash are escaped, since they would otherwise end or change the string.
std::string win_ansi(std::string_view text) {
  std::string out;
  for (char32_t cp : code_points(text)) {
    switch (cp) {
      case U'\t': out += ' '; continue;
      case U'\u2013': out += '\x96'; continue;
      case U'\u2014': out += '\x97'; continue;
      case U'\u2018': out += '\x91'; continue;
      case U'\u2019': out += '\x92'; continue;
      case U'\u201C': out += '\x93'; continue;
      case U'\u201D': out += '\x94'; continue;
      case U'\u2022': out += '\x95'; continue;
      case U'\u2026': out += '\x85'; continue;
      case U'\u20AC': out += '\x80'; continue;
      case U'\u2122': out += '\x99'; continue;
      default: break;
    }
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) {
      if (cp == '(' || cp == ')' || cp == '\\') out += '\\';
      out += static_cast<char>(cp);
    } else {
      out += '?';
    }
  }
  return out;
}

// Size, indent and the space after a block are in points.
struct BlockLook {
  const char* font;
  double size;
  double indent;
  double after;
};

// A kind not listed, "p" among them, gets the plain body look.
BlockLook look_of(std::string_view kind) {
  if (kind == "h1") return {"F2", 18, 0, 6};
  if (kind == "h2") return {"F2", 14, 0, 4};
  if (kind == "h3" || kind == "h4") return {"F2", 12, 0, 3};
  if (kind == "li") return {"F1", 10.5, 12, 2};
  if (kind == "pre") return {"F3", 9, 0, 6};
  if (kind == "quote") return {"F1", 10.5, 18, 6};
  return {"F1", 10.5, 0, 6};
}

}  // namespace

// Breaks the text into lines by counting characters, then sets them downwards from layout.y. The
// pages and y stay in the layout for the next call, which is how blocks follow one another.
void layout_text_block(TextLayout& layout, std::string_view text, const std::string& font, double size, double indent,
                       double space_after) {
  if (layout.pages.empty()) layout.pages.push_back(PdfPage{});
  const double width = layout.pages.back().width;
  const double height = layout.pages.back().height;
  const double line_height = 1.35 * size;
  const double room = width - 2 * layout.margin - indent;
  // Courier characters are 0.6 of the font size wide; 0.52 is an estimate for the proportional
  // fonts, with at least 10 characters to a line. At 10.5 points without indent on the default
  // page, 500 / 5.46 gives 91 characters.
  const std::size_t n = font == "F3" ? static_cast<std::size_t>(std::floor(room / (0.6 * size)))
                                     : std::max<std::size_t>(10, static_cast<std::size_t>(std::floor(room / (0.52 * size))));
  std::vector<std::u32string> lines;
  const std::u32string all = code_points(text);
  for (std::size_t at = 0;;) {
    const std::size_t end = all.find(U'\n', at);
    const std::u32string_view paragraph =
        std::u32string_view(all).substr(at, end == std::u32string::npos ? std::u32string::npos : end - at);
    std::u32string line;
    for (std::size_t w = 0;;) {
      const std::size_t space = paragraph.find(U' ', w);
      std::u32string_view word = paragraph.substr(w, space == std::u32string_view::npos ? std::u32string_view::npos : space - w);
      // A word longer than a line is cut into full lines; the rest of it, n characters or fewer,
      // is then placed like any other word.
      while (word.size() > n) {
        if (!line.empty()) {
          lines.push_back(line);
          line.clear();
        }
        lines.emplace_back(word.substr(0, n));
        word.remove_prefix(n);
      }
      if (!line.empty()) {
        // The 1 is the space that would join the word to the line.
        if (line.size() + 1 + word.size() > n) {
          lines.push_back(line);
          line = word;
        } else {
          line += U' ';
          line += word;
        }
      } else {
        line = word;
      }
      if (space == std::u32string_view::npos) break;
      w = space + 1;
    }
    // Added even when empty, so a blank line in the text keeps its height.
    lines.push_back(line);
    if (end == std::u32string::npos) break;
    at = end + 1;
  }
  for (const std::u32string& line : lines) {
    // y is the baseline of the line, so it moves down before the line is placed.
    layout.y -= line_height;
    if (layout.y < layout.margin) {
      layout.pages.push_back(PdfPage{{}, {}, width, height});
      // The place a first line takes at the top of a fresh page: the default y of 736 is likewise
      // 792 less the margin of 56.
      layout.y = height - layout.margin - line_height;
    }
    layout.pages.back().texts.push_back(PdfText{utf8_of(line), font, size, layout.margin + indent, layout.y});
  }
  layout.y -= space_after;
}

std::string pdf_of_text(const PageExport& page) {
  TextLayout layout;
  layout.pages.push_back(PdfPage{});
  const std::string_view title = core::trim_text(page.title);
  // A page that opens with its own h1 gets no second heading from the title.
  if ((page.blocks.empty() || page.blocks.front().t != "h1") && !title.empty())
    layout_text_block(layout, title, "F2", 20, 0, 10);
  for (const ExportBlock& block : page.blocks) {
    const BlockLook look = look_of(block.t);
    layout_text_block(layout, block.t == "li" ? "• " + block.text : block.text, look.font, look.size, look.indent,
                      look.after);
  }
  return write_text_pdf(layout.pages);
}

std::string pdf_of_table(const PageExport& page) {
  static const std::vector<std::vector<std::string>> kNone;
  const auto& table = page.table ? *page.table : kNone;
  // At least one column, so that an empty table still has a widths[0] and the count of gaps below
  // does not wrap under zero.
  std::size_t columns = 1;
  for (const auto& row : table) columns = std::max(columns, row.size());
  std::vector<std::size_t> widths(columns, 0);
  // A column is as wide as its longest cell, but no wider than 40 characters.
  for (const auto& row : table)
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], std::min<std::size_t>(code_points(row[c]).size(), 40));
  // Courier at 9 points: 0.6 × 9 points for each character.
  constexpr double kChar = 5.4;
  auto needed = [&] {
    std::size_t sum = 0;
    for (std::size_t w : widths) sum += w;
    // Two blank characters stand between columns, none after the last.
    return sum + 2 * columns - 2;
  };
  // 532 is the portrait width less 40 on each side. A row of 98 characters (529.2 points) stays
  // portrait; 99 (534.6) turns the page, which then has room for 131.
  const bool landscape = static_cast<double>(needed()) * kChar > 532;
  const double width = landscape ? 792 : 612;
  const double height = landscape ? 612 : 792;
  const auto room = static_cast<std::size_t>(std::floor((width - 80) / kChar));
  // Takes one character at a time from the widest column, the last among equals, so narrow columns
  // keep their width as long as wider ones can give.
  while (needed() > room) {
    std::size_t widest = 0;
    for (std::size_t c = 0; c < columns; ++c)
      if (widths[c] >= widths[widest]) widest = c;
    // No column is shrunk below 4 characters, even when the row is still too long.
    if (widths[widest] < 5) break;
    --widths[widest];
  }
  std::vector<PdfPage> pages(1, PdfPage{{}, {}, width, height});
  double y = height - 40;
  const std::string_view title = core::trim_text(page.title);
  if (!title.empty()) {
    pages.back().texts.push_back(PdfText{std::string(title), "F2", 14, 40, height - 56});
    y = height - 66;
  }
  for (std::size_t r = 0; r < table.size(); ++r) {
    y -= 14.4;
    if (y < 40) {
      pages.push_back(PdfPage{{}, {}, width, height});
      // 40 of margin and one row of 14.4, where the first row of an untitled table also starts.
      y = height - 54.4;
    }
    double x = 40;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::string cell = c < table[r].size() ? table[r][c] : std::string();
      const std::u32string chars = code_points(cell);
      const std::size_t w = widths[c];
      std::u32string shown = chars;
      // The ellipsis takes the last place of the column: "abcdefgh" in a width of 5 is shown as
      // "abcd…".
      if (chars.size() > w) shown = chars.substr(0, w > 0 ? w - 1 : 0) + U"\u2026";
      double at = x;
      // Numbers are pushed to the right edge of their column: "42" in a width of 6 starts 4 × 5.4
      // = 21.6 points further in. The whole cell is tested, not its shortened form.
      if (number_text(cell)) at += static_cast<double>(w > shown.size() ? w - shown.size() : 0) * kChar;
      if (!shown.empty()) pages.back().texts.push_back(PdfText{utf8_of(shown), r == 0 ? "F4" : "F3", 9, at, y});
      x += static_cast<double>(w + 2) * kChar;
    }
    pages.back().rules.push_back(PdfRule{40, width - 40, y - 4});
  }
  return write_text_pdf(pages);
}

// Objects are numbered from 1 by their place in the list: catalog 1, page tree 2, fonts 3 to 6,
// then page k (from 0) at 7 + 2k with its content at 8 + 2k, so the second page is 9 and its
// content 10. The references written into the strings rely on this order; an object put in before
// the pages would shift them all.
std::string write_text_pdf(const std::vector<PdfPage>& pages) {
  std::vector<std::string> objects;
  std::string kids;
  for (std::size_t k = 0; k < pages.size(); ++k) kids += fmt::format("{}{} 0 R", k ? " " : "", 7 + 2 * k);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  for (const char* font : {"Helvetica", "Helvetica-Bold", "Courier", "Courier-Bold"})
    objects.push_back(fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{} /Encoding /WinAnsiEncoding >>", font));
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const PdfPage& p = pages[k];
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {:.0f} {:.0f}] /Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R "
        "/F4 6 0 R >> >> /Contents {} 0 R >>",
        p.width, p.height, 8 + 2 * k));
    std::string content;
    for (const PdfRule& rule : p.rules)
      content += fmt::format("0.75 G 0.5 w {:.1f} {:.1f} m {:.1f} {:.1f} l S\n", rule.x1, rule.y, rule.x2, rule.y);
    for (const PdfText& t : p.texts)
      content += fmt::format("BT /{} {:.1f} Tf {:.1f} {:.1f} Td ({}) Tj ET\n", t.font, t.size, t.x, t.y, win_ansi(t.text));
    // The length counts the encoded bytes alone, without the line breaks around them.
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  // The comment of high bytes marks the file as binary for programs that move it.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is written, because the table must point at the first byte of its "n
    // 0 obj".
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  // Entry 0 heads the list of free objects, hence one entry more than there are objects.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // An entry must be exactly 20 bytes, which is why a space stands before the line feed.
  for (std::size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

}  // namespace tamlix::page_tools

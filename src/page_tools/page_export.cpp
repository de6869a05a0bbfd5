/*
 * Turns a page's title, blocks and table into the bytes of a download and gives it a file name.
 * export_document chooses by format: CSV and Markdown are built here, while Word, Excel and PDF go
 * to their own writers. CSV and Excel need a table and fail without one; the others can work from
 * blocks. export_file_name works separately and returns a name without an extension.
 * connector_connected is a standalone lookup in a list of services.
 */
#include "page_tools/page_export.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/web_url.hpp"

namespace tamlix::page_tools {

namespace fs = std::filesystem;

namespace {

// Commas, quotes and line breaks would split or end a field. Outer spaces are quoted too, since
// some readers trim them.
bool needs_quotes(std::string_view cell) {
  return cell.find_first_of(",\"\n\r") != std::string_view::npos || cell.starts_with(' ') || cell.ends_with(' ');
}

// A spreadsheet opening the file would run such a cell as a formula.
bool reads_as_formula(std::string_view cell) {
  if (cell.empty()) return false;
  const char c = cell.front();
  if (c == '=' || c == '+' || c == '@') return true;
  // A minus sign also starts ordinary negative numbers, so "-5" passes untouched while "-A1"
  // counts as a formula.
  return c == '-' && !number_text(cell);
}

std::string strip_trailing_space(std::string text) {
  while (!text.empty() && std::string_view(" \t\r\n\f\v").find(text.back()) != std::string_view::npos) text.pop_back();
  return text;
}

std::string stem_of(const fs::path& path) { return path.stem().string(); }

}  // namespace

std::string_view export_extension(ExportFormat format) {
  switch (format) {
    case ExportFormat::csv: return "csv";
    case ExportFormat::xlsx: return "xlsx";
    case ExportFormat::pdf: return "pdf";
    case ExportFormat::docx: return "docx";
    case ExportFormat::md: return "md";
    case ExportFormat::html: break;
  }
  return "html";
}

// Compares with export_extension, so names and extensions cannot drift apart. A new format must be
// added to this list to be found. Case matters: "PDF" gives none.
std::optional<ExportFormat> export_format_named(std::string_view name) {
  for (ExportFormat f : {ExportFormat::csv, ExportFormat::xlsx, ExportFormat::pdf, ExportFormat::docx, ExportFormat::md,
                         ExportFormat::html})
    if (export_extension(f) == name) return f;
  return std::nullopt;
}

std::string export_csv(const std::vector<std::vector<std::string>>& table) {
  // The UTF-8 byte order mark, which lets Excel recognize the encoding instead of using a local
  // code page.
  std::string out = "\xEF\xBB\xBF";
  for (const auto& row : table) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += ',';
      // The apostrophe makes a spreadsheet take the cell as text. It is added before the quoting
      // test, so "=A1,B1" ends up as "'=A1,B1" inside one pair of quotes.
      std::string cell = reads_as_formula(row[i]) ? "'" + row[i] : row[i];
      if (!needs_quotes(cell)) {
        out += cell;
        continue;
      }
      out += '"';
      for (char c : cell) out += c == '"' ? std::string("\"\"") : std::string(1, c);
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

// Short rows are padded with empty cells and cells past the column count are dropped. A "|" inside
// a cell is escaped so that it does not start a new column: "a|b" in two columns gives "| a\|b |
// |".
std::string markdown_table_row(const std::vector<std::string>& cells, std::size_t columns) {
  std::string joined;
  for (std::size_t i = 0; i < columns; ++i) {
    std::string cell = i < cells.size() ? cells[i] : std::string();
    std::string escaped;
    for (char c : cell) escaped += c == '|' ? std::string("\\|") : std::string(1, c);
    joined += (i ? " | " : "") + escaped;
  }
  return "| " + joined + " |\n";
}

std::string export_markdown(const PageExport& page) {
  std::string out;
  const std::string_view title = core::trim_text(page.title);
  if ((page.blocks.empty() || page.blocks.front().t != "h1") && !title.empty()) out += fmt::format("# {}\n\n", title);
  // List items end in a single newline so that neighbours form one tight list; other blocks end in
  // a blank line.
  for (const ExportBlock& b : page.blocks) {
    if (b.t == "h1") out += fmt::format("# {}\n\n", b.text);
    else if (b.t == "h2") out += fmt::format("## {}\n\n", b.text);
    else if (b.t == "h3") out += fmt::format("### {}\n\n", b.text);
    else if (b.t == "h4") out += fmt::format("#### {}\n\n", b.text);
    else if (b.t == "li") out += fmt::format("- {}\n", b.text);
    else if (b.t == "pre") out += fmt::format("```\n{}\n```\n\n", b.text);
    else if (b.t == "quote") out += fmt::format("> {}\n\n", b.text);
    else out += fmt::format("{}\n\n", b.text);
  }
  if (page_has_table(page)) {
    // The widest row sets the column count for the header, the divider and each row. The first row
    // serves as the header, which Markdown tables require.
    std::size_t columns = 1;
    for (const auto& row : *page.table) columns = std::max(columns, row.size());
    // Separates the table from a list item just before it, which would otherwise absorb the header
    // row.
    out += '\n';
    out += markdown_table_row(page.table->front(), columns);
    out += '|';
    for (std::size_t i = 0; i < columns; ++i) out += " --- |";
    out += '\n';
    for (std::size_t r = 1; r < page.table->size(); ++r) out += markdown_table_row((*page.table)[r], columns);
  }
  return strip_trailing_space(std::move(out)) + "\n";
}

Result<std::string> export_document(ExportFormat format, const PageExport& page,
                                    const std::optional<std::string>& webkit_pdf) {
  switch (format) {
    case ExportFormat::csv:
      if (!page_has_table(page)) return core::fail(std::string(kNoTable));
      return export_csv(*page.table);
    case ExportFormat::xlsx: return export_xlsx(page);
    case ExportFormat::pdf:
      // A table wins even when a WebKit PDF was supplied; the plain text layout is the last
      // resort.
      if (page_has_table(page)) return pdf_of_table(page);
      if (webkit_pdf) return *webkit_pdf;
      return pdf_of_text(page);
    case ExportFormat::docx: return export_docx(page);
    case ExportFormat::md: return export_markdown(page);
    case ExportFormat::html: break;
  }
  return core::fail("an .html is copied from its file");
}

// The title comes first, then the stem of the served file or file URL, then the host. An address
// that does not parse leaves the name empty, which ends as "page".
std::string export_file_name(std::string_view title, std::string_view address, const SiteFileOf& site_file) {
  std::string name(core::trim_text(title));
  if (name.empty()) {
    if (auto url = core::parse_web_url(address)) {
      std::optional<fs::path> served = site_file ? site_file(address) : std::nullopt;
      if (served) name = stem_of(*served);
      else if (url->scheme == "file") name = stem_of(core::file_url_path(*url).value_or(fs::path()));
      else name = url->host;
    }
  }
  std::string cleaned;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t at = i;
    const char32_t c = core::next_utf8_char(name, i);
    const std::string_view ch = std::string_view(name).substr(at, i - at);
    const auto lead = static_cast<unsigned char>(ch[0]);
    // These controls take two bytes in UTF-8, so the lead byte test for ASCII controls would miss
    // them.
    const bool c1 = c >= 0x80 && c <= 0x9F;
    // Characters that file systems reject become spaces rather than vanishing, so "a/b" turns into
    // "a b" and not "ab". The next loop then joins the words with single spaces.
    if ((lead < 0x80 && (lead < 32 || lead == 127 || std::string_view("\"*/:<>?\\|").find(ch[0]) != std::string_view::npos)) || c1)
      cleaned += ' ';
    else
      cleaned += ch;
  }
  std::string words;
  for (std::size_t i = 0; i < cleaned.size();) {
    while (i < cleaned.size() && std::string_view(" \t\n\r\f\v").find(cleaned[i]) != std::string_view::npos) ++i;
    std::size_t end = i;
    while (end < cleaned.size() && std::string_view(" \t\n\r\f\v").find(cleaned[end]) == std::string_view::npos) ++end;
    if (end > i) words += (words.empty() ? "" : " ") + cleaned.substr(i, end - i);
    i = end;
  }
  // Leading dots go because they would make a hidden file on Unix.
  std::string_view trimmed = words;
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  trimmed = core::trim_text(trimmed);
  // The cut at 80 can leave a space at the end, hence the last trim.
  std::string out(core::trim_text(core::first_chars_view(trimmed, 80)));
  return out.empty() ? "page" : out;
}

// Anything but an array counts as not connected, and entries that are not objects are passed over.
bool connector_connected(const core::json::Json& services, std::string_view key) {
  if (!services.is_array()) return false;
  for (const auto& s : services)
    if (s.is_object() && s.value("key", "") == key && s.value("state", "") == "connected") return true;
  return false;
}

}  // namespace tamlix::page_tools

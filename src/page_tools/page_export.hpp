#pragma once
// A page of the drawer written as a document of its own: the page as the
// export probe reads it, and the writers of each Download format (CSV,
// XLSX, PDF, DOCX, Markdown), all built in memory without outside libraries.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::page_tools {

struct ExportBlock {
  std::string t;  // "h1" to "h4", "p", "li", "pre", "quote"
  std::string text;
};
TAMLIX_RECORD(ExportBlock, (t, req), (text, req));

struct PageExport {
  std::string title;
  std::string url;
  std::optional<std::vector<std::vector<std::string>>> table;
  std::vector<ExportBlock> blocks;
};
TAMLIX_RECORD(PageExport, (title, def), (url, def), (table, opt), (blocks, def));

bool page_has_table(const PageExport& page);

inline constexpr std::string_view kNoTable = "this page has no table to save as a spreadsheet";

// ---- Office documents ----

// Escaped for XML text and attributes; control characters but tab, line feed
// and carriage return are dropped.
std::string xml_escape(std::string_view text);
// The number a cell holds, commas (as thousands separators) taken out; none
// for anything else.
std::optional<std::string> number_text(std::string_view cell);
// One Word paragraph, its lines as line breaks.
std::string docx_paragraph(const std::optional<std::string>& style, std::string_view text);
// "A", "Z", "AA" for columns 1, 26, 27.
std::string column_letters(std::size_t column);
std::string export_docx(const PageExport& page);
Result<std::string> export_xlsx(const PageExport& page);

// ---- PDF ----

struct PdfText {
  std::string text;
  std::string font;  // "F1" Helvetica, "F2" Helvetica-Bold, "F3" Courier, "F4" Courier-Bold
  double size = 0;
  double x = 0;
  double y = 0;
};
struct PdfRule {
  double x1 = 0;
  double x2 = 0;
  double y = 0;
};
struct PdfPage {
  std::vector<PdfText> texts;
  std::vector<PdfRule> rules;
  double width = 612;
  double height = 792;
};

// Pages of positioned lines and rules, and where the next line goes.
struct TextLayout {
  std::vector<PdfPage> pages;
  double margin = 56;
  double y = 736;
};
void layout_text_block(TextLayout& layout, std::string_view text, const std::string& font, double size, double indent,
                       double space_after);
std::string write_text_pdf(const std::vector<PdfPage>& pages);
std::string pdf_of_text(const PageExport& page);
std::string pdf_of_table(const PageExport& page);

// ---- The Download formats ----

enum class ExportFormat { csv, xlsx, pdf, docx, md, html };
std::string_view export_extension(ExportFormat format);
std::optional<ExportFormat> export_format_named(std::string_view name);

// The CSV, with a byte order mark; a cell a spreadsheet would read as a
// formula gets a leading apostrophe.
std::string export_csv(const std::vector<std::vector<std::string>>& table);
std::string markdown_table_row(const std::vector<std::string>& cells, std::size_t columns);
std::string export_markdown(const PageExport& page);
// The document for a format; `webkit_pdf` is the tab's own PDF, used for a page without a table.
Result<std::string> export_document(ExportFormat format, const PageExport& page,
                                    const std::optional<std::string>& webkit_pdf);

// The file's base name: the title, else the page's file stem or host, made
// safe for a file name; "page" when nothing is left.
// `site_file` names the file the local site server serves at an address of its own.
using SiteFileOf = std::function<std::optional<std::filesystem::path>(std::string_view address)>;
std::string export_file_name(std::string_view title, std::string_view address, const SiteFileOf& site_file = {});

// Whether the owner's Google connector for the key is connected.
bool connector_connected(const core::json::Json& services, std::string_view key);

}  // namespace tamlix::page_tools

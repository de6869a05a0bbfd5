#pragma once
// The text of a PDF shown in a drawer tab. WebKit's viewer leaves the page
// script no text to read, so the PDF's bytes are taken from the tab's main
// resource and read page by page by the program's own PDF reader child. The
// last PDF read is kept, so that paging through it asks WebKit only once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamlix::browser {

struct PdfTabText {
  std::string text;  // "[page 1]\n..." for every page, an empty line between them
  std::uint64_t pages = 0;
};

// The pages' texts of PDF bytes, in the form above.
std::string pdf_pages_text(const std::vector<std::string>& pages);

// Where the bytes and their reading come from (the window and the reader child; tests give their own).
struct PdfTabSources {
  std::function<Result<std::string>(std::uint32_t tab, std::chrono::milliseconds limit)> main_resource;
  std::function<Result<std::vector<std::string>>(std::string bytes)> read_pages;
};
PdfTabSources own_pdf_tab_sources();

// The PDF's text, none when the tab shows no PDF, or the failure's sentence.
Result<std::optional<PdfTabText>> page_archive_text(std::uint32_t tab, std::string_view address,
                                                    std::chrono::seconds limit,
                                                    const PdfTabSources& sources = own_pdf_tab_sources());

// Forgets the kept PDF (tests).
void forget_pdf_tab_text();

}  // namespace tamlix::browser

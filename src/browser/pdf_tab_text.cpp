/*
 * Gets the text of a PDF tab in three steps: take the tab's main resource, check that it is a PDF,
 * and have its pages read and joined under page labels. The sources are passed in as functions, so
 * the steps can run without a window or a reader child. The last result is kept under its address
 * in one shared record with its own lock, which is not held during the slow steps.
 */
#include "browser/pdf_tab_text.hpp"

#include <mutex>

#include <fmt/format.h>

#include "context/knowledge_text.hpp"
#include "core/app_log.hpp"
#include "core/tab_port.hpp"
#include "core/text.hpp"

namespace tamlix::browser {

namespace {

// The lock covers the address and the text together, so a reader does not see one PDF's address
// with another's text.
struct KeptPdf {
  std::mutex lock;
  std::optional<std::string> address;
  PdfTabText text;
};

KeptPdf& kept() {
  static KeptPdf k;
  return k;
}

bool is_pdf(std::string_view bytes) { return bytes.size() >= 5 && bytes.starts_with("%PDF-"); }

}  // namespace

std::string pdf_pages_text(const std::vector<std::string>& pages) {
  std::string out;
  for (std::size_t n = 0; n < pages.size(); ++n) {
    std::string page;
    const std::string_view all = pages[n];
    // Running up to and including the size lets an empty page, or the empty line after a last line
    // break, pass through once. Line ends are cleaned on the way: "a \r\nb" becomes "a\nb".
    for (std::size_t at = 0; at <= all.size();) {
      std::size_t end = all.find('\n', at);
      if (end == std::string_view::npos) end = all.size();
      std::string_view line = all.substr(at, end - at);
      if (line.ends_with('\r')) line.remove_suffix(1);
      while (!line.empty() && std::string_view(" \t\f\v").find(line.back()) != std::string_view::npos) line.remove_suffix(1);
      page += (at ? "\n" : "") + std::string(line);
      at = end + 1;
    }
    std::string body(core::trim_text(page));
    // An empty page keeps its label and says why, so the labels still match the PDF's page
    // numbers, which count from 1.
    if (body.empty()) body = "(no text on this page: a picture or a scan)";
    out += fmt::format("{}[page {}]\n{}", n ? "\n\n" : "", n + 1, body);
  }
  return out;
}

PdfTabSources own_pdf_tab_sources() {
  return PdfTabSources{
      .main_resource = [](std::uint32_t tab, std::chrono::milliseconds limit) { return core::tab_main_resource(tab, limit); },
      .read_pages = [](std::string bytes) -> Result<std::vector<std::string>> {
        return context::timed_text_read(std::move(bytes), context::own_text_reader());
      },
  };
}

Result<std::optional<PdfTabText>> page_archive_text(std::uint32_t tab, std::string_view address,
                                                    std::chrono::seconds limit, const PdfTabSources& sources) {
  {
    KeptPdf& k = kept();
    std::lock_guard hold(k.lock);
    // The address alone decides: on a match neither the tab nor its bytes are asked for.
    if (k.address && *k.address == address) return std::optional<PdfTabText>(k.text);
  }
  auto bytes = sources.main_resource(tab, limit);
  if (!bytes) {
    // Compares the whole sentence, so a change to its wording where it is made must be repeated
    // here.
    if (bytes.error() == "the page did not answer in time (it may be loading)")
      return core::fail("WebKit did not hand over the PDF in time");
    return core::fail(bytes.error());
  }
  // No PDF is a good answer with nothing in it, not a failure, and the PDF kept earlier stays.
  if (!is_pdf(*bytes)) return std::optional<PdfTabText>();
  // The bytes are moved away here, so the check above has to come first. A failed reading returns
  // at once and leaves the kept PDF as it was.
  const std::vector<std::string> pages = TAMLIX_TRY(sources.read_pages(std::move(*bytes)));
  core::debug_linef("browser: tab {}: read its PDF for her, {} page(s)", tab, pages.size());
  PdfTabText text{pdf_pages_text(pages), pages.size()};
  KeptPdf& k = kept();
  std::lock_guard hold(k.lock);
  k.address = std::string(address);
  k.text = text;
  return std::optional<PdfTabText>(std::move(text));
}

void forget_pdf_tab_text() {
  KeptPdf& k = kept();
  std::lock_guard hold(k.lock);
  k.address.reset();
  k.text = {};
}

}  // namespace tamlix::browser

// The PDF reader's module: poppler, behind one entry the program finds with
// dlsym. It links nothing of the program's own.
#include <exception>
#include <memory>
#include <string>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "build_info.hpp"
#include "context/pdf_module.hpp"

extern "C" {

// A `const` at namespace scope has internal linkage in C++, even inside an `extern "C"` block.
// This declaration makes the stamp an exported symbol.
[[gnu::visibility("default")]] extern const char tamlix_pdf_stamp[];
const char tamlix_pdf_stamp[] = TAMLIX_BUILD_STAMP;

[[gnu::visibility("default")]] void tamlix_pdf_pages(const char* bytes, std::size_t size, tamlix::context::PdfPages* out) {
  using Outcome = tamlix::context::PdfPages::Outcome;
  try {
    // Each message replaces the one before, so the last one stays. Poppler holds this pointer
    // beyond the call, so `out` must outlive further poppler work or the next registration.
    poppler::set_debug_error_function(
        [](const std::string& message, void* into) { *static_cast<std::string*>(into) = message; }, &out->reader_said);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(bytes, static_cast<int>(size)));
    if (!doc) {
      out->outcome = Outcome::unreadable;
      return;
    }
    if (doc->is_locked()) {
      out->outcome = Outcome::locked;
      return;
    }
    const int count = doc->pages();
    for (int i = 0; i < count; ++i) {
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      if (!page) {
        // An empty text holds the place of a page that couldn't be made, so `pages[i]` stays page
        // `i`.
        out->pages.emplace_back();
        continue;
      }
      const auto utf8 = page->text().to_utf8();
      // Poppler's byte array has no terminating zero, so the size is passed along.
      out->pages.emplace_back(utf8.data(), utf8.size());
    }
    out->outcome = Outcome::read;
  } catch (const std::exception&) {
    // Drops the pages read before the exception, so that a failure doesn't hand over half a
    // document.
    out->pages.clear();
    out->outcome = Outcome::broke;
  }
}

}  // extern "C"

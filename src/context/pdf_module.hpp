#pragma once
// The PDF reader's module (libtamlix-pdf.so): poppler lives in it alone, and
// only the text extraction child loads it. Its one entry fills in the pages'
// texts as poppler gives them (UTF-8), or says why it could not.
#include <cstddef>
#include <string>
#include <vector>

#include "core/own_modules.hpp"

namespace tamlix::context {

inline constexpr core::OwnModule kPdfModule{"libtamlix-pdf.so", "tamlix_pdf_stamp", "tamlix_pdf_pages", "the PDF reader"};

struct PdfPages {
  enum class Outcome { read, unreadable, locked, broke };
  Outcome outcome = Outcome::broke;
  std::vector<std::string> pages;
  std::string reader_said;  // poppler's last error words, when it could not open the document
};

using PdfPagesEntry = void (*)(const char* bytes, std::size_t size, PdfPages* out);

}  // namespace tamlix::context

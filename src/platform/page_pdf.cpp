#include "platform/page_pdf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tamlix::platform {

int render_height(std::string_view answer) {
  const std::string text(answer);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) return 900;
  return static_cast<int>(std::clamp(std::ceil(value), 300.0, 30000.0));
}

Result<std::string> checked_pdf(std::string bytes) {
  if (bytes.size() > 3 && bytes.starts_with("%PDF")) return bytes;
  return fail("the page did not render as a PDF");
}

}  // namespace tamlix::platform

/*
 * Both outcomes of a share request are errors; parsing the URL only decides which message the
 * caller gets back.
 */
#include "org/share_sheet.hpp"

#include <glib.h>

namespace tamlix::org {

bool share_sheet_available() { return false; }

Result<void> share_sheet(const std::string& url) {
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return fail("not a link");
  g_uri_unref(parsed);
  return fail("this computer has no share picker: use Copy Link");
}

}  // namespace tamlix::org

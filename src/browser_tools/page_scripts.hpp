#pragma once
// The scripts the program runs in web pages it does not own (the drawer's
// tabs): carried compressed in the program, read by their names.
#include <cstddef>
#include <string>
#include <string_view>

namespace tamlix::browser_tools {

struct PageScriptBlob {
  const char* name;
  const unsigned char* body;
  std::size_t body_size;
  std::size_t size;
};
extern const PageScriptBlob kPageScripts[];
extern const std::size_t kPageScriptCount;

// The script's text ("" for a name the program does not carry); each is
// decompressed once and kept.
const std::string& page_script(std::string_view name);

}  // namespace tamlix::browser_tools

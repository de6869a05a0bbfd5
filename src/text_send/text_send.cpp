#include "text_send/text_send.hpp"

namespace tamlix::text_send {

Result<std::string> send_text_tool(const browser_tools::DrawerOps&, const core::json::Json&) {
  // No messaging program here: refused before the guard or the owner is troubled.
  return fail("texting isn't available here");
}

}  // namespace tamlix::text_send

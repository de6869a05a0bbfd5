#pragma once
// send_text: the assistant's texts through the desktop's messaging program.
// This system has none that a program can drive, so the tool says so at once
// and nobody is asked.
#include <string>

#include "browser_tools/drawer_ops.hpp"

namespace tamlix::text_send {

Result<std::string> send_text_tool(const browser_tools::DrawerOps& ops, const core::json::Json& arguments);

}  // namespace tamlix::text_send

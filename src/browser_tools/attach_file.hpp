#pragma once
// attach_file: the owner's files put on a page's file field, the way his own
// Media or Attach button would, only after he allowed it on the Allow card.
// The files pass the upload rules, reach the page in base64 pieces, and the
// page script hands them to the field: directly, through the picker the
// control opens, or by the only field nearby or a drop on the control.
#include <optional>
#include <string>
#include <vector>

#include "browser_tools/drawer_ops.hpp"

namespace tamlix::browser_tools {

// `path` first, then the texts of `paths`, trimmed, empty ones dropped, and a
// repeat right after the same entry dropped.
std::vector<std::string> attach_file_list(const core::json::Json& arguments);

Result<std::string> attach_file_tool(const core::json::Json& arguments, const DrawerOps& ops, std::optional<std::uint32_t> tab);

}  // namespace tamlix::browser_tools

#pragma once
// Sharing a store link through the desktop's share picker. Linux desktops
// offer no such picker to programs, so the pages keep only Copy Link.
#include <string>

#include "core/json.hpp"
#include "core/records_shared.hpp"
#include "core/result.hpp"

namespace tamlix::org {


// Whether "Share…" is offered at all.
bool share_sheet_available();

// Checks the link, then says that no picker can be shown here.
Result<void> share_sheet(const std::string& url);

}  // namespace tamlix::org

#pragma once
// Start-up support: the report written when the window run cannot be built,
// and the search path rebuilt with the program's own tool folders first.
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::guards {

// Writes the two start-up failure lines to standard error and ends the
// process with status 5.
[[noreturn]] void startup_failed(std::string_view error);

// The entries of a PATH value, in order, less the empty ones and those that
// are exactly `first` or `second`.
std::vector<std::string_view> path_entries_without(std::string_view path, std::string_view first,
                                                   std::string_view second);

// `first`, `second`, then the inherited PATH value without either of them, so
// that neither folder stands in the search path twice.
std::string path_with_tool_folders(std::string_view path, std::string_view first, std::string_view second);

}  // namespace tamlix::guards

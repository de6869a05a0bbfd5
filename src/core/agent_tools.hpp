#pragma once
// The agents' tool names that several features judge alike.
#include <string_view>

#include "core/text.hpp"

namespace tamlix::core {

// A tool that changes a file in place: Edit, MultiEdit and NotebookEdit.
constexpr bool edits_file(std::string_view tool) { return one_of(tool, {"Edit", "MultiEdit", "NotebookEdit"}); }

// A tool that writes a file: those, and Write.
constexpr bool writes_file(std::string_view tool) { return tool == "Write" || edits_file(tool); }

}  // namespace tamlix::core

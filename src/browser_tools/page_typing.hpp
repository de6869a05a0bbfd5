#pragma once
// Typing into a page's field so that the page's own editor counts it: a
// plain field is written at once; a rich box (an editor that keeps its own
// copy of the text) gets the words as a paste, checked a few times, and is
// typed line by line only when the paste was not taken.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser_tools/drawer_ops.hpp"

namespace tamlix::browser_tools {

// The waits: before the paste (the editor hears where the caret is), then
// before each of the three checks of a paste.
struct TypingPauses {
  std::chrono::milliseconds before_paste{80};
  std::array<std::chrono::milliseconds, 3> checks{std::chrono::milliseconds(150), std::chrono::milliseconds(350),
                                                  std::chrono::milliseconds(700)};
};

// The page's answer to its last command: a "type" answer, or the "value"
// answer that showed a paste was taken.
Result<core::json::Json> type_into_field(const DrawerOps& ops, std::optional<std::uint32_t> tab, std::int64_t ref,
                             const std::string& text, bool replace, const TypingPauses& pauses = {});

// Whether the field visibly holds what was typed (white space aside).
bool holds_typed_text(std::string_view held, std::string_view typed);

}  // namespace tamlix::browser_tools

#pragma once
// The per-message how-to that she follows like her system prompt: the notes
// loaded for what his message asks.
#include <string>
#include <string_view>

namespace tamlix::turn {

// The note that tells her this message gets a page; with `by_helper`, the
// page-maker helper writes the HTML from her plan.
std::string page_answer_note(bool by_helper);

// The notes under the how-to heading, or "" when there are none.
std::string howto_block(std::string_view notes);

}  // namespace tamlix::turn

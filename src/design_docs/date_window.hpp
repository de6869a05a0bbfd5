#pragma once
// Whether a stated time lies in a window: a delegated key's approvals carry
// the moment they were made, and that moment must fall within its term.
#include <cstdint>
#include <string_view>

namespace tamlix::design_docs {

// True when `text` is an RFC 3339 date-time whose instant lies between
// `start_ms` and `end_ms` (milliseconds since 1970), both included.
bool in_date_window(std::int64_t start_ms, std::int64_t end_ms, std::string_view text);

}  // namespace tamlix::design_docs

#pragma once
// The owner's Allow card: a tool step that only he may let happen waits here
// for his Allow or Don't, shown in the main window or the popup and sent to
// his phone. Silence for 110 seconds, a newer card or the end of the asking
// turn all count as no; a card replaced by a newer one says so to its tool.
#include <chrono>
#include <cstdint>
#include <string>

#include "browser_tools/drawer_ops.hpp"
#include "core/json.hpp"

namespace tamlix::browser_tools {

inline constexpr std::uint64_t first_confirm_number = 1099511627777ULL;  // 2^40 + 1
inline constexpr std::chrono::seconds confirm_wait{110};

// One Allow card: the request and the number it was raised under.
struct BrowserConfirm {
  ConfirmRequest request;
  std::uint64_t id = 0;
};

core::json::Json browser_confirm_json(const BrowserConfirm& card);

// Raises the card and waits for the owner (at most `wait`).
ConfirmAnswer browser_confirm(const ConfirmRequest& request, std::chrono::milliseconds wait = confirm_wait);

// The pending card's JSON, or null.
core::json::Json browser_confirm_pending();
// Settles the pending card `id`: "that question is no longer open" when it is not the one pending.
Result<void> decide_browser_confirm(std::uint64_t id, bool allow);

}  // namespace tamlix::browser_tools

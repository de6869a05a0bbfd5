#pragma once
// The windows of a purchase's caller: the store's checkout and card pages in
// windows of their own, and the purchase sheet window over a running app.
// Buying code opens them through the window port from worker threads only.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "core/window_port.hpp"

namespace tamlix::purchases {

// The host: made for one bridge request or one sheet command.
struct PurchaseHost {
  std::string checkout_title;
  std::optional<std::string> parent_label;
  std::mutex lock;
  std::optional<std::string> checkout_label;

  PurchaseHost(std::string_view app_name, std::optional<std::string> parent);
  PurchaseHost(const PurchaseHost&) = delete;
  PurchaseHost& operator=(const PurchaseHost&) = delete;
};

// https, or plain http to this computer only.
Result<std::string> open_checkout_window(const std::string& address, const std::string& title);
Result<void> open_checkout(PurchaseHost& host, const std::string& address);
std::optional<std::string> checkout_address(PurchaseHost& host);
void close_checkout(PurchaseHost& host);

// The sheet window's calls, made from a worker through the main thread.
std::optional<core::WindowGeometry> window_geometry(const std::string& label);
bool window_exists(const std::string& label);
Result<void> open_sheet_window(const core::SheetRequest& spec, std::function<void()> destroyed);

// Where a 440 × 580 sheet goes over its parent: centred across, flush with
// its bottom, never above its top.
std::pair<double, double> sheet_position(const core::WindowGeometry& parent, double width = 440, double height = 580);

}  // namespace tamlix::purchases

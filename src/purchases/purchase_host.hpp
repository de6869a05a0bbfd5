#pragma once
// The windows of a purchase's caller, handed to the buying code: the store's
// checkout and card pages in windows of their own, and the purchase sheet
// window over a running app. The window module installs the port; buying
// code reaches it from worker threads only.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace tamlix::purchases {

struct WindowGeometry {
  double scale = 1;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct CheckoutWindowSpec {
  std::string label;
  std::string url;
  std::string title;
  int width = 560;
  int height = 820;
  int min_width = 420;
  int min_height = 520;
};

struct SheetWindowSpec {
  std::string label;
  std::string page;  // "purchase-sheet.html?t=...&theme=..."
  std::optional<std::string> parent;
  // Logical points; none centres the sheet on the screen.
  std::optional<double> x;
  std::optional<double> y;
  int width = 440;
  int height = 580;
};

// The window's side; every member runs on the main thread.
struct PurchaseWindowPort {
  // An outside page in a window of its own, with no way to call the program.
  std::function<Result<void>(const CheckoutWindowSpec&)> open_checkout;
  // The window's current address: none when no such window is open, the
  // empty text when it cannot be read.
  std::function<std::optional<std::string>(const std::string& label)> address;
  std::function<bool(const std::string& label)> exists;
  std::function<void(const std::string& label)> close;
  // None when the window is not there or cannot be measured.
  std::function<std::optional<WindowGeometry>(const std::string& label)> geometry;
  // Our purchase sheet page, clear, frameless and above other windows;
  // `destroyed` runs on the main thread when the window goes, whatever the reason.
  std::function<Result<void>(const SheetWindowSpec&, std::function<void()> destroyed)> open_sheet;
};

void install_purchase_window_port(PurchaseWindowPort port);
void remove_purchase_window_port();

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

// The installed port; "there is no window in this run" without one.
Result<PurchaseWindowPort> purchase_window_port();

// The sheet window's calls, made from a worker through the main thread.
std::optional<WindowGeometry> window_geometry(const std::string& label);
bool window_exists(const std::string& label);
Result<void> open_sheet_window(const SheetWindowSpec& spec, std::function<void()> destroyed);

// Where a 440 × 580 sheet goes over its parent: centred across, flush with
// its bottom, never above its top.
std::pair<double, double> sheet_position(const WindowGeometry& parent, double width = 440, double height = 580);

}  // namespace tamlix::purchases

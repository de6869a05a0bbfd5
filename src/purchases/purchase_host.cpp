/*
 * Opens, reads and closes the windows a purchase needs, on behalf of worker threads. Window calls
 * are posted to the main thread through on_main_wait, which blocks the worker until the answer
 * comes or 30 seconds pass. open_checkout stores the new window's label in the host, where
 * checkout_address and close_checkout find it later under the host's lock. With no window in the
 * run, opening fails with a message and the queries answer as if the window were absent.
 */
#include "purchases/purchase_host.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "core/fetch.hpp"
#include "core/handoff.hpp"
#include "core/web_url.hpp"
#include "core/window_port.hpp"

namespace tamlix::purchases {
namespace {

// A window's answer may be slow while the owner drags it; a worker waits long
// enough never to mistake that for a closed window.
constexpr std::chrono::seconds kMainWait{30};

// Empty when the step can't be posted or no answer arrives in time. A timeout doesn't withdraw the
// step, which may still run later, so whatever it captures must be owned and not borrowed from the
// caller.
template <class T>
std::optional<T> on_main_wait(std::function<T()> step) {
  auto channel = core::make_answer_channel<T>();
  auto posted = core::post_to_main_thread([channel, step = std::move(step)] { channel->send(step()); });
  if (!posted) return std::nullopt;
  return channel->wait_for(kMainWait);
}

std::atomic<unsigned long>& checkout_counter() {
  static std::atomic<unsigned long> counter{1};
  return counter;
}

}  // namespace

PurchaseHost::PurchaseHost(std::string_view app_name, std::optional<std::string> parent)
    : checkout_title(fmt::format("Checkout · {}", app_name)), parent_label(std::move(parent)) {}

Result<std::string> open_checkout_window(const std::string& address, const std::string& title) {
  auto url = core::parse_web_url(address);
  if (!url) return fail("the checkout address isn't an address");
  const std::string& scheme = url->scheme;
  const std::string& host = url->host;
  // Plain http only to this computer: a checkout page elsewhere goes over https.
  if (scheme != "https" && !(scheme == "http" && core::is_local_host(host))) return fail("the checkout page must be https");
  if (!core::has_window()) return fail("the checkout window didn't open: there is no window in this run");
  core::WindowRequest request;
  // Counting up from 1 gives checkout-1, checkout-2 and so on, so two purchases under way don't
  // share a label.
  request.label = fmt::format("checkout-{}", checkout_counter().fetch_add(1));
  request.url = address;
  request.title = title;
  request.width = 560;
  request.height = 820;
  request.min_width = 420;
  request.min_height = 520;
  auto opened = on_main_wait<Result<void>>([request] { return core::open_outside_window(request); });
  if (!opened) return fail("the checkout window didn't open: the window didn't answer");
  if (!*opened) return fail(fmt::format("the checkout window didn't open: {}", opened->error()));
  return request.label;
}

Result<void> open_checkout(PurchaseHost& host, const std::string& address) {
  const std::string label = TAMLIX_TRY(open_checkout_window(address, host.checkout_title));
  std::lock_guard hold(host.lock);
  host.checkout_label = label;
  return {};
}

std::optional<std::string> checkout_address(PurchaseHost& host) {
  std::optional<std::string> label;
  {
    // The label is copied out so the lock isn't held during the wait on the main thread.
    std::lock_guard hold(host.lock);
    label = host.checkout_label;
  }
  if (!label || !core::has_window()) return std::nullopt;
  auto read = on_main_wait<std::optional<std::string>>([label = *label] { return core::window_address(label); });
  // The outer optional is empty when the main thread didn't answer, the inner one when the window
  // has no address. Both come out the same, and wallet_setup takes that as closed.
  return read ? *read : std::nullopt;
}

void close_checkout(PurchaseHost& host) {
  std::lock_guard hold(host.lock);
  // Taking the label out of the host makes a second close do nothing.
  const std::optional<std::string> label = std::exchange(host.checkout_label, std::nullopt);
  if (!label || !core::has_window()) return;
  (void)on_main_wait<bool>([label = *label] {
    if (core::window_is_open(label)) (void)core::close_window(label);
    return true;
  });
}

std::optional<core::WindowGeometry> window_geometry(const std::string& label) {
  if (!core::has_window()) return std::nullopt;
  auto read = on_main_wait<std::optional<core::WindowGeometry>>([label] { return core::window_geometry(label); });
  return read ? *read : std::nullopt;
}

bool window_exists(const std::string& label) {
  if (!core::has_window()) return false;
  return on_main_wait<bool>([label] { return core::window_is_open(label); }).value_or(false);
}

Result<void> open_sheet_window(const core::SheetRequest& spec, std::function<void()> destroyed) {
  if (!core::has_window()) return fail("there is no window in this run");
  auto opened = on_main_wait<Result<void>>(
      [spec, destroyed = std::move(destroyed)] { return core::open_sheet(spec, destroyed); });
  if (!opened) return fail("the window didn't answer");
  return *opened;
}

std::pair<double, double> sheet_position(const core::WindowGeometry& parent, double width, double height) {
  // Position and size are divided by the scale; zero or less counts as 1. A parent of 1600 × 1400
  // at (200, 100) with scale 2 becomes 800 × 700 at (100, 50), so a 440 × 580 sheet goes to (280,
  // 170). A parent shorter than the sheet puts it at the parent's top edge.
  const double s = parent.scale > 0 ? parent.scale : 1;
  const double x = (parent.width / s - width) * 0.5 + parent.x / s;
  const double y = std::max(parent.height / s - height, 0.0) + parent.y / s;
  return {x, y};
}

}  // namespace tamlix::purchases

#include "purchases/purchase_host.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "core/fetch.hpp"
#include "core/handoff.hpp"
#include "core/web_url.hpp"
#include "core/window_port.hpp"
#include "platform/port_slot.hpp"

namespace tamlix::purchases {
namespace {

using PortHandle = std::shared_ptr<const PurchaseWindowPort>;

PortHandle current_port() { return platform::port_slot<PortHandle>().current(); }

// A window's answer may be slow while the owner drags it; a worker waits long
// enough never to mistake that for a closed window.
constexpr std::chrono::seconds kMainWait{30};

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

void install_purchase_window_port(PurchaseWindowPort port) {
  platform::port_slot<PortHandle>().install(std::make_shared<const PurchaseWindowPort>(std::move(port)));
}

void remove_purchase_window_port() { platform::port_slot<PortHandle>().install(nullptr); }

Result<PurchaseWindowPort> purchase_window_port() {
  PortHandle port = current_port();
  if (!port) return fail("there is no window in this run");
  return *port;
}

PurchaseHost::PurchaseHost(std::string_view app_name, std::optional<std::string> parent)
    : checkout_title(fmt::format("Checkout · {}", app_name)), parent_label(std::move(parent)) {}

Result<std::string> open_checkout_window(const std::string& address, const std::string& title) {
  auto url = core::parse_web_url(address);
  if (!url) return fail("the checkout address isn't an address");
  const std::string& scheme = url->scheme;
  const std::string& host = url->host;
  // Plain http only to this computer: a checkout page elsewhere goes over https.
  if (scheme != "https" && !(scheme == "http" && core::is_local_host(host))) return fail("the checkout page must be https");
  const PortHandle port = current_port();
  if (!port) return fail("the checkout window didn't open: there is no window in this run");
  CheckoutWindowSpec spec;
  spec.label = fmt::format("checkout-{}", checkout_counter().fetch_add(1));
  spec.url = address;
  spec.title = title;
  auto opened = on_main_wait<Result<void>>([port, spec] { return port->open_checkout(spec); });
  if (!opened) return fail("the checkout window didn't open: the window didn't answer");
  if (!*opened) return fail(fmt::format("the checkout window didn't open: {}", opened->error()));
  return spec.label;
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
    std::lock_guard hold(host.lock);
    label = host.checkout_label;
  }
  const PortHandle port = current_port();
  if (!label || !port) return std::nullopt;
  auto read = on_main_wait<std::optional<std::string>>([port, label = *label] { return port->address(label); });
  return read ? *read : std::nullopt;
}

void close_checkout(PurchaseHost& host) {
  std::lock_guard hold(host.lock);
  const std::optional<std::string> label = std::exchange(host.checkout_label, std::nullopt);
  const PortHandle port = current_port();
  if (!label || !port) return;
  (void)on_main_wait<bool>([port, label = *label] {
    if (port->exists(label)) port->close(label);
    return true;
  });
}

std::optional<WindowGeometry> window_geometry(const std::string& label) {
  const PortHandle port = current_port();
  if (!port) return std::nullopt;
  auto read = on_main_wait<std::optional<WindowGeometry>>([port, label] { return port->geometry(label); });
  return read ? *read : std::nullopt;
}

bool window_exists(const std::string& label) {
  const PortHandle port = current_port();
  if (!port) return false;
  return on_main_wait<bool>([port, label] { return port->exists(label); }).value_or(false);
}

Result<void> open_sheet_window(const SheetWindowSpec& spec, std::function<void()> destroyed) {
  const PortHandle port = current_port();
  if (!port) return fail("there is no window in this run");
  auto opened = on_main_wait<Result<void>>(
      [port, spec, destroyed = std::move(destroyed)] { return port->open_sheet(spec, destroyed); });
  if (!opened) return fail("the window didn't answer");
  return *opened;
}

std::pair<double, double> sheet_position(const WindowGeometry& parent, double width, double height) {
  const double s = parent.scale > 0 ? parent.scale : 1;
  const double x = (parent.width / s - width) * 0.5 + parent.x / s;
  const double y = std::max(parent.height / s - height, 0.0) + parent.y / s;
  return {x, y};
}

}  // namespace tamlix::purchases

/*
 * Turns the phone link into terminal text and a QR code into either half-block characters or an
 * SVG. phone_link_text works out up to two addresses, prints a line for each and passes the first
 * one found to qr_modules. That gives a square grid of dark and light modules, which either
 * drawing function can take, and each adds the quiet zone itself. The QR library is opened at run
 * time, so a machine without it still gets the addresses, just no picture.
 */
#include "phone/link_print.hpp"

#include <dlfcn.h>
#include <qrencode.h>

#include <fmt/format.h>

namespace tamlix::phone {
namespace {

constexpr int QR_QUIET_ZONE = 4;

struct QrLibrary {
  decltype(&::QRcode_encodeString) encode = nullptr;
  decltype(&::QRcode_free) free = nullptr;
};

// Loaded by the printer alone: the program's own libraries stay the lean set.
const QrLibrary& qr_library() {
  // The lambda runs once, on the first call, and its outcome is kept for the life of the process:
  // a failed load is not tried again. The handle is never closed, because the two function
  // pointers are valid only while the library stays loaded.
  static const QrLibrary library = [] {
    QrLibrary found;
    if (void* handle = ::dlopen("libqrencode.so.4", RTLD_NOW | RTLD_LOCAL)) {
      found.encode = reinterpret_cast<decltype(found.encode)>(::dlsym(handle, "QRcode_encodeString"));
      found.free = reinterpret_cast<decltype(found.free)>(::dlsym(handle, "QRcode_free"));
    }
    return found;
  }();
  return library;
}

}  // namespace

std::optional<QrModules> qr_modules(std::string_view text) {
  const QrLibrary& library = qr_library();
  // Both functions must be found: a code that could be made but not freed would leak.
  if (!library.encode || !library.free) return std::nullopt;
  // The library reads up to a terminating zero, which a string_view does not promise, hence the
  // copy.
  const std::string terminated(text);
  // Version 0 lets the library pick the smallest code that holds the text, and the final 1 keeps
  // upper and lower case distinct.
  QRcode* code = library.encode(terminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) return std::nullopt;
  const auto width = static_cast<std::size_t>(code->width);
  QrModules modules(width, std::vector<bool>(width));
  // Bit 0 of each byte is the module's colour; the other bits say what it belongs to.
  for (std::size_t row = 0; row < width; ++row)
    for (std::size_t column = 0; column < width; ++column) modules[row][column] = code->data[row * width + column] & 1;
  library.free(code);
  return modules;
}

std::string qr_half_blocks(const QrModules& modules) {
  const int width = static_cast<int>(modules.size());
  const int side = width + 2 * QR_QUIET_ZONE;
  // Takes coordinates that include the quiet zone and shifts them onto the grid. Whatever falls
  // outside counts as light, and the short-circuit keeps a negative index from reaching the casts
  // below.
  auto light = [&](int row, int column) {
    row -= QR_QUIET_ZONE;
    column -= QR_QUIET_ZONE;
    const bool inside = row >= 0 && row < width && column >= 0 && column < width;
    return !inside || !modules[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  };
  std::string out;
  // Each line of text covers two rows. A code 21 modules wide has a side of 29, so it takes 15
  // lines, and the last one has only an upper row.
  for (int row = 0; row < side; row += 2) {
    for (int column = 0; column < side; ++column) {
      const bool top = light(row, column);
      // An odd last row leaves the lower half to the window's own dark.
      const bool bottom = row + 1 < side && light(row + 1, column);
      out += top ? (bottom ? "█" : "▀") : (bottom ? "▄" : " ");
    }
    out += '\n';
  }
  return out;
}

std::string qr_svg(const QrModules& modules) {
  // The drawing is as wide as the grid plus a quiet zone on both sides, so 21 modules give a
  // viewBox of 29 by 29.
  const std::size_t side = modules.size() + 2 * QR_QUIET_ZONE;
  std::string dark;
  // Each dark module becomes one closed unit square in a single path. The module at row 0, column
  // 2 gives "M6 4h1v1h-1z", since x comes from the column and y from the row.
  for (std::size_t row = 0; row < modules.size(); ++row)
    for (std::size_t column = 0; column < modules.size(); ++column)
      if (modules[row][column]) dark += fmt::format("M{} {}h1v1h-1z", column + QR_QUIET_ZONE, row + QR_QUIET_ZONE);
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {0} {0}" shape-rendering="crispEdges">)"
      R"(<path fill="#fff" d="M0 0h{0}v{0}H0z"/><path fill="#000" d="{1}"/></svg>)",
      side, dark);
}

// Builds the text top down: the tunnel line if there is one, a same-network line in either case,
// the QR code, then the advice.
std::string phone_link_text(const dispatch::PhoneConfig& config, const std::vector<InterfaceAddress>& addresses,
                            bool lan_open, std::uint16_t port) {
  // The tunnel's address is the public link of the Settings panel's status.
  const std::optional<std::string> tunnel =
      config.public_url ? dispatch::check_public_url(*config.public_url, config.token) : std::nullopt;
  const std::optional<std::string> same_network = same_network_link(config, addresses, lan_open, port);
  std::string text;
  if (tunnel) text += fmt::format("Anywhere (his tunnel): {}\n", *tunnel);
  if (same_network) text += fmt::format("Same Wi-Fi:            {}\n", *same_network);
  else text += "Same Wi-Fi:            closed on this network (Settings → Phone → Same Wi-Fi road)\n";
  // The tunnel wins when both addresses exist. With neither, or when no code can be made, the
  // picture is left out and the text goes on.
  if (const auto& shown = tunnel ? tunnel : same_network)
    if (auto modules = qr_modules(*shown)) text += qr_half_blocks(*modules);
  text +=
      "\nScan it with the Tamlix iPhone or Android app (Pair), or open it in the phone's browser.\n"
      "Whoever has this link can talk to Dovrin as you: keep it to yourself; `New link` in Settings → Phone retires "
      "it.\n";
  return text;
}

}  // namespace tamlix::phone

#pragma once
// The phone link in text for the terminal (`tamlix --phone-link`): its
// addresses as the Settings panel and the running link show them, and a QR
// code of one drawn in half blocks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/phone_settings.hpp"
#include "phone/access.hpp"

namespace tamlix::phone {

// A QR code's modules, row by row; true is a dark module.
using QrModules = std::vector<std::vector<bool>>;

// The QR code of `text` (8-bit data, error correction level M), from
// libqrencode loaded on first use so that the program starts without it;
// none when the library is missing or the text does not fit.
std::optional<QrModules> qr_modules(std::string_view text);

// The code in half blocks, two rows of modules a line, inside a quiet zone of
// four modules. The blocks are the light modules: a terminal draws its text
// light on dark, so the light quiet zone shows against the window.
std::string qr_half_blocks(const QrModules& modules);

// The code as an SVG image (one unit a module, a quiet zone of four, dark on
// white), for the Settings panel to show as a picture.
std::string qr_svg(const QrModules& modules);

// What the printer prints for a link that is on: the tunnel's address when
// there is one, the same-Wi-Fi address or why there is none, the QR code of
// the first of them, and the words on keeping the link private.
std::string phone_link_text(const dispatch::PhoneConfig& config, const std::vector<InterfaceAddress>& addresses,
                            bool lan_open, std::uint16_t port);

}  // namespace tamlix::phone

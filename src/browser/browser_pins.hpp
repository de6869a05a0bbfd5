#pragma once
// Pins: the pages the owner keeps to come back to, one list shared by the
// drawer and his phone, kept in browser-pins.json (newest first, at most 300,
// one pin per address).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::browser {

struct Pin {
  std::string url;  // a web address as the parser writes it, or a local path
  std::string title;
  bool local = false;
  bool her = false;
  std::uint64_t at = 0;
};
TAMLIX_RECORD(Pin, (url, req), (title), (local), (her), (at));

struct PinKey {
  std::string url;
  bool local = false;
};
// The key an address is pinned under, or why it cannot be.
Result<PinKey> pin_key(std::string_view address, const std::filesystem::path& home);

// Never fails: a missing, unreadable or unparsable file is an empty list.
std::vector<Pin> read_browser_pins(const std::filesystem::path& data_folder);
Result<std::vector<Pin>> pin_add(const std::filesystem::path& data_folder, std::string_view address,
                                 std::string_view title, bool her, std::uint64_t now, const std::filesystem::path& home);
Result<std::vector<Pin>> pin_remove(const std::filesystem::path& data_folder, std::string_view address,
                                    const std::filesystem::path& home);
// "dovrin://pins" with the list.
void emit_pins(const std::vector<Pin>& pins);

Result<std::vector<Pin>> browser_pin(std::string_view action, std::string_view url,
                                     const std::optional<std::string>& title, bool her);
Result<std::vector<Pin>> browser_pins();

}  // namespace tamlix::browser

/*
 * Keeps the pinned pages in browser-pins.json, with no copy in memory, so each read and change
 * goes to the file. Changes run through change_pins, which holds the file lock from reading to
 * writing so that two of them cannot lose each other's pins. Adding and removing both pass the
 * address through pin_key, and the resulting text is what pins are compared by. browser_pin runs
 * one action and then tells the windows; plain reading takes no lock and treats trouble as an
 * empty list, whereas a change stops on it.
 */
#include "browser/browser_pins.hpp"

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"

namespace tamlix::browser {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPinLimit = 300;

// The wrapper gives the file an object at its top, {"pins": [...]}, instead of a bare list.
struct PinFile {
  std::vector<Pin> pins;
};
TAMLIX_RECORD_NAMED(PinFile, "Pins", (pins));

fs::path pins_file(const fs::path& data) { return data / "browser-pins.json"; }

// The list in the file, read under its lock; a file that holds something
// else is left alone rather than replaced by a list without its pins.
Result<std::vector<Pin>> read_for_change(const fs::path& file) {
  const std::string text = TAMLIX_TRY(core::read_text_or_error(file));
  // A blank file counts as an empty list, so a pin can still be added to it.
  if (core::trim_text(text).empty()) return std::vector<Pin>{};
  auto read = core::json::read_text<PinFile>(text);
  if (!read) return fail(fmt::format("browser-pins.json does not read as a list of pins ({}); it was left as it is", read.error()));
  return std::move(read->pins);
}

// The folder is made first because the lock and the write both need it. `lock` lives until the
// return, and any error before the write leaves the file unchanged. The result is the list as
// written.
Result<std::vector<Pin>> change_pins(const fs::path& data, const std::function<void(std::vector<Pin>&)>& change) {
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(data), ec.message()));
  const fs::path file = pins_file(data);
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  std::vector<Pin> pins = TAMLIX_TRY(read_for_change(file));
  change(pins);
  TAMLIX_TRY(core::write_file_atomic(file, core::json::write_pretty(PinFile{pins})));
  return pins;
}

}  // namespace

// Local forms are tried before web ones. With a home of /home/me, "~/notes.html" becomes the local
// key "/home/me/notes.html".
Result<PinKey> pin_key(std::string_view address, const fs::path& home) {
  const std::string_view t = core::trim_text(address);
  if (t.empty()) return fail("nothing to pin");
  // Counted in bytes, not characters.
  if (t.size() > 4096) return fail("that address is too long to pin");
  if (t.size() >= 7 && core::ascii_lower(t.substr(0, 7)) == "file://") {
    auto url = core::parse_web_url(t);
    if (!url) return fail(fmt::format("not a file address: {}", url.error()));
    auto path = core::file_url_path(*url);
    if (!path) return fail("not a file on this computer");
    return PinKey{core::path_text(*path), true};
  }
  if (t.starts_with("~/")) return PinKey{core::path_text(home / std::string(t.substr(2))), true};
  // An absolute path is kept as typed: "/a/../b" and "/b" are two different pins.
  if (t.starts_with('/')) return PinKey{std::string(t), true};
  auto url = core::parse_web_url(t);
  // The parser's text is the key, so spellings it writes alike share one pin.
  if (url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty()) return PinKey{url->text(), false};
  return fail("only a web page or a page on this computer can be pinned");
}

std::vector<Pin> read_browser_pins(const fs::path& data) {
  auto text = core::read_file_or_empty(pins_file(data));
  if (!text || core::trim_text(*text).empty()) return {};
  auto read = core::json::read_text<PinFile>(*text);
  return read ? std::move(read->pins) : std::vector<Pin>{};
}

// Pinning an address again moves it to the front with the new time, and does not make a second
// entry.
Result<std::vector<Pin>> pin_add(const fs::path& data, std::string_view address, std::string_view title, bool her,
                                 std::uint64_t now, const fs::path& home) {
  const PinKey key = TAMLIX_TRY(pin_key(address, home));
  const std::string clipped = core::first_chars(core::split_words(title), 200);
  return change_pins(data, [&](std::vector<Pin>& pins) {
    Pin pin{key.url, clipped, key.local, her, now};
    auto old = std::find_if(pins.begin(), pins.end(), [&](const Pin& p) { return p.url == key.url; });
    if (old != pins.end()) {
      // A blank new title keeps the old one, and `her` stays true once it has been set.
      if (pin.title.empty()) pin.title = old->title;
      pin.her = pin.her || old->her;
      // Erased before the insert, which would make `old` invalid.
      pins.erase(old);
    }
    pins.insert(pins.begin(), std::move(pin));
    // The newest is in front, so cutting at 300 drops the oldest.
    if (pins.size() > kPinLimit) pins.resize(kPinLimit);
  });
}

// Removing an address that is not pinned succeeds and returns the list unchanged.
Result<std::vector<Pin>> pin_remove(const fs::path& data, std::string_view address, const fs::path& home) {
  const PinKey key = TAMLIX_TRY(pin_key(address, home));
  return change_pins(data, [&](std::vector<Pin>& pins) { std::erase_if(pins, [&](const Pin& p) { return p.url == key.url; }); });
}

void emit_pins(const std::vector<Pin>& pins) {
  (void)core::emit("dovrin://pins", core::json::to_value(pins), core::EventTarget::every_window);
}

Result<std::vector<Pin>> browser_pin(std::string_view action, std::string_view url, const std::optional<std::string>& title,
                                     bool her) {
  const fs::path data = TAMLIX_TRY(core::app_config_dir());
  const fs::path home = core::home_dir();
  std::vector<Pin> pins;
  if (action == "add") {
    // A negative time is raised to 0 first, since the unsigned cast would turn it into a huge
    // number.
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(core::unix_now_secs(), 0));
    pins = TAMLIX_TRY(pin_add(data, url, title.value_or(""), her, now, home));
  } else if (action == "remove") {
    pins = TAMLIX_TRY(pin_remove(data, url, home));
  } else {
    return fail(fmt::format("unknown pin action {}", action));
  }
  // Reached only after the file was written, so windows do not hear of a failed change.
  emit_pins(pins);
  return pins;
}

Result<std::vector<Pin>> browser_pins() { return read_browser_pins(TAMLIX_TRY(core::app_config_dir())); }

}  // namespace tamlix::browser

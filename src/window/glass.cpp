/*
 * Turns the words of the glass override into a material, a tint and an opacity, and keeps the
 * process-wide theme flag. The functions ending in _for work on a text passed in, while
 * glass_material, glass_tint and effect_alpha feed them a fresh read of the override at every
 * call. Input is trimmed before it is judged, and words are compared in lower case. glass_watcher
 * is the long-running part: it polls the material, hands each change to a callback and logs the
 * code read back. It sleeps on its caller's thread, so it needs a thread other than the main one.
 */
#include "window/glass.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/sys.hpp"
#include "core/threads.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/tab_port.hpp"
#include "core/text.hpp"

namespace tamlix::window {
namespace {

struct MaterialRow {
  const char* key;
  std::int64_t code;
  const char* name;
};

// Keys must be in lower case: material_in_table lowers the value it looks up, not the key.
constexpr std::array<MaterialRow, 14> material_table{{
    {"titlebar", 3, "Titlebar"},
    {"selection", 4, "Selection"},
    {"menu", 5, "Menu"},
    {"popover", 6, "Popover"},
    {"sidebar", 7, "Sidebar"},
    {"headerview", 10, "HeaderView"},
    {"sheet", 11, "Sheet"},
    {"windowbackground", 12, "WindowBackground"},
    {"hudwindow", 13, "HudWindow"},
    {"fullscreenui", 15, "FullScreenUI"},
    {"tooltip", 17, "Tooltip"},
    {"contentbackground", 18, "ContentBackground"},
    {"underwindowbackground", 21, "UnderWindowBackground"},
    {"underpagebackground", 22, "UnderPageBackground"},
}};

std::atomic<bool> theme_dark{true};

using core::ascii_lower;

// Gives a number only if the whole trimmed text is one: " 12.5 " gives 12.5, while "12px" stops at
// the p and gives nothing. std::from_chars ignores the locale, so the decimal sign is always a
// point.
std::optional<double> read_number(std::string_view text) {
  std::string_view t = core::trim_text(text);
  if (t.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

}  // namespace

const char* glass_backend_text(GlassBackend backend) {
  switch (backend) {
    case GlassBackend::vibrancy: return "Vibrancy";
    case GlassBackend::mica: return "Mica";
    case GlassBackend::acrylic: return "Acrylic";
    case GlassBackend::solid: return "Solid";
  }
  // Reached only by a value outside the enumerators. Without a default case the compiler can still
  // warn when a new backend is missing from the switch.
  return "Solid";
}

const char* glass_backend_word(GlassBackend backend) {
  switch (backend) {
    case GlassBackend::vibrancy: return "vibrancy";
    case GlassBackend::mica: return "mica";
    case GlassBackend::acrylic: return "acrylic";
    case GlassBackend::solid: return "solid";
  }
  return "solid";
}

std::optional<GlassMaterial> material_in_table(std::string_view value) {
  std::string word = ascii_lower(core::trim_text(value));
  for (const auto& row : material_table)
    if (word == row.key) return GlassMaterial{row.code, row.name};
  return std::nullopt;
}

std::optional<std::string> app_background_for(std::string_view label, std::string_view address,
                                              const std::vector<core::AppLook>& looks) {
  // Only a drawer tab is matched by its address; the other views are matched by label alone.
  const bool tab = core::tab_id_of_label(label).has_value();
  for (const core::AppLook& look : looks) {
    if (!look.background) continue;
    const std::string window = "vapp-" + look.id;
    if (label == window || label == window + "-help" || label == "appview-" + look.id ||
        (tab && address.starts_with("zorvapp://" + look.id + "/")))
      return look.background;
  }
  return std::nullopt;
}

GlassMaterial material_for(const std::optional<std::string>& value) {
  if (!value) return {};
  // This carries the same code as the default material, so only the name tells "none" apart from
  // HudWindow.
  if (ascii_lower(core::trim_text(*value)) == "none") return GlassMaterial{13, "none"};
  if (auto row = material_in_table(*value)) return *row;
  return {};
}

std::optional<Tint> tint_for(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  if (ascii_lower(core::trim_text(*value)) == "none") return std::nullopt;
  std::vector<double> numbers;
  bool malformed = false;
  std::string_view rest = *value;
  for (;;) {
    auto comma = rest.find(',');
    // At the last piece comma is npos, and substr then takes all that remains. A trailing comma
    // leaves an empty piece, which counts as malformed.
    auto number = read_number(rest.substr(0, comma));
    if (!number) malformed = true;
    else numbers.push_back(*number);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (malformed || numbers.size() != 4) {
    core::debug_line(fmt::format("tint override {} is malformed; ignoring it", *value));
    return std::nullopt;
  }
  // Colours are written from 0 to 255 and alpha is taken as it stands: "255,51,0,0.5" becomes 1.0,
  // 0.2, 0.0 and 0.5.
  return Tint{numbers[0] / 255.0, numbers[1] / 255.0, numbers[2] / 255.0, numbers[3]};
}

std::optional<double> effect_alpha_for(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return read_number(*value);
}

bool appearance_is_dark(bool dark, const std::function<std::optional<std::string>()>& read_appearance) {
  // The override is not read at all in this case. Past this point the answer is false whatever the
  // override says; its word only decides whether a line is logged.
  if (dark) return true;
  auto value = read_appearance();
  if (!value) return false;
  std::string word = ascii_lower(core::trim_text(*value));
  if (word != "aqua" && word != "light" && word != "vibrant" && word != "vibrantlight")
    core::debug_line(fmt::format("appearance override {} is not aqua/vibrantlight; ignoring it", word));
  return false;
}

GlassMaterial glass_material() { return material_for(read_glass_override("material")); }
std::optional<Tint> glass_tint() { return tint_for(read_glass_override("tint")); }
std::optional<double> effect_alpha() { return effect_alpha_for(read_glass_override("vealpha")); }

std::string glass_diagnostics_head(const GlassMaterial& material, std::optional<double> alpha,
                                   const std::optional<Tint>& tint) {
  // Undoes the scaling of tint_for, so a red of 0.2 is printed as 51 again. A missing opacity is
  // printed as 1.000.
  std::string tint_text = "none";
  if (tint)
    tint_text = fmt::format("{:.0f},{:.0f},{:.0f},{:.3f}", tint->red * 255, tint->green * 255, tint->blue * 255,
                            tint->alpha);
  return fmt::format("material requested = {}  vealpha requested = {:.3f}  tint requested = {}\n", material.name,
                     alpha.value_or(1.0), tint_text);
}

void set_current_theme_dark(bool dark) { theme_dark.store(dark); }
bool current_theme_dark() { return theme_dark.load(); }

bool theme_is_dark(std::string_view theme) { return ascii_lower(core::trim_text(theme)) != "light"; }

void append_watch_line(const std::optional<std::filesystem::path>& log_path, const std::string& line) {
  if (!log_path) return;
  auto fd = core::sys::open(*log_path, {.flags = O_WRONLY | O_APPEND | O_CREAT, .mode = 0666});
  if (fd) (void)core::sys::write_all(*fd, line + "\n", *log_path);
}

void glass_watcher(const GlassWatch& watch) {
  append_watch_line(watch.log_path, fmt::format("watcher started, initial={}", watch.initial));
  std::string last = watch.initial;
  // The sleep returns false once the program is quitting, which ends the loop and the function.
  while (core::sleep_unless_quitting(std::chrono::milliseconds(400))) {
    auto value = read_glass_override("material");
    // A missing override keeps the last value, so removing the material and writing the same one
    // again switches nothing.
    if (!value || *value == last) continue;
    // Stored before the word is checked, so an unknown material is logged once and not at every
    // poll. "none" has no row and is logged as unknown too.
    last = *value;
    std::string word = ascii_lower(core::trim_text(*value));
    auto row = material_in_table(word);
    if (!row) {
      append_watch_line(watch.log_path, fmt::format("unknown material {}", word));
      continue;
    }
    append_watch_line(watch.log_path, fmt::format("switching to {} (code {})", word, row->code));
    // Shared with the callback, which may run after this pass of the loop is over. The -1 matches
    // no code in the table, so an answer that has not come within the 250 ms wait is logged as
    // MISMATCH.
    auto cell = std::make_shared<std::atomic<std::int64_t>>(-1);
    bool handed = watch.switch_material(row->code, [cell](std::int64_t read_back) { cell->store(read_back); });
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::int64_t seen = cell->load();
    append_watch_line(watch.log_path, fmt::format("with_webview -> {} applied={} (requested {}) {}", handed, seen,
                                                  row->code, seen == row->code ? "OK" : "MISMATCH"));
  }
}

}  // namespace tamlix::window

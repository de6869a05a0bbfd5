#pragma once
// The developer's glass override file ("glass-material.txt" beside the
// program) and the choices read from it: the material, the tint, the glass
// opacity and the window appearance.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_view_port.hpp"
#include "core/developer_override.hpp"

namespace tamlix::window {

enum class GlassBackend { vibrancy = 0, mica = 1, acrylic = 2, solid = 3 };

// "Vibrancy", "Mica", "Acrylic", "Solid": the words of the set-up line.
const char* glass_backend_text(GlassBackend backend);
// "vibrancy", "mica", "acrylic", "solid": the answer of the glass_backend command.
const char* glass_backend_word(GlassBackend backend);

struct GlassMaterial {
  std::int64_t code = 13;
  std::string name = "HudWindow";  // "none" for no glass at all
};

struct Tint {
  double red = 0, green = 0, blue = 0, alpha = 0;
};

using core::glass_override_file;
using core::glass_override_value;
using core::read_glass_override;

// The background an app's look gives the web view with this label showing
// this address: its own window and help window, its view on the app page and
// a drawer tab on one of its pages; none for any other view.
std::optional<std::string> app_background_for(std::string_view label, std::string_view address,
                                              const std::vector<core::AppLook>& looks);

// The material for an override value (nothing: the default HudWindow).
GlassMaterial material_for(const std::optional<std::string>& value);
// The table's row for a value; none for "none" and for words not in the table.
std::optional<GlassMaterial> material_in_table(std::string_view value);

// The tint for an override value; a malformed value writes its line and gives none.
std::optional<Tint> tint_for(const std::optional<std::string>& value);

// The glass opacity for an override value, or nothing when it does not read as a number.
std::optional<double> effect_alpha_for(const std::optional<std::string>& value);

// Whether the window takes the dark appearance: always with `dark`; otherwise
// the override "appearance" is read (an unknown value writes its line).
bool appearance_is_dark(bool dark, const std::function<std::optional<std::string>()>& read_appearance);

GlassMaterial glass_material();
std::optional<Tint> glass_tint();
std::optional<double> effect_alpha();

// The first line of the diagnostics file.
std::string glass_diagnostics_head(const GlassMaterial& material, std::optional<double> alpha,
                                   const std::optional<Tint>& tint);

// The process-wide theme flag ("dark" until the page says otherwise).
void set_current_theme_dark(bool dark);
bool current_theme_dark();

// Whether a page's theme text asks for the dark look: anything but "light".
bool theme_is_dark(std::string_view theme);

// What the glass watcher needs: a way to switch the material of the main
// window's glass on the main thread, answering whether the step was handed
// over and the material read back (-1 when there is no glass view).
struct GlassWatch {
  std::string initial;
  std::optional<std::filesystem::path> log_path;
  std::function<bool(std::int64_t code, std::function<void(std::int64_t)> read_back)> switch_material;
};

// The watcher's loop; never returns.
void glass_watcher(const GlassWatch& watch);

// Appends one line to the watch log; failures are ignored.
void append_watch_line(const std::optional<std::filesystem::path>& log_path, const std::string& line);

}  // namespace tamlix::window

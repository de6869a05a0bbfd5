#pragma once

// The main window's size: the first size fitted to the screen's work area,
// and the size he gave it kept in the data folder across starts, as the
// popup keeps its spot (main-window.json beside popup-spot.json).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::window {

// The inner size (the page's, under the title bar) in logical pixels.
struct MainFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
};
TAMLIX_RECORD(MainFrame, (width, req), (height, req), (maximized, def));

inline constexpr std::uint32_t kMainWidth = 1280;
inline constexpr std::uint32_t kMainHeight = 820;
inline constexpr std::uint32_t kMainMinWidth = 900;
inline constexpr std::uint32_t kMainMinHeight = 600;

struct WorkArea {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The inner size the window opens at: his kept size, else 1280 by 820; either
// fitted to the work area less the title bar (never below the smallest size
// the window takes). A work area of nothing (none found) fits nothing.
MainFrame first_main_frame(const std::optional<MainFrame>& kept, WorkArea area, std::uint32_t title_bar);

std::filesystem::path main_frame_path(const std::filesystem::path& data_dir);
// The kept size; none when the file is missing, unreadable or holds no size.
std::optional<MainFrame> read_main_frame(const std::filesystem::path& data_dir);
Result<void> save_main_frame(const std::filesystem::path& data_dir, const MainFrame& frame);

}  // namespace tamlix::window

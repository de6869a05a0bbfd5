/*
 * Works out the inner size the main window opens at and keeps a size in a JSON file between
 * starts. A file that is missing, empty, unparsable or has a zero side reads as none, and
 * first_main_frame then starts from the default.
 */
#include "window/main_frame.hpp"

#include <algorithm>

#include "core/files.hpp"

namespace tamlix::window {

MainFrame first_main_frame(const std::optional<MainFrame>& kept, WorkArea area, std::uint32_t title_bar) {
  MainFrame frame{kMainWidth, kMainHeight, false};
  if (kept && kept->width > 0 && kept->height > 0) frame = *kept;
  if (area.width > 0) frame.width = std::min(frame.width, area.width);
  // The strict comparison keeps the unsigned subtraction from wrapping below zero.
  if (area.height > title_bar) frame.height = std::min(frame.height, area.height - title_bar);
  // The minimum comes last and so wins over the work area: 800 by 500 with a title bar of 40 gives
  // 800 by 460, raised to 900 by 600.
  frame.width = std::max(frame.width, kMainMinWidth);
  frame.height = std::max(frame.height, kMainMinHeight);
  return frame;
}

std::filesystem::path main_frame_path(const std::filesystem::path& data_dir) { return data_dir / "main-window.json"; }

std::optional<MainFrame> read_main_frame(const std::filesystem::path& data_dir) {
  auto text = core::read_file_or_empty(main_frame_path(data_dir));
  if (!text || text->empty()) return std::nullopt;
  auto frame = core::json::read_text<MainFrame>(*text);
  if (!frame || frame->width == 0 || frame->height == 0) return std::nullopt;
  return *frame;
}

Result<void> save_main_frame(const std::filesystem::path& data_dir, const MainFrame& frame) {
  return core::write_file_atomic(main_frame_path(data_dir), core::json::write_pretty(frame));
}

}  // namespace tamlix::window

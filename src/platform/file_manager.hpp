#pragma once
// Showing a file selected in the desktop's file manager.
#include <filesystem>

#include "core/result.hpp"

namespace tamlix::platform {

// Asks the file manager (org.freedesktop.FileManager1.ShowItems on the
// session bus) to show the file selected; without one, opens its folder. The
// path is made canonical first (the system's error when it cannot be).
Result<void> show_in_file_manager(const std::filesystem::path& path);

}  // namespace tamlix::platform

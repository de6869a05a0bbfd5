#pragma once
// What ffprobe tells of a video file.
#include <filesystem>

#include "core/result.hpp"

namespace tamlix::core {

// The video's length in seconds; 0 for a stream without a known length, an
// error when ffprobe cannot open the file.
Result<double> video_duration(const std::filesystem::path& path);

}  // namespace tamlix::core

#pragma once
// "Show the demo": a second copy of this program, under the instance name
// "demo", over a freshly laid-out made-up HQ with settings of its own. The
// owner's copy, its data folder and its HQ are never touched.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamlix::demo {

// The pid written in a demo.pid text (trimmed; an optional leading "+").
std::optional<std::uint32_t> parse_demo_pid(std::string_view text);

// The demo's settings.json for its HQ, stamped with the launch.
std::string demo_settings_text(const std::filesystem::path& hq, const std::string& stamp);

// Lays the demo out (or finds it running over an intact HQ) and starts the
// demo copy from this program's own file, in a session of its own, with a
// `demo-reap` thread waiting for it.
Result<void> launch_demo(const std::filesystem::path& data_dir, const std::filesystem::path& home, bool tour);

// The `--demo [--no-tour]` mode.
int demo_main(const std::vector<std::string>& args);

}  // namespace tamlix::demo

#pragma once
// Installed apps' background pages: now and then each app whose manifest names
// one (web.background) has it loaded in a hidden window "vappbg-<id>", which
// may call a few bridge operations and is closed once it has set the app's
// badge, or after a minute.
#include <chrono>
#include <filesystem>
#include <string_view>

namespace tamlix::app_runtime {

struct BackgroundLimits {
  std::chrono::milliseconds first{20'000};    // after the thread starts
  std::chrono::milliseconds between{30'000};  // after a pass ends
  std::chrono::milliseconds poll{250};
  std::chrono::milliseconds done_grace{500};  // after the poll that sees the badge set
  std::chrono::seconds give_up{59};           // more than this without a badge: closed
};
void set_background_limits(const BackgroundLimits& limits);
// "first=0.5,between=2" (seconds, fractions allowed); a key or value it does not know is skipped.
BackgroundLimits background_limits_with_overrides(BackgroundLimits limits, std::string_view overrides);

inline constexpr std::string_view background_prefix = "vappbg-";

// One pass over the installed apps: every check that is due runs, one after another.
void run_background_pass(const std::filesystem::path& data_dir);

// The thread of passes, started once for the window run.
void start_background_pages();

// The app is about to be shown: its background page, if loaded, goes at once.
void stop_background_page(std::string_view id);

}  // namespace tamlix::app_runtime

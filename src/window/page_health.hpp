#pragma once
// The drawer page health probe: eight seconds after a tab starts loading a
// page, one debug line about the page's script errors, never its words.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/records_browser.hpp"
#include "core/result.hpp"

namespace tamlix::window {

// The page's answer: its first script errors (the core's record), how many
// more it did not keep, and whether its command bridge is there.
struct PageHealth {
  std::vector<core::PageError> errors;
  std::uint32_t more = 0;
  bool ipc = false;
};
TAMLIX_RECORD(PageHealth, (errors), (more), (ipc));

// The line for a health answer (the JSON text the page's script returned).
std::string page_health_line(std::uint32_t tab, const std::string& url, const std::string& answer_text);

// What the probe needs of the drawer.
struct HealthProbe {
  // The tab's current address, or none when the tab is gone.
  std::function<std::optional<std::string>(std::uint32_t tab)> tab_url;
  // Runs a script in the tab and answers its JSON text, waiting at most 3 seconds.
  std::function<Result<std::string>(std::uint32_t tab, const std::string& script)> page_json;
  std::function<void(const std::string&)> write_line;
  std::chrono::milliseconds delay{8000};
};

// The probe's body, on a thread of its own.
void probe_page_health(std::uint32_t tab, const std::string& loaded_url, const HealthProbe& probe);

}  // namespace tamlix::window

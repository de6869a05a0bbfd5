/*
 * Turns a launch into either a finished command-line mode or the window run. select_mode tries the
 * modes in a fixed order, where the first match runs and its exit status ends the launch; with no
 * match and no refusal it returns WindowRun. hand_over_to_running_copy then settles whether this
 * process keeps going or passes its arguments to the copy already running.
 */
#include "shell/entry.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "brains/adapter.hpp"
#include "context/knowledge_text.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "curiosity/recap_refresh.hpp"
#include "guards/backstop.hpp"
#include "guards/live_guard.hpp"
#include "shell/backstage_mode.hpp"
#include "shell/hook_modes.hpp"
#include "shell/instance.hpp"
#include "shell/modes.hpp"
#include "shell/owner_tools.hpp"
#include "shell/toolkit_modes.hpp"

namespace tamlix::shell {

std::variant<int, WindowRun> select_mode(const std::vector<std::string>& args) {
  // Switches are whole arguments; each test reads the list afresh.
  const std::string first = args.empty() ? "" : args[0];
  if (first == "--guard-hook") return guard_hook_main(args);
  if (first == "--sandbox") return guards::sandbox_main(args);
  if (first == "--secret-hook") return secret_hook_main(args);
  if (first == "--extract-text") return context::extract_text_main(args);
  if (first == "--backstage") return backstage_main(args);
  if (first == "--unstick-dock") return unstick_dock_main(args);
  // A Linux build is never run from an installed app bundle, so a test copy
  // is never cloned; it still gets its own identifier and data folder.
  if (auto status = stage_entry(args)) return *status;
  // Found at any position, unlike the switches compared with first.
  if (std::find(args.begin(), args.end(), "--safari-cookies") != args.end()) return safari_cookies_main(args);
  // The adapter decides from the arguments itself; no value means the launch was not for it and
  // the tests go on.
  if (auto status = brains::adapter_main(args)) return *status;
  if (first == "--phone-link") return phone_link_main(args);
  if (first == "--pack-app") return pack_app_main(args);
  if (first == "--app-guide") return app_guide_main(args);
  if (first == "--report-notice") return report_notice_main(args);
  if (first == "--demo") return demo_main(args);
  if (first == "--demo-agent") return demo_agent_main(args);
  if (first == "--setup-mcp") return setup_mcp_main(args);
  if (first == "--morning-refresh") return curiosity::morning_refresh_main(args);
  // Stands after the modes, so those still work from inside an agent and only the window run is
  // refused, with status 3.
  if (auto refusal = guards::refuse_inside_agent("start the app")) {
    std::fputs((*refusal + "\n").c_str(), stderr);
    return 3;
  }
  return WindowRun{};
}

std::optional<int> hand_over_to_running_copy(const std::vector<std::string>& args) {
  auto claim = claim_instance(core::instance_name());
  if (!claim) {
    std::fputs(fmt::format("tamlix: could not tell whether Tamlix is already running: {}\n", claim.error()).c_str(),
               stderr);
    return 1;
  }
  if (claim->role == InstanceRole::primary) return std::nullopt;
  ForwardedLaunch launch;
  // Arguments and folder go through lossy_utf8, since paths on this system may hold bytes that are
  // not valid UTF-8.
  for (const std::string& a : args) launch.args.push_back(core::lossy_utf8(a));
  std::error_code ec;
  // If the current folder cannot be read, the error_code form gives an empty path and the launch
  // is still forwarded.
  launch.cwd = core::lossy_utf8(std::filesystem::current_path(ec).string());
  if (auto sent = forward_to_primary(*claim, launch); !sent) {
    std::fputs(fmt::format("tamlix: Tamlix is already running, but {}\n", sent.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}

}  // namespace tamlix::shell

#pragma once
// The surface the browser tools act on: one table of operations, filled by
// the owner's browser drawer or by an installed app's own view, so that one
// dispatcher drives either. Every member may be called from a tool server
// thread; the implementations carry page work to the main thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "guards/guard.hpp"

namespace tamlix::browser_tools {


// How a tab is named to the assistant.
struct TabLabel {
  std::string url;
  std::uint32_t tab = 0;
  std::string title;
};

// A drawer tab as the tools read it.
struct ToolTab {
  std::uint32_t id = 0;
  std::string url;
  std::string title;
  std::string name;
  bool loading = false;
  bool byHer = false;
  bool her = false;
  bool protected_tab = false;
  std::uint8_t pane = 0;
  bool front = false;
  std::optional<std::string> sign_in_allowed;
};

struct TabsNow {
  std::vector<ToolTab> tabs;
  std::optional<std::uint32_t> active;
};

// One Allow card's request.
struct ConfirmRequest {
  std::string action;
  std::string control;
  std::string site;
  std::string url;
  std::string why;
  std::string reason;
  std::string typed;
};

// The owner's answer on an Allow card: only `allowed` lets a step through.
enum class ConfirmAnswer { allowed, refused, replaced };

// The limit of every page command of the dispatcher.
inline constexpr std::chrono::milliseconds page_command_limit{2500};

struct DrawerOps {
  // 0: one command of the page script in the given tab (else the active one).
  std::function<Result<core::json::Json>(std::optional<std::uint32_t> tab, const core::json::Json& command, std::chrono::milliseconds limit)>
      run_page_command;
  // 1: opens the address (or shows the drawer again) and waits for its tab.
  std::function<Result<TabLabel>(std::optional<std::string> url, bool new_tab)> open_and_wait;
  // 2: back, forward or reload in the tab.
  std::function<Result<std::string>(std::optional<std::uint32_t> tab, const std::string& action)> history_step;
  // 3: the address and title of the tab (else the active one); empty when none.
  std::function<std::pair<std::string, std::string>(std::optional<std::uint32_t> tab)> page_now;
  // 4: the tabs and the active tab, from a fresh copy.
  std::function<TabsNow()> tabs_and_active;
  // 5, 6
  std::function<Result<void>(std::uint32_t tab)> bring_tab_on_screen;
  std::function<Result<void>(std::uint32_t tab)> close_tab_now;
  // 7
  std::function<bool()> drawer_is_open;
  // 8: the owner's Allow card.
  std::function<ConfirmAnswer(const ConfirmRequest& request)> confirm_step;
  // 9: the owner-ask gate's `ask` with the call's arguments, for the turn.
  std::function<std::string(const core::json::Json& arguments, std::uint64_t turn)> ask_gate;
  // 10
  std::function<Result<std::string>(const std::string& agent, const std::string& action, const core::json::Json& arguments)>
      agent_action;
  // 11
  std::function<Result<std::string>(const core::json::Json& arguments)> installed_app_call;
  // 12
  std::function<Result<std::string>(const std::string& folder)> check_app_folder;
  // 13: the home folder and the data folder.
  std::function<std::optional<std::pair<std::filesystem::path, std::filesystem::path>>()> owner_folders;
  // 14
  std::function<Result<std::string>(const core::json::Json& arguments)> send_text_call;
  // 15
  std::function<core::json::Json(const core::json::Json& request, std::uint64_t turn)> keeper_request;
  // 16: the guard for the turn of the request being served.
  std::function<Result<guards::GuardAnswer>(const guards::OutwardAction& request)> guard_for_turn;
  // 17
  std::function<Result<guards::GuardAnswer>(std::uint64_t turn, const guards::OutwardAction& request)> guard_verdict;
};

// A table whose every operation refuses with the sentence an installed app's
// view gives, the base the implementations start from.
DrawerOps surface_without_drawer();

}  // namespace tamlix::browser_tools

/*
 * Builds a table of operations in which every slot holds a callable, so code that uses the table
 * never meets an empty std::function, which would throw when called. Operations that return a
 * Result fail with a sentence the assistant can read. The others have no error channel and answer
 * with an empty, closed or refusing value of their own type. The lambdas capture nothing, so the
 * table owns no state and copies of it are independent. Code starting from this table replaces the
 * slots it can serve, and the rest keep refusing.
 */
#include "browser_tools/drawer_ops.hpp"

#include "core/host_methods.hpp"

namespace tamlix::browser_tools {

DrawerOps surface_without_drawer() {
  DrawerOps ops;
  ops.run_page_command = [](std::optional<std::uint32_t>, const core::json::Json&, std::chrono::milliseconds) -> Result<core::json::Json> {
    return fail("the browser drawer isn't available here");
  };
  ops.open_and_wait = [](std::optional<std::string>, bool) -> Result<TabLabel> {
    return fail(std::string(core::INSTALLED_APP_OPEN_REFUSED));
  };
  ops.history_step = [](std::optional<std::uint32_t>, const std::string&) -> Result<std::string> {
    return fail(std::string(core::INSTALLED_APP_NAVIGATE_REFUSED));
  };
  ops.page_now = [](std::optional<std::uint32_t>) { return std::pair<std::string, std::string>(); };
  ops.tabs_and_active = [] { return TabsNow{}; };
  ops.bring_tab_on_screen = [](std::uint32_t) -> Result<void> { return fail(std::string(core::INSTALLED_APP_NOT_A_TAB)); };
  ops.close_tab_now = [](std::uint32_t) -> Result<void> { return fail(std::string(core::INSTALLED_APP_NOT_A_TAB)); };
  // With false here, handle_browser_rpc lists the tools without the always-load mark.
  ops.drawer_is_open = [] { return false; };
  ops.confirm_step = [](const ConfirmRequest&) { return ConfirmAnswer::refused; };
  // The gate hands this string on as the text of its answer, so the refusal has to be in the
  // behavior/message JSON form.
  ops.ask_gate = [](const core::json::Json&, std::uint64_t) {
    return std::string(R"({"behavior":"deny","message":"The owner could not be asked here, so this was not done."})");
  };
  ops.agent_action = [](const std::string&, const std::string&, const core::json::Json&) -> Result<std::string> {
    return fail("the agent store isn't available here");
  };
  ops.installed_app_call = [](const core::json::Json&) -> Result<std::string> { return fail("installed app tools unavailable"); };
  ops.check_app_folder = [](const std::string&) -> Result<std::string> { return fail("check_app isn't available here"); };
  ops.owner_folders = [] { return std::optional<std::pair<std::filesystem::path, std::filesystem::path>>(); };
  ops.send_text_call = [](const core::json::Json&) -> Result<std::string> { return fail("texting isn't available here"); };
  // The return type is plain JSON, so the failure travels as an "error" member.
  ops.keeper_request = [](const core::json::Json&, std::uint64_t) {
    return core::json::Json{{"error", "the browser drawer isn't available here"}};
  };
  ops.guard_for_turn = [](const guards::OutwardAction&) -> Result<guards::GuardAnswer> { return fail("no guard here"); };
  ops.guard_verdict = [](std::uint64_t, const guards::OutwardAction&) -> Result<guards::GuardAnswer> {
    return fail("the app can't check it here");
  };
  return ops;
}

}  // namespace tamlix::browser_tools

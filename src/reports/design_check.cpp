/*
 * Picks at most one design program to offer on a card before a message goes out, and carries out
 * the page's answers to that card. The check finds the config and home folders, asks the status
 * step for its records and hands back the first that card_need lets through, or null. Declining
 * writes an answer through the guards' state, and installing hands the same writer to its job.
 * card_need consults the recorded answers before it offers a tool.
 */
#include "reports/design_check.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app_log.hpp"
#include "core/blocking_work.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "core/json_writer.hpp"
#include "design_docs/design_bridge.hpp"
#include "guards/design_mcp_state.hpp"

namespace tamlix::reports {

namespace {

// A text in debug notation: in quotes, with quotes, backslashes and control
// characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else out += c;
    }
  }
  return out + "\"";
}

std::string side_debug(const core::DesignSide& side) {
  auto with_project = [&](std::string_view variant) {
    return fmt::format("{} {{ project: {} }}", variant,
                       side.project ? fmt::format("Some({})", debug_quoted(*side.project)) : std::string("None"));
  };
  switch (side.state) {
    case core::DesignSideState::ready: return with_project("Ready");
    case core::DesignSideState::missing: return with_project("Missing");
    case core::DesignSideState::no_project: return "NoProject";
    case core::DesignSideState::no_program: return "NoProgram";
  }
  // The switch has no default, so a state value outside the four ends here instead of running off
  // the end of the function.
  return "NoProgram";
}

// Only these two answers, exactly as recorded, stop the card for a program;
// "no-hashes" (he was told this build cannot install it) stops it only while
// that is still so.
bool answered_for_good(const std::map<std::string, std::string>& answers, const core::Need& need) {
  // No entry counts as not answered. A recorded word other than the three below, such as "tried",
  // also leaves the card free to come back.
  auto it = answers.find(std::string(core::json::word_of(need.app)));
  if (it == answers.end()) return false;
  return it->second == "declined" || it->second == "installed" || (it->second == "no-hashes" && need.blocked);
}

}  // namespace

DesignCheckSteps installed_design_check_steps() {
  return DesignCheckSteps{core::design_mcp_status_fn(), guards::read_design_mcp_state};
}

std::string card_debug_text(const core::Need& need) {
  const std::string wired = need.wired ? fmt::format("Some({})", *need.wired) : std::string("None");
  return fmt::format("design_mcp: card for {}: wired {}, {}", core::json::word_of(need.app), wired,
                     side_debug(need.side));
}

std::optional<core::Need> card_need(const std::filesystem::path& config, const std::filesystem::path& home,
                                    std::string_view text, const DesignCheckSteps& steps) {
  // None here looks the same as nothing to offer, so design_mcp_check tests the status step itself
  // first and reports the difference.
  if (!steps.status) return std::nullopt;
  for (core::Need& need : steps.status(config, home, text)) {
    // An unknown wired state is not false: with no value there, the record counts as not in place
    // just when its side is missing.
    const bool not_in_place = need.wired == std::optional<bool>(false) ||
                              need.side.state == core::DesignSideState::missing;
    if (!not_in_place) continue;
    // The answers come after the in-place test, so when every tool is in place they are not read.
    if (steps.answers && answered_for_good(steps.answers(config), need)) continue;
    if (need.steps.empty()) continue;
    core::debug_line(card_debug_text(need));
    // need refers into the list the loop holds, so without the move the record would be copied on
    // return.
    return std::move(need);
  }
  return std::nullopt;
}

Result<core::JsonText> design_mcp_check(const DesignCheckArgs& args) {
  auto config = TAMLIX_TRY(core::app_config_dir());
  auto home = TAMLIX_TRY(core::owner_home_dir());
  DesignCheckSteps steps = installed_design_check_steps();
  // Without the checks the page sends the message as it is.
  if (!steps.status) return fail("could not check the design tools: that part of the program is not set up in this run");
  auto need = card_need(config, home, args.text, steps);
  if (!need) return core::JsonText{"null"};
  return core::JsonText{core::json::dump_compact(core::need_json(*need))};
}

Result<core::JsonText> design_mcp_decline(const DeclineArgs& args) {
  const auto folders = TAMLIX_TRY(core::command_home_dir());
  const auto tool = core::parse_design_tool(args.which);
  if (!tool) return fail("not Blender, Unity or Unreal");
  // A card that could not offer Install told him so; a build that can install it asks again.
  guards::write_design_mcp_state(folders.data_dir, *tool, design_docs::design_install_blocked(*tool) ? "no-hashes" : "declined");
  return core::JsonText{"null"};
}

Result<core::JsonText> design_mcp_install(const InstallArgs& args) {
  const auto folders = TAMLIX_TRY(core::command_home_dir());
  const auto tool = core::parse_design_tool(args.which);
  if (!tool) return fail("not Blender, Unity or Unreal");
  core::BlockingWorkHooks hooks;
  hooks.setup_design_tools = core::design_setup_fn();
  // The folder and tool come from the request the job passes in, so the hook captures nothing from
  // this call.
  hooks.write_design_mcp_state = [](const core::DesignRequest& r, std::string_view answer) {
    guards::write_design_mcp_state(r.data_dir, r.tool, answer);
  };
  const core::DesignRequest request{folders.data_dir, folders.home, {}, *tool, args.text};
  const auto done = TAMLIX_TRY(core::design_bridge_job(request, hooks));
  return core::JsonText{core::json::write_compact(done)};
}

}  // namespace tamlix::reports

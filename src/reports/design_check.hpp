#pragma once
// The card step before the owner's message goes to the assistant: of the
// design programs the message names, the first whose connector is not fully
// in place, that the owner has not declined or installed, and that has
// install steps, is offered on a card. The step writes no file.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_table.hpp"
#include "core/design_need.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::reports {

// The checks the step calls; tests hand in their own.
struct DesignCheckSteps {
  core::DesignStatusFn status;
  // The owner's recorded answers (design-mcp.json in the folder), read
  // afresh for each record that reaches the answer test.
  std::function<std::map<std::string, std::string>(const std::filesystem::path& config)> answers;
};

// The checks as this run has them: the design tools' status, the guards' reader.
DesignCheckSteps installed_design_check_steps();

// The record to show a card for, if any. Logs one line when it chooses one.
std::optional<core::Need> card_need(const std::filesystem::path& config, const std::filesystem::path& home,
                                    std::string_view text, const DesignCheckSteps& steps);

// "design_mcp: card for {key}: wired {Some(..)|None}, {side}" with the side
// in the checks' debug notation, e.g. Missing { project: Some("/p") }.
std::string card_debug_text(const core::Need& need);

struct DesignCheckArgs {
  std::string text;
};
TAMLIX_ARGS(DesignCheckArgs, (text, req));

// `design_mcp_check`: null, or the chosen record as the page's object.
Result<core::JsonText> design_mcp_check(const DesignCheckArgs& args);

struct DeclineArgs {
  std::string which;
};
TAMLIX_ARGS(DeclineArgs, (which, req));

// Records that the owner said Not now to the tool's connector, so the card
// does not ask about it again.
Result<core::JsonText> design_mcp_decline(const DeclineArgs& args);

struct InstallArgs {
  std::string which;
  std::string text;
};
TAMLIX_ARGS(InstallArgs, (which, req), (text, req));

// `design_mcp_install`: sets the tool's connector up and records "installed"
// or "tried"; the report as {ok, lines, still}.
Result<core::JsonText> design_mcp_install(const InstallArgs& args);

}  // namespace tamlix::reports

#pragma once
// What the design-tool checks find for one design program named in the
// owner's message: whether its connector is registered with the chosen brain,
// whether the program's own part is in place, and what an install would do.
// The checks live with the design tools; the card step that chooses among
// their records lives with the reports, so the record is shared here.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/hq_text.hpp"
#include "core/result.hpp"

namespace tamlix::core {

// The program's own part of the connector.
enum class DesignSideState { ready, missing, no_project, no_program };

struct DesignSide {
  DesignSideState state = DesignSideState::no_program;
  std::optional<std::string> project;  // only for ready and missing
};

struct Need {
  DesignTool app = DesignTool::blender;
  std::string label;
  std::optional<bool> wired;  // none when the chosen brain has no MCP client
  DesignSide side;
  std::vector<std::string> steps;
  // Why this build cannot install the connector; then nothing offers Install.
  std::optional<std::string> blocked;
};

// The page's object: app, label, wired (or null), side {state, project} and
// steps, in that order; `project` only beside "ready" and "missing"; then
// `blocked` only when this build cannot install it.
nlohmann::ordered_json need_json(const Need& need);

// The checks: configuration folder, home folder, message text; one Need per
// design program the text names, at most once each, Blender, Unity, Unreal.
using DesignStatusFn = std::function<std::vector<Need>(const std::filesystem::path& config,
                                                       const std::filesystem::path& home, std::string_view text)>;

// Set by the design tools when they start; empty until then.
void set_design_mcp_status(DesignStatusFn status);
DesignStatusFn design_mcp_status_fn();

}  // namespace tamlix::core

#pragma once
// What the design tools take from the areas above theirs: the project
// catalog, the agents' past sessions and Dovrin's voice in the conversation.
#include <filesystem>

#include "design_docs/art_bible.hpp"
#include "core/design_need.hpp"
#include "design_docs/commands.hpp"
#include "design_docs/design_bridge.hpp"
#include "design_docs/design_mcp.hpp"

namespace tamlix::shell {

design_docs::ArtPassSteps art_pass_steps();

// The (slug, path) rows of REGISTRY.md's text.
design_docs::RegistryPaths registry_paths_step();

// The servers each brain has configured, read afresh: Viviro's two files,
// Codex's config.toml, Antigravity's mcp_config.json.
design_docs::ConfiguredServers configured_mcp_servers(const std::filesystem::path& home, const std::string& hq_root);

// The design tools' status as the checks and the turn context ask for it.
core::DesignStatusFn design_status_fn();

// The connectors' steps: the system's python3, the brains' programs, the
// application's uv as the bridges' earlier form.
design_docs::BridgeSteps design_bridge_steps(const std::filesystem::path& data_dir);
// The install of a connector as the command runs it.
core::DesignSetupFn design_setup_fn();

// Her line styled, appended to the transcript and announced to the windows.
design_docs::SayLine dovrin_voice(const std::filesystem::path& data_dir);

}  // namespace tamlix::shell

/*
 * Supplies the design tools with what they ask of other areas: catalog folders, past sessions,
 * configured MCP servers, programs to run and a way to speak in the transcript. The factories hand
 * back lambdas or structs of lambdas, so the reading happens when a step is called rather than
 * when it is built; PATH is the exception, taken once per status_steps call. design_status_fn and
 * design_bridge_steps both rest on status_steps, and design_setup_fn builds the bridge steps for
 * its request. Lambdas that need data_dir hold a copy, so they can outlive the caller's argument.
 */
#include "shell/design_steps.hpp"

#include "brains/mcp_reach.hpp"
#include "context/personality.hpp"
#include "core/brain_path.hpp"
#include "core/json.hpp"
#include "guards/brain_cli.hpp"
#include "guards/backstop.hpp"
#include "guards/design_mcp_state.hpp"
#include "popup_voice/uv_runtime.hpp"
#include "core/text.hpp"
#include "demo/history_import.hpp"
#include "demo/session_readers.hpp"
#include "projects/catalog.hpp"
#include "projects/registry_rows.hpp"
#include "reports/registry.hpp"
#include "turn/transcript_view.hpp"
#include "turn/turn_events.hpp"
#include "upkeep/plan_limits.hpp"

namespace tamlix::shell {

namespace fs = std::filesystem;

design_docs::ArtPassSteps art_pass_steps() {
  design_docs::ArtPassSteps steps;
  steps.catalog = [](const fs::path& data_dir, const fs::path& hq_root, const fs::path& home) {
    std::vector<design_docs::ArtCandidate> folders;
    for (auto& entry : projects::read_catalog(data_dir, hq_root, home))
      folders.push_back({fs::path(entry.path), std::move(entry.name)});
    return folders;
  };
  steps.sessions = [](const fs::path& home, const fs::path& hq_root, const fs::path& data_dir,
                      std::chrono::steady_clock::time_point deadline) {
    // Both readers get the same absolute deadline, so time spent on the first history is no longer
    // there for the second.
    const auto roots = demo::history_roots(home, hq_root.string(), data_dir);
    std::vector<design_docs::SessionSeen> seen;
    bool truncated = false;
    for (auto& r : demo::read_viviro_history(roots.viviro_projects, home, deadline, truncated))
      seen.push_back({std::move(r.cwd), std::move(r.tool)});
    for (auto& r : demo::read_codex_history(roots.codex_sessions, deadline, truncated))
      seen.push_back({std::move(r.cwd), std::move(r.tool)});
    return seen;
  };
  steps.viviro_dir_name = [](std::string_view path) { return demo::viviro_folder_name(path); };
  return steps;
}

design_docs::RegistryPaths registry_paths_step() {
  return [](std::string_view text) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (auto& row : projects::parse_registry_table(reports::registry_table_rows(text)))
      if (row.path) rows.emplace_back(std::move(row.slug), std::move(*row.path));
    return rows;
  };
}

// Gathers three independent lists. A Codex or Antigravity file that gives no text leaves its list
// empty and does not stop the others.
design_docs::ConfiguredServers configured_mcp_servers(const fs::path& home, const std::string& hq_root) {
  design_docs::ConfiguredServers out;
  const auto viviro_dir = brains::env_text("VIVIRO_CONFIG_DIR");
  const auto xdg = brains::env_text("XDG_CONFIG_HOME");
  // The string_view points into viviro_dir, which has to stay alive through this call; an unset
  // variable is passed as nullopt, not as an empty folder.
  const auto user = guards::read_design_file(
      brains::viviro_code_config_path(home, viviro_dir ? std::optional<std::string_view>(*viviro_dir) : std::nullopt));
  const auto desktop = guards::read_design_file(
      brains::viviro_desktop_config_path(home, xdg ? std::optional<std::string_view>(*xdg) : std::nullopt));
  for (auto& s : brains::viviro_mcp_servers(user, desktop, hq_root))
    out.viviro.push_back({std::move(s.name), std::move(s.args), std::move(s.command), std::move(s.url)});
  // Disabled Codex entries are left out. The kept ones carry only name and command: args stay
  // empty and url unset.
  if (const auto toml = guards::read_design_file(upkeep::codex_home(home) / "config.toml"))
    for (auto& e : brains::codex_mcp_entries(*toml))
      if (e.enabled) out.codex.push_back({std::move(e.name), {}, std::move(e.command), std::nullopt});
  if (const auto agy = guards::read_design_file(design_docs::agy_mcp_config_path(home)))
    if (auto parsed = core::json::parse_text(*agy); parsed && parsed->is_object()) {
      // Reached only when the root parsed as an object; a missing or non-object mcpServers adds
      // nothing.
      const auto servers = parsed->find("mcpServers");
      if (servers != parsed->end() && servers->is_object())
        for (const auto& [name, v] : servers->items()) {
          // A server whose value is not an object is still listed, by name alone. For {"a":
          // {"command": "npx", "args": ["-y", 3]}} the entry is a, npx and ["-y"], as non-string
          // arguments are dropped.
          design_docs::ConfiguredServer s{name, {}, std::nullopt, std::nullopt};
          if (v.is_object()) {
            if (v.contains("command") && v["command"].is_string()) s.command = v["command"].get<std::string>();
            if (v.contains("args") && v["args"].is_array())
              for (const auto& a : v["args"])
                if (a.is_string()) s.args.push_back(a.get<std::string>());
            // url wins; serverUrl is read only when url is absent or not a string.
            if (v.contains("url") && v["url"].is_string()) s.url = v["url"].get<std::string>();
            else if (v.contains("serverUrl") && v["serverUrl"].is_string()) s.url = v["serverUrl"].get<std::string>();
          }
          out.agy.push_back(std::move(s));
        }
    }
  return out;
}

namespace {

design_docs::DesignStatusSteps status_steps() {
    design_docs::DesignStatusSteps steps;
    steps.configured = configured_mcp_servers;
    steps.read_text = guards::read_design_file;
    // Set before runnable and before design_bridge_steps' python step, which both copy it, so all
    // three look at the same PATH.
    steps.path_env = brains::env_text("PATH");
    steps.runnable = [path = steps.path_env.value_or("")](std::string_view command) {
      return brains::mcp_command_found(command, std::nullopt, path);
    };
    steps.catalog_folders = [](const fs::path& data_dir, const std::string& hq_root, const fs::path& h) {
      std::vector<fs::path> folders;
      for (const auto& entry : projects::read_catalog(data_dir, hq_root, h)) {
        fs::path p(entry.path);
        std::error_code ec;
        folders.push_back(fs::is_directory(p, ec) ? p : p.parent_path());
      }
      return folders;
    };
    steps.skipped_dir = [](std::string_view name) { return projects::skipped_dir(name); };
    return steps;
}

// The first python3 of PATH.
std::optional<fs::path> system_python(const std::optional<std::string>& path_env) {
  // An unset PATH is searched as an empty one and gives nullopt.
  const std::string path = path_env.value_or("");
  for (auto dir : core::split_runs(path, [](char32_t c) { return c == U':'; })) {
    const fs::path p = fs::path(std::string(dir)) / "python3";
    std::error_code ec;
    // Relative entries are passed over, so the current folder cannot supply the python3. With PATH
    // bin:/opt/bin:/usr/bin and the file only in the last, the result is /usr/bin/python3.
    if (dir.starts_with('/') && fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

}  // namespace

// status_steps() is called inside the lambda, so PATH is read again for each status request.
core::DesignStatusFn design_status_fn() {
  return [](const fs::path& config, const fs::path& home, std::string_view text) {
    return design_docs::design_mcp_status(config, home, text, status_steps());
  };
}

design_docs::BridgeSteps design_bridge_steps(const fs::path& data_dir) {
  design_docs::BridgeSteps steps;
  steps.status = status_steps();
  // Takes the PATH stored in status just above, so status must be filled first; the search itself
  // runs on each call.
  steps.python = [path = steps.status.path_env] { return system_python(path); };
  // Unity's server starts through uv's tool runner; the uv is the one the voice's sidecars use,
  // fetched and checked when this computer has none.
  steps.uv = [data_dir]() -> Result<fs::path> {
    auto uv = TAMLIX_TRY(popup_voice::ensure_uv_runtime(data_dir / "speech", core::home_dir()));
    return uv.path;
  };
  // Before Blender's and Unreal's bridges were pinned, the brains started them through uvx.
  steps.earlier = [data_dir](core::DesignTool tool) -> std::vector<std::string> {
    // Unity leaves before uv is looked for, with no earlier commands to list.
    if (tool == core::DesignTool::unity) return {};
    // Only looked for: listing the older commands never downloads a uv.
    auto uv = popup_voice::find_uv(data_dir / "speech", core::home_dir());
    if (!uv) return {};
    // uvx is named from uv's own folder and not tested for: /a/bin/uv gives /a/bin/uvx and
    // /a/bin/uv.
    return {core::path_text(uv->path.parent_path() / "uvx"), core::path_text(uv->path)};
  };
  // Settings are loaded inside the step, so a program path changed there counts from the next call
  // on.
  steps.find_cli = [data_dir](core::Brain brain) {
    const auto home = core::home_dir();
    return guards::find_brain_cli(brain, home, core::current_providers(core::load_settings(data_dir, home)).binaries);
  };
  // `viviro mcp add --scope user` writes the user's ~/.viviro.json, `codex mcp
  // add` Codex's config.toml: each in a sandbox where only that is written.
  steps.contain_cli = [data_dir](core::Command& command, core::Brain brain) {
    const auto home = core::home_dir();
    guards::BackstopPlaces places =
        brain == core::Brain::codex
            ? guards::step_places(home, data_dir, guards::StateWrites::sign_in, ".codex", {"config.toml"})
            : guards::step_places(home, data_dir, guards::StateWrites::none);
    // Viviro starts from places with no state writes, and its file is added only when it already
    // exists as a regular file. The list must be complete before contain_step applies it to the
    // command.
    if (brain == core::Brain::viviro && core::is_regular_file(home / ".viviro.json"))
      places.keep_writable.push_back(home / ".viviro.json");
    guards::contain_step(command, places);
  };
  return steps;
}

core::DesignSetupFn design_setup_fn() {
  return [](const core::DesignRequest& r) {
    return design_docs::setup_design_tools(r.data_dir, r.home, r.tool, std::nullopt, r.text, design_bridge_steps(r.data_dir));
  };
}

// The returned string is an error text, so nullopt means the line was stored. The announcement
// comes after the append, so windows are never told of a turn that failed to be written.
design_docs::SayLine dovrin_voice(const fs::path& data_dir) {
  return [data_dir](const std::string& line) -> std::optional<std::string> {
    auto written = turn::append_turn_now(data_dir, "dovrin", context::styled(context::current_tone(), line));
    if (!written) return written.error();
    turn::emit_transcript_appended(written->turn);
    return std::nullopt;
  };
}

}  // namespace tamlix::shell

#include "shell/design_steps.hpp"

#include "context/personality.hpp"
#include "core/text.hpp"
#include "demo/history_import.hpp"
#include "demo/session_readers.hpp"
#include "projects/catalog.hpp"
#include "projects/registry_rows.hpp"
#include "reports/registry.hpp"
#include "turn/transcript_view.hpp"
#include "turn/turn_events.hpp"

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

design_docs::SayLine dovrin_voice(const fs::path& data_dir) {
  return [data_dir](const std::string& line) -> std::optional<std::string> {
    auto written = turn::append_turn_now(data_dir, "dovrin", context::styled(context::current_tone(), line));
    if (!written) return written.error();
    turn::emit_transcript_appended(written->turn);
    return std::nullopt;
  };
}

}  // namespace tamlix::shell

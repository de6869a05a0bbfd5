#include "reports/registry.hpp"
#include "projects/project_attribution.hpp"

#include <algorithm>
#include <system_error>

#include "core/files.hpp"
#include "core/registry_text.hpp"
#include "core/text.hpp"

namespace tamlix::projects {

namespace fs = std::filesystem;

std::vector<ActivityEvent> created_events(const fs::path& folder, const std::vector<RegistryRow>& rows,
                                          const AliasMap& aliases, std::int64_t since) {
  std::vector<ActivityEvent> events;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return events;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = core::lossy_utf8(it->path().filename().native());
    if (!name.ends_with(".md") || std::find(std::begin(kReservedRegistryFiles), std::end(kReservedRegistryFiles),
                                            name) != std::end(kReservedRegistryFiles))
      continue;
    const auto row = project_by_name(std::string_view(name).substr(0, name.size() - 3), rows, aliases);
    if (!row) continue;
    const auto born = creation_time(it->path());
    if (!born || *born < since) continue;
    events.push_back({std::nullopt, "created", *row, *born, false});
  }
  return events;
}

std::vector<Registration> new_registrations(const fs::path& hq, std::int64_t since) {
  const auto rows = read_registry_rows(hq);
  if (rows.empty()) return {};
  const fs::path folder = core::teams_dir(hq);
  const auto aliases = alias_map(read_index_entries(folder), rows);

  std::vector<Registration> found;
  for (const auto& event : created_events(folder, rows, aliases, since)) {
    const std::string slug(core::trim_text(rows[event.row].slug));
    if (slug.empty()) continue;
    auto same = std::find_if(found.begin(), found.end(), [&](const Registration& r) { return r.slug == slug; });
    if (same == found.end()) found.push_back({slug, event.at});
    else same->at = std::min(same->at, event.at);
  }
  if (found.empty()) return found;

  return without_project_runs(std::move(found), project_brief_births(hq / "Log" / "Briefs"));
}

std::vector<Registration> without_project_runs(std::vector<Registration> registrations,
                                               const std::vector<std::pair<std::string, std::int64_t>>& births) {
  std::erase_if(registrations, [&](const Registration& r) {
    const std::string suffix = "-project-" + r.slug + ".md";
    return std::any_of(births.begin(), births.end(), [&](const auto& birth) {
      return birth.first.ends_with(suffix) && birth.second <= r.at + kProjectBriefSecs;
    });
  });
  return registrations;
}

}  // namespace tamlix::projects

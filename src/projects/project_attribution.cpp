/*
 * Works out which registered project a path or brief belongs to, and which projects are new.
 * project_resolver loads the registry rows, index entries and aliases once. resolve_path_project
 * matches one path against them, and resolve_brief_project applies it to the paths in a brief,
 * from the strongest evidence to the weakest. Separately, new_registrations gathers knowledge
 * files through created_events, folds them per slug and drops those that a project brief explains.
 * Row numbers in events and lookups index the rows they were made from, so the two must stay
 * together.
 */
#include "reports/registry.hpp"
#include "projects/project_attribution.hpp"

#include <algorithm>
#include <system_error>

#include "core/files.hpp"
#include "core/registry_text.hpp"
#include "core/text.hpp"

namespace tamlix::projects {

namespace fs = std::filesystem;

namespace {

// The order of the paths matters: the first that resolves wins, even if a later one lies in a
// deeper project folder.
std::optional<std::string> first_path_project(const ProjectResolver& resolver, const std::vector<std::string>& paths,
                                              bool skip_hq) {
  for (const auto& path : paths)
    if (auto slug = resolve_path_project(resolver, path, skip_hq)) return slug;
  return std::nullopt;
}

BriefPaths head_paths(const fs::path& file) {
  const std::string text = core::read_file_head(file, kBriefHeadBytes).value_or(std::string());
  return brief_paths(brief_head(text));
}

// Equal paths are settled without touching the disk. If equivalent fails, say because a file is
// gone, the two count as different.
bool same_file(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

void fill_brief_requests(ProjectResolver& resolver) {
  if (resolver.requests_read) return;
  // Set before reading, so a Briefs folder that yields nothing isn't read again for each later
  // brief.
  resolver.requests_read = true;
  auto files = brief_files_by_time(resolver.hq / "Log" / "Briefs");
  // Newest first, so that the resize drops the oldest briefs beyond the limit.
  std::stable_sort(files.begin(), files.end(),
                   [](const BriefFile& a, const BriefFile& b) { return a.modified > b.modified; });
  if (files.size() > kRequestBriefs) files.resize(kRequestBriefs);
  resolver.brief_requests = brief_requests(files);
}

}  // namespace

ProjectResolver project_resolver(const fs::path& hq) {
  ProjectResolver r;
  r.hq = hq;
  // Other code compares this text exactly with registry and index paths, so "/data/hq/" is kept as
  // "/data/hq". A lone "/" stays.
  r.hq_text = core::lossy_utf8(hq.native());
  while (r.hq_text.size() > 1 && r.hq_text.ends_with('/')) r.hq_text.pop_back();
  r.rows = read_registry_rows(hq);
  r.entries = read_index_entries(core::teams_dir(hq));
  // Needs both lists, so it comes after the rows and entries are read.
  r.aliases = alias_map(r.entries, r.rows);
  return r;
}

std::optional<std::string> resolve_path_project(const ProjectResolver& resolver, std::string_view path, bool skip_hq) {
  std::optional<std::size_t> registry = project_of_path(path, resolver.rows);
  // A row without a path is dropped here because the length comparison further down dereferences
  // that path.
  if (registry && (!resolver.rows[*registry].path || (skip_hq && *resolver.rows[*registry].path == resolver.hq_text)))
    registry.reset();

  const IndexEntry* best_entry = nullptr;
  std::optional<std::size_t> best_row;
  for (const auto& entry : resolver.entries) {
    if (skip_hq && entry.path == resolver.hq_text) continue;
    // The character after the folder must be a slash: "/hq/app" holds "/hq/app/src" but not
    // "/hq/apple".
    const bool inside = path == entry.path ||
                        (path.size() > entry.path.size() && path.starts_with(entry.path) && path[entry.path.size()] == '/');
    if (!inside) continue;
    // An index entry counts only if its name leads to a registry row, since the answer is that
    // row's slug. Entries without one can't hide a shorter folder that has one.
    const auto row = project_by_name(entry.name, resolver.rows, resolver.aliases);
    if (!row) continue;
    if (!best_entry || entry.path.size() > best_entry->path.size()) best_entry = &entry, best_row = row;
  }

  if (registry && best_entry) {
    // The deeper folder is the more particular project; a tie goes to the registry.
    if (best_entry->path.size() > resolver.rows[*registry].path->size()) return resolver.rows[*best_row].slug;
    return resolver.rows[*registry].slug;
  }
  if (registry) return resolver.rows[*registry].slug;
  if (best_entry) return resolver.rows[*best_row].slug;
  return std::nullopt;
}

// Tries the brief's own paths, then the team part of its file name, then its added folders, and
// last an earlier brief with the same request. The source in the result says which step matched.
// The resolver isn't const because that last step may fill its list of requests.
std::optional<std::pair<std::string, BriefProjectSource>> resolve_brief_project(ProjectResolver& resolver,
                                                                                const fs::path& brief) {
  const std::string text = core::read_file_head(brief, kBriefHeadBytes).value_or(std::string());
  const std::string_view head = brief_head(text);
  const BriefPaths paths = brief_paths(head);

  if (auto slug = first_path_project(resolver, paths.paths, false)) return std::pair(*slug, BriefProjectSource::RepoLine);
  if (auto name = brief_name_parts(core::lossy_utf8(brief.filename().native())))
    if (auto row = project_of_folder_name(name->team, resolver.hq, resolver.rows))
      return std::pair(resolver.rows[*row].slug, BriefProjectSource::FileName);
  // HQ itself is skipped for added folders, so a brief that merely adds HQ isn't credited to a
  // project registered at HQ's root.
  if (auto slug = first_path_project(resolver, paths.add_dirs, true)) return std::pair(*slug, BriefProjectSource::AddDir);

  const auto request = request_line(head);
  if (!request) return std::nullopt;
  fill_brief_requests(resolver);
  for (const auto& [earlier_request, earlier] : resolver.brief_requests) {
    // The brief itself is among the newest briefs and names nothing more.
    if (earlier_request != *request || same_file(earlier, brief)) continue;
    const BriefPaths earlier_paths = head_paths(earlier);
    if (auto slug = first_path_project(resolver, earlier_paths.paths, false))
      return std::pair(*slug, BriefProjectSource::SameRequest);
    if (auto slug = first_path_project(resolver, earlier_paths.add_dirs, true))
      return std::pair(*slug, BriefProjectSource::SameRequest);
    break;  // only the first brief with the same request is consulted
  }
  return std::nullopt;
}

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
    // The name without ".md" is looked up, so "app.md" asks for "app". Files that lead to no row
    // are passed over.
    const auto row = project_by_name(std::string_view(name).substr(0, name.size() - 3), rows, aliases);
    if (!row) continue;
    // Files whose creation time can't be read are left out; one created exactly at since is kept.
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
    // Several files can lead to one slug through aliases. Files born at 500 and 420 give a single
    // registration at 420.
    auto same = std::find_if(found.begin(), found.end(), [&](const Registration& r) { return r.slug == slug; });
    if (same == found.end()) found.push_back({slug, event.at});
    else same->at = std::min(same->at, event.at);
  }
  if (found.empty()) return found;

  // Filtering comes after the folding, so a brief's time is held against the slug's earliest file.
  return without_project_runs(std::move(found), project_brief_births(hq / "Log" / "Briefs"));
}

std::vector<Registration> without_project_runs(std::vector<Registration> registrations,
                                               const std::vector<std::pair<std::string, std::int64_t>>& births) {
  std::erase_if(registrations, [&](const Registration& r) {
    // For slug "app" registered at 1000, a brief ending in "-project-app.md" removes it if born at
    // 1300 or before, and at 1301 it doesn't. There is no lower bound, so an older brief of that
    // name removes it as well.
    const std::string suffix = "-project-" + r.slug + ".md";
    return std::any_of(births.begin(), births.end(), [&](const auto& birth) {
      return birth.first.ends_with(suffix) && birth.second <= r.at + kProjectBriefSecs;
    });
  });
  return registrations;
}

}  // namespace tamlix::projects

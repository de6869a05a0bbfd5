/*
 * Builds the profile card of one project folder. project_profile_of refuses a folder that
 * readable_folder does not allow, then gathers tools from the folder, crew from the session logs
 * and pages from the folder's HTML files. The crew step follows the tools because it needs to know
 * whether one of them is a game engine, and it may add tools of its own. The crew index is read,
 * advanced and saved inside one with_crew_index callback.
 */
#include "projects/project_profile.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/hq_folders.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::projects {
namespace fs = std::filesystem;
namespace {

// Empty pieces are dropped, so "/a//b/" and "/a/b" both give a, b. The views point into `path`,
// whose text must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// `inner` is `outer` or lies below it, compared component by component.
bool within_parts(const std::vector<std::string_view>& inner, const std::vector<std::string_view>& outer) {
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

// Only folders inside the home folder (not the home folder itself, nothing
// hidden such as .config or .ssh) or inside HQ are read.
bool readable_folder(std::string_view folder, std::string_view home, std::string_view hq) {
  if (folder.empty() || !folder.starts_with('/')) return false;
  const auto parts = components(folder);
  // This test comes before both allowances below, so a hidden component rules a folder out inside
  // HQ too.
  if (std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p == ".." || p.starts_with('.'); }))
    return false;
  // An empty home has no components and would count as the start of every path, so it is skipped;
  // HQ gets the same guard.
  if (!home.empty()) {
    const auto home_parts = components(home);
    if (within_parts(parts, home_parts) && parts.size() > home_parts.size()) return true;
  }
  return !hq.empty() && within_parts(parts, components(hq));
}

bool real_folder(const fs::path& folder) {
  auto st = core::sys::stat(folder, false);
  return st && S_ISDIR(st->st_mode);
}

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string page_label(std::string_view stem) {
  const std::string lowered = core::lower_text(stem);
  if (lowered == "art-bible") return "Art bible";
  std::string spaced(stem);
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  return core::capitalize_first(core::lower_text(core::trim_text(spaced)));
}

}  // namespace

std::vector<ProjectPage> pages_of(const fs::path& home, const fs::path& folder, const SitePage& site_page) {
  std::vector<ProjectPage> pages;
  std::optional<std::string> site;
  if (site_page) site = site_page(forward_slashes(folder.string()), forward_slashes(home.string()));
  if (site) {
    // Both characters of "~/" go: with the slash left, the rest would be an absolute path and
    // would replace home when joined.
    if (site->starts_with("~/")) *site = (home / site->substr(2)).string();
    pages.push_back({"Its page", *site});
  }
  std::vector<ProjectPage> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    std::string_view stem(name);
    if (stem.ends_with(".html")) {
      stem.remove_suffix(5);
    } else if (stem.ends_with(".htm")) {
      stem.remove_suffix(4);
    } else {
      continue;
    }
    std::error_code type_ec;
    // symlink_status does not follow links, so a linked page is left out, as is an entry whose
    // type cannot be read.
    if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    const std::string path = (folder / name).string();
    if (site && crew_path_key(path) == crew_path_key(*site)) continue;
    const std::string lowered = core::lower_text(stem);
    // "log" must be the whole stem, so "catalog" and "login" stay, while "my-build-log-2" goes.
    if (lowered.find("build-log") != std::string::npos || lowered.find("buildlog") != std::string::npos ||
        lowered == "log")
      continue;
    found.push_back({page_label(stem), path});
  }
  std::sort(found.begin(), found.end(), [](const ProjectPage& a, const ProjectPage& b) {
    const bool a_bible = a.label == "Art bible", b_bible = b.label == "Art bible";
    if (a_bible != b_bible) return a_bible;
    return a.label < b.label;
  });
  pages.insert(pages.end(), found.begin(), found.end());
  // The cut comes after the sort and counts the site page, which leaves room for five HTML files
  // beside it.
  if (pages.size() > 6) pages.resize(6);
  return pages;
}

Result<ProjectProfile> project_profile_of(const fs::path& data_dir, const fs::path& home, const std::string& hq_root,
                                          const std::string& given, const SitePage& site_page,
                                          std::chrono::milliseconds reading_budget) {
  // "~/game/" and "~/game" are the same project.
  const std::string folder(core::drop_trailing(given, "/\\"));
  if (!readable_folder(folder, home.string(), hq_root)) return fail(std::string(kOutsideReadPlaces));
  ProjectProfile profile;
  // A folder that is not on disk still gets a card: its crew comes from the logs, while pages stay
  // empty.
  const bool is_folder = real_folder(folder);
  bool game = false;
  if (is_folder) {
    profile.tools = tools_of(folder);
    game = std::any_of(profile.tools.begin(), profile.tools.end(), [](const ProjectTool& t) {
      return t.name == "Unity" || t.name == "Godot" || t.name == "Phaser" || t.name == "Unreal Engine";
    });
  }
  const auto logs = list_session_logs(home, core::unix_now_secs() - kCrewWindowSecs);
  Crew crew;
  with_crew_index(data_dir, [&](Index& index) {
    // The index is written back only when reading moved its progress. The deadline starts inside
    // the callback, and the crew is drawn from what was read even if time ran out.
    const std::uint64_t before = index_progress(index);
    profile.complete = read_session_logs(index, logs, std::chrono::steady_clock::now() + reading_budget);
    if (index_progress(index) != before) write_project_crew(data_dir, index);
    crew = crew_for(home, folder, index, game, core::unix_now_secs());
  });
  profile.crew = std::move(crew.entries);
  for (const std::string& tool : crew.mcp_tools) {
    // A tool already listed is not repeated. Each new one goes to the front, so A then B ends up
    // as B, A, then the rest.
    if (std::any_of(profile.tools.begin(), profile.tools.end(), [&](const ProjectTool& t) { return t.name == tool; }))
      continue;
    profile.tools.insert(profile.tools.begin(), {tool, "an AI works in it through its MCP"});
  }
  if (is_folder) profile.pages = pages_of(home, folder, site_page);
  return profile;
}

}  // namespace tamlix::projects

#pragma once
// A project folder's profile card: what it is made with, which AIs worked on
// which parts of it, and its own pages.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "projects/project_crew.hpp"
#include "projects/project_tools.hpp"

namespace tamlix::core {
class CommandTable;
}

namespace tamlix::projects {

struct ProjectPage {
  std::string label;
  std::string path;
};
TAMLIX_RECORD(ProjectPage, (label, req), (path, req));

struct ProjectProfile {
  std::vector<ProjectTool> tools;
  std::vector<CrewEntry> crew;
  std::vector<ProjectPage> pages;
  bool complete = false;  // every listed session log read to its end
  std::int64_t window_days = 90;
};
TAMLIX_RECORD(ProjectProfile, (tools, req), (crew, req), (pages, req), (complete, req), (window_days, req));

inline constexpr std::string_view kOutsideReadPlaces = "that folder is outside the places Tamlix reads";

// The page that shows a folder as a site ("~/" form inside the home folder),
// given by the links module, which this area cannot reach itself.
using SitePage = std::function<std::optional<std::string>(std::string_view folder, std::string_view home)>;

// The folder's own pages: its site page first, then its HTML files, at most six.
std::vector<ProjectPage> pages_of(const std::filesystem::path& home, const std::filesystem::path& folder,
                                  const SitePage& site_page);

// The profile of the project folder (trailing slashes make no difference),
// or why it is not one Tamlix reads.
Result<ProjectProfile> project_profile_of(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                          const std::string& hq_root, const std::string& folder,
                                          const SitePage& site_page,
                                          std::chrono::milliseconds reading_budget = std::chrono::milliseconds(1200));

}  // namespace tamlix::projects

#pragma once
// What a project is made with ("Unity", "Vite", "Python" ...), found by a
// short, bounded walk of its folder.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::projects {

struct ProjectTool {
  std::string name;
  std::string why;  // the page's tooltip: "Unity 2022.3.10f1", "3 Python files", "in package.json"
};
TAMLIX_RECORD(ProjectTool, (name, req), (why, req));

// Appends the tool unless one of that name is listed: the first reason stays.
void add_tool(std::vector<ProjectTool>& tools, std::string_view name, std::string why);

// How far the walk of tools_of goes: entries examined, and time on the
// monotonic clock; what was gathered when either runs out is used.
struct ToolWalkLimits {
  std::size_t entries = 12'000;
  std::chrono::steady_clock::duration time = std::chrono::milliseconds(500);
};

// The tools of the project folder; an unreadable folder gives fewer or none.
std::vector<ProjectTool> tools_of(const std::filesystem::path& folder, const ToolWalkLimits& limits = {});

}  // namespace tamlix::projects

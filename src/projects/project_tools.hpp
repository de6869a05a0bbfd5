#pragma once
// What a project is made with ("Unity", "Vite", "Python" ...), found by a
// short, bounded walk of its folder.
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

// The tools of the project folder; an unreadable folder gives fewer or none.
std::vector<ProjectTool> tools_of(const std::filesystem::path& folder);

}  // namespace tamlix::projects

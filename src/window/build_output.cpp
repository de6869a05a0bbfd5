#include "window/build_output.hpp"

#include <array>
#include <string_view>

#include "core/paths.hpp"
#include "core/script_run.hpp"

namespace tamlix::window {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> excluded_parts{"cache", "vendor", "third_party", "site-packages"};
constexpr std::array<std::string_view, 4> gradle_files{"build.gradle", "build.gradle.kts", "settings.gradle",
                                                       "settings.gradle.kts"};
constexpr std::array<std::string_view, 7> web_caches{".next", ".nuxt", ".vite", ".turbo", ".angular", ".svelte-kit",
                                                     ".parcel-cache"};
constexpr std::array<std::string_view, 5> python_markers{"pyproject.toml", "requirements.txt", "uv.lock", "setup.py",
                                                         "Pipfile"};

bool holds_file(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  return fs::is_regular_file(folder / name, ec);
}

bool holds_dir(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  return fs::is_directory(folder / name, ec);
}

template <std::size_t N>
bool named_in(std::string_view name, const std::array<std::string_view, N>& names) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

bool has_package_json(const fs::path& folder) { return holds_file(folder, "package.json"); }

bool has_gradle_build(const fs::path& folder) {
  for (auto name : gradle_files)
    if (holds_file(folder, name)) return true;
  return false;
}

bool is_unity_project(const fs::path& folder) {
  return holds_dir(folder, "Assets") && holds_dir(folder, "ProjectSettings");
}

bool has_uproject_file(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    std::string ext = entry.path().extension().string();
    if (ext.size() != 9) continue;
    std::string lower;
    for (char c : ext) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (lower == ".uproject") return true;
  }
  return false;
}

std::optional<int> classify_storage_folder(const fs::path& parent, const std::string& name, const fs::path& folder) {
  for (const auto& part : parent)
    if (named_in(part.string(), excluded_parts)) return std::nullopt;
  auto when = [](bool test, int kind) -> std::optional<int> {
    if (test) return kind;
    return std::nullopt;
  };
  if (name == "target") return when(holds_file(folder, "CACHEDIR.TAG"), 0);
  if (name == "node_modules") return when(has_package_json(parent), 1);
  if (named_in(name, web_caches)) return when(has_package_json(parent), 2);
  if (name == "out" || name == "dist") return when(has_package_json(parent), 3);
  if (name == "build") return when(has_package_json(parent) || has_gradle_build(parent), 3);
  if (name == "obj" || name == "Library") return when(is_unity_project(parent), 4);
  if (name == "Intermediate" || name == "DerivedDataCache") return when(has_uproject_file(parent), 5);
  if (name == ".godot") return when(holds_file(parent, "project.godot"), 6);
  if (name == "venv" || name == ".venv") {
    bool marker = false;
    for (auto m : python_markers) marker = marker || holds_file(parent, m);
    return when(holds_file(folder, "pyvenv.cfg") && marker, 7);
  }
  if (name == ".gradle") return when(has_gradle_build(parent), 8);
  return std::nullopt;
}

bool strictly_inside(const fs::path& path, const fs::path& base) { return core::is_strictly_within(path, base); }

}  // namespace tamlix::window

namespace tamlix::window {

bool git_tracks_files(const std::filesystem::path& repo, const std::filesystem::path& relative) {
  core::Command git;
  git.program = "git";
  git.args = {"-C", repo.string(), "ls-files", "-z", "--", relative.string()};
  auto out = core::run_script_with_timeout(git, "git ls-files", 30);
  return out && out->success && !out->stdout.empty();
}

}  // namespace tamlix::window

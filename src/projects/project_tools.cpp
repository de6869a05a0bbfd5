/*
 * Walks a project folder once within limits and turns what it finds into a short list of tools,
 * each with a reason. The walk gathers three summaries: counts of file extensions, paths of files
 * by name, and Xcode bundle folders. The checks then ask those summaries and open a file in two
 * cases: for the Unity version and for package.json. The list keeps the order of the checks, so
 * moving a check moves its tool on the list.
 */
#include "projects/project_tools.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::projects {
namespace fs = std::filesystem;
namespace {

// The project folder is depth 0. Folders at depth 6 are still listed, but their subfolders are not
// entered.
constexpr int kToolScanDepth = 6;
constexpr std::uintmax_t kLargestPackageJson = 524'288;

// Compared with lower-cased folder names, so an entry with a capital letter would never match.
// Names that start with a dot need no entry, as the walk passes over them earlier.
constexpr std::array<std::string_view, 18> kSkipped = {
    "node_modules", "target", "library", "temp", "logs", "obj", "build", "dist", "out", "venv", "__pycache__", "pods",
    "deriveddata", "packagecache", "intermediate", "saved", "binaries", "site-packages"};

// All keys are in lower case, and extensions are stored without their dot.
struct Walked {
  std::map<std::string, std::size_t> extensions;
  std::map<std::string, fs::path> markers;
  std::set<std::string> bundles;
};

// The text after the last dot: "a.tar.gz" gives "gz", while "a." and "a" both give an empty view.
// The view points into `name`, which must outlive it.
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Uses a stack instead of recursion, and lists a folder to its end before any of its subfolders. A
// folder that cannot be read ends its own loop, and the walk goes on with the rest of the stack.
Walked walk(const fs::path& folder, const ToolWalkLimits& limits) {
  Walked out;
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  std::size_t examined = 0;
  std::vector<std::pair<fs::path, int>> stack{{folder, 0}};
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // Hidden and skipped entries count towards the limit too, since reading them also takes
      // time. What was gathered so far is returned as a normal answer.
      if (examined >= limits.entries || std::chrono::steady_clock::now() >= deadline) return out;
      ++examined;
      const std::string name = core::lower_text(it->path().filename().string());
      if (name.starts_with('.')) continue;
      std::error_code type_ec;
      // The link itself is typed, not its target. A symbolic link is therefore neither a directory
      // nor a regular file here, so it is not counted and cannot lead the walk into a loop.
      const fs::file_type type = it->symlink_status(type_ec).type();
      if (type_ec) continue;
      const std::string_view ext = extension_of(name);
      if (type == fs::file_type::directory) {
        // A bundle is a folder, recorded by name and not entered, so the files inside it add
        // nothing to the counts.
        if (ext == "xcodeproj" || ext == "xcworkspace") {
          out.bundles.insert(name);
        } else if (depth < kToolScanDepth &&
                   std::find(kSkipped.begin(), kSkipped.end(), name) == kSkipped.end()) {
          stack.emplace_back(it->path(), depth + 1);
        }
      } else if (type == fs::file_type::regular) {
        // A name without a dot, such as "dockerfile", gets no extension count but can still serve
        // as a marker.
        if (name.find('.') != std::string::npos) ++out.extensions[std::string(ext)];
        // The first path met for a name stays. As the top folder is listed first, its package.json
        // wins over one in a subfolder.
        out.markers.try_emplace(name, it->path());
      }
    }
  }
  return out;
}

// 1 and ".psd" give "1 .psd file"; 3 give "3 .psd files".
std::string counted(std::size_t n, std::string_view word) {
  return n == 1 ? fmt::format("1 {} file", word) : fmt::format("{} {} files", n, word);
}

// Looks for the first line that starts with "m_EditorVersion:", 16 characters with the colon, and
// keeps the trimmed rest. The colon keeps "m_EditorVersionWithRevision:" from matching. At most
// the first 1 MiB is read, and without such a line the general wording is used.
std::string unity_why(const fs::path& version_file) {
  auto text = core::read_file_head(version_file, 1 << 20);
  if (!text) return "a Unity project";
  std::string_view rest(*text);
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("m_EditorVersion:"))
      return fmt::format("Unity {}", core::trim_text(line.substr(16)));
  }
  return "a Unity project";
}

// The text of package.json when it is small enough to read as text.
std::optional<std::string> package_json_text(const fs::path& file) {
  // The limit is exclusive: a file of exactly 524,288 bytes gives no text. tools_of then lists
  // neither the packages nor Node.js.
  if (auto st = core::sys::stat(file, false); !st || static_cast<std::uintmax_t>(st->st_size) >= kLargestPackageJson)
    return std::nullopt;
  auto text = core::read_text_or_error(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

void add_tool(std::vector<ProjectTool>& tools, std::string_view name, std::string why) {
  if (std::any_of(tools.begin(), tools.end(), [&](const ProjectTool& t) { return t.name == name; })) return;
  tools.push_back({std::string(name), std::move(why)});
}

std::vector<ProjectTool> tools_of(const fs::path& folder, const ToolWalkLimits& limits) {
  const Walked w = walk(folder, limits);
  // Extensions are asked for in lower case without the dot; one that was not seen counts as 0.
  auto n = [&](std::string_view ext) {
    auto it = w.extensions.find(std::string(ext));
    return it == w.extensions.end() ? std::size_t{0} : it->second;
  };
  // The pointer leads into `w` and is valid as long as that is. Names must be given in lower case.
  auto marker = [&](std::string_view name) -> const fs::path* {
    auto it = w.markers.find(std::string(name));
    return it == w.markers.end() ? nullptr : &it->second;
  };
  std::vector<ProjectTool> tools;
  // Evidence runs from strongest to weakest, and the first match gives the reason. C# files alone
  // prove nothing, so they need at least four .meta files beside them.
  if (const fs::path* version = marker("projectversion.txt")) {
    add_tool(tools, "Unity", unity_why(*version));
  } else if (n("unity") + n("prefab") > 0) {
    add_tool(tools, "Unity", counted(n("unity") + n("prefab"), "Unity scene"));
  } else if (n("cs") > 0 && n("meta") > 3) {
    add_tool(tools, "Unity", "Unity scripts");
  }
  if (n("uproject") > 0) add_tool(tools, "Unreal Engine", "an Unreal project");
  if (marker("project.godot")) add_tool(tools, "Godot", "a Godot project");
  if (n("blend") > 0) add_tool(tools, "Blender", counted(n("blend"), ".blend"));
  if (n("psd") > 0) add_tool(tools, "Photoshop", counted(n("psd"), ".psd"));
  if (n("aseprite") + n("ase") > 0) add_tool(tools, "Aseprite", counted(n("aseprite") + n("ase"), "Aseprite"));
  if (n("kra") > 0) add_tool(tools, "Krita", counted(n("kra"), "Krita"));
  // Exported models are listed when there is no .blend file, since Blender then already stands for
  // the 3D work.
  if (const std::size_t models = n("fbx") + n("glb") + n("gltf") + n("obj"); models > 0 && n("blend") == 0)
    add_tool(tools, "3D models", counted(models, "3D model"));
  if (marker("tauri.conf.json")) add_tool(tools, "Tauri", "a Tauri app");
  const bool bundle = std::any_of(w.bundles.begin(), w.bundles.end(), [](const std::string& b) {
    return b.ends_with(".xcodeproj") || b.ends_with(".xcworkspace");
  });
  if (bundle || marker("package.swift")) add_tool(tools, "Xcode", "an Xcode project");
  if (marker("androidmanifest.xml") || marker("build.gradle.kts") || marker("build.gradle"))
    add_tool(tools, "Android Studio", "an Android project");
  // Read once here because three later checks depend on it: the packages, Node.js and Web page.
  std::optional<std::string> package;
  if (const fs::path* file = marker("package.json")) package = package_json_text(*file);
  if (package) {
    // The quotes belong to the searched text, so "react-dom" alone does not count as React. It is
    // a plain text search, and a match anywhere in the file is enough.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kPackages = {{
        {"\"astro\"", "Astro"}, {"\"next\"", "Next.js"}, {"\"react\"", "React"},
        {"\"svelte\"", "Svelte"}, {"\"vue\"", "Vue"}, {"\"three\"", "Three.js"},
        {"\"phaser\"", "Phaser"}, {"\"electron\"", "Electron"}, {"\"vite\"", "Vite"},
    }};
    for (const auto& [searched, tool] : kPackages)
      if (package->find(searched) != std::string::npos) add_tool(tools, tool, "in package.json");
  }
  if (marker("cargo.toml")) add_tool(tools, "Rust", "Cargo.toml");
  if (package) add_tool(tools, "Node.js", "package.json");
  // Without a marker file it takes three .py files, so one or two helper scripts do not make a
  // Python project. With a marker and no .py file the reason is "requirements".
  if (marker("pyproject.toml") || marker("requirements.txt") || n("py") > 2)
    add_tool(tools, "Python", n("py") == 0 ? std::string("requirements") : counted(n("py"), "Python"));
  if (marker("go.mod")) add_tool(tools, "Go", "go.mod");
  if (n("swift") > 0) add_tool(tools, "Swift", counted(n("swift"), "Swift"));
  if (marker("wrangler.toml") || marker("wrangler.json") || marker("wrangler.jsonc"))
    add_tool(tools, "Cloudflare", "wrangler config");
  if (marker("dockerfile") || marker("docker-compose.yml") || marker("compose.yaml"))
    add_tool(tools, "Docker", "Dockerfile");
  if (const std::size_t dbs = n("sqlite") + n("sqlite3") + n("db"); dbs > 0)
    add_tool(tools, "SQLite", counted(dbs, "database"));
  // HTML files count as a web page of their own when neither a readable package.json nor a
  // Cargo.toml was found.
  if (n("html") > 0 && !package && !marker("cargo.toml")) add_tool(tools, "Web page", counted(n("html"), "HTML"));
  return tools;
}

}  // namespace tamlix::projects

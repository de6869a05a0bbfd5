/*
 * Works out, for a message that names a design program, what still has to be set up before a brain
 * can drive that program through an MCP server. design_mcp_status is the entry point: it takes the
 * tools from the message, loads the settings, finds the Unity or Unreal project or the Blender
 * settings on disk, then checks the program's side and the brain's server list. Gaps it finds
 * become sentences in the need's steps, which are only described here, not carried out. The
 * callbacks in DesignStatusSteps may be empty, and what can't be read counts as absent.
 */
#include "design_docs/design_mcp.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/format.h>
#include <glib.h>

#include "core/brain_path.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/registry_text.hpp"
#include "core/text.hpp"
#include "design_docs/design_bridge.hpp"

namespace tamlix::design_docs {

namespace fs = std::filesystem;
using core::DesignTool;

namespace {

// "unity" and "unreal" are also ordinary words, so alone they name no program: one of these must
// stand somewhere in the same message. "Open my unity scene" names Unity, "we need unity" does
// not.
const std::vector<std::string_view> CONTEXT_WORDS = {
    "engine", "editor", "project", "projects", "scene", "scenes", "level", "levels", "game", "games", "blueprint",
    "blueprints", "prefab", "prefabs", "asset", "assets", "actor", "actors", "map", "maps", "plugin", "package", "mcp",
    "connector", "open", "in", "into", "inside", "with", "using", "build", "script", "scripts", "material", "materials",
    "model", "models", "mesh", "player", "character", "terrain", "shader", "gameobject", "camera", "light", "lighting",
    "3d", "2d"};
// Folder names too common to tell a project by; find_design_project skips them when it looks for a
// project's name in the message.
const std::vector<std::string_view> TOO_GENERAL = {"unity", "unreal", "game", "project", "client", "src", "app"};

// The message's words: runs of letters, digits, "_" and ".", lower-cased,
// without dots at either end.
std::vector<std::string> message_words(std::string_view message) {
  // "Open Main.uproject." gives "open" and "main.uproject": the inner dot stays, so a file ending
  // can be tested, and the full stop goes. A hyphen splits, so "my-game" is two words.
  std::vector<std::string> words;
  const std::string lower = core::lower_text(message);
  for (auto run : core::split_runs(lower, [](char32_t c) { return !(core::is_unicode_alnum(c) || c == U'_' || c == U'.'); })) {
    run = core::drop_trailing(core::drop_leading(run, "."), ".");
    if (!run.empty()) words.emplace_back(run);
  }
  return words;
}

// The comparison is exact, so w must be in lower case like the words themselves.
bool has_word(const std::vector<std::string>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Parts of package and command names that give away a server whose own name does not mention the
// tool. They must be in lower case, because the line they are searched in is lower-cased.
std::vector<std::string_view> markers(DesignTool tool) {
  switch (tool) {
    case DesignTool::blender: return {"mcp-for-blender", "blender-mcp", "blender_mcp"};
    case DesignTool::unity: return {"mcpforunityserver", "mcp-for-unity", "unity-mcp"};
    case DesignTool::unreal: return {"unreal-engine-mcp", "unreal-mcp", "unreal_mcp"};
  }
  return {};
}

bool directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Digits after an optional plus and nothing else: an empty text, a character left over or a number
// beyond 32 bits gives none.
std::optional<std::uint32_t> whole_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<core::json::Json> json_of(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto parsed = core::json::parse_text(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Whole seconds only, so two projects changed within the same second tie in find_design_project.
std::optional<std::int64_t> mtime_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// The newest time among files and folders that work in the editor tends to touch, or INT64_MIN
// when none can be read. A folder's own time moves when an entry directly in it is added, removed
// or renamed, not when a file deeper down changes. Blender does not get here, since
// is_design_project refuses it.
std::int64_t project_marker_time(DesignTool tool, const fs::path& folder) {
  std::vector<fs::path> paths;
  if (tool == DesignTool::unity) paths = {folder / "Library", folder / "Assets", folder / "ProjectSettings/ProjectVersion.txt"};
  else {
    paths = {folder / "Saved", folder / "Content"};
    if (auto u = find_uproject(folder)) paths.push_back(*u);
  }
  std::int64_t newest = INT64_MIN;
  for (const auto& p : paths)
    if (auto t = mtime_of(p)) newest = std::max(newest, *t);
  return newest;
}

}  // namespace

// The name is tried first, then the arguments and command joined into one line. The command's
// place at the end does not matter, because no marker contains a space.
bool server_is_for_tool(DesignTool tool, const ConfiguredServer& server) {
  if (core::ascii_lower(server.name).find(core::json::word_of(tool)) != std::string::npos) return true;
  std::string line;
  for (const auto& a : server.args) line += (line.empty() ? "" : " ") + a;
  if (server.command) line += " " + *server.command;
  line = core::ascii_lower(line);
  for (auto m : markers(tool))
    if (line.find(m) != std::string::npos) return true;
  return false;
}

// When both are set, the command decides and the url is not looked at. Without a runnable callback
// no command counts as usable. A url is enough by its presence; nothing connects to it.
bool server_usable(const ConfiguredServer& server, const CommandRunnable& runnable) {
  if (server.command) return runnable && runnable(*server.command);
  return server.url.has_value();
}

// One and the same server has to pass both tests: a broken Unity entry beside a working Blender
// one does not make Unity usable.
bool has_usable_server(const std::vector<ConfiguredServer>& servers, DesignTool tool, const CommandRunnable& runnable) {
  return std::any_of(servers.begin(), servers.end(),
                     [&](const ConfiguredServer& s) { return server_is_for_tool(tool, s) && server_usable(s, runnable); });
}

bool already_has_server(const std::vector<ConfiguredServer>& servers, DesignTool tool, std::string_view command,
                        const std::vector<std::string>& args, const std::vector<std::string>& earlier,
                        const CommandRunnable& runnable) {
  // Any usable server for the tool counts, the user's own included, with two exceptions: the
  // wanted command with different arguments, and a command from the earlier list, which stands for
  // an entry to be replaced. A server without a command is usable by its url and is accepted as it
  // is.
  return std::any_of(servers.begin(), servers.end(), [&](const ConfiguredServer& s) {
    if (!server_is_for_tool(tool, s) || !server_usable(s, runnable)) return false;
    if (!s.command) return true;
    if (*s.command == command) return s.args.empty() || s.args == args;
    return std::find(earlier.begin(), earlier.end(), *s.command) == earlier.end();
  });
}

// Picks out entries that still start one of the earlier commands; a server reached by url has no
// command and stays. The package name has to be one whole argument, so an argument that merely
// contains it does not count, while an entry with no arguments does.
bool server_entry_needs_move(DesignTool tool, const std::vector<std::string>& earlier, const ConfiguredServer& server) {
  if (!server_is_for_tool(tool, server) || !server.command) return false;
  if (std::find(earlier.begin(), earlier.end(), *server.command) == earlier.end()) return false;
  const std::string_view package = tool == DesignTool::blender  ? "mcp-for-blender"
                                   : tool == DesignTool::unreal ? "unreal-engine-mcp"
                                                                : "mcpforunityserver";
  return server.args.empty() || std::find(server.args.begin(), server.args.end(), package) != server.args.end();
}

// Parsing the address, not searching its text, keeps a host name in the path or user part from
// matching. GLib owns the host string, so the comparison is finished before the unref.
bool url_host_is(std::string_view url, std::string_view host) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* h = g_uri_get_host(uri);
  const bool same = h && *h && std::string_view(h) == host;
  g_uri_unref(uri);
  return same;
}

fs::path agy_mcp_config_path(const fs::path& home) { return home / ".gemini/config/mcp_config.json"; }

std::vector<DesignTool> named_design_tools(std::string_view message) {
  const auto words = message_words(message);
  const bool context = std::any_of(words.begin(), words.end(), [](const std::string& w) {
    return std::find(CONTEXT_WORDS.begin(), CONTEXT_WORDS.end(), w) != CONTEXT_WORDS.end();
  });
  // A file name is enough to name the program without a context word: "hero.blend" ends in
  // ".blend". A bare ".uproject" loses its dot in message_words, which is why "uproject" is also
  // tested as a word.
  const auto ends = [&](std::string_view end) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return w.ends_with(end); });
  };
  // The order is fixed as Blender, Unity, Unreal whatever the order in the message, and a tool is
  // listed at most once.
  std::vector<DesignTool> tools;
  if (has_word(words, "blender") || ends(".blend")) tools.push_back(DesignTool::blender);
  if (has_word(words, "unity3d") || (has_word(words, "unity") && context)) tools.push_back(DesignTool::unity);
  if (has_word(words, "ue4") || has_word(words, "ue5") || has_word(words, "uproject") || ends(".uproject") ||
      (has_word(words, "unreal") && context))
    tools.push_back(DesignTool::unreal);
  return tools;
}

std::string_view design_tool_label(DesignTool tool) {
  switch (tool) {
    case DesignTool::blender: return "Blender";
    case DesignTool::unity: return "Unity";
    case DesignTool::unreal: return "Unreal Engine";
  }
  return "";
}

// Looks for the same key that unity_manifest_bridge adds. Its version is not read, so an older or
// newer pin counts as present too.
bool manifest_has_unity_mcp(std::string_view manifest) {
  const auto v = json_of(manifest);
  if (!v || !v->is_object()) return false;
  const auto deps = v->find("dependencies");
  return deps != v->end() && deps->is_object() && deps->contains("com.coplaydev.unity-mcp");
}

// The name is compared without regard to case, unlike in uproject_python_plugins_on. Enabled has
// to be the JSON value true; a missing key or the string "true" is not enough.
bool uproject_plugin_enabled(std::string_view uproject, std::string_view plugin) {
  const auto v = json_of(uproject);
  if (!v || !v->is_object()) return false;
  const auto plugins = v->find("Plugins");
  if (plugins == v->end() || !plugins->is_array()) return false;
  return std::any_of(plugins->begin(), plugins->end(), [&](const core::json::Json& p) {
    return p.is_object() && p.contains("Name") && p["Name"].is_string() &&
           core::ascii_lower(p["Name"].get<std::string>()) == core::ascii_lower(plugin) && p.contains("Enabled") &&
           p["Enabled"] == true;
  });
}

// Mirrors enable_uproject_python_plugins: the same two names, compared with their case, and the
// first entry of each. When this is true that edit has nothing to change, so the two must be
// altered together, or the status would ask for a step that does nothing.
bool uproject_python_plugins_on(std::string_view uproject) {
  std::string_view t = uproject;
  while (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  auto v = core::json::parse_text(t);
  if (!v || !v->is_object()) return false;
  const auto plugins = v->find("Plugins");
  if (plugins == v->end() || !plugins->is_array()) return false;
  for (std::string_view name : {"PythonScriptPlugin", "EditorScriptingUtilities"}) {
    const auto it = std::find_if(plugins->begin(), plugins->end(), [&](const core::json::Json& p) {
      return p.is_object() && p.contains("Name") && p["Name"] == name;
    });
    if (it == plugins->end() || !it->contains("Enabled") || (*it)["Enabled"] != true) return false;
  }
  return true;
}

// The loop runs to the end and overwrites, so the last assignment wins, also across a section that
// appears twice: "a=1" followed by "a=2" gives "2". A key with nothing after the "=" gives an
// empty string, which is not the same as none.
std::optional<std::string> ini_value(std::string_view ini, std::string_view header, std::string_view key) {
  std::optional<std::string> value;
  bool in_section = false;
  for (std::string_view raw : core::split_lines(ini)) {
    std::string_view line = core::trim_text(raw);
    // A mark sits directly before the first line's text and would hide a "[" there, so that the
    // first section would not be recognised.
    if (line.starts_with("\xEF\xBB\xBF")) line = core::trim_text(line.substr(3));
    if (line.starts_with('[')) {
      in_section = core::ascii_lower(line) == core::ascii_lower(header);
      continue;
    }
    if (!in_section || line.starts_with(';')) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (core::ascii_lower(core::trim_text(line.substr(0, eq))) == core::ascii_lower(key))
      value = std::string(core::trim_text(line.substr(eq + 1)));
  }
  return value;
}

std::vector<std::string> blender_config_versions(const fs::path& settings) {
  struct Version {
    std::uint32_t major, minor;
    std::string name;
  };
  std::vector<Version> found;
  std::error_code ec;
  // The error-code forms don't throw: a missing settings folder sets ec and the loop body never
  // runs.
  for (fs::directory_iterator it(settings, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!directory(it->path())) continue;
    const std::string name = it->path().filename().string();
    const auto dot = name.find('.');
    if (dot == std::string::npos || name.find('.', dot + 1) != std::string::npos) continue;
    const std::string_view a = std::string_view(name).substr(0, dot), b = std::string_view(name).substr(dot + 1);
    // whole_number would accept "+4", so the digits are checked here. Its own result is still
    // needed, because a long run of digits can overflow.
    if (a.empty() || b.empty() || !std::all_of(a.begin(), a.end(), ::isdigit) || !std::all_of(b.begin(), b.end(), ::isdigit))
      continue;
    const auto major = whole_number(a), minor = whole_number(b);
    if (major && minor) found.push_back({*major, *minor, name});
  }
  // Compares numbers, newest first: 4.10 comes before 4.9, which a sort by text would turn round.
  // The name settles ties such as "4.2" and "4.02".
  std::sort(found.begin(), found.end(), [](const Version& x, const Version& y) {
    return std::tie(x.major, x.minor, x.name) > std::tie(y.major, y.minor, y.name);
  });
  std::vector<std::string> names;
  for (auto& v : found) names.push_back(std::move(v.name));
  return names;
}

// The XDG rules have a relative XDG_CONFIG_HOME ignored, hence the test for a leading slash. The
// second folder is where the Flatpak build keeps its settings. The order counts: design_mcp_status
// takes the first folder that holds a version.
std::vector<fs::path> blender_settings_dirs(const fs::path& home) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const fs::path config = xdg && *xdg == '/' ? fs::path(xdg) : home / ".config";
  return {config / "blender", home / ".var/app/org.blender.Blender/config/blender"};
}

// Searches PATH in its own order, then two usual places, then folders in /opt whose names start
// with "blender". It tests for a regular file, not whether that file can be run.
std::optional<fs::path> find_blender(const std::optional<std::string>& path_env) {
  if (path_env) {
    for (auto dir : core::split_runs(*path_env, [](char32_t c) { return c == U':'; }))
      if (core::is_regular_file(fs::path(std::string(dir)) / "blender")) return fs::path(std::string(dir)) / "blender";
  }
  for (const char* p : {"/usr/bin/blender", "/snap/bin/blender"})
    if (core::is_regular_file(p)) return fs::path(p);
  std::vector<fs::path> opt;
  std::error_code ec;
  for (fs::directory_iterator it("/opt", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with("blender")) opt.push_back(it->path() / "blender");
  // A directory lists its entries in no set order; sorting makes the choice the same from run to
  // run.
  std::sort(opt.begin(), opt.end());
  for (const auto& p : opt)
    if (core::is_regular_file(p)) return p;
  return std::nullopt;
}

// Recognises the add-on by its text, not by its file name, in the two places Blender keeps add-ons
// and extensions. The answer is the entry itself, so a folder is returned as the folder and not as
// its __init__.py. Being found says that it is installed, not that it is turned on.
std::optional<fs::path> find_blender_addon(const fs::path& version_dir) {
  for (const fs::path& folder : {version_dir / "scripts/addons", version_dir / "extensions/user_default"}) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // An add-on is a single .py file or a folder with an __init__.py. A folder without one fails
      // at the read below and is passed over.
      const fs::path file = directory(it->path()) ? it->path() / "__init__.py" : it->path();
      if (file.extension() != ".py") continue;
      auto text = core::read_text_or_error(file);
      if (!text) continue;
      const std::string head = core::first_chars(*text, 16000);
      if (head.find("\"MCP for Blender\"") != std::string::npos || head.find("\"Blender MCP\"") != std::string::npos ||
          head.find("BlenderMCP") != std::string::npos)
        return it->path();
    }
  }
  return std::nullopt;
}

// Looks only at the folder's direct entries. A folder whose name has this ending is passed over,
// and among several project files the first one listed is taken.
std::optional<fs::path> find_uproject(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (core::ascii_lower(it->path().extension().string()) == ".uproject" && core::is_regular_file(it->path())) return it->path();
  return std::nullopt;
}

// Unity needs all three parts, so a folder that merely has an "Assets" folder is not taken for a
// project. Blender has no project folder in this sense and is refused outright.
bool is_design_project(DesignTool tool, const fs::path& folder) {
  switch (tool) {
    case DesignTool::blender: return false;
    case DesignTool::unity:
      return directory(folder / "Assets") && directory(folder / "ProjectSettings") && core::is_regular_file(folder / "Packages/manifest.json");
    case DesignTool::unreal: return find_uproject(folder).has_value();
  }
  return false;
}

// First collects the projects among the roots and their direct subfolders, then picks one by ever
// weaker clues: its folder name in the message, its parent folder's name, for Unity an editor that
// has it open, and at last the newest marker time. None only when no project was found at all.
std::optional<fs::path> find_design_project(DesignTool tool, std::string_view message, const std::vector<fs::path>& roots,
                                            const std::function<bool(std::string_view)>& skipped_dir) {
  std::vector<fs::path> found;
  // Roots can overlap, so a path already found is not added again. The order of finding is kept
  // and decides between equal clues.
  const auto keep = [&](const fs::path& p) {
    if (is_design_project(tool, p) && std::find(found.begin(), found.end(), p) == found.end()) found.push_back(p);
  };
  for (const auto& root : roots) {
    keep(root);
    std::error_code ec;
    std::size_t seen = 0;
    // Looks at no more than 60 entries of a root, which bounds the work in a huge folder. Plain
    // files and skipped folders use up the count too, since it goes up before those tests.
    for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator() && seen < 60; it.increment(ec)) {
      ++seen;
      if (!directory(it->path())) continue;
      if (skipped_dir && skipped_dir(it->path().filename().string())) continue;
      keep(it->path());
    }
  }
  const auto words = message_words(message);
  const auto named = [&](const fs::path& p) {
    const std::string name = core::lower_text(p.filename().string());
    // Very short and very common names would match by accident, so they don't count as a mention.
    return name.size() >= 3 && std::find(TOO_GENERAL.begin(), TOO_GENERAL.end(), name) == TOO_GENERAL.end() &&
           has_word(words, name);
  };
  for (const auto& p : found)
    if (named(p)) return p;
  // Helps when the project's own folder has a common name: "spacegame/client" is picked by a
  // message that says "spacegame".
  for (const auto& p : found)
    if (named(p.parent_path())) return p;
  // Unity keeps this file while an editor has the project open, so it outweighs modification
  // times.
  if (tool == DesignTool::unity)
    for (const auto& p : found)
      if (core::is_regular_file(p / "Library/EditorInstance.json")) return p;
  std::optional<fs::path> best;
  std::int64_t best_time = INT64_MIN;
  for (const auto& p : found) {
    const auto t = project_marker_time(tool, p);
    // Testing best first lets a project with no readable marker, whose time is INT64_MIN, be
    // chosen at all. On equal times the one found later wins.
    if (!best || t >= best_time) {
      best = p;
      best_time = t;
    }
  }
  return best;
}

std::vector<fs::path> candidate_project_roots(const fs::path& data_dir, const std::string& hq_root, const fs::path& home,
                                              const DesignStatusSteps& steps) {
  std::vector<fs::path> roots = steps.catalog_folders ? steps.catalog_folders(data_dir, hq_root, home) : std::vector<fs::path>();
  // The order of the roots shows in the result, because find_design_project takes the first
  // project named and the last of equal times. Sorting makes it independent of the catalogue's
  // order; the projects folder of the hq root is added after the sort and so stays last.
  std::sort(roots.begin(), roots.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
  if (!hq_root.empty()) roots.push_back(fs::path(hq_root) / "projects");
  return roots;
}

// A brain setting that does not parse falls back to Viviro.
core::Brain current_brain_kind(const fs::path& data_dir, const fs::path& home) {
  return core::parse_brain_kind(core::load_settings(data_dir, home).brain).value_or(core::Brain::viviro);
}

std::vector<core::Need> design_mcp_status(const fs::path& data_dir, const fs::path& home, std::string_view message,
                                          const DesignStatusSteps& steps) {
  const auto tools = named_design_tools(message);
  // Leaves before the settings, the server lists or any project folder are read, so a message that
  // names no program costs only the word search.
  if (tools.empty()) return {};
  const core::Brain brain = current_brain_kind(data_dir, home);
  const std::string hq_root = core::load_settings(data_dir, home).hq_root;
  const ConfiguredServers servers = steps.configured ? steps.configured(home, hq_root) : ConfiguredServers{};
  // Blender needs no project, so the catalogue is not asked when it is the only tool named.
  std::vector<fs::path> roots;
  if (std::any_of(tools.begin(), tools.end(), [](DesignTool t) { return t != DesignTool::blender; }))
    roots = candidate_project_roots(data_dir, hq_root, home, steps);

  // Without a reader every file is none, which the callers below turn into empty text, and in
  // empty text no setting is on.
  const auto read_text = [&](const fs::path& file) {
    return steps.read_text ? steps.read_text(file) : std::optional<std::string>();
  };
  std::vector<core::Need> needs;
  for (const DesignTool tool : tools) {
    core::Need need;
    need.app = tool;
    need.label = std::string(design_tool_label(tool));
    if (tool == DesignTool::unity || tool == DesignTool::unreal) {
      const auto project = find_design_project(tool, message, roots, steps.skipped_dir);
      const auto uproject = project && tool == DesignTool::unreal ? find_uproject(*project) : std::nullopt;
      // The project was accepted because it had a .uproject a moment ago; the second look can
      // still miss it if the file has gone since, and that ends as no project too.
      if (!project || (tool == DesignTool::unreal && !uproject)) {
        need.side.state = core::DesignSideState::no_project;
      } else if (tool == DesignTool::unity) {
        const std::string manifest = read_text(*project / "Packages/manifest.json").value_or("");
        need.side = {manifest_has_unity_mcp(manifest) ? core::DesignSideState::ready : core::DesignSideState::missing,
                     core::lossy_utf8(project->string())};
      } else {
        const std::string up = read_text(*uproject).value_or("");
        const std::string engine = read_text(*project / "Config/DefaultEngine.ini").value_or("");
        const std::string remote = read_text(*project / "Config/DefaultRemoteControl.ini").value_or("");
        const auto is_true = [](const std::optional<std::string>& v) { return v && core::ascii_lower(*v) == "true"; };
        // Either of two ways makes an Unreal project ready. This one is what
        // enable_uproject_python_plugins and unreal_python_settings set up. The other, the
        // RemoteControl plugin with remote Python allowed, counts as well, so a project that
        // already uses it is not asked for more.
        const bool python = uproject_python_plugins_on(up) &&
                            is_true(ini_value(engine, "[/Script/PythonScriptPlugin.PythonScriptPluginSettings]", "bRemoteExecution"));
        const bool remote_control =
            uproject_plugin_enabled(up, "PythonScriptPlugin") && uproject_plugin_enabled(up, "RemoteControl") &&
            is_true(ini_value(remote, "[/Script/RemoteControlCommon.RemoteControlSettings]", "bEnableRemotePythonExecution"));
        need.side = {python || remote_control ? core::DesignSideState::ready : core::DesignSideState::missing,
                     core::lossy_utf8(project->string())};
      }
    } else {
      // The newest version in the first settings folder that has any. An add-on installed for
      // another version is not looked for.
      std::optional<fs::path> version;
      for (const auto& dir : blender_settings_dirs(home)) {
        const auto versions = blender_config_versions(dir);
        if (!versions.empty()) {
          version = dir / versions.front();
          break;
        }
      }
      const auto program = find_blender(steps.path_env);
      // Only when both are absent is Blender taken as not installed: a settings folder shows that
      // it has run here even if the program lies where find_blender does not look. A program
      // without a settings folder has no version to hold the add-on, so that is missing.
      if (!program && !version) need.side.state = core::DesignSideState::no_program;
      else if (!version) need.side.state = core::DesignSideState::missing;
      else need.side.state = find_blender_addon(*version) ? core::DesignSideState::ready : core::DesignSideState::missing;
    }
    // wired has three values: true, false, and none for a brain that has no server list here.
    // Codex is also satisfied by a server from Viviro's list.
    switch (brain) {
      case core::Brain::viviro: need.wired = has_usable_server(servers.viviro, tool, steps.runnable); break;
      case core::Brain::codex:
        need.wired = has_usable_server(servers.codex, tool, steps.runnable) || has_usable_server(servers.viviro, tool, steps.runnable);
        break;
      case core::Brain::gemini: need.wired = has_usable_server(servers.agy, tool, steps.runnable); break;
      default: need.wired = std::nullopt;
    }
    // The label is used only when wired is false, which the switch above allows just for the three
    // brains named here.
    const std::string_view brain_label = brain == core::Brain::codex ? "Codex" : brain == core::Brain::gemini ? "Antigravity" : "Viviro";
    need.blocked = design_install_blocked(tool);
    // The comparison with false is deliberate: an empty optional is not equal to false, so a brain
    // whose wiring is unknown gets no connect step. Writing !need.wired would select exactly that
    // case.
    if (need.wired == false) {
      // Text for the user. The Unity number repeats UNITY_MCP_VERSION from design_files.hpp, so
      // changing one calls for a look at the other.
      const std::string_view package = tool == DesignTool::blender ? "mcp-for-blender 2.2.4"
                                       : tool == DesignTool::unity ? "mcpforunityserver 10.3.0"
                                                                   : "unreal-engine-mcp 0.10.0";
      // Only a lock with every hash is installed, and then each package is checked against it.
      const std::string_view how = tool == DesignTool::unity ? ", through uv"
                                   : need.blocked             ? ""
                                                              : ", every package checked against its pinned hash";
      need.steps.push_back(
          fmt::format("Fetch the {} MCP server ({}{}) and connect it to {}", need.label, package, how, brain_label));
    }
    // no_project and no_program add no step, as there is nothing yet to install into.
    if (need.side.state == core::DesignSideState::missing) {
      std::string in;
      if (need.side.project) {
        const fs::path p(*need.side.project);
        // "/work/Game" is shown as " in Game". A path that ends in a slash has an empty last part,
        // and then the whole path is shown.
        const std::string last = p.filename().string();
        in = fmt::format(" in {}", last.empty() ? *need.side.project : last);
      }
      if (tool == DesignTool::blender)
        need.steps.emplace_back("Install the MCP for Blender add-on and turn it on when Blender starts (while Blender is "
                                "open, its add-on runs code any program on this computer sends to port 9876)");
      else if (tool == DesignTool::unity)
        need.steps.push_back(fmt::format("Add the MCP for Unity package{} (from OpenUPM)", in));
      else
        need.steps.push_back(fmt::format("Turn on Python remote execution{} (two built-in plugins, no code to compile)", in));
    }
    needs.push_back(std::move(need));
  }
  return needs;
}

}  // namespace tamlix::design_docs

/*
 * Sets up the MCP servers through which the installed brains work with Blender, Unity and Unreal.
 * setup_design_tools gets a server command from design_python_env, runs it once, registers it with
 * the brains it finds, then prepares Blender's settings folder or the game project. The Blender
 * and Unreal servers live in a virtual environment built from a hashed lock, while Unity's goes
 * through uv. The steps add lines to one BridgeReport and clear its ok flag on failure.
 * move_to_pinned_servers repeats only the environment and the registration. Programs started here
 * go through run_python_utf8, whose error wording in_brief reads back.
 */
#include "design_docs/design_bridge.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <glib.h>
#include <re2/re2.h>

#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "design_docs/design_files.hpp"

namespace tamlix::design_docs {

namespace fs = std::filesystem;
using core::DesignTool;

namespace {

// Removed from every child here: they would make a brain's program think it
// runs inside another session, or hand it the owner's keys.
const std::vector<std::string> CHILD_ENV_REMOVED = {"VIVIROCODE", "VIVIRO_CODE_ENTRYPOINT", "VORAZO_API_KEY",
                                                    "VORAZO_AUTH_TOKEN"};

// Both members are views. The table's entries point at literals, but an entry made at run time
// needs its string to live as long as the entry is used.
struct Requirement {
  std::string_view pin;
  std::string_view marker;
};

// What every server's lock pins beside the tool's own package.
constexpr Requirement SHARED_REQUIREMENTS[] = {
    {"annotated-types==0.8.0", ""},
    {"anyio==4.15.1", ""},
    {"attrs==26.1.0", ""},
    {"certifi==2026.10.23", ""},
    {"cffi==2.1.1", "platform_python_implementation != 'PyPy'"},
    {"click==8.5.0", "sys_platform != 'emscripten'"},
    {"cryptography==50.0.2", ""},
    {"exceptiongroup==1.3.1", "python_full_version < '3.11'"},
    {"h11==0.16.0", ""},
    {"httpcore==1.0.9", ""},
    {"httpx==0.28.1", ""},
    {"httpx-sse==0.4.3", ""},
    {"idna==3.20", ""},
    {"jsonschema==4.26.0", ""},
    {"jsonschema-specifications==2025.9.1", ""},
    {"mcp==1.30.0", ""},
    {"pycparser==3.11",
     "python_full_version < '3.11' and implementation_name != 'PyPy' and platform_python_implementation != 'PyPy'"},
    {"pycparser==3.12",
     "python_full_version >= '3.11' and implementation_name != 'PyPy' and platform_python_implementation != 'PyPy'"},
    {"pydantic==2.14.1", ""},
    {"pydantic-core==2.50.1", ""},
    {"pydantic-settings==2.15.0", "python_full_version < '3.11'"},
    {"pydantic-settings==2.16.1", "python_full_version >= '3.11'"},
    {"pyjwt==2.15.1", ""},
    {"python-dotenv==1.2.4", ""},
    {"python-multipart==0.0.32", ""},
    {"pywin32==312", "sys_platform == 'win32'"},
    {"referencing==0.37.0", ""},
    {"rpds-py==0.30.0", "python_full_version < '3.11'"},
    {"rpds-py==2026.9.1", "python_full_version >= '3.11'"},
    {"sse-starlette==3.5.1", ""},
    {"starlette==1.7.0", "python_full_version < '3.11'"},
    {"starlette==1.10.0", "python_full_version >= '3.11'"},
    {"typing-extensions==4.16.0", ""},
    {"typing-inspection==0.4.4", ""},
    {"uvicorn==0.54.0", "sys_platform != 'emscripten'"},
};

// One build of a tool's environment at a time in this process; the lock
// folder beside it keeps another process out too.
std::mutex& env_mutex(DesignTool tool) {
  // The tool's enum value is the index here and in TOOL_FACTS, so another tool needs a larger
  // array and a new row there.
  static std::array<std::mutex, 3> mutexes;
  return mutexes[static_cast<std::size_t>(tool)];
}

// The error_code form keeps a missing or unreadable path from throwing; either one simply counts
// as no file. A link to a regular file counts as one.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string text_of(const fs::path& p) { return core::lossy_utf8(p.string()); }

// A runner's failure in one sentence for the owner; what the program printed
// goes to the log, named by `what`.
std::string in_brief(std::string_view what, const std::string& error) {
  // The full text is logged first, because the sentence returned drops the program's output.
  core::debug_linef("design_mcp: {}: {}", what, error);
  // Only the length of `head` matters: it is the number of bytes to skip at the front of `error`.
  const auto tail_after = [&](std::string_view head) { return core::trim_text(std::string_view(error).substr(head.size())); };
  std::string brief;
  std::string_view tail;
  if (error.starts_with("exit Some(")) {
    const auto close = error.find("): ");
    if (close != std::string::npos) {
      // The opening "exit Some(" is 10 characters long, so "exit Some(2): no such option" gives
      // status 2 and the tail "no such option".
      brief = fmt::format("it exited with status {}", std::string_view(error).substr(10, close - 10));
      tail = tail_after(error.substr(0, close + 3));
    }
  } else if (error.starts_with("exit None: ")) {
    brief = "it was stopped by a signal";
    tail = tail_after("exit None: ");
  } else if (error.starts_with("still running after ")) {
    const auto colon = error.find(": ");
    // The opening words are 20 characters long, so "still running after 120 s: text" gives "it was
    // still running after 120 s". Without a colon the rest of the error is taken whole.
    brief = fmt::format("it was still running after {}", std::string_view(error).substr(20, colon == std::string::npos ? std::string::npos : colon - 20));
    if (colon != std::string::npos) tail = tail_after(error.substr(0, colon + 2));
  }
  if (brief.empty()) {
    // A start failure is already the system's short reason.
    const std::string_view line = core::trim_text(std::string_view(error).substr(0, error.find('\n')));
    // Just the first line is kept, cut at 160 bytes, so a long reason cannot fill the report.
    return std::string(line.substr(0, std::min<std::size_t>(line.size(), 160)));
  }
  // The log is mentioned only when the program printed something, since otherwise it holds no
  // further details.
  return tail.empty() ? brief : brief + " (details in Tamlix's log)";
}

// Gives nothing both when the caller set no finder and when the finder found no Python; callers
// treat the two alike.
std::optional<std::string> python_path(const BridgeSteps& steps) {
  if (!steps.python) return std::nullopt;
  auto p = steps.python();
  if (!p) return std::nullopt;
  return text_of(*p);
}

// Without a reader in `steps` the lists are empty, so no brain appears to have a server yet.
ConfiguredServers configured(const fs::path& home, const std::string& hq_root, const BridgeSteps& steps) {
  return steps.status.configured ? steps.status.configured(home, hq_root) : ConfiguredServers{};
}

std::vector<std::string> earlier_of(DesignTool tool, const BridgeSteps& steps) {
  return steps.earlier ? steps.earlier(tool) : std::vector<std::string>{};
}

// The version of the Blender program from its folder names, then its own --version.
std::optional<std::string> blender_program_version(const fs::path& program) {
  // The nearer folder is tried first and the program is started only if neither name helps. For
  // /opt/blender-4.2.1-linux-x64/blender the parent's name offers the run 4.2.1; the first run
  // that major_minor_version accepts wins.
  for (const fs::path& folder : {program.parent_path(), program.parent_path().parent_path()}) {
    const std::string name = core::ascii_lower(folder.filename().string());
    if (name.find("blender") == std::string::npos) continue;
    for (auto run : core::split_runs(name, [](char32_t c) { return !(c == U'.' || (c >= U'0' && c <= U'9')); }))
      if (auto v = major_minor_version(run)) return v;
  }
  auto out = run_python_utf8({text_of(program), {"--version"}}, std::chrono::seconds(120));
  if (!out) return std::nullopt;
  for (auto line : core::split_lines(*out)) {
    // On a line of blanks find_first_not_of gives npos, and std::min turns that into the line's
    // size, so the result is an empty view instead of an out-of-range substr.
    std::string_view l = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
    if (!l.starts_with("Blender ")) continue;
    l.remove_prefix(8);
    l = l.substr(std::min(l.size(), l.find_first_not_of(" \t")));
    const std::string_view word = l.substr(0, l.find_first_of(" \t"));
    const auto dot = word.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view rest = word.substr(dot + 1);
    // The line "Blender 4.2.1 LTS" gives the word 4.2.1, then "4" before the first dot and "2"
    // before the next, so the result is 4.2. This form has to match the names of the version
    // folders under the settings.
    return fmt::format("{}.{}", word.substr(0, dot), rest.substr(0, rest.find('.')));
  }
  return std::nullopt;
}

// Finds the version, picks the settings folder, installs the add-on if it is not there, then
// writes the startup script. A failure before the script returns at once, so no script is left to
// turn on an add-on that did not install.
void blender_side(const fs::path& home, const ServerCommand& server, BridgeReport& r, const BridgeSteps& steps) {
  const auto dirs = blender_settings_dirs(home);
  const auto program = find_blender(steps.status.path_env);
  std::optional<std::string> version = program ? blender_program_version(*program) : std::nullopt;
  // Taking the front needs blender_settings_dirs to give at least one folder. It stays the choice
  // when no folder holds this version yet, and the folders below it are then created.
  fs::path settings = dirs.front();
  if (!version)
    for (const auto& dir : dirs)
      if (auto versions = blender_config_versions(dir); !versions.empty()) {
        // With no program found, or none that tells its version, the first settings folder that
        // lists a version decides, by its first entry.
        version = versions.front();
        settings = dir;
        break;
      }
  if (!version) {
    r.ok = false;
    r.lines.emplace_back("Blender is not installed on this computer: install it, then set the connector up again");
    return;
  }
  // A flatpak Blender keeps its settings in its own folder.
  for (const auto& dir : dirs) {
    // The first folder that already holds this version wins, even over the one chosen above.
    std::error_code ec;
    if (fs::is_directory(dir / *version, ec)) {
      settings = dir;
      break;
    }
  }
  const fs::path d = settings / *version;
  if (auto addon = find_blender_addon(d)) {
    r.lines.push_back(fmt::format("Blender {}: MCP add-on already there ({})", *version, text_of(*addon)));
  } else {
    const fs::path addons = d / "scripts/addons";
    std::error_code ec;
    fs::create_directories(addons, ec);
    if (ec) {
      r.ok = false;
      r.lines.push_back(fmt::format("Could not make {}: {}", text_of(addons), ec.message()));
      return;
    }
    auto run = run_python_utf8({server.program, {"install-addon", "--addons-dir", text_of(addons)}}, steps.addon_limit);
    // The add-on's presence on disk decides, not the installer's exit status: an installer that
    // reports success but leaves nothing is a failure, and one that complains but leaves the
    // add-on is not.
    if (find_blender_addon(d)) {
      r.lines.push_back(fmt::format("Blender {}: MCP for Blender add-on installed", *version));
    } else {
      r.ok = false;
      std::string why;
      if (run) {
        core::debug_linef("design_mcp: the add-on's install: {}", output_tail(*run));
        why = "its installer finished but left no add-on (details in Tamlix's log)";
      } else {
        why = in_brief("the add-on's install", run.error());
      }
      r.lines.push_back(fmt::format("Blender {}: the add-on did not install: {}", *version, why));
      return;
    }
  }
  if (auto w = write_text_if_changed(d / "scripts/startup" / BLENDER_SCRIPT_NAME, blender_startup_script()); w)
    r.lines.push_back(fmt::format("Blender {}: the add-on turns on when Blender starts", *version));
  else {
    r.ok = false;
    r.lines.push_back(fmt::format("Blender {}: could not write the startup script: {}", *version, w.error()));
  }
  // pgrep succeeds only when a process matches; -x asks for the whole name and -i ignores case. No
  // match, or no pgrep at all, just leaves the advice out and does not affect `ok`.
  if (run_python_utf8({"pgrep", {"-xi", "blender"}}, std::chrono::seconds(15)))
    r.lines.emplace_back("Blender is open: close and reopen it once so it loads the connector");
}

// Adds the package to the project's manifest, then writes the editor script that starts its
// bridge. The script is written only once the manifest is known to hold the package, whether added
// now or found there.
void unity_side(const fs::path& project, BridgeReport& r) {
  const fs::path manifest = project / "Packages/manifest.json";
  auto edit = decode_text_file(manifest, unity_manifest_bridge);
  if (!edit) {
    r.ok = false;
    r.lines.push_back(fmt::format("Unity: {}", edit.error()));
    return;
  }
  if (*edit) {
    // An empty edit has two meanings: the package was there already, or the text could not be
    // understood. Reading the file again tells them apart, and an unreadable file counts as not
    // understood.
    r.lines.push_back(fmt::format("Unity: MCP for Unity {} added to {}", UNITY_MCP_VERSION, text_of(manifest)));
  } else if (manifest_has_unity_mcp(read_config_text(manifest).value_or(""))) {
    r.lines.emplace_back("Unity: MCP for Unity is already in the project");
  } else {
    r.ok = false;
    r.lines.push_back(fmt::format("Unity: {} is not JSON; left alone", text_of(manifest)));
    return;
  }
  if (auto w = write_text_if_changed(project / "Assets/Editor/Tamlix" / UNITY_SCRIPT_NAME, unity_editor_script()); w)
    r.lines.emplace_back("Unity: its bridge starts by itself when the editor opens the project");
  else {
    r.ok = false;
    r.lines.push_back(fmt::format("Unity: {}", w.error()));
  }
}

// Works in two steps, first the plugins in the .uproject file and then the remote-execution
// setting in the ini file. If the second fails, the first stays done and the report says so;
// running it again finds the plugins on and goes straight to the ini file.
void unreal_side(const fs::path& project, BridgeReport& r) {
  const auto uproject = find_uproject(project);
  if (!uproject) {
    r.ok = false;
    r.lines.push_back(fmt::format("Unreal: no .uproject in {}", text_of(project)));
    return;
  }
  auto edit = decode_text_file(*uproject, enable_uproject_python_plugins);
  if (!edit) {
    r.ok = false;
    r.lines.push_back(fmt::format("Unreal: {}", edit.error()));
    return;
  }
  if (*edit) {
    r.lines.push_back(
        fmt::format("Unreal: Python Editor Script Plugin and Editor Scripting Utilities on in {}", text_of(*uproject)));
  } else if (uproject_plugin_enabled(read_config_text(*uproject).value_or(""), "PythonScriptPlugin")) {
    r.lines.emplace_back("Unreal: the project's Python plugins were on already");
  } else {
    r.ok = false;
    r.lines.push_back(fmt::format("Unreal: {} is not JSON; left alone", text_of(*uproject)));
    return;
  }
  auto ini = decode_text_file(project / "Config/DefaultEngine.ini", unreal_python_settings);
  if (!ini) {
    r.ok = false;
    r.lines.push_back(fmt::format("Unreal: {}", ini.error()));
  } else if (*ini) {
    r.lines.emplace_back("Unreal: Python remote execution on (Config/DefaultEngine.ini); reopen the editor if it is open");
  } else {
    r.lines.emplace_back("Unreal: Python remote execution was on already");
  }
}

}  // namespace

// Keeps the end of the output rather than its start, since programs tend to print the reason for a
// failure last.
std::string output_tail(std::string_view text) {
  const std::string trimmed(core::trim_text(text));
  const std::size_t n = core::char_count(trimmed);
  if (n <= 600) return trimmed;
  const char* p = trimmed.c_str();
  // The limit counts characters, not bytes: of 1000 characters the first 400 are stepped over.
  // Moving by whole characters keeps the tail from starting in the middle of one, and needs valid
  // UTF-8, which run_python_utf8 makes sure of before it calls this.
  for (std::size_t skip = n - 600; skip > 0; --skip) p = g_utf8_next_char(p);
  return std::string(p);
}

// Runs one program to its end or to `limit` and gives back its output as valid UTF-8. Success
// needs exit status 0 or what the runner counts as such; a failed start, a timeout and a bad exit
// each come back as an error with its own opening words.
Result<std::string> run_python_utf8(const ServerCommand& command, std::chrono::seconds limit,
                                    const std::vector<std::pair<std::string, std::string>>& env,
                                    const fs::path& folder, const std::function<void(core::Command&)>& contain) {
  core::Command c;
  c.program = command.program;
  c.args = command.args;
  c.folder = folder;
  c.env_unset = CHILD_ENV_REMOVED;
  c.env_set = env;
  c.env_set.emplace_back("PYTHONIOENCODING", "utf-8");
  c.env_set.emplace_back("PYTHONUTF8", "1");
  // The venv's own entry points, which cannot take -I: without the per-user
  // site folder, where an agent could have left a .pth file.
  c.env_set.emplace_back("PYTHONNOUSERSITE", "1");
  c.errors_with_output = true;
  // Called last, so `contain` sees the finished command and can still change any part of it, the
  // environment included.
  if (contain) contain(c);
  std::mutex mutex;
  std::string output;
  // Pieces are joined as raw bytes and decoded only after the run, so a character split across two
  // pieces comes out whole. The lock covers pieces that arrive on another thread.
  c.on_output = [&](std::string_view piece) {
    std::lock_guard lock(mutex);
    output.append(piece);
  };
  auto run = core::run_command_for(c, command.program, limit);
  std::string text;
  {
    std::lock_guard lock(mutex);
    text = core::lossy_utf8(output);
  }
  // in_brief recognises these errors by their opening words, "still running after ", "exit Some("
  // and "exit None: ", so a change of wording here needs the same change there. The program's own
  // text must stay in too: register_mcp_with_brains searches it for "already exists".
  if (!run) {
    if (run.error().kind == core::RunFault::Kind::limit)
      return fail(fmt::format("still running after {} s: {}", limit.count(), output_tail(text)));
    return fail(run.error().reason);
  }
  if (!run->success)
    return fail(fmt::format("exit {}: {}", run->exit_code ? fmt::format("Some({})", *run->exit_code) : "None",
                            output_tail(text)));
  return text;
}

namespace {

// What the connectors fix for each tool: its server's name with the brains,
// its Python package and pinned version, and the program the package installs.
struct ToolFacts {
  std::string_view server_name, package, version, program;
};
// Rows stand in the order of the DesignTool values, because facts() uses the value as the index. A
// row out of place would give a tool another tool's package and program.
constexpr ToolFacts TOOL_FACTS[] = {
    {"blender", "mcp-for-blender", "2.2.4", "mcp-for-blender"},
    {"unityMCP", "mcpforunityserver", UNITY_MCP_VERSION, "mcp-for-unity"},
    {"unreal", "unreal-engine-mcp", "0.10.0", "unreal-engine-mcp"},
};
const ToolFacts& facts(DesignTool tool) { return TOOL_FACTS[static_cast<std::size_t>(tool)]; }

}  // namespace

std::string_view design_server_name(DesignTool tool) { return facts(tool).server_name; }
std::string_view design_package(DesignTool tool) { return facts(tool).package; }
std::string_view design_package_version(DesignTool tool) { return facts(tool).version; }
std::string_view design_server_program(DesignTool tool) { return facts(tool).program; }

// These variables go both to the first run and into each brain's entry for the server, so the two
// start it the same way.
std::vector<std::pair<std::string, std::string>> design_server_env(DesignTool tool) {
  if (tool == DesignTool::unreal) return {};
  return {{"DISABLE_TELEMETRY", "true"}};
}

// Builds the lock from the shared pins and the tool's own package, sorted by package name. The
// result carries no --hash entries, so lock_has_hashes refuses it and design_install_blocked gives
// its sentence for Blender and Unreal.
std::string design_lock_text(DesignTool tool) {
  const std::string word(core::json::word_of(tool));
  const std::string own = fmt::format("{}=={}", design_package(tool), design_package_version(tool));
  std::vector<Requirement> reqs;
  reqs.assign(std::begin(SHARED_REQUIREMENTS), std::end(SHARED_REQUIREMENTS));
  // This entry only views `own`, which therefore has to stay alive until the text below is built.
  reqs.push_back({own, ""});
  const auto name = [](std::string_view pin) { return pin.substr(0, pin.find("==")); };
  // Compares the part before "==", so both pycparser pins count as equal, and the stable sort
  // leaves them in table order. The same pins thus give the same text and the same digest every
  // time.
  std::stable_sort(reqs.begin(), reqs.end(), [&](const Requirement& a, const Requirement& b) { return name(a.pin) < name(b.pin); });
  std::string text = fmt::format(
      "# Tamlix: the {} MCP server and every package it runs, pinned by version (from {}).\n"
      "# This build carries no SHA-256 hashes for them, so it installs none of them: a build that can carries each\n"
      "# package's hashes (uv pip compile --universal --generate-hashes --python-version 3.10) and installs with\n"
      "# --require-hashes --only-binary=:all:.\n",
      word, own);
  // A pin with a marker becomes a line such as: cffi==2.1.1 ; platform_python_implementation !=
  // 'PyPy'. Here pip installs the pin only where the marker holds, which is how two versions of
  // one package can share the list.
  for (const auto& r : reqs) text += r.marker.empty() ? fmt::format("{}\n", r.pin) : fmt::format("{} ; {}\n", r.pin, r.marker);
  return text;
}

// Covers the whole text, header comments included, so any edit to the lock makes existing
// environments count as out of date.
std::string lock_digest(std::string_view lock) { return core::sha256_hex(lock); }

// Reads the lock entry by entry and wants at least one SHA-256 hash in each. One entry may span
// lines: "a==1 \" followed by an indented --hash line is a single hashed entry, while "a==1"
// followed by an unindented "b==2" fails at the second line.
bool lock_has_hashes(std::string_view lock) {
  static const RE2 hash(R"(--hash=sha256:[0-9a-f]{64}\b)");
  std::size_t entries = 0;
  bool in_entry = false, hashed = false, continued = false;
  for (std::string_view line : core::split_lines(lock)) {
    const std::string_view trimmed = core::trim_text(line);
    // A line belongs to the entry above it when that line ended in a backslash or when this one is
    // indented.
    const bool continuation = continued || (!line.empty() && (line[0] == ' ' || line[0] == '\t'));
    if (!continuation) {
      if (trimmed.empty() || trimmed.starts_with('#')) {
        continued = false;
        continue;
      }
      // A new entry closes the one before it, so this is where a missing hash shows. The last
      // entry has no successor and is checked by the final return.
      if (in_entry && !hashed) return false;
      in_entry = true;
      hashed = false;
      ++entries;
    }
    if (in_entry && RE2::PartialMatch(trimmed, hash)) hashed = true;
    continued = trimmed.ends_with('\\');
  }
  // The count makes a lock with no entries, empty or all comments, fail rather than pass for lack
  // of anything to check.
  return entries > 0 && hashed;
}

// Gives the reason for refusing, or nothing when the install may go on. Unity is exempt because
// its server comes through uv at a pinned version and never uses this lock.
std::optional<std::string> install_blocked(DesignTool tool, std::string_view lock) {
  if (tool == DesignTool::unity || lock_has_hashes(lock)) return std::nullopt;
  return fmt::format("this build of Tamlix carries no hashes for the {} MCP server's packages, so it cannot install them",
                     design_tool_label(tool));
}

std::optional<std::string> design_install_blocked(DesignTool tool) { return install_blocked(tool, design_lock_text(tool)); }

fs::path bridge_env_dir(const fs::path& data_dir, DesignTool tool) {
  return data_dir / "design-mcp" / std::string(core::json::word_of(tool));
}

fs::path bridge_server_path(const fs::path& env, std::string_view program) { return env / "bin" / std::string(program); }

// An environment is current when its server program is there and the digest kept in .tamlix-lock
// matches today's lock. A missing or unreadable marker counts as out of date, which leads to a
// rebuild. `steps.lock_text` is called without a check, so it has to be set.
bool pinned_env_current(const fs::path& data_dir, DesignTool tool, const BridgeSteps& steps) {
  const fs::path env = bridge_env_dir(data_dir, tool);
  if (!regular_file(bridge_server_path(env, design_server_program(tool)))) return false;
  auto marker = core::read_regular(env / ".tamlix-lock");
  if (!marker || !*marker) return false;
  return core::trim_text(**marker) == lock_digest(steps.lock_text(tool));
}

namespace {

// Unity's server through uv's tool runner: uvx beside uv, else `uv tool run`,
// on this computer's Python when there is one, at the pinned version.
Result<ServerCommand> unity_server_command(const BridgeSteps& steps) {
  if (!steps.uv) return fail("uv is not there");
  const fs::path uv = TAMLIX_TRY(steps.uv());
  ServerCommand command;
  if (const fs::path uvx = uv.parent_path() / "uvx"; regular_file(uvx)) {
    command.program = text_of(uvx);
  } else {
    command.program = text_of(uv);
    command.args = {"tool", "run"};
  }
  // The order matters to uv: its own options come before the program's name, and what follows the
  // name goes to the server. The result reads like: uvx --python /usr/bin/python3 --from
  // package==version mcp-for-unity --transport stdio.
  if (const auto python = python_path(steps)) command.args.insert(command.args.end(), {"--python", *python});
  command.args.insert(command.args.end(),
                      {"--from", fmt::format("{}=={}", design_package(DesignTool::unity), UNITY_MCP_VERSION),
                       std::string(design_server_program(DesignTool::unity)), "--transport", "stdio"});
  return command;
}

}  // namespace

// Gives the command that starts the tool's server, building its environment first if that is
// missing or out of date. A current environment returns early without touching the disk. Otherwise
// the old one is removed and rebuilt from nothing, and the marker file is written last.
Result<ServerCommand> design_python_env(const fs::path& data_dir, DesignTool tool, const BridgeSteps& steps) {
  if (tool == DesignTool::unity) return unity_server_command(steps);
  // Nothing is fetched from a lock that does not pin every package's hash.
  if (auto blocked = install_blocked(tool, steps.lock_text(tool))) return fail(*blocked);
  // Held until the function returns, so a second thread asking for the same tool waits and then
  // finds the environment current.
  std::lock_guard in_process(env_mutex(tool));
  const fs::path env = bridge_env_dir(data_dir, tool);
  const std::string server = text_of(bridge_server_path(env, design_server_program(tool)));
  ServerCommand command{server, {}};
  if (pinned_env_current(data_dir, tool, steps)) return command;

  const fs::path parent = env.parent_path();
  // The file lock is taken beside the environment, so the parent folder has to exist first.
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(fmt::format("could not make {}: {}", text_of(parent), ec.message()));
  auto lock = TAMLIX_TRY(core::with_file_lock(env));
  if (pinned_env_current(data_dir, tool, steps)) return command;  // built meanwhile by another process
  // Behind a link, the removal and the build below could work on a folder somewhere else, so a
  // link is refused rather than replaced.
  if (fs::is_symlink(fs::symlink_status(env, ec))) return fail(fmt::format("{} is a link; left alone", text_of(env)));
  if (core::exists_no_follow(env))
    if (auto removed = core::force_remove_folder(env); !removed)
      return fail(fmt::format("could not clear {}: {}", text_of(env), removed.error()));
  // The text is fetched once, so the file pip reads and the digest stored at the end describe the
  // same lock.
  const std::string lock_text = steps.lock_text(tool);
  const fs::path lock_file = parent / fmt::format("{}.lock.txt", core::json::word_of(tool));
  TAMLIX_TRY(core::write_file_atomic(lock_file, lock_text));

  const auto python = python_path(steps);
  if (!python)
    return fail("could not make its Python environment: python3 with venv is not installed (on Debian: sudo apt "
                "install python3-venv)");
  if (auto made = run_python_utf8({*python, {"-m", "venv", text_of(env)}}, steps.venv_limit); !made)
    return fail(fmt::format("could not make its Python environment: {}", in_brief("python3 -m venv", made.error())));
  // Offline, pip gives up after one try rather than retrying for minutes.
  std::vector<std::string> pip = {"-m", "pip", "install", "--disable-pip-version-check", "--no-input", "--retries", "0",
                                  "--timeout", "20", "--require-hashes", "--only-binary=:all:"};
  pip.insert(pip.end(), steps.pip_sources.begin(), steps.pip_sources.end());
  pip.insert(pip.end(), {"-r", text_of(lock_file)});
  // The environment's own Python runs pip, which puts the packages in there and not in the
  // system's. With the flags above, pip refuses any package without a matching hash and takes
  // wheels only, so no package's build script runs.
  if (auto installed = run_python_utf8({text_of(env / "bin/python"), pip}, steps.pip_limit); !installed) {
    // A half-filled environment is removed, and the install's error is what gets reported whether
    // or not the removal works.
    [[maybe_unused]] auto gone = core::force_remove_folder(env);
    return fail(fmt::format("a package was refused or could not be fetched: {}", in_brief("pip install", installed.error())));
  }
  if (!regular_file(server)) {
    [[maybe_unused]] auto gone = core::force_remove_folder(env);
    return fail(fmt::format("{} is not in the environment", design_server_program(tool)));
  }
  // Written only after the program was found, so a build that stops earlier has no marker, reads
  // as out of date and is built again next time.
  TAMLIX_TRY(core::write_file_atomic(env / ".tamlix-lock", lock_digest(lock_text)));
  return command;
}

// Registers the server with Viviro, Codex and Antigravity in turn, skipping a brain that is not
// installed or already has a fitting server. The first two are changed through their own command
// line, the third by editing its config file. One brain's failure clears `ok` but does not keep
// the next from being tried.
void register_mcp_with_brains(DesignTool tool, const fs::path& data_dir, const fs::path& home, const std::string& project,
                              const ServerCommand& server, BridgeReport& r, const BridgeSteps& steps) {
  (void)data_dir;
  const auto servers = configured(home, project, steps);
  const auto earlier = earlier_of(tool, steps);
  const std::string name(design_server_name(tool));
  const std::string label(design_tool_label(tool));
  const auto env = design_server_env(tool);
  const auto find = [&](core::Brain b) { return steps.find_cli ? steps.find_cli(b) : std::nullopt; };
  const auto contained = [&](core::Brain b) -> std::function<void(core::Command&)> {
    if (!steps.contain_cli) return {};
    // The brain is copied because the parameter ends when `contained` returns; `steps` is held by
    // reference, so the function may be used only during this registration.
    return [&, b](core::Command& c) { steps.contain_cli(c, b); };
  };
  const auto runnable = steps.status.runnable;

  const auto viviro = find(core::Brain::viviro);
  if (viviro) {
    if (already_has_server(servers.viviro, tool, server.program, server.args, earlier, runnable)) {
      r.lines.push_back(fmt::format("Viviro: already has a {} server", label));
    } else {
      std::vector<std::string> add = {"mcp", "add", "--scope", "user", name};
      for (const auto& [k, v] : env) add.insert(add.end(), {"-e", fmt::format("{}={}", k, v)});
      // The "--" ends the brain's own options, so arguments such as --transport reach the server
      // instead of being read by the brain's program.
      add.push_back("--");
      add.push_back(server.program);
      add.insert(add.end(), server.args.begin(), server.args.end());
      auto run = run_python_utf8({text_of(*viviro), add}, steps.brain_limit, {}, home, contained(core::Brain::viviro));
      // The name is taken by an entry that did not pass the check above, so it is removed and
      // added anew. The removal's own result is ignored, because the second add shows whether it
      // worked.
      if (!run && run.error().find("already exists") != std::string::npos) {
        [[maybe_unused]] auto removed =
            run_python_utf8({text_of(*viviro), {"mcp", "remove", "--scope", "user", name}}, steps.brain_limit, {}, home,
                            contained(core::Brain::viviro));
        run = run_python_utf8({text_of(*viviro), add}, steps.brain_limit, {}, home, contained(core::Brain::viviro));
      }
      if (run) {
        r.lines.push_back(fmt::format("Viviro: `{}` added (viviro mcp add --scope user)", name));
      } else {
        r.ok = false;
        r.lines.push_back(fmt::format("Viviro: could not add `{}`: {}", name, in_brief("viviro mcp add", run.error())));
      }
    }
  }

  const auto codex = find(core::Brain::codex);
  if (codex) {
    const bool has = std::any_of(servers.codex.begin(), servers.codex.end(), [&](const ConfiguredServer& s) {
      // An entry for another tool, or one that cannot be used, does not count. An entry without a
      // command does, and so does one with a command of its own. Tamlix's present program and its
      // earlier ones do not, so those entries are added again with today's command.
      if (!server_is_for_tool(tool, s) || !server_usable(s, runnable)) return false;
      if (!s.command) return true;
      return *s.command != server.program && std::find(earlier.begin(), earlier.end(), *s.command) == earlier.end();
    });
    if (has) {
      r.lines.push_back(fmt::format("Codex: already has a {} server", label));
    } else {
      std::vector<std::string> add = {"mcp", "add", name};
      for (const auto& [k, v] : env) add.insert(add.end(), {"--env", fmt::format("{}={}", k, v)});
      add.push_back("--");
      add.push_back(server.program);
      add.insert(add.end(), server.args.begin(), server.args.end());
      auto run = run_python_utf8({text_of(*codex), add}, steps.brain_limit, {}, home, contained(core::Brain::codex));
      if (run) {
        r.lines.push_back(fmt::format("Codex: `{}` added (codex mcp add)", name));
      } else if (has_usable_server(configured(home, project, steps).viviro, tool, runnable)) {
        r.lines.push_back(fmt::format("Codex: its own config was not changed ({}); her Codex turn gets Viviro's `{}`",
                                      in_brief("codex mcp add", run.error()), name));
      } else {
        r.ok = false;
        r.lines.push_back(fmt::format("Codex: could not add `{}`: {}", name, in_brief("codex mcp add", run.error())));
      }
    }
  }

  const auto agy = find(core::Brain::gemini);
  if (!agy) {
    // A missing Antigravity is no failure by itself; it is one only when none of the three brains
    // was found.
    if (!viviro && !codex) {
      r.ok = false;
      r.lines.emplace_back("No brain with an MCP client is installed here (Viviro Code, Codex or Antigravity)");
    }
    return;
  }
  if (already_has_server(servers.agy, tool, server.program, server.args, earlier, runnable)) {
    r.lines.push_back(fmt::format("Antigravity: already has a {} server", label));
    return;
  }
  const fs::path file = agy_mcp_config_path(home);
  bool understood = true;
  // The edit's result alone does not tell whether the text was understood, so the callback notes
  // that in `understood` while it has the text in hand.
  auto edit = decode_text_file(file, [&](const std::string& text) -> std::optional<std::string> {
    understood = agy_config_understood(text);
    return agy_config_with_server(text, name, server.program, server.args, env);
  });
  if (!edit) {
    r.ok = false;
    r.lines.push_back(fmt::format("Antigravity: could not add `{}`: {}", name, edit.error()));
  } else if (!understood) {
    // Saying "added" here would be false: the file was left as it was.
    r.ok = false;
    r.lines.push_back(fmt::format("Antigravity: could not add `{}`: {} is not JSON; left alone", name, text_of(file)));
  } else {
    r.lines.push_back(fmt::format("Antigravity: `{}` added to {}", name, text_of(file)));
  }
}

// Fetches the server, registers it, then does the tool's own part. Without a server nothing later
// makes sense, so those failures return early; after that, problems gather in the report and the
// remaining steps still run.
core::DesignDone setup_design_tools(const fs::path& data_dir, const fs::path& home, DesignTool tool,
                                    const std::optional<fs::path>& project, std::string_view text,
                                    const BridgeSteps& steps) {
  core::DesignDone done;
  done.ok = true;
  const std::string label(design_tool_label(tool));
  const std::string hq_root = core::load_settings(data_dir, home).hq_root;
  // Replaces whatever lines there were with the single reason, so an early failure reads as one
  // sentence.
  const auto early = [&](const std::string& why) {
    done.ok = false;
    done.lines = {fmt::format("Could not fetch the {} MCP server: {}", label, why)};
    return done;
  };
  auto server = design_python_env(data_dir, tool, steps);
  if (!server) return early(server.error());
  // For Unity this run is what makes uv fetch the package. For all three it shows that the server
  // starts, and it has to end successfully within `fetch_limit`.
  if (auto fetched = run_python_utf8(*server, steps.fetch_limit, design_server_env(tool)); !fetched)
    return early(in_brief(fmt::format("the {} MCP server's first run", label), fetched.error()));
  // Unity's comes through uv at its pinned version; the others' every package was checked against its hash.
  done.lines.push_back(tool == DesignTool::unity
                           ? std::string("Unity MCP server fetched")
                           : fmt::format("{} MCP server {} fetched, every package checked against its pinned hash",
                                         tool == DesignTool::blender ? "Blender" : "Unreal", design_package_version(tool)));
  BridgeReport report{std::move(done.lines), done.ok};
  register_mcp_with_brains(tool, data_dir, home, hq_root, *server, report, steps);

  if (tool == DesignTool::blender) {
    blender_side(home, *server, report, steps);
  } else {
    // A folder the caller names is used as given and checked below; the search through known
    // projects happens only without one.
    std::optional<fs::path> folder = project;
    if (!folder)
      folder = find_design_project(tool, text, candidate_project_roots(data_dir, hq_root, home, steps.status),
                                   steps.status.skipped_dir);
    // Finding no project leaves `ok` as it was, since the server is usable and the project's part
    // can be added later.
    if (!folder) {
      report.lines.push_back(
          fmt::format("No {} project found: the server is ready; the project's part goes in with --project <folder>", label));
    } else if (!is_design_project(tool, *folder)) {
      report.ok = false;
      report.lines.push_back(fmt::format("{} is not a{} project", text_of(*folder), tool == DesignTool::unity ? " Unity" : "n Unreal"));
    } else if (tool == DesignTool::unity) {
      unity_side(*folder, report);
    } else {
      unreal_side(*folder, report);
    }
  }
  done.lines = std::move(report.lines);
  done.ok = report.ok;
  if (!project && done.ok)
    for (auto& need : design_mcp_status(data_dir, home, text, steps.status))
      if (need.app == tool && (need.wired == std::optional<bool>(false) || need.side.state == core::DesignSideState::missing))
        done.still = need.steps;
  std::string joined;
  for (const auto& l : done.lines) joined += (joined.empty() ? "" : " | ") + l;
  std::string still;
  for (const auto& s : done.still) still += (still.empty() ? "" : "; ") + s;
  core::debug_linef("design_mcp: {} set up ({}): {}{}", core::json::word_of(tool), done.ok ? "ok" : "with errors", joined,
                    still.empty() ? std::string() : " | still reads as missing: " + still);
  return done;
}

// Brings brain entries and environments from earlier setups to the present pinned server. Unity is
// left out because it has no environment here. Failures are logged and not returned, and one
// tool's failure does not stop the other.
void move_to_pinned_servers(const fs::path& data_dir, const fs::path& home, const BridgeSteps& steps) {
  const std::string hq_root = core::load_settings(data_dir, home).hq_root;
  for (const DesignTool tool : {DesignTool::blender, DesignTool::unreal}) {
    const auto earlier = earlier_of(tool, steps);
    const auto servers = configured(home, hq_root, steps);
    bool needs = false;
    for (const auto* list : {&servers.viviro, &servers.codex, &servers.agy})
      if (!needs)
        needs = std::any_of(list->begin(), list->end(),
                            [&](const ConfiguredServer& s) { return server_entry_needs_move(tool, earlier, s); });
    // A tool is skipped when no entry needs moving and its environment is either absent or
    // current. So a tool never set up stays untouched, while an environment with an old lock
    // digest is rebuilt even if every entry is fine.
    if (!needs && (!core::exists_no_follow(bridge_env_dir(data_dir, tool)) || pinned_env_current(data_dir, tool, steps)))
      continue;
    BridgeReport report;
    if (auto server = design_python_env(data_dir, tool, steps); !server) {
      report.ok = false;
      report.lines.push_back(server.error());
    } else {
      // Reached only with a working server command, so the brains' entries stay as they are when
      // the environment could not be built.
      register_mcp_with_brains(tool, data_dir, home, hq_root, *server, report, steps);
    }
    std::string joined;
    for (const auto& l : report.lines) joined += (joined.empty() ? "" : " | ") + l;
    core::debug_linef("design_mcp: {} moved onto its pinned server ({}): {}", core::json::word_of(tool),
                      report.ok ? "ok" : "with errors", joined);
  }
}

}  // namespace tamlix::design_docs

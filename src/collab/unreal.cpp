/*
 * Works out whether an Unreal project's C++ editor modules can be built on this computer and are
 * up to date, and builds them. The status check and the build take the same path: the .uproject
 * names an engine version, the version names a folder among the engines, and that folder's build
 * script and clang are tried before the toolchain counts as ready. The build then runs the script
 * and boils its log down to one line or a reason for a person to read. No state is kept between
 * calls, so each one reads the disk again.
 */
#include "collab/unreal.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/brain_path.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "core/text_parts.hpp"

namespace tamlix::collab {
namespace fs = std::filesystem;

namespace {

// Digits and dots can't form a path separator, so "UE_" plus this text stays one folder name.
// "5.4" passes; an empty text or "5.4-custom" doesn't.
bool version_text(std::string_view v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The braces sit at 0 and 37, with hex digits between them in groups of 8, 4, 4, 4 and 12. That
// puts the dashes at 9, 14, 19 and 24; a dash anywhere else is refused.
bool braced_id(std::string_view v) {
  if (v.size() != 38 || v.front() != '{' || v.back() != '}') return false;
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    const char c = v[i];
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Keeps the nanoseconds, so two files written within the same second can still be put in order.
// When stat fails there is no time, and callers leave the file out of their comparison.
std::optional<FileTime> mtime_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

}  // namespace

// Looks at the folder's own entries only, without going deeper. The extension is compared in lower
// case, so "Shop.UPROJECT" counts, while a directory with such a name doesn't.
std::optional<fs::path> find_uproject(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (core::ascii_lower(it->path().extension().string()) == ".uproject" && fs::is_regular_file(it->path(), ec))
      return it->path();
  return std::nullopt;
}

std::optional<std::string> editor_target(const fs::path& folder) {
  std::optional<std::string> best;
  std::error_code ec;
  for (fs::directory_iterator it(folder / "Source", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".Target.cs")) continue;
    // ".Target.cs" is 10 characters, so "ShopEditor.Target.cs" leaves "ShopEditor".
    const std::string target = name.substr(0, name.size() - 10);
    // Directory order isn't fixed, so the alphabetically first editor target is kept and repeated
    // calls agree on it.
    if (target.ends_with("Editor") && (!best || target < *best)) best = target;
  }
  return best;
}

// An unreadable file, broken JSON, a missing key and a value of another type all end as an empty
// text, which find_engine refuses, so callers need no separate error path.
std::string engine_association(const fs::path& uproject) {
  const auto text = core::read_text_or_error(uproject);
  if (!text) return {};
  const auto value = core::json::parse_text(*text);
  if (!value || !value->is_object()) return {};
  const auto it = value->find("EngineAssociation");
  if (it == value->end() || !it->is_string()) return {};
  const std::string v = it->get<std::string>();
  // Only a version or an engine id: the text names a folder below.
  return version_text(v) || braced_id(v) ? v : std::string();
}

bool is_engine_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder / "Engine/Build/BatchFiles", ec);
}

// The tilde is replaced by hand because std::filesystem doesn't expand it. Both characters of "~/"
// must go: with the slash left on, the right side would be absolute and the join would drop home.
// "~/Engines" becomes home / "Engines".
fs::path engines_folder(const fs::path& home, const std::string& setting) {
  const std::string_view s = core::trim_text(setting);
  if (s.empty()) return home / "UnrealEngine";
  if (s.starts_with("~/")) return home / s.substr(2);
  return fs::path(s);
}

// Without a config folder there are no settings to load; the empty text then makes engines_folder
// answer its default.
fs::path engines_from_settings() {
  const fs::path home = core::home_dir();
  const auto data = core::app_config_dir();
  return engines_folder(home, data ? core::load_settings(*data, home).unreal_engines : std::string());
}

// A folder with the right name isn't enough: it must also hold the engine's batch files folder, so
// an empty UE_5.4 isn't taken for an engine.
std::optional<fs::path> find_engine(const fs::path& engines, std::string_view version) {
  if (!version_text(version)) return std::nullopt;
  const fs::path folder = engines / fmt::format("UE_{}", version);
  if (is_engine_folder(folder)) return folder;
  return std::nullopt;
}

// Goes from cheap to costly and stops at the first lack: the script, then a clang file, then a
// real run of that clang, which catches one that is there but can't start.
ToolchainCheck check_toolchain(const fs::path& engine) {
  const fs::path build = engine / "Engine/Build/BatchFiles/Linux/Build.sh";
  if (!core::is_runnable_file(build))
    return {false, fmt::format("Unreal's Linux build script, {}, as a program it can run: unpack the whole Linux engine "
                               "there",
                               build.string())};
  // The engine brings its own clang, one folder per toolchain version; the
  // newest is the one its build takes.
  const fs::path sdks = engine / "Engine/Extras/ThirdPartyNotUE/SDKs/HostLinux/Linux_x64";
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(sdks, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path clang = it->path() / "x86_64-unknown-linux-gnu/bin/clang++";
    std::error_code e2;
    if (fs::exists(clang, e2)) found.push_back(clang);
  }
  if (found.empty())
    return {false, fmt::format("the clang this engine brings for Linux ({}/<toolchain>/x86_64-unknown-linux-gnu/bin/"
                               "clang++): unpack the engine with its Linux toolchain",
                               sdks.string())};
  // The list isn't empty here, so there is an element to take. The paths differ only in the
  // toolchain folder, so its name decides which is greatest.
  const fs::path clang = *std::max_element(found.begin(), found.end());
  core::Command c;
  c.program = clang.string();
  c.args = {"--version"};
  const auto ran = core::run_script_with_timeout(c, "the engine's clang", CLANG_CHECK_SECS);
  if (ran && ran->success) return {true, ""};
  // The most telling reason wins: the error of a run that gave no result, else the last line of
  // text clang wrote to stderr, else its exit status, with -1 when there is none.
  const std::string why = !ran ? ran.error()
                          : !core::trim_text(ran->stderr).empty()
                              ? core::first_chars(core::trim_text(last_lines(ran->stderr, 1)), 200)
                              : fmt::format("it exited with status {}", ran->exit_code.value_or(-1));
  return {false, fmt::format("the clang this engine brings for Linux ({}) to run, and it doesn't: {}", clang.string(), why)};
}

// The depth counts levels below the folder: 0 takes only its own files, 1 also those of its direct
// subfolders. The filter is asked about regular files, not directories, so it can't cut a branch
// short. A missing folder gives none.
std::optional<FileTime> newest_file_time(const fs::path& folder, unsigned depth,
                                         const std::function<bool(const fs::path&)>& accept) {
  std::optional<FileTime> newest;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // Looks at a link itself, not its target, so links are neither followed nor counted and a link
    // to a parent folder can't send the walk in circles.
    const auto status = it->symlink_status(e2);
    std::optional<FileTime> t;
    if (fs::is_directory(status)) {
      if (depth > 0) t = newest_file_time(it->path(), depth - 1, accept);
    } else if (fs::is_regular_file(status) && accept(it->path())) {
      t = mtime_of(it->path());
    }
    if (t && (!newest || *t > *newest)) newest = t;
  }
  return newest;
}

// The "lib" prefix is optional, so "libUnrealEditor-Shop.so" and "UnrealEditor-Shop.so" both
// count. The name must end in ".so", which leaves out "libUnrealEditor-Shop.so.debug".
bool is_editor_module(const fs::path& path) {
  std::string name = core::lossy_utf8(path.filename().native());
  std::string_view rest = name;
  if (rest.starts_with("lib")) rest.remove_prefix(3);
  return rest.starts_with("UnrealEditor-") && rest.size() >= 13 && name.ends_with(".so");
}

// Stops once the count is reached, so the earliest matches are kept, in log order.
std::vector<std::string> error_lines(std::string_view log, std::size_t count) {
  std::vector<std::string> out;
  for (std::string_view line : core::text_lines(log)) {
    if (out.size() >= count) break;
    if (line.find("error") != std::string_view::npos || line.find("Error") != std::string_view::npos)
      out.emplace_back(core::trim_text(line));
  }
  return out;
}

// Blank lines are dropped before counting, so the answer holds up to n lines with text. Only line
// ends are trimmed, which keeps the indentation.
std::string last_lines(std::string_view text, std::size_t n) {
  std::vector<std::string_view> kept;
  for (std::string_view line : core::text_lines(text)) {
    line = core::trim_text_end(line);
    if (!line.empty()) kept.push_back(line);
  }
  std::string out;
  // The sizes are compared first because the subtraction is unsigned and would wrap. With n at 8,
  // 10 kept lines start at index 2 and 3 kept lines at 0.
  for (std::size_t i = kept.size() > n ? kept.size() - n : 0; i < kept.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += kept[i];
  }
  return out;
}

// Finding an engine also means running its clang, so a call can take as long as that check's
// timeout.
std::optional<CppStatus> cpp_status(const fs::path& folder, const fs::path& engines) {
  const auto uproject = find_uproject(folder);
  std::error_code ec;
  if (!uproject || !fs::is_directory(folder / "Source", ec) || !editor_target(folder)) return std::nullopt;
  const std::string version = engine_association(*uproject);
  const auto engine = find_engine(engines, version);
  // The toolchain is the engine's own: without the engine there is none to look at.
  const ToolchainCheck tools = engine ? check_toolchain(*engine) : ToolchainCheck{};
  CppStatus cpp;
  if (engine) {
    cpp.missing = tools.missing;
  } else {
    cpp.missing =
        version_text(version)
            ? fmt::format("Unreal Engine {} (unpacked as {})", version, (engines / fmt::format("UE_{}", version)).string())
            : "the Unreal Engine this project was made with (it names an engine built from source)";
  }
  const auto built_at = newest_file_time(folder / "Binaries/Linux", 0, is_editor_module);
  if (built_at) {
    const auto source = newest_file_time(folder / "Source", 12, [](const fs::path&) { return true; });
    const auto project = mtime_of(*uproject);
    // Only a strictly later time makes the build stale: with the newest module at 100 s, a source
    // file at 100 s is still current and one at 101 s isn't. The .uproject counts like a source
    // file, and a time that couldn't be read doesn't count against the build.
    cpp.built = !(source && *source > *built_at) && !(project && *project > *built_at);
  }
  cpp.toolchain_ok = tools.ok && engine.has_value();
  if (engine) cpp.engine = core::lossy_utf8(engine->native());
  cpp.engine_version = version;
  return cpp;
}

Result<std::string> unreal_build(const fs::path& folder, const fs::path& engines) {
  const auto uproject = find_uproject(folder);
  if (!uproject) return fail("this folder has no .uproject");
  const auto target = editor_target(folder);
  if (!target) return fail("this project has no C++ editor target (Source/<Name>Editor.Target.cs)");
  const std::string version = engine_association(*uproject);
  const auto engine = find_engine(engines, version);
  if (!engine)
    return fail(fmt::format("Unreal Engine {} isn't installed here (unpack it as {})", version,
                            (engines / fmt::format("UE_{}", version)).string()));
  if (const ToolchainCheck tools = check_toolchain(*engine); !tools.ok)
    return fail(fmt::format("this computer can't build C++ yet. It needs {}", tools.missing));
  core::Command c;
  c.program = (*engine / "Engine/Build/BatchFiles/Linux/Build.sh").string();
  // With -WaitMutex Unreal's build tool waits for another running instance instead of giving up at
  // once.
  c.args = {*target, "Linux", "Development", fmt::format("-Project={}", uproject->string()), "-WaitMutex",
            "-NoHotReloadFromIDE"};
  c.folder = folder;
  // An error here means the run gave no result, and it goes straight to the caller. A build that
  // ran and failed comes back with success false and is explained below.
  const auto run = TAMLIX_TRY(core::run_script_with_timeout(c, "Unreal's build", UNREAL_BUILD_SECS));
  const std::string output = fmt::format("{}\n{}", run.stdout, run.stderr);
  const auto lines = core::text_lines(output);
  if (run.success) {
    // Searched from the end, so the last "Result:" line wins when several were printed; without
    // one, the last line with text is the answer.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (core::trim_text(*it).starts_with("Result:")) return std::string(core::trim_text(*it));
    return last_lines(output, 1);
  }
  // Known refusals are looked for before the error lines, because they have a remedy the person
  // can act on. Lower case makes the match independent of how the tool writes them.
  const std::string lower = core::ascii_lower(output);
  if (lower.find("live coding") != std::string::npos)
    return fail("Unreal is open on this project with Live Coding on: close the editor (or press Ctrl+Alt+F11 in it to "
                "build there), then Build");
  if (lower.find("unable to build while") != std::string::npos || lower.find("another instance") != std::string::npos ||
      lower.find("conflicting instance") != std::string::npos)
    return fail("another build of this project is running: wait for it to finish, then Build");
  // Stdout comes before stderr in the joined output, so its error lines fill the four places
  // first. A log without such lines shows its last eight lines with text instead.
  const auto errors = error_lines(output, 4);
  return fail(fmt::format("the build failed:\n{}", errors.empty() ? last_lines(output, 8) : fmt::format("{}", fmt::join(errors, "\n"))));
}

}  // namespace tamlix::collab

/*
 * Answers the operations that pages call as "service|operation". A call is looked up by its exact
 * name in one constant table, and the row's function turns the JSON arguments into a JSON result
 * or a refusal sentence. File operations share one path check and then work on the resolved path
 * it gives back; opening an address and running a program ask the permission rules first. Path
 * operations work on the text alone, without touching the disk. Whether the calling window holds a
 * grant is not asked here, so that has to be decided before the call.
 */
#include "frontend/services.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "build_info.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/script_run.hpp"
#include "frontend/permissions.hpp"
#include "frontend/scopes.hpp"
#include "platform/opener.hpp"

namespace tamlix::frontend {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

// An absent key, a value that is not a string and arguments that are not an object give the same
// refusal. The key is read only after contains() has found it.
Result<std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    return core::fail(fmt::format("missing required key {}", key));
  return args[key].get<std::string>();
}

// A page's path for the file-system service: resolved through links (an
// existing path to its canonical form), then held to the file scope.
Result<fs::path> scoped_path(const Json& args) {
  std::string asked = TAMLIX_TRY(text_arg(args, "path"));
  fs::path path(asked);
  // A relative path would be resolved against the shell's own working folder, which has nothing to
  // do with the page.
  if (!path.is_absolute()) return core::fail(fmt::format("forbidden path: {}", asked));
  std::error_code ec;
  // If "/h/Dovrin/link" points to "/etc", asking for "/h/Dovrin/link/x" gives "/etc/x", and that
  // is what the scope judges. Trailing parts that do not exist are kept as written.
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) resolved = path.lexically_normal();
  TAMLIX_TRY(check_file_path(page_scopes().files, resolved));
  return resolved;
}

std::uint64_t unix_millis(fs::file_time_type t) {
  // The file clock may have an epoch of its own, so the time is moved to the system clock, which
  // counts from 1970.
  auto sys = std::chrono::file_clock::to_sys(t);
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count());
}

Json entry_facts(const fs::path& path) {
  std::error_code ec;
  // The link itself is looked at here and its target on the next line: a link to a folder is both
  // isDirectory and isSymlink, and one whose target is gone is isSymlink alone.
  auto link = fs::symlink_status(path, ec);
  auto target = fs::status(path, ec);
  return Json{{"isFile", fs::is_regular_file(target)},
              {"isDirectory", fs::is_directory(target)},
              {"isSymlink", fs::is_symlink(link)}};
}

Result<Json> fs_exists(const Json& args) {
  std::error_code ec;
  // A path outside the scope ends in a refusal; false is the answer for a permitted path that was
  // not found.
  return Json(fs::exists(TAMLIX_TRY(scoped_path(args)), ec));
}

Result<Json> fs_read_text_file(const Json& args) {
  return Json(TAMLIX_TRY(core::read_text_or_error(TAMLIX_TRY(scoped_path(args)))));
}

Result<Json> fs_stat(const Json& args) {
  fs::path path = TAMLIX_TRY(scoped_path(args));
  std::error_code ec;
  if (!fs::exists(path, ec)) return core::fail(fmt::format("no such file or folder: {}", path.string()));
  Json facts = entry_facts(path);
  facts["size"] = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
  facts["mtime"] = unix_millis(fs::last_write_time(path, ec));
  return facts;
}

// The folder's entries, each with its kind, none of them read.
Result<Json> fs_read_dir(const Json& args) {
  fs::path path = TAMLIX_TRY(scoped_path(args));
  std::error_code ec;
  Json out = Json::array();
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    Json facts = entry_facts(it->path());
    facts["name"] = it->path().filename().string();
    out.push_back(std::move(facts));
  }
  // An error on opening the folder or part-way through ends the loop and lands here, so a list cut
  // short is not handed out as a full one.
  if (ec) return core::fail(fmt::format("could not list {}: {}", path.string(), ec.message()));
  return out;
}

Result<Json> open_url(const Json& args) {
  std::string url = TAMLIX_TRY(text_arg(args, "url"));
  TAMLIX_TRY(check_open_url(url, core::json::text_of(args, "with")));
  TAMLIX_TRY(platform::open_with_default_app(url));
  return Json(nullptr);
}

Result<Json> open_path(const Json& args) {
  std::string path = TAMLIX_TRY(text_arg(args, "path"));
  TAMLIX_TRY(check_open_path(path, core::json::text_of(args, "with")));
  return Json(nullptr);
}

// The folder that holds the item (no file manager here selects an item
// through xdg-open).
Result<Json> reveal_item_in_dir(const Json& args) {
  std::string path = TAMLIX_TRY(text_arg(args, "path"));
  // For "/a/b.txt" this is "/a"; a bare "b.txt" has an empty parent and is refused below.
  fs::path folder = fs::path(path).parent_path();
  if (folder.empty() || !fs::path(path).is_absolute()) return core::fail(fmt::format("not an absolute path: {}", path));
  TAMLIX_TRY(platform::open_with_default_app(folder.string()));
  return Json(nullptr);
}

Result<Json> shell_execute(const Json& args) {
  std::string name = TAMLIX_TRY(text_arg(args, "program"));
  std::vector<std::string> given;
  // Values that are not strings are passed on as their JSON text, so 5 becomes "5". An "args" that
  // is not an array counts as no arguments.
  if (args.contains("args") && args["args"].is_array())
    for (const auto& a : args["args"]) given.push_back(a.is_string() ? a.get<std::string>() : a.dump());
  std::vector<std::string> argv = TAMLIX_TRY(scoped_command(name, given));
  core::Command command;
  // The program is taken from the list scoped_command built, not from the page's name, which only
  // picks the entry. That list must hold at least the program, since front() needs an element.
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  core::ScriptOutput out = TAMLIX_TRY(core::run_script_with_timeout(command, name, 60));
  // Without an exit code "code" is null and "signal" is true, which says that there was no code
  // but not which signal ended the program.
  return Json{{"code", out.exit_code ? Json(*out.exit_code) : Json(nullptr)},
              {"signal", out.exit_code ? Json(nullptr) : Json(true)},
              {"stdout", out.stdout},
              {"stderr", out.stderr}};
}

Result<fs::path> path_arg(const Json& args) { return fs::path(TAMLIX_TRY(text_arg(args, "path"))); }

Result<Json> path_join(const Json& args) {
  if (!args.contains("paths") || !args["paths"].is_array()) return core::fail("path|join is not provided by this shell");
  fs::path out;
  // Parts that are not strings are skipped, and an absolute part replaces what came before it: "a"
  // and "../b" give "b", while "/a" and "/b" give "/b".
  for (const auto& part : args["paths"])
    if (part.is_string()) out /= part.get<std::string>();
  return Json(out.lexically_normal().string());
}

// Every operation the shell runs itself, by the name the pages call it.
struct ServiceEntry {
  std::string_view name;
  Result<Json> (*run)(const Json& args);
};
constexpr ServiceEntry kServices[] = {
    {"fs|exists", fs_exists},
    {"fs|read_dir", fs_read_dir},
    {"fs|read_text_file", fs_read_text_file},
    {"fs|stat", fs_stat},
    {"opener|open_url", open_url},
    {"opener|open_path", open_path},
    {"opener|reveal_item_in_dir", reveal_item_in_dir},
    {"shell|execute", shell_execute},
    {"app|name", [](const Json&) -> Result<Json> { return Json("Tamlix"); }},
    {"app|version", [](const Json&) -> Result<Json> { return Json(core::kVersion); }},
    {"app|identifier", [](const Json&) -> Result<Json> { return Json("com.tamlix.app"); }},
    {"app|shell_version", [](const Json&) -> Result<Json> { return Json(core::kVersion); }},
    {"app|bundle_type", [](const Json&) -> Result<Json> { return Json("deb"); }},
    {"app|supports_windows", [](const Json&) -> Result<Json> { return Json(true); }},
    {"path|is_absolute", [](const Json& a) -> Result<Json> { return Json(TAMLIX_TRY(path_arg(a)).is_absolute()); }},
    {"path|normalize",
     [](const Json& a) -> Result<Json> { return Json(TAMLIX_TRY(path_arg(a)).lexically_normal().string()); }},
    {"path|dirname", [](const Json& a) -> Result<Json> { return Json(TAMLIX_TRY(path_arg(a)).parent_path().string()); }},
    {"path|basename", [](const Json& a) -> Result<Json> { return Json(TAMLIX_TRY(path_arg(a)).filename().string()); }},
    {"path|extname",
     [](const Json& a) -> Result<Json> {
       std::string ext = TAMLIX_TRY(path_arg(a)).extension().string();
       // "b.tar.gz" has the extension ".gz" and gives "gz"; ".profile" has none and gives an empty
       // text, on which substr(1) would throw.
       return Json(ext.empty() ? ext : ext.substr(1));
     }},
    {"path|join", path_join},
};

}  // namespace

// Looks at the form alone: "fs|other" counts as an operation although the table has no such row,
// and is then refused by run_service_operation.
bool is_service_operation(std::string_view name) { return name.find('|') != std::string_view::npos; }

Result<Json> run_service_operation(std::string_view operation, const Json& args) {
  if (!is_service_operation(operation)) return core::fail(fmt::format("{} is not an operation of the shell", operation));
  for (const auto& entry : kServices)
    if (entry.name == operation) return entry.run(args);
  return core::fail(fmt::format("{} is not provided by this shell", operation));
}

}  // namespace tamlix::frontend

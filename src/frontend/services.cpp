#include "frontend/services.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "build_info.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "frontend/permissions.hpp"
#include "frontend/scopes.hpp"
#include "platform/opener.hpp"

namespace tamlix::frontend {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

Result<std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    return std::unexpected(fmt::format("missing required key {}", key));
  return args[key].get<std::string>();
}

std::string optional_text(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

// A page's path for the file-system service: resolved through links (an
// existing path to its canonical form), then held to the file scope.
Result<fs::path> scoped_path(const Json& args) {
  std::string asked = TAMLIX_TRY(text_arg(args, "path"));
  fs::path path(asked);
  if (!path.is_absolute()) return std::unexpected(fmt::format("forbidden path: {}", asked));
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) resolved = path.lexically_normal();
  TAMLIX_TRY(check_file_path(page_scopes().files, resolved));
  return resolved;
}

std::uint64_t unix_millis(fs::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count());
}

Json entry_facts(const fs::path& path) {
  std::error_code ec;
  auto link = fs::symlink_status(path, ec);
  auto target = fs::status(path, ec);
  return Json{{"isFile", fs::is_regular_file(target)},
              {"isDirectory", fs::is_directory(target)},
              {"isSymlink", fs::is_symlink(link)}};
}

Result<Json> file_system(std::string_view op, const Json& args) {
  fs::path path = TAMLIX_TRY(scoped_path(args));
  std::error_code ec;
  if (op == "exists") return Json(fs::exists(path, ec));
  if (op == "read_text_file") return Json(TAMLIX_TRY(core::read_text_or_error(path)));
  if (op == "stat") {
    if (!fs::exists(path, ec)) return std::unexpected(fmt::format("no such file or folder: {}", path.string()));
    Json facts = entry_facts(path);
    facts["size"] = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
    facts["mtime"] = unix_millis(fs::last_write_time(path, ec));
    return facts;
  }
  // read_dir: the folder's entries, each with its kind, none of them read.
  Json out = Json::array();
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    Json facts = entry_facts(it->path());
    facts["name"] = it->path().filename().string();
    out.push_back(std::move(facts));
  }
  if (ec) return std::unexpected(fmt::format("could not list {}: {}", path.string(), ec.message()));
  return out;
}

Result<Json> opener(std::string_view op, const Json& args) {
  if (op == "open_url") {
    std::string url = TAMLIX_TRY(text_arg(args, "url"));
    TAMLIX_TRY(check_open_url(url, optional_text(args, "with")));
    TAMLIX_TRY(platform::open_with_default_app(url));
    return Json(nullptr);
  }
  if (op == "open_path") {
    std::string path = TAMLIX_TRY(text_arg(args, "path"));
    TAMLIX_TRY(check_open_path(path, optional_text(args, "with")));
    return Json(nullptr);
  }
  // reveal_item_in_dir: the folder that holds the item (no file manager
  // here selects an item through xdg-open).
  std::string path = TAMLIX_TRY(text_arg(args, "path"));
  fs::path folder = fs::path(path).parent_path();
  if (folder.empty() || !fs::path(path).is_absolute())
    return std::unexpected(fmt::format("not an absolute path: {}", path));
  TAMLIX_TRY(platform::open_with_default_app(folder.string()));
  return Json(nullptr);
}

Result<Json> shell_execute(const Json& args) {
  std::string name = TAMLIX_TRY(text_arg(args, "program"));
  std::vector<std::string> given;
  if (args.contains("args") && args["args"].is_array())
    for (const auto& a : args["args"]) given.push_back(a.is_string() ? a.get<std::string>() : a.dump());
  std::vector<std::string> argv = TAMLIX_TRY(scoped_command(name, given));
  core::Command command;
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  core::ScriptOutput out = TAMLIX_TRY(core::run_script_with_timeout(command, name, 60));
  return Json{{"code", out.exit_code ? Json(*out.exit_code) : Json(nullptr)},
              {"signal", out.exit_code ? Json(nullptr) : Json(true)},
              {"stdout", out.stdout},
              {"stderr", out.stderr}};
}

Result<Json> application(std::string_view op) {
  if (op == "name") return Json("Tamlix");
  if (op == "version") return Json(core::kVersion);
  if (op == "identifier") return Json("com.tamlix.app");
  if (op == "shell_version") return Json(core::kVersion);
  if (op == "bundle_type") return Json("deb");
  if (op == "supports_windows") return Json(true);
  return std::unexpected(fmt::format("app|{} is not provided by this shell", op));
}

Result<Json> path_fact(std::string_view op, const Json& args) {
  if (op == "is_absolute") return Json(fs::path(TAMLIX_TRY(text_arg(args, "path"))).is_absolute());
  if (op == "normalize") return Json(fs::path(TAMLIX_TRY(text_arg(args, "path"))).lexically_normal().string());
  if (op == "dirname") return Json(fs::path(TAMLIX_TRY(text_arg(args, "path"))).parent_path().string());
  if (op == "basename") return Json(fs::path(TAMLIX_TRY(text_arg(args, "path"))).filename().string());
  if (op == "extname") {
    std::string ext = fs::path(TAMLIX_TRY(text_arg(args, "path"))).extension().string();
    return Json(ext.empty() ? ext : ext.substr(1));
  }
  if (op == "join" && args.contains("paths") && args["paths"].is_array()) {
    fs::path out;
    for (const auto& part : args["paths"])
      if (part.is_string()) out /= part.get<std::string>();
    return Json(out.lexically_normal().string());
  }
  return std::unexpected(fmt::format("path|{} is not provided by this shell", op));
}

}  // namespace

bool is_service_operation(std::string_view name) { return name.find('|') != std::string_view::npos; }

Result<Json> run_service_operation(std::string_view operation, const Json& args) {
  const auto bar = operation.find('|');
  if (bar == std::string_view::npos) return std::unexpected(fmt::format("{} is not an operation of the shell", operation));
  const std::string_view service = operation.substr(0, bar);
  const std::string_view op = operation.substr(bar + 1);
  if (service == "fs" && (op == "exists" || op == "read_dir" || op == "read_text_file" || op == "stat"))
    return file_system(op, args);
  if (service == "opener" && (op == "open_url" || op == "open_path" || op == "reveal_item_in_dir"))
    return opener(op, args);
  if (service == "shell" && op == "execute") return shell_execute(args);
  if (service == "app") return application(op);
  if (service == "path") return path_fact(op, args);
  return std::unexpected(fmt::format("{} is not provided by this shell", operation));
}

}  // namespace tamlix::frontend

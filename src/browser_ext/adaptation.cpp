/*
 * Rewrites an unpacked extension's manifest in place and drops the compatibility script next to
 * it. prepare_installed reads manifest.json once, edits that copy in memory, and writes files at
 * the end: script first, wrapper second, manifest last, so the manifest does not name a new file
 * before it has been written. A background service worker goes through wrap_worker, while a
 * background script list gets the script at its front. Running it again on an adapted folder
 * leaves the manifest alone.
 */
#include "browser_ext/adaptation.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "browser_ext/extension_sources.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/sys.hpp"

namespace tamlix::browser_ext {

namespace fs = std::filesystem;
using core::json::Json;

namespace {

constexpr std::string_view kCompat =
#include "browser_ext/compat_script.inc"
    ;

// Looks at the path itself rather than at what it points to. A path that cannot be read counts as
// no link, so a file that is not there yet may be created.
bool is_link(const fs::path& path) {
  auto st = core::sys::stat(path, false);
  return st && S_ISLNK(st->st_mode);
}

// The wrapper worker for a Manifest V3 background, when one is to be made.
std::optional<std::string> wrap_worker(Json& background) {
  auto worker = background.find("service_worker");
  if (worker == background.end() || !worker->is_string()) return std::nullopt;
  std::string path = worker->get<std::string>();
  // The manifest already names the wrapper from an earlier run; wrapping again would make the
  // wrapper import itself.
  if (path == kWrapperFile) return std::nullopt;
  if (path.starts_with("./")) path.erase(0, 2);
  // Makes the path relative to the extension's root, where the wrapper lies: "./js/bg.js" and
  // "/js/bg.js" both become "js/bg.js". A path of slashes alone becomes empty.
  path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
  const auto type = background.find("type");
  const bool module = type != background.end() && type->is_string() && type->get<std::string>() == "module";
  *worker = std::string(kWrapperFile);
  // A module worker cannot call importScripts, and a classic one cannot use import statements.
  // Either way the compatibility script comes first, so it has run before the extension's own
  // code.
  if (module)
    return fmt::format("import {};\nimport {};\n", json_string_literal("./" + std::string(kCompatFile)),
                       json_string_literal("./" + path));
  return fmt::format("importScripts({}, {});\n", json_string_literal(kCompatFile), json_string_literal(path));
}

}  // namespace

std::string_view compat_script() { return kCompat; }

Result<void> prepare_installed(const fs::path& folder) {
  if (auto st = core::sys::stat(folder, false); !st || S_ISLNK(st->st_mode))
    return core::fail("the extension's folder is a link");
  std::optional<Json> read = core::read_json_file(folder / "manifest.json");
  if (!read) return core::fail("its manifest.json is not valid JSON");
  Json& manifest = *read;
  if (!manifest.is_object()) return {};
  bool changed = false;

  if (auto perms = manifest.find("permissions"); perms != manifest.end() && perms->is_array()) {
    const Json host_access = "declarativeNetRequestWithHostAccess";
    if (std::find(perms->begin(), perms->end(), host_access) != perms->end()) {
      // Drops every copy of the name, then adds the plain one unless it is listed: ["storage",
      // "declarativeNetRequestWithHostAccess"] becomes ["storage", "declarativeNetRequest"].
      perms->erase(std::remove(perms->begin(), perms->end(), host_access), perms->end());
      if (std::find(perms->begin(), perms->end(), Json("declarativeNetRequest")) == perms->end())
        perms->push_back("declarativeNetRequest");
      changed = true;
    }
  }

  std::optional<std::string> wrapper;
  const bool has_background = manifest.contains("background");
  if (auto bg = manifest.find("background"); bg != manifest.end() && bg->is_object()) {
    if (auto w = bg->find("service_worker"); w != bg->end() && w->is_string()) {
      wrapper = wrap_worker(*bg);
      changed = changed || wrapper.has_value();
    } else if (auto scripts = bg->find("scripts"); scripts != bg->end() && scripts->is_array()) {
      const Json compat = std::string(kCompatFile);
      // Background scripts load in list order, so the script must be at index 0. A copy further
      // down is taken out first, which keeps it from being listed twice.
      if (scripts->empty() || (*scripts)[0] != compat) {
        scripts->erase(std::remove(scripts->begin(), scripts->end(), compat), scripts->end());
        scripts->insert(scripts->begin(), compat);
        changed = true;
      }
    }
  }

  // A newer program brings a newer script: it is written every time.
  if (has_background && !is_link(folder / kCompatFile))
    TAMLIX_TRY(core::write_file_atomic(folder / kCompatFile, kCompat));
  if (wrapper) {
    if (is_link(folder / kWrapperFile)) return core::fail("the extension has a link where Tamlix's worker goes");
    TAMLIX_TRY(core::write_file_atomic(folder / kWrapperFile, *wrapper));
  }
  // Last, and whole: a failure above leaves the manifest as it was.
  if (changed) TAMLIX_TRY(core::write_file_atomic(folder / "manifest.json", manifest.dump(2) + "\n"));
  return {};
}

}  // namespace tamlix::browser_ext

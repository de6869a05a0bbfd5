/*
 * Works out whether the page in the browser drawer belongs to an app folder on this computer, is a
 * lone page that runs code, or is neither, and can run such a folder as an app. The address is
 * first turned into a file path; that path and the owner's folders are then made canonical, so
 * that links don't upset the comparisons. From there a walk upwards looks for a folder with a
 * manifest. `drawer_page_app` only describes what it finds, while `drawer_app_run` starts again
 * from the address, then lists, runs and, when asked, opens the app.
 */
#include "app_runtime/drawer_app.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <fstream>

#include "app_runtime/folder_apps.hpp"
#include "apps/app_list.hpp"
#include "browser/fenced_pages.hpp"
#include "site_server/site_server.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "packages/local_apps.hpp"
#include "packages/local_folders.hpp"
#include "packages/vapp_manifest.hpp"
#include "submission/submissions.hpp"

namespace tamlix::app_runtime {
namespace fs = std::filesystem;
using core::json::Json;
namespace {

constexpr std::size_t kPageTestBytes = 262'144;
constexpr int kFoldersWalked = 5;

// A path that can't be resolved, for example because nothing is there, is kept as given instead of
// failing.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// The data folder is never compared with a page, so it stays as given. An empty HQ stays empty,
// which later tests read as no HQ.
DrawerPlaces canonical_places(const DrawerPlaces& places) {
  return {places.data_dir, canonical_or_same(places.home),
          places.hq_root.empty() ? places.hq_root : canonical_or_same(places.hq_root)};
}

std::optional<fs::path> file_of_file_address(const std::string& address) {
  char* host = nullptr;
  char* file = g_filename_from_uri(address.c_str(), &host, nullptr);
  std::optional<fs::path> out;
  // A host other than localhost names another computer, so such an address gives no file. GLib
  // hands over both strings, and `g_free` takes null, so they are freed on every outcome.
  if (file != nullptr && (host == nullptr || *host == '\0' || std::string_view(host) == "localhost")) out = fs::path(file);
  g_free(file);
  g_free(host);
  return out;
}

// Hidden folders, "." and "..", and Library folders keep a page out.
bool hidden_below(const fs::path& page, const fs::path& root) {
  const auto rest = core::path_below(page, root);
  // A page outside the root counts as hidden, so callers need only this one test to turn it away.
  if (!rest) return true;
  for (const auto& part : *rest) {
    const std::string text = part.string();
    if ((!text.empty() && text.starts_with('.')) || text == "Library") return true;
  }
  return false;
}

bool regular_file(const fs::path& p) {
  auto st = core::sys::stat(p, true);
  return st && S_ISREG(st->st_mode);
}

// Whether the page's first 256 KiB run code: a script or a canvas.
bool page_runs_code(const fs::path& page) {
  std::ifstream in(page, std::ios::binary);
  if (!in) return false;
  std::string head(kPageTestBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A short file fills only part of the buffer, and the rest would be zero bytes.
  head.resize(static_cast<std::size_t>(in.gcount()));
  // The cut can fall inside a character, hence the lossy decoding; lower case lets "<SCRIPT" count
  // as well.
  const std::string text = core::lower_text(core::lossy_utf8(head));
  return text.find("<script") != std::string::npos || text.find("<canvas") != std::string::npos;
}

// Only a file lying directly in the previews folder counts, not one in a folder below it.
bool in_previews(const fs::path& page) {
  const auto previews = browser::previews_folder();
  return previews && page.extension() == ".html" && core::same_path(page.parent_path(), *previews) &&
         regular_file(page);
}

}  // namespace

std::optional<fs::path> drawer_page_url_kind(std::string_view given) {
  const std::string address(given);
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr) return std::nullopt;
  // The getters return pointers that belong to `uri`, so the texts are copied before it is
  // released.
  const std::string scheme = core::ascii_lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  const int port = g_uri_get_port(uri);
  g_uri_unref(uri);
  if (scheme == "file") return file_of_file_address(address);
  if (scheme != "http" || host != "127.0.0.1" || port <= 0 || port > 65535) return std::nullopt;
  if (!site_server::site_served_folder(static_cast<std::uint16_t>(port))) return std::nullopt;
  const std::string shown = site_server::address_for_display(address);
  if (!shown.starts_with("file:")) return std::nullopt;
  // Query and fragment would otherwise be taken as part of the file's name; with neither present,
  // `cut` is npos and the whole text is kept.
  const std::size_t cut = shown.find_first_of("?#");
  return file_of_file_address(shown.substr(0, cut));
}

std::optional<fs::path> drawer_page_root(const fs::path& page, const fs::path& home, const fs::path& hq_root) {
  if (core::is_within(page, home)) return home;
  const std::string hq = core::path_text(hq_root);
  // HQ may lie outside the home folder, but it must be an absolute path and not "/" itself, which
  // would let in every file on the computer.
  if (!hq.empty() && hq.starts_with('/') && hq_root.has_parent_path() && hq != "/" && core::is_within(page, hq_root))
    return hq_root;
  return std::nullopt;
}

std::optional<fs::path> drawer_page_folder(const fs::path& page, const fs::path& home, const fs::path& hq_root) {
  const auto root = drawer_page_root(page, home, hq_root);
  if (!root || hidden_below(page, *root)) return std::nullopt;
  fs::path folder = page.parent_path();
  // The page's own folder is the first of the five. For a page in root/a/b/c/d/e/f, the folders f,
  // e, d, c and b are tested, and a manifest in a is not found.
  for (int i = 0; i < kFoldersWalked; ++i, folder = folder.parent_path()) {
    if (core::same_path(folder, home) || (!hq_root.empty() && core::same_path(folder, hq_root)) ||
        !core::is_within(folder, *root))
      return std::nullopt;
    if (!regular_file(folder / "manifest.json")) continue;
    auto manifest = packages::read_local_manifest(folder);
    // The nearest manifest decides: if it can't be read, or its publisher is "tamlix", the search
    // ends here and doesn't go on to a folder higher up.
    if (!manifest || apps::text_at(*manifest, {"publisher", "id"}) == "tamlix") return std::nullopt;
    return folder;
  }
  return std::nullopt;
}

std::optional<DrawerPageApp> drawer_page_app(const DrawerPlaces& given, const std::string& address) {
  const auto file = drawer_page_url_kind(address);
  if (!file) return std::nullopt;
  const DrawerPlaces places = canonical_places(given);
  const fs::path page = canonical_or_same(*file);
  if (const auto folder = drawer_page_folder(page, places.home, places.hq_root)) {
    auto manifest = packages::read_local_manifest(*folder);
    if (!manifest) return std::nullopt;
    DrawerPageApp a;
    a.kind = "app";
    a.url = address;
    // Listed paths are made canonical as well, so a folder listed through a link still matches.
    for (const std::string& listed : packages::local_app_folders(places.data_dir))
      if (core::same_path(canonical_or_same(listed), *folder)) a.listed = true;
    a.id = manifest_text(*manifest, "id");
    a.name = packages::json_str(*manifest, "name") ? manifest_text(*manifest, "name") : a.id;
    a.shown = core::tilde_home_path(core::path_text(*folder), places.home);
    a.update_of = submission::update_of(submission::read_submissions(places.data_dir), a.id,
                                                       manifest_text(*manifest, "version"));
    return a;
  }
  const std::string ext = core::lower_text(page.extension().string());
  if (ext != ".htm" && ext != ".html") return std::nullopt;
  // A preview skips the tests of place, so the previews folder may lie outside home and HQ or
  // below a hidden folder.
  if (!in_previews(page)) {
    const auto root = drawer_page_root(page, places.home, places.hq_root);
    if (!root || hidden_below(page, *root)) return std::nullopt;
    if (!places.hq_root.empty() && core::is_within(page, places.hq_root / "Log")) return std::nullopt;
  }
  // Comes last because it reads the file; the tests above go by the path or the file's status.
  if (!page_runs_code(page)) return std::nullopt;
  // `id` stays empty and `listed` false, since a lone page has no manifest and no folder to list.
  DrawerPageApp a;
  a.kind = "page";
  a.url = address;
  a.name = page.stem().string();
  a.shown = core::tilde_home_path(core::path_text(page), places.home);
  return a;
}

Result<std::string> drawer_app_run(const DrawerPlaces& given, const std::string& address, bool open,
                                   const RouteFunction& route) {
  const auto file = drawer_page_url_kind(address);
  if (!file) return fail("the page on screen isn't a file on this computer");
  const DrawerPlaces places = canonical_places(given);
  const auto folder = drawer_page_folder(canonical_or_same(*file), places.home, places.hq_root);
  if (!folder) return fail("the page on screen isn't in an app's folder");
  // Listing comes before the run, so the folder stays in the list, with its error, even when the
  // run fails.
  TAMLIX_TRY(packages::add_local_app(places.data_dir, places.home, *folder, "drawer"));
  // `replace` is false: a copy of the same app installed from elsewhere is kept, and the run fails
  // with a text that says so.
  const FolderRun run = TAMLIX_TRY(run_folder_app(places.data_dir, places.home, *folder, false));
  apps::emit_apps_changed(places.data_dir);
  // By now the app is installed and the change announced, so a failure to open it is reported but
  // undoes neither.
  if (open) TAMLIX_TRY(open_app(places.data_dir, run.app.id, route));
  return run.app.id;
}

}  // namespace tamlix::app_runtime

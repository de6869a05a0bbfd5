/*
 * Opens local paths and drawer addresses outside the drawer, after checking where they point.
 * judge_local only decides: it resolves the text against the home, HQ and app roots, refuses
 * hidden or linked paths, and names one of three ways to open the target. open_local gathers the
 * current roots, asks for that verdict and carries it out, leaving "drawer" to its caller. The two
 * drawer functions have narrower rules of their own, for an address shown in a tab and for a file
 * in the downloads folder.
 */
#include "browser/open_local.hpp"

#include <sys/stat.h>

#include <array>

#include <fmt/format.h>

#include "browser/fenced_pages.hpp"
#include "site_server/site_server.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"
#include "page_tools/preview_path.hpp"
#include "platform/file_manager.hpp"
#include "platform/opener.hpp"
#include "upkeep/secret_names.hpp"

namespace tamlix::browser {

namespace fs = std::filesystem;

namespace {

// Lower-case extensions without the dot. The size must equal the number of entries: a larger one
// would pad the array with empty strings, and a file without an extension would then match.
constexpr std::array<std::string_view, 39> kDocuments = {
    "pdf",  "doc",  "docx", "xls",  "xlsx", "ppt",  "pptx", "key",  "pages", "numbers", "rtf", "odt", "ods",
    "odp",  "csv",  "tsv",  "txt",  "md",   "markdown", "epub", "png", "jpg", "jpeg",   "gif", "webp", "heic",
    "avif", "tiff", "psd",  "mp4",  "m4v",  "mov",  "webm", "mp3",  "m4a",  "wav",     "aiff", "ogg", "flac"};

// An unset root is empty and so not absolute. "/" is refused because every full path would lie
// inside it.
bool usable_root(const fs::path& root) { return root.is_absolute() && root != "/"; }

// Whether the path's components begin with all of the root's (a ".." is judged later).
bool begins_with(const fs::path& path, const fs::path& root) {
  // Compares whole components, so "/home/annex" is not inside "/home/ann". The size test keeps
  // std::equal from reading past the end of the shorter path.
  const auto p = core::path_components(path);
  const auto r = core::path_components(root);
  return p.size() >= r.size() && std::equal(r.begin(), r.end(), p.begin());
}

// Without a config folder, hq and app stay empty, and usable_root then leaves them out.
LocalRoots roots_now() {
  LocalRoots roots;
  roots.home = core::home_dir();
  if (auto data = core::app_config_dir()) {
    const core::Settings s = core::load_settings(*data, roots.home);
    roots.hq = s.hq_root;
    roots.app = s.tamlix_root;
  }
  return roots;
}

Result<fs::path> downloads() {
  const fs::path home = core::home_dir();
  if (home.empty()) return fail("the home folder is not known");
  return core::downloads_dir(home);
}

}  // namespace

// Judges without opening anything. Checks on the text and its components come before the disk is
// touched, so a path outside the roots is refused without revealing whether it exists.
Result<OpenedLocal> judge_local(std::string_view given, const LocalRoots& roots) {
  const std::string_view text = core::trim_text(given);
  if (text.empty()) return fail("this link names no file");
  fs::path path;
  if (text.starts_with('/')) {
    path = fs::path(std::string(text));
  } else if (text.starts_with("~/")) {
    path = roots.home / std::string(text.substr(2));
  } else if (usable_root(roots.hq)) {
    // Makes "./plans/a.md" and "plans/a.md" name the same file under HQ.
    std::string_view rest = text;
    while (rest.starts_with("./")) rest.remove_prefix(2);
    path = roots.hq / std::string(rest);
  } else {
    return fail("only a full path can be opened");
  }
  const fs::path candidates[] = {roots.hq, roots.app, roots.home};
  const fs::path* base = nullptr;
  for (const fs::path& root : candidates) {
    if (!usable_root(root) || !begins_with(path, root)) continue;
    // The deepest root wins, so a file in an HQ folder inside home is judged from HQ. On a tie the
    // later candidate wins, which puts home last and keeps its extra folder rule in force.
    if (!base || core::path_components(root).size() >= core::path_components(*base).size()) base = &root;
  }
  if (!base) return fail("that is outside your home folder and HQ");
  const std::vector<std::string> all = core::path_components(path);
  const std::size_t skip = core::path_components(*base).size();
  // Starts below the root, so a dot folder in the root's own path does not count against the file.
  for (std::size_t i = skip; i < all.size(); ++i) {
    const std::string& part = all[i];
    if (part == ".." || part == "." || part == "/") return fail("that path climbs out of where it points");
    const std::string lower = core::lower_text(core::lossy_utf8(part));
    if (lower.starts_with('.')) return fail("that folder is never opened");
    // Applies only to the first component below home; a folder called "Library" deeper down, or
    // under HQ, is accepted.
    if (base == &candidates[2] && i == skip && (lower == "library" || lower == "appdata"))
      return fail("that folder is never opened");
  }
  auto looked = core::sys::stat(path, true);
  if (!looked) return fail(fmt::format("{} isn't there any more", core::path_text(path)));
  const struct stat& st = *looked;
  std::error_code ec;
  // If resolving links changes the path, the components checked above are not the ones that would
  // be opened, so it is refused.
  const fs::path real = fs::canonical(path, ec);
  if (ec) return fail(ec.message());
  if (!core::same_path(real, path)) return fail("that path goes through a link");
  const std::string name = core::lower_text(core::file_name_text(path));
  const std::size_t dot = name.rfind('.');
  // "archive.tar.gz" gives "gz"; a name without a dot, or ending in one, gives an empty extension.
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
  OpenedLocal out{"", core::path_text(path)};
  if (S_ISDIR(st.st_mode)) {
    // A folder with an extension may be a bundle, such as a macOS ".app", which opening would
    // launch; it is only shown.
    out.how = ext.empty() ? "opened" : "shown";
  } else if (S_ISREG(st.st_mode)) {
    // The drawer has first choice. Next, listed document types open in their app unless the name
    // looks private or secret, and everything else, such as a program, is only shown in the file
    // manager.
    if (page_tools::check_preview_path(out.path, roots.home, roots.hq)) out.how = "drawer";
    else if (std::find(kDocuments.begin(), kDocuments.end(), ext) != kDocuments.end() &&
             !page_tools::is_private_name(name) && !upkeep::secret_file_names(name))
      out.how = "opened";
    else out.how = "shown";
  } else {
    return fail("that is not a file or a folder");
  }
  return out;
}

Result<OpenedLocal> open_local(std::string_view given) {
  // Fails early here, because roots_now passes over a missing config folder in silence.
  TAMLIX_TRY(core::app_config_dir());
  const OpenedLocal judged = TAMLIX_TRY(judge_local(given, roots_now()));
  if (judged.how == "opened") {
    if (auto opened = platform::open_with_default_app(judged.path); !opened)
      return fail(fmt::format("couldn't open it: {}", opened.error()));
  } else if (judged.how == "shown") {
    if (auto shown = platform::show_in_file_manager(judged.path); !shown)
      return fail(fmt::format("couldn't show it: {}", shown.error()));
  }
  core::debug_linef("open_local: {} {}", judged.how, judged.path);
  return judged;
}

Result<void> drawer_open_outside(std::string_view given) {
  // Converted before parsing, so the scheme tested below is that of the displayed address.
  const std::string shown = site_server::address_for_display(core::trim_text(given));
  auto url = core::parse_web_url(shown);
  if (!url) return fail("that is not an address");
  if (url->scheme == "https" || url->scheme == "http") return platform::open_with_default_app(url->text());
  if (url->scheme == "file") {
    const LocalRoots roots = roots_now();
    // A previews folder that cannot be found becomes an empty path, and download_target still
    // judges the address.
    auto target = page_tools::download_target(url->text(), previews_folder().value_or(fs::path()), roots.home, roots.hq);
    if (!target) return fail("that file can't be opened from here");
    return platform::open_with_default_app(core::path_text(*target));
  }
  return fail(fmt::format("{}: addresses open only inside the app", url->scheme));
}

Result<void> drawer_reveal(std::string_view given) {
  const fs::path folder = TAMLIX_TRY(downloads());
  const fs::path path{std::string(given)};
  // Only direct children pass: a file in a subfolder of downloads has a different parent and is
  // refused.
  if (!core::same_path(path.parent_path(), folder)) return fail("only a file this saved can be shown");
  return platform::show_in_file_manager(path);
}

}  // namespace tamlix::browser

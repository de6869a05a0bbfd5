/*
 * Decides how a local file is shown in a tab and answers the tab's requests for such files.
 * local_url turns a path or file address into the address to load, rendering source files as HTML
 * pages and offering HTML files to the site server first. Along the way it registers page folders
 * through add_page_folder; serve_file_page later checks each request with tab_may_load, and
 * place_of uses the same folders to find the root to read from. A file must therefore go through
 * local_url, or be registered in another way, before it can be served.
 */
#include "browser/file_pages.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "browser/addresses.hpp"
#include "browser/fenced_pages.hpp"
#include "browser/navigation.hpp"
#include "site_server/site_server.hpp"
#include "core/code_view.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"
#include "hq/welcome.hpp"
#include "page_tools/preview_path.hpp"

namespace tamlix::browser {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kFormatLimit = 2 * 1024 * 1024;

Result<std::string> file_address(const fs::path& path) {
  auto url = core::file_url_of(path);
  if (!url) return fail("not a file address");
  return *url;
}

std::string with_rest(std::string address, const std::optional<std::string>& query,
                      const std::optional<std::string>& fragment) {
  if (query) address += "?" + *query;
  if (fragment) address += "#" + *fragment;
  return address;
}

fs::path hq_root_now() {
  auto folders = core::app_settings();
  return folders ? fs::path(folders->hq_root) : fs::path();
}

// The source file a drawer-written page names, read from its head.
std::optional<std::string> page_source(const fs::path& page) {
  auto head_bytes = core::read_file_head(page, 8192);
  if (!head_bytes) return std::nullopt;
  std::string head = core::lossy_utf8(*head_bytes);
  // Cuts the head where the page's main part starts, so text inside the shown file cannot pass for
  // the markers searched below. Without "<main" in the first 8192 bytes, all of them are searched.
  head = head.substr(0, head.find("<main"));
  if (auto source = core::text_between(head, "<meta name=\"tamlix-source\" content=\"", "\""))
    return core::unescape_html(*source);
  auto title = core::text_between(head, "<title>", "</title>");
  auto dir = core::text_between(head, "<span class=\"dir\">", "</span>");
  if (!title || !dir) return std::nullopt;
  std::string folder = core::unescape_html(*dir);
  while (folder.ends_with('/')) folder.pop_back();
  // Trailing slashes were removed above, so "/a/" and "b.md" give "/a/b.md", and the root folder
  // "/" with "b.md" gives "/b.md".
  return folder + "/" + core::unescape_html(*title);
}

}  // namespace

// Has three outcomes: an address to load, an empty value when the text is not a local path at all,
// and an error when it is one but cannot be shown. Callers must tell the last two apart.
Result<std::optional<std::string>> local_url(std::string_view given, const fs::path& home) {
  using Answer = std::optional<std::string>;
  const std::string_view text = core::trim_text(given);
  fs::path path;
  std::optional<std::string> query, fragment;
  // Only a file address can carry a query and a fragment; in a plain path a "?" or "#" is part of
  // the file's name.
  if (text.size() >= 7 && core::ascii_lower(text.substr(0, 7)) == "file://") {
    auto url = core::parse_web_url(text);
    if (!url) return fail(fmt::format("not a file address: {}", url.error()));
    query = url->query;
    fragment = url->fragment;
    auto local = core::file_url_path(*url);
    if (!local) return fail("not a file on this computer");
    path = *local;
  } else if (text.starts_with('/') || (text.size() >= 2 && text.starts_with("~/"))) {
    path = fs::path(std::string(text));
  } else {
    return Answer();
  }
  const std::string path_text = core::path_text(path);

  if (auto page = previews_path(path)) {
    // A stored view of a source file is made again from that file, so the tab shows its present
    // content. If the source can no longer be shown, the stored page is used as it is.
    if (auto source = page_source(*page); source && !source->empty() && core::drawer_formats_path(*source))
      if (auto again = local_url(*source, home); again && *again) return *again;
    // Registers the page file alone, not the previews folder, so this entry does not cover the
    // other pages there.
    add_page_folder(*page, false);
    return Answer(TAMLIX_TRY(file_address(*page)));
  }

  if (auto welcome = hq::welcome_folder()) {
    std::error_code ec;
    // The tilde is still in the path here and is replaced by hand: "~/a.html" with home /h becomes
    // /h/a.html. Taking the canonical form first means a link out of the welcome folder fails the
    // check below.
    const fs::path real = fs::canonical(path.native().starts_with("~/") ? home / path.native().substr(2) : path, ec);
    if (!ec && core::is_strictly_within(real, *welcome) && fs::is_regular_file(real, ec)) {
      // Registers the whole folder, so the files a welcome page refers to there are covered along
      // with it.
      add_page_folder(*welcome, false);
      return Answer(with_rest(TAMLIX_TRY(file_address(real)), query, fragment));
    }
  }

  const fs::path p = TAMLIX_TRY(page_tools::check_preview_path(path_text, home, hq_root_now()));

  if (core::drawer_formats_path(p)) {
    std::error_code ec;
    const auto status = fs::status(p, ec);
    if (ec) return fail(fmt::format("{} isn't there", core::path_text(p)));
    if (!fs::is_regular_file(status)) return fail("that is not a plain file");
    const auto size = fs::file_size(p, ec);
    // Checked before the read, so a huge file is not pulled into memory; exactly 2 MiB still
    // passes.
    if (ec || size > kFormatLimit) return fail("that file is over 2 MB");
    // The text checked is the text shown: read from its root with no link
    // on the way, never by its name again.
    const std::string bytes = TAMLIX_TRY(core::read_text_or_error(page_tools::preview_place(p, home, hq_root_now())));
    // A zero byte is taken as the mark of a binary file.
    if (bytes.find('\0') != std::string::npos) return fail("that file is not text");
    const std::string name = core::file_name_text(p);
    const std::string parent = p.has_parent_path() ? core::path_text(p.parent_path()) : std::string();
    const std::string page = core::render_source_page(name, parent, core::lossy_utf8(bytes));
    const fs::path written = TAMLIX_TRY(write_formatted_view(p, page));
    add_page_folder(written, false);
    return Answer(TAMLIX_TRY(file_address(written)));
  }

  fs::path root = p;
  bool keep_rest = false;
  const std::string ext = core::ascii_lower(p.extension().string());
  if (ext == ".htm" || ext == ".html" || ext == ".xhtml") {
    // The site server is tried first; when it cannot start, the page falls back to a file address
    // with its folder registered.
    if (auto served = site_server::start_site_server(p, home)) return Answer(with_rest(*served, query, fragment));
    std::error_code ec;
    root = fs::canonical(p.parent_path(), ec);
    // If the folder cannot be resolved, only the page itself is registered.
    if (ec) root = p;
    keep_rest = true;
  }
  add_page_folder(root, true);
  std::string address = TAMLIX_TRY(file_address(p));
  if (keep_rest) address = with_rest(std::move(address), query, fragment);
  return Answer(std::move(address));
}

// Goes back from a page made by write_formatted_view to the file it shows. The name is read from
// the page, and whether that file still exists is not checked.
std::optional<fs::path> formatted_view_source(const fs::path& page) {
  const auto view = previews_path(page);
  if (!view) return std::nullopt;
  auto source = page_source(*view);
  if (!source || source->empty() || !core::drawer_formats_path(*source)) return std::nullopt;
  return fs::path(std::move(*source));
}

namespace {

// Where a file a tab may load is read from: below HQ or the home folder when
// the page folder that lets it in lies there (no link on the way from either
// is followed), else below that page folder itself.
std::optional<core::FileBelow> place_of(const fs::path& path) {
  const fs::path hq = hq_root_now();
  const fs::path home = core::home_dir();
  std::error_code ec;
  // The first registered folder that covers the path decides the place; later ones are not looked
  // at.
  for (const fs::path& listed : page_folders()) {
    if (!core::same_path(path, listed) && !core::path_below(path, listed)) continue;
    for (const fs::path& given : {hq, home}) {
      if (given.empty()) continue;
      // Each root is tried as given and in canonical form, since the registered folder may be
      // written either way; canonical gives an empty path on failure, which is skipped. With root
      // /h/hq and folder /h/hq/site, the file /h/hq/site/a.css is read as site/a.css below /h/hq.
      for (const fs::path& root : {given, fs::canonical(given, ec)})
        if (!root.empty() && core::is_strictly_within(listed, root) && core::is_strictly_within(path, root))
          return core::FileBelow{root, path.lexically_relative(root)};
    }
    // An entry equal to the path has nothing left below it, so its parent becomes the root:
    // /x/a.html is read as a.html below /x.
    const fs::path root = core::same_path(path, listed) ? listed.parent_path() : listed;
    return core::FileBelow{root, path.lexically_relative(root)};
  }
  return std::nullopt;
}

}  // namespace

Result<FilePageReply> serve_file_page(std::string_view address) {
  auto url = core::parse_web_url(address);
  auto file = url ? file_url_of_page(*url) : std::nullopt;
  auto path = file ? core::file_url_path(*file) : std::nullopt;
  if (!path) return fail("not a file address");
  // Comes before the first look at the disk, so a refused address does not reveal whether the file
  // exists.
  if (!tab_may_load(*file)) return fail("that file is not one the drawer opened");
  // What was allowed is what is sent: opened once, from its place, with no
  // link followed, and read from the open file.
  const auto place = place_of(*path);
  if (!place) return fail("that file is not one the drawer opened");
  const auto st = TAMLIX_TRY(core::look_below(*place));
  if (!st) return fail(fmt::format("{} isn't there", core::path_text(*path)));
  if (!S_ISDIR(st->st_mode)) {
    auto opened = TAMLIX_TRY(core::open_below(*place));
    if (!opened) return fail(fmt::format("{} isn't there", core::path_text(*path)));
    // Type and size come from the open descriptor, not from the earlier look, because the entry
    // may have been replaced in between.
    const auto info = TAMLIX_TRY(core::sys::fstat(*opened, *path));
    if (!S_ISREG(info.st_mode)) return fail("that is not a plain file");
    // The descriptor moves into the reply, which owns it from here on; the body stays empty.
    return FilePageReply{*path, core::mime_for_path(*path), {}, std::move(*opened), static_cast<std::uint64_t>(info.st_size)};
  }
  // A folder: its plain entries, hidden and private names left out.
  std::vector<std::string> names;
  for (const std::string& name_bytes : TAMLIX_TRY(core::list_below(*place)).value_or(std::vector<std::string>{})) {
    const std::string name = core::lossy_utf8(name_bytes);
    const std::string lower = core::lower_text(name);
    // Tested on the lowered name, so capitals do not bring a private name into the list.
    if (lower.starts_with('.') || page_tools::is_private_name(lower)) continue;
    // Looked up by the original bytes, since the readable form of a name that is not valid UTF-8
    // would no longer match the entry.
    const auto entry = core::look_below(*place / name_bytes);
    names.push_back(name + (entry && *entry && S_ISDIR((*entry)->st_mode) ? "/" : ""));
  }
  // Sorts by byte value, so names starting with a capital come before lowercase ones.
  std::sort(names.begin(), names.end());
  const std::string shown = core::path_text(*path);
  std::string body = fmt::format("<!doctype html><html><head><meta charset=\"utf-8\"><title>{}</title></head><body><h1>{}</h1><ul>",
                                 core::escape_html_text(core::file_name_text(*path)), core::escape_html_text(shown));
  for (const std::string& name : names) {
    auto entry = core::file_url_of(*path / name);
    if (!entry) continue;
    auto entry_url = core::parse_web_url(*entry);
    if (!entry_url) continue;
    // The address and the name are both escaped, so a file name holding a quote or "<" cannot
    // break out of the link.
    body += fmt::format("<li><a href=\"{}\">{}</a></li>", core::escape_html_text(file_page_address(*entry_url)),
                        core::escape_html_text(name));
  }
  body += "</ul></body></html>";
  return FilePageReply{{}, "text/html", std::move(body)};
}

}  // namespace tamlix::browser

/*
 * Decides by name and by place on disk which files may be shown, sent or served, and rewrites the
 * references inside served pages. A path given by the owner is first judged by its text alone,
 * then resolved on disk and compared with what was asked for, so that a link on the way is
 * noticed. Serving applies its own name rules and then opens below a folder without following
 * links, handing back the open file. Paths are compared component by component, so "/home/ab" does
 * not count as lying under "/home/a".
 */
#include "page_tools/preview_path.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/web_url.hpp"
#include "core/text.hpp"
#include "core/file_types.hpp"

namespace tamlix::page_tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFullPath = "only a full path (/… or ~/…) can be opened";
constexpr std::string_view kOutside = "that file is outside your home folder and HQ";
constexpr std::string_view kHomeItself = "that is your home folder, not a page";
constexpr std::string_view kClimbs = "that path climbs out of where it points";
constexpr std::string_view kNeverOpened = "that folder is never opened";
constexpr std::string_view kWrongKind = "the browser opens pages, pictures, PDFs, text and media, not that kind of file";
constexpr std::string_view kPrivate = "that file's name says it holds something private";
constexpr std::string_view kNotPlain = "that is not a plain file";
constexpr std::string_view kThroughLink = "that path goes through a link";

// Compared with lower-cased folder names; the last part of a path, the file itself, is not held
// against this list.
constexpr std::array<std::string_view, 4> kPrivateFolders{"library", "node_modules", "secrets", "memory"};
// Tool folders that stay shut even where other hidden folders may be passed.
constexpr std::array<std::string_view, 25> kToolFolders{
    ".ssh",        ".gnupg",          ".aws",       ".azure",          ".gcloud",           ".kube",
    ".docker",     ".config",         ".local",     ".cache",          ".viviro",           ".codex",
    ".tessmoor",   ".password-store", ".cloudflared", ".wrangler",     ".npm",              ".cargo",
    ".rustup",     ".git",            ".tamlix-updates", ".tamlix-bug-inbox", ".tamlix-accounts", ".tamlix-android",
    ".trash"};

// Whether a lower-cased name holds the word "key" or "keys" between runs of
// anything but ASCII letters and digits.
bool names_a_key(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size()) {
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(name[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && alnum(name[end])) ++end;
    // Whole runs are compared: "my-keys.txt" names a key, "monkey.txt" and "key2.txt" do not.
    const std::string_view run = name.substr(i, end - i);
    if (run == "key" || run == "keys") return true;
    i = end;
  }
  return false;
}

std::string_view kinds_refusal(FileKinds kinds) {
  switch (kinds) {
    case FileKinds::any_kind: return "only a file with a kind (a name ending in .mp4, .pdf, …) can be sent";
    case FileKinds::page_kinds: return "only an .html file can be previewed";
    case FileKinds::browser_kinds: break;
  }
  return kWrongKind;
}

// Expects a lower-cased extension. Even for any_kind the caller first refuses a name without one.
bool kind_accepted(FileKinds kinds, std::string_view ext) {
  switch (kinds) {
    case FileKinds::any_kind: return true;
    case FileKinds::page_kinds: return ext == "html" || ext == "htm";
    case FileKinds::browser_kinds: break;
  }
  const std::vector<std::string>& list = browser_file_kinds();
  return std::find(list.begin(), list.end(), ext) != list.end();
}

// A path's components as the rules read them: "/" for a leading slash,
// empty parts and a "." past the first dropped, ".." kept.
std::vector<std::string> components(std::string_view text) {
  std::vector<std::string> out;
  if (text.starts_with('/')) out.emplace_back("/");
  std::size_t i = 0;
  bool first = true;
  while (i <= text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(i, end - i);
    if (!part.empty()) {
      // A "." survives only as the very first part, where later checks can refuse it: "./a" gives
      // "." and "a", while "a/./b" gives "a" and "b".
      if (part != "." || (first && out.empty())) out.emplace_back(part);
      first = false;
    }
    i = end + 1;
  }
  return out;
}

// The components of `path` after those of `root`, or none when it does not begin with them.
std::optional<std::vector<std::string>> rest_under(const std::vector<std::string>& path,
                                                   const std::vector<std::string>& root) {
  // An empty root matches nothing, rather than everything. A path equal to its root gives an empty
  // list, not none, and callers tell the two apart.
  if (root.empty() || path.size() < root.size() || !std::equal(root.begin(), root.end(), path.begin()))
    return std::nullopt;
  return std::vector<std::string>(path.begin() + static_cast<std::ptrdiff_t>(root.size()), path.end());
}

// The text after the last "." of a name, none when it has no extension: no
// ".", only a leading one, or one at the very end.
std::optional<std::string_view> extension_of(std::string_view name) {
  // "a.tar.gz" gives "gz"; ".env" and "name." give none.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return name.substr(dot + 1);
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

}  // namespace

// Expects a lower-cased name. The first group of words refuses a file of whatever kind; "private"
// and "token" are let through in documents. So "token-guide.md" passes, while "token.json" and
// "password.md" do not.
bool is_private_name(std::string_view name) {
  if (contains_any(name, {"secret", "credential", "password", "passwd", "apikey", "api_key"})) return true;
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot + 1);
    if (ext == "html" || ext == "htm" || ext == "md" || ext == "markdown" || ext == "pdf") return false;
  }
  return contains_any(name, {"private", "token"});
}

// Built from the type map on the first call and kept from then on; a type whose view is "none"
// adds no extensions.
const std::vector<std::string>& browser_file_kinds() {
  static const std::vector<std::string> kinds = [] {
    std::vector<std::string> out;
    for (const auto& type : core::file_type_map().types)
      if (type.view != "none") out.insert(out.end(), type.exts.begin(), type.exts.end());
    return out;
  }();
  return kinds;
}

// Works on names alone, without the disk. HQ is tried first, so when HQ lies inside home the name
// rules apply only to the part below HQ. HQ itself falls through to home. Home is also the answer
// for a path under neither root, so callers must still test with rest_under.
fs::path root_for_path(const fs::path& path, const fs::path& home, const fs::path& hq) {
  if (!hq.empty()) {
    const auto rest = rest_under(components(path.native()), components(hq.native()));
    if (rest && !rest->empty()) return hq;
  }
  return home;
}

// Judges the path by its text and never touches the disk; the result is the path as built, its
// links unresolved. check_preview_path adds the look at the disk.
Result<fs::path> check_sendable_file(std::string_view path_text, const fs::path& home, const fs::path& hq,
                                     FileKinds kinds, bool hidden_ok) {
  const std::string_view text = core::trim_text(path_text);
  fs::path path;
  // An absolute remainder, as in "~//etc/x", replaces home when joined; the root test below still
  // judges the result.
  if (text.starts_with("~/")) path = home / std::string(text.substr(2));
  else if (text.starts_with('/')) path = fs::path(std::string(text));
  else return core::fail(std::string(kFullPath));

  const fs::path root = root_for_path(path, home, hq);
  const auto rest = rest_under(components(path.native()), components(root.native()));
  if (!rest) return core::fail(std::string(kOutside));
  if (rest->empty()) return core::fail(std::string(kHomeItself));

  bool through_hidden = false;
  for (std::size_t i = 0; i < rest->size(); ++i) {
    const std::string& part = (*rest)[i];
    // A ".." is refused, not resolved, even where it would stay inside the root, as in
    // "~/a/../b.html".
    if (part == ".." || part == "." || part == "/") return core::fail(std::string(kClimbs));
    const std::string lower = core::lower_text(core::lossy_utf8(part));
    const bool last = i + 1 == rest->size();
    if (lower.starts_with('.')) {
      const bool tool = std::find(kToolFolders.begin(), kToolFolders.end(), lower) != kToolFolders.end();
      // With hidden_ok a hidden folder may be passed through, but not a tool folder, and the file
      // itself may still not be hidden.
      if (!hidden_ok || last || tool) return core::fail(std::string(kNeverOpened));
      through_hidden = true;
    }
    if (!last && std::find(kPrivateFolders.begin(), kPrivateFolders.end(), lower) != kPrivateFolders.end())
      return core::fail(std::string(kNeverOpened));
    if (last) {
      // The word "key" is held against a file only when a hidden folder was passed on the way.
      if (through_hidden && names_a_key(lower)) return core::fail("that file's name says it holds a key");
      const auto ext = extension_of(lower);
      if (!ext || !kind_accepted(kinds, *ext)) return core::fail(std::string(kinds_refusal(kinds)));
      if (is_private_name(lower)) return core::fail(std::string(kPrivate));
    }
  }
  return path;
}

Result<fs::path> check_preview_path(std::string_view path_text, const fs::path& home, const fs::path& hq) {
  // Names come first, so a refused name is never looked up and the answer does not tell whether
  // the file exists.
  return plain_file_in_root(TAMLIX_TRY(check_sendable_file(path_text, home, hq)), home, hq);
}

// Applies no name rules of its own. The path returned is the resolved one, not the one given.
Result<fs::path> plain_file_in_root(const fs::path& path, const fs::path& home, const fs::path& hq) {
  auto st = core::sys::stat(path, false);
  if (!st) return core::fail(fmt::format("{} isn't there", core::lossy_utf8(path.native())));
  if (!S_ISREG(st->st_mode)) return core::fail(std::string(kNotPlain));

  const fs::path root = root_for_path(path, home, hq);
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return core::fail(ec.message());
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return core::fail(ec.message());

  const auto rest = rest_under(components(path.native()), components(root.native()));
  if (!rest) return core::fail(std::string(kOutside));
  // Links in the root's own path are allowed, but the part below it must come out unchanged. With
  // home /home/a linked to /data/a, /home/a/x/p.html has to resolve to /data/a/x/p.html; if x were
  // a link to y, the result would be /data/a/y/p.html and the lists would differ.
  std::vector<std::string> joined = components(real_root.native());
  joined.insert(joined.end(), rest->begin(), rest->end());
  if (joined != components(real.native())) return core::fail(std::string(kThroughLink));
  return real;
}

// Splits a file into a root and the path below it, HQ before home.
core::FileBelow preview_place(const fs::path& file, const fs::path& home, const fs::path& hq) {
  std::error_code ec;
  for (const fs::path& given : {hq, home}) {
    if (given.empty()) continue;
    // The file may come already resolved, so each root is tried as given and in its resolved form.
    // A root that cannot be resolved gives an empty path, which is skipped.
    for (const fs::path& root : {given, fs::canonical(given, ec)})
      if (!root.empty() && core::is_strictly_within(file, root)) return {root, file.lexically_relative(root)};
  }
  // Reached when neither root holds the file; the relative path can then begin with "..".
  const fs::path root = root_for_path(file, home, hq);
  return {root, file.lexically_relative(root)};
}

// Turns a file address into the resolved file, and gives none for whatever fails on the way. Two
// kinds of place are accepted: an .html file directly in the previews folder, or a path below HQ
// or home that goes through no link.
std::optional<fs::path> download_target(std::string_view address, const fs::path& previews, const fs::path& home,
                                       const fs::path& hq) {
  auto url = core::parse_web_url(address);
  if (!url) return std::nullopt;
  auto path = core::file_url_path(*url);
  if (!path) return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::canonical(*path, ec);
  if (ec) return std::nullopt;
  if (!previews.empty() && fs::is_regular_file(real, ec) && real.extension() == ".html") {
    const fs::path real_previews = fs::canonical(previews, ec);
    // The resolved parent is compared, so a file in a subfolder of the previews does not match
    // here and has to pass the root test below.
    if (!ec && core::same_path(real.parent_path(), real_previews)) return real;
  }
  const fs::path root = root_for_path(*path, home, hq);
  const auto rest = rest_under(components(path->native()), components(root.native()));
  if (!rest || rest->empty()) return std::nullopt;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> joined = components(real_root.native());
  joined.insert(joined.end(), rest->begin(), rest->end());
  // The same comparison as in plain_file_in_root: only the root itself may be reached through a
  // link.
  if (joined != components(real.native())) return std::nullopt;
  return real;
}

// Applies name rules without looking at the disk. An empty folder is allowed and gives back the
// tidied relative path, which is how serve_preview_file uses it.
Result<fs::path> resolve_page_path(const fs::path& folder, std::string_view relative) {
  const std::vector<std::string> parts = components(relative);
  if (parts.empty()) return core::fail("no file named");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    // A leading slash arrives as a "/" part, so an absolute path is refused here too.
    if (part == "/" || part == "." || part == "..") return core::fail("that path climbs out of the page's folder");
    const std::string lower = core::lower_text(core::lossy_utf8(part));
    if (lower.starts_with('.')) return core::fail(std::string(kNeverOpened));
    const bool last = i + 1 == parts.size();
    // node_modules stays open here, unlike in kPrivateFolders.
    if (!last && (lower == "library" || lower == "secrets" || lower == "memory"))
      return core::fail(std::string(kNeverOpened));
    if (last) {
      if (is_private_name(lower)) return core::fail(std::string(kPrivate));
      const std::size_t dot = lower.rfind('.');
      const std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(lower).substr(dot + 1);
      // A name without an extension passes, because serve_preview_file may still turn "about" into
      // "about.html".
      if (dot != std::string::npos && core::one_of(ext, {"pem", "key", "p8", "p12", "pfx", "keychain", "kdbx"}))
        return core::fail("that is a key file");
    }
  }
  fs::path out = folder;
  for (const auto& part : parts) out /= part;
  return out;
}

namespace {

std::unexpected<PreviewRefusal> refuse(int status, std::string sentence) {
  return std::unexpected(PreviewRefusal{status, std::move(sentence)});
}

// One dot anywhere in the name is enough, so a missing "v1.2" is not tried as "v1.2.html".
bool has_extension(const fs::path& path) { return core::path_file_name(path).rfind('.') != std::string::npos; }

}  // namespace

std::expected<ServedFile, PreviewRefusal> serve_preview_file(const core::FileBelow& folder, std::string_view rest) {
  while (rest.ends_with('/')) rest.remove_suffix(1);
  // The name rules alone, on the path relative to the folder.
  auto resolved = resolve_page_path(fs::path(), rest.empty() ? std::string_view("index.html") : rest);
  if (!resolved) return refuse(403, resolved.error());

  // Every look and the open start from the served folder and follow no link,
  // and what is sent is the file that was opened here, never a name opened again.
  auto look = [&](const fs::path& rel) { return core::look_below(folder / rel); };
  // A link on the way answers 403; other trouble answers a plain 404 that does not give the cause.
  const auto through_link = [](const std::string& why) {
    return core::refused_for_a_link(why) ? refuse(403, std::string(kThroughLink)) : refuse(404, "not there");
  };
  fs::path candidate = *resolved;
  auto here = look(*resolved);
  if (!here) return through_link(here.error());
  if (*here && S_ISDIR((*here)->st_mode)) {
    candidate = *resolved / "index.html";
  } else if (!*here && !has_extension(*resolved)) {
    fs::path page = *resolved;
    page += ".html";
    auto as_page = look(page);
    if (!as_page) return through_link(as_page.error());
    candidate = *as_page ? page : *resolved / "index.html";
  }
  auto seen = look(candidate);
  if (!seen) return through_link(seen.error());
  if (!*seen) return refuse(404, "not there");
  // A link as the last part is reported as the link itself, so it is refused here before the open.
  if (S_ISLNK((*seen)->st_mode)) return refuse(403, std::string(kThroughLink));
  if (!S_ISREG((*seen)->st_mode)) return refuse(404, "not a plain file");
  // A link put in its place since is refused by the open itself.
  auto opened = core::open_below(folder / candidate);
  if (!opened) return through_link(opened.error());
  if (!*opened) return refuse(404, "not there");
  // The look above was at a name, which may stand for another file by now. Kind and size are
  // therefore taken from the open file, so the size belongs to what will be read.
  auto st = core::sys::fstat(**opened, folder.path() / candidate);
  if (!st) return refuse(404, "not there");
  if (!S_ISREG(st->st_mode)) return refuse(404, "not a plain file");
  return ServedFile{folder.path() / candidate, std::move(**opened), static_cast<std::uint64_t>(st->st_size)};
}

namespace {

bool css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool quote_char(char c) { return c == '"' || c == '\''; }
bool html_space(char c) { return css_space(c) || c == '\v'; }
char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool name_char(char c) { return core::is_ascii_alnum(c) || c == ':' || c == '-'; }

// `word` must be in lower case, and `at` no greater than the size of the text, as the subtraction
// is unsigned.
bool starts_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (lower_char(text[at + k]) != word[k]) return false;
  return true;
}

constexpr std::array<std::string_view, 9> kAddressAttributes{"src",    "href",   "poster",      "action",    "formaction",
                                                               "data",   "srcset", "imagesrcset", "xlink:href"};

}  // namespace

// Copies the text in one pass and puts the base before references that start with a single slash,
// so a page served below a prefix still finds its files. With base "/abc", href="/a.css" becomes
// href="/abc/a.css", while "a.css" and "//host/a.css" stay as they are. Without `html` only url(
// and @import are handled.
std::string rewrite_page_refs(std::string_view text, std::string_view base, bool html) {
  std::string out;
  out.reserve(text.size() + 256);
  // The closing slash keeps "/abcd/x" from passing for a reference already under "/abc".
  // References that are under the base stay, so a second pass does not add it again.
  const std::string own = std::string(base) + "/";
  const std::size_t n = text.size();
  // Puts the base before a root-relative reference starting at `at`.
  auto mark = [&](std::size_t at) {
    if (at >= n || text[at] != '/') return;
    if (at + 1 < n && text[at + 1] == '/') return;
    if (text.substr(at).starts_with(own)) return;
    // Only the base is written; the slash and the rest are copied by the caller's loop.
    out += base;
  };
  std::size_t i = 0;
  while (i < n) {
    // Looked for in HTML as well, where styles stand in elements and attributes.
    if (starts_ci(text, i, "url(")) {
      std::size_t j = i + 4;
      while (j < n && css_space(text[j])) ++j;
      if (j < n && quote_char(text[j])) ++j;
      out.append(text.substr(i, j - i));
      mark(j);
      i = j;
      continue;
    }
    if (starts_ci(text, i, "@import")) {
      std::size_t j = i + 7;
      while (j < n && css_space(text[j])) ++j;
      if (j < n && quote_char(text[j])) {
        ++j;
        out.append(text.substr(i, j - i));
        mark(j);
      } else {
        // For "@import url(/a.css)" only the part before "url(" is copied; the next round finds
        // "url(" and marks the address there.
        out.append(text.substr(i, j - i));
      }
      i = j;
      continue;
    }
    if (html && text[i] == '=') {
      std::size_t start = i;
      while (start > 0 && name_char(text[start - 1])) --start;
      const std::string name = core::ascii_lower(text.substr(start, i - start));
      const bool taken = start < i && start > 0 && html_space(text[start - 1]) &&
                         std::find(kAddressAttributes.begin(), kAddressAttributes.end(), name) != kAddressAttributes.end();
      if (!taken) {
        out += text[i++];
        continue;
      }
      std::size_t j = i + 1;
      const char quote = j < n && quote_char(text[j]) ? text[j] : '\0';
      if (quote) ++j;
      out.append(text.substr(i, j - i));
      // Both srcset and imagesrcset hold a list of addresses; the other attributes are marked
      // once, at the start of the value.
      if (!name.ends_with("srcset")) {
        mark(j);
        i = j;
        continue;
      }
      // Every candidate of a srcset: at the start and after each ",".
      std::size_t end = j;
      if (quote) {
        end = text.find(quote, j);
        // A quote that is never closed makes the value run to the end of the text.
        if (end == std::string_view::npos) end = n;
      } else {
        while (end < n && !html_space(text[end]) && text[end] != '>') ++end;
      }
      std::size_t k = j;
      bool candidate = true;
      while (k < end) {
        // White space is copied first, so that the base lands right before the slash. With base
        // "/abc", "/a.png 1x, /b.png 2x" becomes "/abc/a.png 1x, /abc/b.png 2x"; the sizes are
        // copied as they are.
        if (candidate) {
          while (k < end && html_space(text[k])) out += text[k++];
          mark(k);
          candidate = false;
          continue;
        }
        if (text[k] == ',') candidate = true;
        out += text[k++];
      }
      // The closing quote is not consumed here; the plain copy step writes it on the next round.
      i = end;
      continue;
    }
    out += text[i++];
  }
  return out;
}

}  // namespace tamlix::page_tools

/*
 * Picks a repository's README and design document out of a listing of its paths, and cuts short,
 * clean texts out of such files and out of the owners map. Both choosers work alike: they filter
 * the entries, give each survivor a tuple that ranks it, and keep the smallest, so the order of
 * the tuple's parts is the order of preference. They share the path filters and the helpers in the
 * unnamed namespace. The text functions stand apart, work on text already loaded, and bound the
 * length of what they return.
 */
#include "design_docs/doc_files.hpp"

#include <algorithm>
#include <tuple>

#include "core/text.hpp"

namespace tamlix::design_docs {

namespace {

// Empty parts are kept: "a//b" gives "a", "" and "b", and an empty path gives one empty part. The
// views point into the caller's path.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string_view folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Counts slashes, so a file at the top has depth 0 and "a/b/c.md" has depth 2.
std::size_t depth(std::string_view path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')); }

std::string_view stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool has_word_in(const std::vector<std::string>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Works on whole words of the stem, so "DesignDoc.pdf" and "design.md" pass, while "GameDesign.md"
// doesn't: it has a second word, and that word is none of the doc words. An index or readme passes
// only when its direct folder is named "design".
bool says_design_doc(std::string_view path) {
  const std::string_view stem = stem_of(path_file_name(path));
  const auto words = name_words(stem);
  if (has_word_in(words, "gdd")) return true;
  if (has_word_in(words, "design") &&
      (has_word_in(words, "doc") || has_word_in(words, "docs") || has_word_in(words, "document") || words.size() == 1))
    return true;
  const std::string lower_stem = core::ascii_lower(stem);
  return core::ascii_lower(path_file_name(folder_of(path))) == "design" && (lower_stem == "index" || lower_stem == "readme");
}

bool skip_before_lede(std::string_view line) {
  for (std::string_view p : {"#", "<", "![", "[![", "---", "```"})
    if (line.starts_with(p)) return true;
  return false;
}

}  // namespace

// The file name is tested along with the folders, so a file called just "build" is skipped too.
// Parts are lower-cased before the comparison, so entries in the list must be lower case.
bool is_skipped_path(std::string_view path) {
  static constexpr std::string_view skipped[] = {
      "dist",     "saved",      "build",       ".git",         "vendor",       "target",
      "plugins",  "vendors",    "library",     "packages",     "binaries",     "thirdparty",
      "third_party", "node_modules", "intermediate", "deriveddatacache"};
  for (auto part : components(path)) {
    const std::string lower = core::ascii_lower(part);
    if (std::find(std::begin(skipped), std::end(skipped), lower) != std::end(skipped)) return true;
  }
  return false;
}

bool is_readme(std::string_view path) {
  const std::string name = core::ascii_lower(path_file_name(path));
  return name == "readme" || name == "readme.md" || name == "readme.txt" || name == "readme.markdown";
}

std::optional<std::string> project_folder_of(std::string_view path) {
  const std::string name = core::ascii_lower(path_file_name(path));
  if (name.ends_with(".uproject") || name == "cargo.toml" || name == "package.json" || name == "project.godot" ||
      name == "manifest.json" || name == "projectversion.txt")
    return std::string(folder_of(path));
  return std::nullopt;
}

std::optional<std::string> choose_readme(const std::vector<TreeEntry>& listing) {
  // A README at the top wins outright, before any ranking; the first one listed is taken.
  for (const auto& e : listing)
    if (e.path.find('/') == std::string::npos && is_readme(e.path)) return e.path;
  // Marker folders are gathered in a pass of their own, because a marker may be listed after the
  // README beside it.
  std::vector<std::string> folders;
  for (const auto& e : listing)
    if (auto f = project_folder_of(e.path)) folders.push_back(std::move(*f));
  std::optional<std::tuple<std::size_t, int, std::string>> best;
  const TreeEntry* chosen = nullptr;
  for (const auto& e : listing) {
    if (!is_readme(e.path) || e.path.starts_with(".tamlix/") || is_skipped_path(e.path) || depth(e.path) >= 4)
      continue;
    const bool in_project = std::find(folders.begin(), folders.end(), folder_of(e.path)) != folders.end();
    // Depth outranks the project test: "art/readme.md" beats "a/game/README.md" even if the latter
    // sits beside a project marker. At equal depth the marker decides, then the lower-cased path.
    auto key = std::make_tuple(depth(e.path), in_project ? 0 : 1, core::ascii_lower(e.path));
    if (!best || key < *best) {
      best = std::move(key);
      chosen = &e;
    }
  }
  if (!chosen) return std::nullopt;
  return chosen->path;
}

std::optional<std::string> choose_design_doc(const std::vector<TreeEntry>& listing) {
  std::optional<std::tuple<int, int, std::size_t, std::string_view>> best;
  const TreeEntry* chosen = nullptr;
  for (const auto& e : listing) {
    const std::string ext = file_ext(e.path);
    const int kind = ext == "htm" || ext == "html" ? 0 : ext == "pdf" ? 1 : ext == "md" ? 2 : -1;
    if (kind < 0 || is_skipped_path(e.path) || depth(e.path) > 4 || !says_design_doc(e.path)) continue;
    // The doc folder comes first, then the format, then depth: ".tamlix/doc/gdd.md" ranks (0, 2,
    // 2) and beats a top-level "design.html" at (1, 0, 0). The path as last part makes the choice
    // independent of listing order. Its view stays valid because the listing outlives the loop.
    auto key = std::make_tuple(e.path.starts_with(".tamlix/doc/") ? 0 : 1, kind, depth(e.path), std::string_view(e.path));
    if (!best || key < *best) {
      best = key;
      chosen = &e;
    }
  }
  if (!chosen) return std::nullopt;
  return chosen->path;
}

bool is_title_marker(std::string_view path) {
  if (is_skipped_path(path)) return false;
  const std::string lower = core::ascii_lower(path);
  return lower.ends_with(".uproject") || lower.ends_with(".vapp");
}

std::string readme_lede(std::string_view text) {
  std::vector<std::string_view> taken;
  for (std::string_view raw : core::split_lines(text)) {
    const std::string_view line = core::trim_text(raw);
    if (taken.empty()) {
      // Headings, badges, HTML and rules are passed over only until the first line is taken; after
      // that just a blank line ends the paragraph. "# Gary", "", "A fast", "game." gives "A fast
      // game."
      if (line.empty() || skip_before_lede(line)) continue;
    } else if (line.empty()) {
      break;
    }
    taken.push_back(line);
  }
  std::string joined;
  for (auto line : taken) {
    if (!joined.empty()) joined += ' ';
    joined.append(line);
  }
  return core::first_chars(joined, 600);
}

std::optional<std::string> first_heading(std::string_view text) {
  for (std::string_view raw : core::split_lines(text)) {
    const std::string_view line = core::trim_text(raw);
    if (line.starts_with("# ")) return core::first_chars(core::trim_text(line.substr(2)), 80);
  }
  return std::nullopt;
}

std::string clean_field(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < n;) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(text, i);
    // Control characters are dropped without counting towards the limit; the others count one
    // each, whatever their length in bytes.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    // A broken byte decodes as U+FFFD with one byte consumed, so the replacement character is
    // written in its place. A U+FFFD really present in the text takes three bytes and is copied as
    // it is.
    if (c == 0xFFFD && i - start == 1 && static_cast<unsigned char>(text[start]) >= 0x80) out += "\uFFFD";
    else out.append(text.substr(start, i - start));
    ++kept;
  }
  return std::string(core::trim_text(out));
}

OwnersMap part_owners(const OwnersMap& owners) {
  OwnersMap kept;
  // Only these five tabs are looked up, so "home" and unknown keys fall away.
  for (std::string_view tab : {"world", "story", "play", "art", "sound"}) {
    const auto it = owners.find(std::string(tab));
    if (it == owners.end()) continue;
    std::vector<Owner> list;
    for (const auto& o : it->second) {
      Owner c{clean_field(o.who, 60), clean_field(o.what, 160)};
      // The name is tested after cleaning, so one made up of control characters or spaces counts
      // as missing. A tab whose owners all drop out still stays in the map, with an empty list.
      if (!c.who.empty()) list.push_back(std::move(c));
    }
    kept.emplace(tab, std::move(list));
  }
  return kept;
}

}  // namespace tamlix::design_docs

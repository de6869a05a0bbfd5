/*
 * Gathers candidate folders in two ways: app folders under HQ that the text names, and folders
 * with a manifest at or just above a path written in the text. Both lists then go through one
 * filter, which keeps folders strictly inside home with a file modified at or after `since`, and
 * the newest come first.
 */
#include "packages/turn_built_apps.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "packages/local_folders.hpp"

namespace tamlix::packages {
namespace {

namespace fs = std::filesystem;

// Counts distinct paths under home; repeats and paths elsewhere do not use it up.
constexpr std::size_t kPathWords = 400;
constexpr std::size_t kEntriesPerFolder = 4000;

// The character that ends at text[end), decoded backwards.
char32_t char_before(std::string_view text, std::size_t end) {
  // `end` must be above 0. The step back over continuation bytes stops at four bytes, the longest
  // a UTF-8 character can be.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  std::size_t i = start;
  return core::next_utf8_char(text, i);
}

bool word_char(char32_t c, bool slash) {
  return core::is_unicode_alnum(c) || c == U'-' || c == U'.' || c == U'_' || (slash && c == U'/');
}

// A colon is no separator, so "C:/work" stays in one piece.
bool is_separator(char32_t c) {
  return core::is_unicode_space(c) || c == U'"' || c == U'\'' || c == U'(' || c == U')' || c == U',' || c == U';' ||
         c == U'<' || c == U'>' || c == U'[' || c == U']' || c == U'`' || c == U'{' || c == U'|' || c == U'}';
}

bool under(const fs::path& path, const fs::path& folder) { return core::path_below(path, folder).has_value(); }

bool holds_manifest(const fs::path& folder) {
  auto st = core::sys::stat(folder / "manifest.json", true);
  return st && S_ISREG(st->st_mode);
}

// The newest modification of a regular file in the tree, looking at 4,000 entries at most.
std::optional<std::int64_t> newest_change(const fs::path& root) {
  std::optional<std::int64_t> newest;
  std::size_t looked = 0;
  std::vector<fs::path> stack{root};
  while (!stack.empty() && looked < kEntriesPerFolder) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    auto listed = core::sys::list_dir(dir);
    if (!listed) continue;
    std::vector<std::string> names = std::move(*listed);
    // Sorted so that the entries which fall within the limit do not depend on the order of the
    // listing.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (looked >= kEntriesPerFolder) break;
      ++looked;
      // Skipped names have already been counted, so a folder full of them still ends the walk. A
      // change in these alone does not make the app look changed.
      if (name.starts_with('.') || name == "node_modules" || name.ends_with(".vapp")) continue;
      auto st = core::sys::stat(dir / name, false);
      if (!st) continue;
      if (S_ISDIR(st->st_mode)) stack.push_back(dir / name);
      else if (S_ISREG(st->st_mode))
        newest = std::max<std::int64_t>(newest.value_or(st->st_mtim.tv_sec), st->st_mtim.tv_sec);
    }
  }
  return newest;
}

}  // namespace

bool mentions_as_word(std::string_view text, std::string_view phrase) {
  if (phrase.empty()) return false;
  for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
    const std::size_t end = at + phrase.size();
    // "/" blocks a match before the phrase but not after it: "apps/notes" is not found in
    // "old/apps/notes", yet is found in "apps/notes/index.html".
    if (at > 0 && word_char(char_before(text, at), true)) continue;
    if (end < text.size()) {
      std::size_t i = end;
      if (word_char(core::next_utf8_char(text, i), false)) continue;
    }
    return true;
  }
  return false;
}

std::vector<std::pair<fs::path, std::int64_t>> recent_app_folders(const std::vector<fs::path>& candidates,
                                                                  const fs::path& home, std::int64_t since) {
  std::vector<std::pair<fs::path, std::int64_t>> out;
  for (const fs::path& folder : candidates) {
    if (!core::is_strictly_within(folder, home)) continue;
    const auto newest = newest_change(folder);
    if (newest && *newest >= since) out.emplace_back(folder, *newest);
  }
  return out;
}

std::vector<fs::path> find_turn_built_apps(const fs::path& hq, const fs::path& home, std::int64_t since,
                                           std::string_view text) {
  std::vector<fs::path> candidates;
  for (const fs::path& folder : scan_app_folder_skips(hq)) {
    const std::string full = core::path_text(folder);
    // The second search finds a path whose backslashes were doubled, as inside an escaped string.
    bool named = text.find(full) != std::string_view::npos ||
                 text.find(core::replace_all(full, "\\", "\\\\")) != std::string_view::npos;
    if (!named) {
      if (auto rel = core::path_below(folder, hq)) {
        const std::string r = core::replace_all(core::path_text(*rel), "\\", "/");
        // Relative paths under three characters are too likely to turn up by chance. The others
        // are tried with "/", doubled and single backslashes.
        named = r.size() >= 3 && (mentions_as_word(text, r) || mentions_as_word(text, core::replace_all(r, "/", "\\\\")) ||
                                  mentions_as_word(text, core::replace_all(r, "/", "\\")));
      }
    }
    if (named) candidates.push_back(folder);
  }

  std::vector<fs::path> paths;
  std::string piece;
  auto take = [&] {
    std::string p = std::string(core::drop_trailing(piece, ".:"));
    // Emptied before the early return below, so a word that is no path does not run into the next
    // one.
    piece.clear();
    p = core::replace_all(std::move(p), "\\\\", "\\");
    fs::path path;
    if (p.starts_with("~/")) path = home / p.substr(2);
    else if (p.starts_with("/")) path = p;
    else if (p.size() >= 4 && p[1] == ':' && (p[2] == '/' || p[2] == '\\')) path = p;
    else return;
    path = path.lexically_normal();
    // "~/notes/" normalizes to a path with an empty last name; its parent is the folder itself.
    if (path.filename().empty()) path = path.parent_path();
    if (under(path, home) && std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  };
  for (std::size_t i = 0; i < text.size() && paths.size() < kPathWords;) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(text, i);
    if (is_separator(c)) {
      if (!piece.empty()) take();
    } else {
      piece.append(text.substr(start, i - start));
    }
  }
  if (!piece.empty() && paths.size() < kPathWords) take();

  for (const fs::path& path : paths) {
    fs::path folder = path;
    // Tries the path and three parents: for a/b/c/d.js that is d.js, c, b and a. The nearest
    // manifest ends the climb even when its folder is not listable.
    for (int level = 0; level < 4; ++level, folder = folder.parent_path()) {
      if (!holds_manifest(folder)) {
        // The root is its own parent, so climbing further is pointless.
        if (!folder.has_relative_path()) break;
        continue;
      }
      if (is_listable_app_folder(folder) && std::find(candidates.begin(), candidates.end(), folder) == candidates.end())
        candidates.push_back(folder);
      break;
    }
  }

  auto recent = recent_app_folders(candidates, home, since);
  // Stable, so folders changed in the same second stay in candidate order, those found under HQ
  // first.
  std::stable_sort(recent.begin(), recent.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<fs::path> out;
  for (auto& [folder, when] : recent) out.push_back(std::move(folder));
  return out;
}

}  // namespace tamlix::packages

/*
 * Gathers the folders a brain program may sit in and uses them in two ways. brain_bin_dirs expands
 * the fixed table under the home folder and adds the bin folder that npm_user_bin works out from
 * ~/.npmrc. brain_search_path appends those folders to an existing PATH, while which_in tries a
 * program name in the PATH's folders and then in them. Both take their file test as a parameter;
 * brain_child_path passes is_folder and this process's own PATH. Nothing is cached, so ~/.npmrc is
 * read again on each call.
 */
#include "core/brain_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::core {
namespace fs = std::filesystem;

namespace {

// Linux's places for the brains' programs: the user's own bins, the system
// bins, and the global bins of npm, bun, pnpm and yarn.
constexpr std::array<std::string_view, 10> KNOWN_BRAIN_DIRS = {
    "~/.local/bin",        "/usr/local/bin",          "~/.viviro/local", "~/.npm-global/bin",
    "~/.bun/bin",          "~/.local/share/pnpm",     "~/.yarn/bin",     "/usr/bin",
    "/snap/bin",           "~/.local/share/npm/bin"};

// An empty text gives one empty piece and "a::b" gives "a", "" and "b"; both callers drop the
// empty ones. The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> split_colon(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    pieces.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return pieces;
}

// Folders are compared as written, so "/usr/bin" and "/usr/bin/" both stay. Dropping empty entries
// matters because a shell reads an empty PATH entry as the current folder.
void add_folder(std::vector<std::string>& list, std::string folder) {
  if (folder.empty()) return;
  if (std::ranges::find(list, folder) == list.end()) list.push_back(std::move(folder));
}

// The prefix line of npm's own settings, as `npm config set prefix` writes
// it: "prefix=<folder>", the folder maybe quoted, from the home folder
// ("~/", "$HOME", "${HOME}") or absolute.
std::optional<fs::path> npmrc_prefix(std::string_view text, const fs::path& home) {
  std::optional<fs::path> found;
  for (std::string_view line : core::split_lines(text)) {
    line = core::trim_text(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || core::trim_text(line.substr(0, eq)) != "prefix") continue;
    std::string_view value = core::trim_text(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    std::string folder(value);
    // With an absolute home, the folder no longer matches the later marks once one is replaced. A
    // value still relative afterwards, such as "$HOME" without a slash, is skipped below and
    // leaves an earlier find in place.
    for (std::string_view mark : {"~/", "${HOME}/", "$HOME/"})
      if (folder.starts_with(mark)) folder = (home / folder.substr(mark.size())).string();
    // The last line wins, as npm reads them.
    if (fs::path(folder).is_absolute()) found = fs::path(folder).lexically_normal();
  }
  return found;
}

}  // namespace

fs::path expand_home(std::string_view path, const fs::path& home) {
  if (path.starts_with("~/")) return home / std::string(path.substr(2));
  return fs::path(std::string(path));
}

std::vector<fs::path> brain_bin_dirs(const fs::path& home) {
  std::vector<fs::path> dirs;
  for (std::string_view dir : KNOWN_BRAIN_DIRS) dirs.push_back(expand_home(dir, home));
  // A prefix of ~/.local gives ~/.local/bin, which the table already holds; the check keeps it
  // from being listed twice.
  if (auto bin = npm_user_bin(home); bin && std::ranges::find(dirs, *bin) == dirs.end()) dirs.push_back(std::move(*bin));
  return dirs;
}

std::optional<fs::path> npm_user_bin(const fs::path& home) {
  // With an empty home the path below would be a relative ".npmrc", looked up in the working
  // directory.
  if (home.empty()) return std::nullopt;
  const auto text = core::read_file_head(home / ".npmrc", 64 * 1024);
  if (!text) return std::nullopt;
  auto prefix = npmrc_prefix(*text, home);
  if (!prefix) return std::nullopt;
  return *prefix / "bin";
}

std::string brain_search_path(std::string_view current, const std::optional<fs::path>& first, const fs::path& home,
                              const PathTest& test) {
  std::vector<std::string> list;
  if (first) add_folder(list, first->string());
  for (std::string_view piece : split_colon(current)) add_folder(list, std::string(piece));
  for (const fs::path& dir : brain_bin_dirs(home))
    if (test(dir)) add_folder(list, dir.string());
  std::string joined;
  for (const std::string& folder : list) {
    if (!joined.empty()) joined += ':';
    joined += folder;
  }
  return joined;
}

std::optional<fs::path> which_in(std::string_view name, std::string_view search_path, const fs::path& home,
                                 const PathTest& test) {
  std::vector<fs::path> candidates;
  for (std::string_view piece : split_colon(search_path)) {
    std::string_view folder = core::trim_text(piece);
    while (!folder.empty() && folder.front() == '"') folder.remove_prefix(1);
    while (!folder.empty() && folder.back() == '"') folder.remove_suffix(1);
    folder = core::trim_text(folder);
    if (!folder.empty()) candidates.emplace_back(std::string(folder));
  }
  for (fs::path& dir : brain_bin_dirs(home)) candidates.push_back(std::move(dir));
  for (const fs::path& dir : candidates) {
    // An absolute `name` replaces the folder here, as joining paths with "/" does, so the test
    // then sees that name itself.
    const fs::path candidate = dir / std::string(name);
    if (test(candidate)) return candidate;
  }
  return std::nullopt;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_runnable_file(const fs::path& path) {
  auto st = sys::stat(path, true);
  // The execute bit alone isn't enough, since folders carry it too; hence the check for a regular
  // file.
  return st && S_ISREG(st->st_mode) && sys::access(path, X_OK);
}

std::string brain_child_path(const fs::path& home) {
  const char* current = std::getenv("PATH");
  return brain_search_path(current ? current : "", std::nullopt, home, is_folder);
}

}  // namespace tamlix::core

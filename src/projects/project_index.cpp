/*
 * Reads what HQ's Markdown files say about projects, and the names and times of brief and report
 * files. read_index_entries gathers pairs of name and folder, alias_map ties names that are no
 * slugs to registry rows, and project_by_name asks the slugs first and that map second. Briefs are
 * parsed line by line, with key_line_value as the shared parser for Repo, Project and Add-dir
 * lines. Folder listings go through each_entry and keep the order the file system gives. Nothing
 * is remembered between calls, but an alias map holds row positions, so it fits only the row list
 * it was built from.
 */
#include "projects/project_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "reports/registry.hpp"

namespace tamlix::projects {

namespace fs = std::filesystem;

namespace {

// A fixed ASCII set, because std::isspace depends on the locale and is undefined for a negative
// char, which a byte of a UTF-8 letter can be.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view ltrim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view first_word(std::string_view s) {
  s = ltrim(s);
  std::size_t end = 0;
  while (end < s.size() && !is_space(s[end])) ++end;
  return s.substr(0, end);
}

// A prefix test after leading blanks, so "## Reply from web" counts just as a bare "## Reply"
// does.
bool is_reply_line(std::string_view line) { return ltrim(line).starts_with("## Reply"); }

bool is_reserved(std::string_view name) {
  return std::find(std::begin(kReservedRegistryFiles), std::end(kReservedRegistryFiles), name) !=
         std::end(kReservedRegistryFiles);
}

// The knowledge file's project folder: the first Path line decides.
std::optional<std::string> knowledge_path(std::string_view head) {
  const auto lines = core::split_lines(head);
  // A Path line after the 40th line does not count, even when the bytes read reach that far.
  for (std::size_t i = 0; i < lines.size() && i < kKnowledgeHeadLines; ++i) {
    std::string_view line = ltrim(lines[i]);
    std::string_view rest;
    if (line.starts_with("**Path:**")) rest = line.substr(9);
    else if (line.starts_with("Path:")) rest = line.substr(5);
    else continue;
    std::string word;
    // Backticks go before the punctuation is dropped: in "`/srv/orchard`," the comma sits outside
    // the closing backtick, and what remains is "/srv/orchard".
    for (char c : first_word(rest))
      if (c != '`') word += c;
    // Returning from inside the loop makes the first Path line final: if path_cell gives none for
    // it, later Path lines are not tried.
    return path_cell(core::drop_trailing(core::drop_leading(word, ".,;"), ".,;"));
  }
  return std::nullopt;
}

// The entry name a Slug cell's Markdown link gives: "[x](orchard.md)" is orchard.
std::optional<std::string> linked_slug(std::string_view cell) {
  const std::size_t mid = cell.find("](");
  if (mid == std::string_view::npos) return std::nullopt;
  std::string_view target = cell.substr(mid + 2);
  // Without a closing bracket find gives npos, and the whole rest of the cell is the target. The
  // .md test below then turns away a target with anything behind the extension, such as an anchor.
  target = target.substr(0, target.find(')'));
  if (target.size() < 3 || !target.ends_with(".md")) return std::nullopt;
  return std::string(target.substr(0, target.size() - 3));
}

std::optional<ModTime> lstat_mtime(const fs::path& path) {
  auto st = core::sys::stat(path, false);
  if (!st || st->st_mtim.tv_sec < 0) return std::nullopt;
  return ModTime{st->st_mtim.tv_sec, static_cast<std::uint32_t>(st->st_mtim.tv_nsec)};
}

// Calls fn on each entry as far as the listing gets. The error_code overloads keep file system
// errors from throwing: a folder that cannot be opened gives no calls, and a failure midway ends
// the loop after the entries already handed over.
template <typename Fn>
void each_entry(const fs::path& folder, Fn&& fn) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    fn(*it);
  }
}

}  // namespace

// The table rows go in before the knowledge files, and alias_map prefers earlier entries, so
// INDEX.md wins when both give one name a folder that is in the registry. The same name may appear
// more than once here.
std::vector<IndexEntry> read_index_entries(const fs::path& folder) {
  std::vector<IndexEntry> entries;
  if (auto text = core::read_text_or_error(folder / "INDEX.md")) {
    for (const auto& section : reports::registry_table_rows(*text))
      for (const auto& row : section.rows) {
        const auto slug = row.columns.find("Slug");
        const auto path = row.columns.find("Path");
        // Columns are looked up by heading, so a table without a Slug or a Path column adds
        // nothing.
        if (slug == row.columns.end() || path == row.columns.end()) continue;
        auto name = linked_slug(slug->second);
        auto folder_path = path_cell(path->second);
        if (name && folder_path) entries.push_back({std::move(*name), std::move(*folder_path)});
      }
  }
  each_entry(folder, [&](const fs::directory_entry& entry) {
    const std::string name = core::file_name_text(entry.path());
    if (!name.ends_with(".md") || is_reserved(name)) return;
    const auto head = core::read_file_head(entry.path(), kKnowledgeHeadBytes);
    if (!head) return;
    if (auto path = knowledge_path(*head)) entries.push_back({name.substr(0, name.size() - 3), std::move(*path)});
  });
  return entries;
}

// Each value is a position in `rows`; reordering or changing that list makes the map stale, and it
// must then be built again.
AliasMap alias_map(const std::vector<IndexEntry>& entries, const std::vector<RegistryRow>& rows) {
  AliasMap map;
  for (const auto& entry : entries) {
    // The first entry that found a row keeps the name. An entry whose folder matches no row leaves
    // no mark, so a later one with the same name can still supply the alias.
    if (map.contains(entry.name)) continue;
    if (std::any_of(rows.begin(), rows.end(), [&](const RegistryRow& r) { return r.slug == entry.name; })) continue;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].path == entry.path) {
        map.emplace(entry.name, i);
        break;
      }
  }
  return map;
}

std::optional<std::size_t> project_by_name(std::string_view name, const std::vector<RegistryRow>& rows,
                                           const AliasMap& aliases) {
  // Tested before the slugs, so even a registry row with the slug "hq" is not found by that name.
  if (name == "hq") return std::nullopt;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].slug == name) return i;
  if (auto it = aliases.find(std::string(name)); it != aliases.end()) return it->second;
  return std::nullopt;
}

// Peels the line from the left: blanks, one list marker, bold marks, key, colon. "- **Repo:**
// /srv/orchard" and "**Repo**: /srv/orchard" both give "/srv/orchard", since closing marks are
// accepted on either side of the colon. An empty value comes back as an empty string, not as none.
std::optional<std::string> key_line_value(std::string_view line, std::string_view key) {
  line = ltrim(line);
  if (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ ")) line = ltrim(line.substr(2));
  const bool bold = line.starts_with("**");
  while (line.starts_with("**")) line.remove_prefix(2);
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  if (bold && line.starts_with("**")) line.remove_prefix(2);
  // The colon must follow the key directly, which keeps "Repository: x" from passing as "Repo".
  if (!line.starts_with(':')) return std::nullopt;
  line.remove_prefix(1);
  if (bold && line.starts_with("**")) line.remove_prefix(2);
  return std::string(core::trim_text(line));
}

// Returns a view into `text`, so the caller must keep that text alive. The newline before the
// Reply line stays in the result.
std::string_view brief_head(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    const std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (is_reply_line(line)) return text.substr(0, at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return text;
}

std::optional<std::string> request_line(std::string_view text) {
  for (std::string_view line : core::split_lines(text)) {
    // No leading blanks or list markers are accepted here, unlike in key_line_value.
    if (!line.starts_with("Request:")) continue;
    std::string value(core::trim_text(line.substr(8)));
    // An empty first Request line ends the search; a later one with a value is not used.
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> brief_project_path(std::string_view text) {
  std::optional<std::string> project;
  for (std::string_view line : core::split_lines(text)) {
    if (is_reply_line(line)) break;
    if (auto repo = key_line_value(line, "Repo")) {
      // A Repo line that names a folder wins at once, even after a Project line. One that names
      // none is passed over, and the search goes on.
      if (auto path = prose_path(first_word(*repo))) return path;
    } else if (auto value = key_line_value(line, "Project"); value && !project) {
      project = prose_path(first_word(*value));
    }
  }
  return project;
}

// Collects rather than chooses, and reads every line it is given, also those behind a Reply
// heading; brief_head is the function that cuts a text there.
BriefPaths brief_paths(std::string_view text) {
  std::vector<std::string> repo, project;
  BriefPaths out;
  auto add_candidates = [](std::vector<std::string>& list, const std::string& value) {
    // Tries the first word and also the whole value, so that a folder name with spaces gets a
    // chance next to a path followed by prose. Duplicates are dropped within one list, not between
    // Repo and Project.
    for (auto candidate : {prose_path(first_word(value)), prose_path(value)})
      if (candidate && std::find(list.begin(), list.end(), *candidate) == list.end()) list.push_back(*candidate);
  };
  for (std::string_view line : core::split_lines(text)) {
    if (auto value = key_line_value(line, "Repo")) {
      add_candidates(repo, *value);
    } else if (auto value = key_line_value(line, "Project")) {
      add_candidates(project, *value);
    } else if (auto value = key_line_value(line, "Add-dir")) {
      std::string_view rest = *value;
      // Splits at commas: "/a, /b" is tried as "/a" and " /b". The last piece has no comma behind
      // it, so the loop must test for the end after using the piece.
      while (true) {
        const std::size_t comma = rest.find(',');
        if (auto path = prose_path(rest.substr(0, comma))) out.add_dirs.push_back(std::move(*path));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }
  out.paths = std::move(repo);
  out.paths.insert(out.paths.end(), project.begin(), project.end());
  return out;
}

std::optional<BriefName> brief_name_parts(std::string_view name) {
  // 18 is the shortest name that can match: 13 characters of stamp, a dash, one of team and ".md".
  // It also guards the access to name[13].
  if (name.size() < 18 || !name.ends_with(".md") || name[13] != '-') return std::nullopt;
  const std::string_view rest = name.substr(14, name.size() - 14 - 3);
  // The team ends at the next dash or, without one, at the extension: "20250102-0930-web-fix.md"
  // and "20250102-0930-web.md" both give "web".
  const std::string_view team = rest.substr(0, rest.find('-'));
  if (team.empty()) return std::nullopt;
  return BriefName{std::string(name.substr(0, 13)), std::string(team)};
}

std::optional<std::int64_t> creation_secs(const struct statx& st) {
  std::int64_t secs;
  // The mask tells which fields the kernel really filled in; a field without its bit must not be
  // read as a time. A birth time before 1970 gives none and does not fall back to the modification
  // time.
  if (st.stx_mask & STATX_BTIME) secs = st.stx_btime.tv_sec;
  else if (st.stx_mask & STATX_MTIME) secs = st.stx_mtime.tv_sec;
  else return std::nullopt;
  if (secs < 0) return std::nullopt;
  return secs;
}

std::optional<std::int64_t> creation_time(const fs::path& path) {
  auto st = core::sys::statx(path, false, STATX_BTIME | STATX_MTIME);
  if (!st) return std::nullopt;
  return creation_secs(*st);
}

std::vector<BriefFile> brief_files_by_time(const fs::path& folder) {
  std::vector<BriefFile> files;
  each_entry(folder, [&](const fs::directory_entry& entry) {
    const std::string name = core::file_name_text(entry.path());
    if (!name.ends_with(".md")) return;
    // An entry whose time cannot be read is left out. Nothing is sorted here; the time travels
    // with the path for whoever needs an order.
    if (auto time = lstat_mtime(entry.path())) files.push_back({*time, entry.path()});
  });
  return files;
}

std::vector<std::pair<std::string, fs::path>> brief_requests(const std::vector<BriefFile>& files) {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& file : files) {
    // Only the first 16384 bytes are searched, so a Request line further down is not seen.
    const auto text = core::read_file_head(file.path, kBriefHeadBytes);
    if (!text) continue;
    if (auto request = request_line(*text)) out.emplace_back(std::move(*request), file.path);
  }
  return out;
}

std::vector<std::pair<std::string, std::int64_t>> project_brief_births(const fs::path& folder) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  each_entry(folder, [&](const fs::directory_entry& entry) {
    std::string name = core::file_name_text(entry.path());
    if (name.find("-project-") == std::string::npos) return;
    if (auto born = creation_time(entry.path())) out.emplace_back(std::move(name), *born);
  });
  return out;
}

std::vector<fs::path> paths_before(const std::vector<fs::path>& paths, const std::optional<std::string>& name) {
  std::vector<fs::path> out;
  if (!name) return out;
  // Walking backwards only reverses the list, so "last first" holds when `paths` came in ascending
  // order. With a.md, b.md and c.md and the name c.md, the result is b.md, a.md.
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    // Bytewise, whatever the locale.
    if (!it->has_filename() || std::string_view(it->filename().native()) < std::string_view(*name)) out.push_back(*it);
  }
  return out;
}

std::optional<std::string> session_of_file(const fs::path& path) {
  // Non-blocking, so that a pipe put where a report should be cannot hold the reader.
  auto fd = core::sys::open(path, {.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY});
  if (!fd) return std::nullopt;
  auto st = core::sys::fstat(*fd, path);
  // Checked on the open descriptor, so the type and size belong to the very file that is read
  // below.
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  const off_t size = st->st_size;
  // A file of 5000 bytes is read from byte 2952; one of 2048 or less from the start. The cut may
  // fall inside a character, hence the lossy conversion further down.
  const off_t from = size > static_cast<off_t>(kSessionTailBytes) ? size - kSessionTailBytes : 0;
  auto bytes = core::sys::read_at(*fd, static_cast<std::uint64_t>(from), static_cast<std::size_t>(size - from), path);
  if (!bytes) return std::nullopt;
  const std::string text = core::lossy_utf8(*bytes);
  const auto lines = core::split_lines(text);
  // Searched from the end, so the last Session line counts. If its id is malformed the answer is
  // none, and earlier lines are not tried.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!it->starts_with("Session: ")) continue;
    std::string_view value = it->substr(9);
    std::size_t end = 0;
    while (end < value.size() && !is_space(value[end]) && value[end] != '|') ++end;
    value = value.substr(0, end);
    const bool ok = value.size() >= 8 && std::all_of(value.begin(), value.end(), [](char c) {
                      return core::is_hex_digit(c) || c == '-';
                    });
    if (!ok) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace tamlix::projects

/*
 * Reads HQ's REGISTRY.md into project rows and finds which row a path or folder name belongs to.
 * The text is split into sections of header-to-cell maps, parse_registry_table cleans those into
 * RegistryRow values, and read_registry_rows then points their folders at where HQ lives after a
 * move. The two lookups answer with an index into the row vector they were given, so the index
 * means nothing for a vector read at another time. No rows are kept between calls.
 */
#include "reports/registry.hpp"
#include "projects/registry_rows.hpp"

#include <algorithm>
#include <system_error>

#include <glib.h>

#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/data_dir.hpp"
#include "core/registry_text.hpp"
#include "core/text.hpp"
#include "hq/move.hpp"

namespace tamlix::projects {

namespace fs = std::filesystem;

namespace {

const std::string* cell_of(const reports::RegistryRow& row, const char* header) {
  auto it = row.columns.find(header);
  return it == row.columns.end() ? nullptr : &it->second;
}

// The leading run of letters of a Status cell, lower-cased.
std::string status_word(std::string_view cell) {
  const std::string cleaned = core::clean_cell(cell);
  std::string_view t = cleaned;
  // Marks are peeled off both ends first, because the letter scan below stops at the first
  // non-letter and would otherwise find nothing: "**Live** since May" becomes "Live** since May"
  // and gives "live".
  auto marker = [](char c) { return c == '*' || c == '_' || c == '`'; };
  while (!t.empty() && marker(t.front())) t.remove_prefix(1);
  while (!t.empty() && marker(t.back())) t.remove_suffix(1);
  std::size_t end = 0;
  for (std::size_t i = 0; i < t.size();) {
    if (!g_unichar_isalpha(static_cast<gunichar>(core::next_utf8_char(t, i)))) break;
    // The decoder has already moved i past the letter, so end is a byte offset just after it and
    // the cut never falls inside a multi-byte character.
    end = i;
  }
  return core::lower_text(t.substr(0, end));
}

// No config folder and no recorded move both give none; the callers pass that on to
// reports::rebased as it is.
std::optional<reports::MovedRoots> last_move() {
  auto data = core::app_config_dir();
  if (!data) return std::nullopt;
  auto moved = hq::read_hq_moved(*data);
  if (!moved) return std::nullopt;
  return reports::MovedRoots{moved->from, moved->to};
}

}  // namespace

bool is_empty_cell(std::string_view cell) {
  const std::string c = core::clean_cell(cell);
  return c.empty() || c == "-" || c == "\u2014";
}

std::optional<std::string> path_cell(std::string_view cell) {
  std::string c = core::clean_cell(cell);
  // The remark goes before the trailing slashes do, or "/srv/app/ (old)" would keep its slash;
  // here it gives "/srv/app". A relative path gives none, and so does a bare "/", which is
  // stripped to nothing.
  if (std::size_t at = c.find(" ("); at != std::string::npos) c.resize(at);
  std::string t(core::trim_text(c));
  while (!t.empty() && t.back() == '/') t.pop_back();
  if (t.empty() || t.front() != '/') return std::nullopt;
  return t;
}

std::optional<std::string> prose_path(std::string_view text) {
  auto strip = [](std::string_view t, std::string_view chars) {
    while (!t.empty() && chars.find(t.front()) != std::string_view::npos) t.remove_prefix(1);
    while (!t.empty() && chars.find(t.back()) != std::string_view::npos) t.remove_suffix(1);
    return t;
  };
  // Three passes, since punctuation may stand outside the quotes: "`/srv/app`." loses the first
  // backtick, then the full stop, then the backtick that the full stop was hiding.
  std::string_view t = strip(strip(strip(core::trim_text(text), "`"), ".,;"), "`");
  return path_cell(t);
}

std::string camel_words(std::string_view text) {
  // Decoded to whole characters first, so that the neighbours compared below are letters and not
  // bytes of one.
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size();) chars.push_back(core::next_utf8_char(text, i));
  auto upper = [](char32_t c) { return g_unichar_isupper(static_cast<gunichar>(c)); };
  auto lower = [](char32_t c) { return g_unichar_islower(static_cast<gunichar>(c)); };
  std::string out;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // A capital starts a word only between two small letters. In iOSApp the O is followed by S,
    // and S and A follow capitals, so no space goes in; a last capital, as in "PlanB", has no
    // follower and stays attached.
    if (i > 0 && i + 1 < chars.size() && upper(chars[i]) && lower(chars[i - 1]) && lower(chars[i + 1])) out += ' ';
    char buf[6];
    // GLib may write up to six bytes and adds no terminator, so the returned length decides what
    // is appended.
    const gint n = g_unichar_to_utf8(static_cast<gunichar>(chars[i]), buf);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<std::string> worktree_base(std::string_view name) {
  // Just the last dash counts: "orchard-2-3" gives "orchard-2", while "-3" and "orchard-" give
  // none.
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  for (char c : name.substr(dash + 1))
    if (c < '0' || c > '9') return std::nullopt;
  return std::string(name.substr(0, dash));
}

namespace {

std::string last_component(const std::string& path) {
  return core::lossy_utf8(fs::path(path).filename().native());
}

}  // namespace

std::optional<std::size_t> project_of_path(std::string_view text, const std::vector<RegistryRow>& rows) {
  std::string t = core::clean_cell(text);
  while (!t.empty() && t.back() == '/') t.pop_back();
  if (t.empty()) return std::nullopt;
  constexpr std::string_view kWorktrees = "/.dovrin-worktrees/";
  // A worktree path is rewritten to its repository and looked up again. With a row at
  // /srv/orchard, "/home/u/.dovrin-worktrees/orchard-3/src" has folder "orchard-3" and rest
  // "/src", and becomes "/srv/orchard/src". The second lookup goes over the full row list, so a
  // project registered deeper inside the repository can still win.
  if (std::size_t at = t.find(kWorktrees); at != std::string::npos) {
    const std::size_t start = at + kWorktrees.size();
    const std::size_t slash = t.find('/', start);
    const std::string folder = t.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const std::string rest = slash == std::string::npos ? std::string() : t.substr(slash);
    if (auto base = worktree_base(folder)) {
      for (const auto& row : rows) {
        if (!row.path || last_component(*row.path) != *base) continue;
        const std::string inside = *row.path + rest;
        // The repository's own folder never lies in a worktree folder, so
        // this cannot come back here.
        if (inside.find(kWorktrees) != std::string::npos) continue;
        if (auto found = project_of_path(inside, rows)) return found;
      }
      // A numbered worktree with no matching repository ends here; going on would credit it to
      // whatever project happens to contain the worktrees folder.
      return std::nullopt;
    }
  }
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].path) continue;
    const std::string& p = *rows[i].path;
    // The character after the prefix must be a slash, otherwise "/srv/app2" would count as lying
    // inside "/srv/app".
    const bool inside = t == p || (t.size() > p.size() && t.starts_with(p) && t[p.size()] == '/');
    // The comparison is strict, so of two rows with the same folder the earlier one wins.
    if (inside && (!best || p.size() > rows[*best].path->size())) best = i;
  }
  return best;
}

std::optional<std::size_t> project_of_folder_name(std::string_view name, const fs::path& hq,
                                                  const std::vector<RegistryRow>& rows) {
  if (name.empty() || name == "HQ") return std::nullopt;
  std::error_code ec;
  // Checked before the rows, so a team's folder name gives none even when a project folder has the
  // same last component.
  if (fs::is_directory(hq / "Teams" / std::string(name), ec)) return std::nullopt;
  auto by_last = [&](std::string_view wanted) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].path && last_component(*rows[i].path) == wanted) return i;
    return std::nullopt;
  };
  // The full name goes first: a project folder really called "orchard-3" wins over reading it as a
  // worktree of "orchard".
  if (auto found = by_last(name)) return found;
  if (auto base = worktree_base(name)) return by_last(*base);
  return std::nullopt;
}


std::optional<std::string> registry_team(const fs::path& hq) {
  // The team is the name of the folder above: a registry in ".../Web/Projects" gives "Web", and a
  // folder with any other last name gives none.
  const fs::path dir = core::teams_dir(hq);
  if (dir.filename() != "Projects" || !dir.has_parent_path()) return std::nullopt;
  return core::lossy_utf8(dir.parent_path().filename().native());
}

std::vector<RegistryRow> parse_registry_table(const std::vector<reports::RegistrySection>& sections) {
  std::vector<RegistryRow> rows;
  for (const auto& section : sections) {
    std::string heading;
    for (char c : section.heading) heading += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (heading.find("empty / placeholder") != std::string::npos) continue;
    for (const auto& cells : section.rows) {
      const std::string* slug = cell_of(cells, "Slug");
      // A row without a usable slug is dropped, since nothing could refer to it.
      if (!slug || is_empty_cell(*slug)) continue;
      RegistryRow row;
      row.slug = core::clean_cell(*slug);
      row.name = "(unnamed)";
      // The first of these headers with a non-empty cell names the row; with none, "(unnamed)"
      // stays.
      for (const char* h : {"Name", "Project", "Folder"}) {
        if (const std::string* v = cell_of(cells, h); v && !v->empty()) {
          row.name = *v;
          break;
        }
      }
      const std::string* path = cell_of(cells, "Path");
      // The key is the Path cell as written, or the name when that is empty. read_registry_rows
      // changes path after a move but leaves key alone, so the two can differ.
      row.key = path && !path->empty() ? *path : row.name;
      if (path) row.path = path_cell(*path);
      if (const std::string* status = cell_of(cells, "Status")) row.status = status_word(*status);
      if (const std::string* log = cell_of(cells, "Build-log"); log && !is_empty_cell(*log))
        row.build_log = core::clean_cell(*log);
      for (const char* h : {"Page", "URL", "Address", "Local"}) {
        if (const std::string* v = cell_of(cells, h); v && !is_empty_cell(*v)) {
          row.page = core::clean_cell(*v);
          break;
        }
      }
      row.locked = section.locked;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::vector<RegistryRow> read_registry_rows(const fs::path& hq) {
  auto text = core::read_text_or_error(core::teams_dir(hq) / "REGISTRY.md");
  if (!text || text->empty()) return {};
  auto rows = parse_registry_table(reports::registry_table_rows(*text));
  const auto moved = last_move();
  for (auto& row : rows) {
    if (!row.path) continue;
    // A row's path is replaced only when rebased gives one; otherwise the folder stays as the
    // registry has it.
    if (auto live = reports::rebased(*row.path, hq.string(), moved)) row.path = *live;
  }
  return rows;
}

Result<std::vector<reports::RegistrySection>> read_registry(const core::FileBelow& file) {
  auto groups = TAMLIX_TRY(reports::read_registry_file(file));
  auto hq = core::hq_root_for(std::nullopt);
  // Without an HQ root there is nothing to rebase against, so the groups go back as read and this
  // is no failure.
  if (!hq) return groups;
  const auto moved = last_move();
  for (auto& group : groups) {
    for (auto& row : group.rows) {
      const std::string* path = cell_of(row, "Path");
      if (path) row.live_path = reports::rebased(*path, *hq, moved);
    }
  }
  return groups;
}

}  // namespace tamlix::projects

#include "reports/registry.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view locked_heading = "Owned by another team";

std::string_view trim(std::string_view s) { return core::trim_text(s); }

using core::ascii_lower;

std::string_view strip_backticks(std::string_view s) {
  while (!s.empty() && s.front() == '`') s.remove_prefix(1);
  while (!s.empty() && s.back() == '`') s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

const std::string* cell_of(const RegistryRow& row, std::string_view header) {
  auto it = row.columns.find(std::string(header));
  return it == row.columns.end() ? nullptr : &it->second;
}

bool path_there(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

std::optional<std::uint64_t> regular_file_size(const fs::path& p) {
  std::error_code ec;
  if (p.empty() || !fs::is_regular_file(p, ec)) return std::nullopt;
  const auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

bool is_placeholder(std::string_view cell) {
  const std::string lower = ascii_lower(cell);
  return cell.empty() || cell == "-" || cell == "\u2014" || cell == "\u2013" || lower == "n/a" || lower == "none";
}

std::optional<fs::path> conventional_page(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  for (const fs::path& dir : {fs::path(folder), fs::path(folder) / "docs"}) {
    for (const char* name : {"build-log.html", "progress.html", "report.html"}) {
      if (regular_file_size(dir / name)) return dir / name;
    }
  }
  return std::nullopt;
}

// The part of `path` below `root`, compared component by component; none
// when `path` does not lie inside (or is) `root`.
std::optional<fs::path> below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *r) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  return rest;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

bool is_table_line(std::string_view line) {
  const std::string_view t = trim(line);
  return !t.empty() && t.front() == '|';
}

bool is_separator_line(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t.front() != '|' || t.find('-') == std::string_view::npos) return false;
  return t.find_first_not_of(" -:|") == std::string_view::npos;
}

std::vector<std::string> table_cells(std::string_view line) {
  std::string_view t = trim(line);
  if (!t.empty() && t.front() == '|') t.remove_prefix(1);
  if (!t.empty() && t.back() == '|') t.remove_suffix(1);
  std::vector<std::string> cells;
  bool in_code = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '`') in_code = !in_code;
    else if (t[i] == '|' && !in_code) {
      cells.emplace_back(trim(t.substr(start, i - start)));
      start = i + 1;
    }
  }
  cells.emplace_back(trim(t.substr(start)));
  return cells;
}

std::string clean_cell(std::string_view cell) {
  std::string_view s = strip_backticks(trim(cell));
  while (s.starts_with("**")) s.remove_prefix(2);
  while (s.ends_with("**")) s.remove_suffix(2);
  return std::string(trim(s));
}

std::vector<RegistrySection> registry_table_rows(std::string_view text) {
  std::vector<RegistrySection> groups;
  RegistrySection current;
  std::optional<std::vector<std::string>> header;
  auto close_group = [&] {
    if (!current.rows.empty()) groups.push_back(std::move(current));
    current = RegistrySection{};
  };
  const auto lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.starts_with("## ")) {
      close_group();
      current.heading = std::string(trim(line.substr(3)));
      current.locked = current.heading == locked_heading;
      header.reset();
    } else if (is_table_line(line) && header) {
      const auto cells = table_cells(line);
      RegistryRow row;
      bool has_path = false;
      for (std::size_t c = 0; c < header->size(); ++c) {
        if ((*header)[c] == "Path") has_path = true;
        if (c < cells.size()) row.columns[(*header)[c]] = cells[c];
      }
      if (has_path) {
        const std::string* path = cell_of(row, "Path");
        row.path_exists = path_there(path ? clean_cell(*path) : std::string());
      }
      current.rows.push_back(std::move(row));
    } else if (is_table_line(line)) {
      if (i + 1 < lines.size() && is_separator_line(lines[i + 1])) {
        header = table_cells(line);
        ++i;
      }
    } else {
      header.reset();
    }
  }
  close_group();
  return groups;
}

BuildLog resolve_build_log(const RegistryRow& row) {
  const std::string* path_cell = cell_of(row, "Path");
  const std::string folder = path_cell ? clean_cell(*path_cell) : std::string();
  const std::string* log_cell = cell_of(row, "Build-log");
  if (!log_cell) log_cell = cell_of(row, "Build log");
  const std::string cell = log_cell ? clean_cell(*log_cell) : std::string();

  BuildLog log;
  if (!is_placeholder(cell)) {
    std::string_view part = cell;
    if (std::size_t at = cell.find(" ("); at != std::string::npos) {
      std::string_view note = trim(std::string_view(cell).substr(at + 1));
      while (!note.empty() && note.front() == '(') note.remove_prefix(1);
      while (!note.empty() && note.back() == ')') note.remove_suffix(1);
      log.note = std::string(note);
      part = std::string_view(cell).substr(0, at);
    } else if (std::size_t dash = cell.find(" \u2014 "); dash != std::string::npos) {
      log.note = std::string(trim(std::string_view(cell).substr(dash + 5)));
      part = std::string_view(cell).substr(0, dash);
    }
    const std::string declared = clean_cell(part);
    if (!declared.empty()) {
      const fs::path file = declared.front() == '/' || folder.empty() ? fs::path(declared) : fs::path(folder) / declared;
      log.declared = declared;
      log.source = "registry";
      if (auto size = regular_file_size(file)) {
        log.path = file.string();
        log.bytes = size;
        log.status = ascii_lower(log.note).find("stub") != std::string::npos ? "stub" : "verified";
      } else {
        log.status = "missing";
        std::string why = fmt::format("REGISTRY.md records {}, but there is no file there.", file.string());
        if (auto page = conventional_page(folder))
          why += fmt::format(" {} does exist \u2014 the registry's path is out of date.", page->string());
        log.discrepancy = std::move(why);
      }
      return log;
    }
  }
  if (auto page = conventional_page(folder)) {
    log.path = page->string();
    log.bytes = regular_file_size(*page);
    log.source = "convention";
    log.status = "verified";
    log.discrepancy = fmt::format(
        "{} exists but this row's Build-log cell is empty \u2014 the registry should record it.", page->string());
  }
  return log;
}

Result<std::vector<RegistrySection>> read_registry_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec)))
    return fail(fmt::format("{}: {}", file.string(), core::os_error_text(ENOENT)));
  auto text = core::read_text_or_error(file);
  if (!text) {
    // The core's sentence names the step and the file; keep the cause alone.
    const std::string& e = text.error();
    const std::size_t at = e.rfind(": ");
    return fail(fmt::format("{}: {}", file.string(), at == std::string::npos ? e : e.substr(at + 2)));
  }
  auto groups = registry_table_rows(*text);
  for (auto& group : groups)
    for (auto& row : group.rows) row.build_log = resolve_build_log(row);
  return groups;
}

std::optional<std::string> rebased(std::string_view cell_text, std::string_view hq_root_text,
                                   const std::optional<MovedRoots>& last_move) {
  const std::string cell(trim(strip_backticks(trim(cell_text))));
  if (hq_root_text.empty() || cell.empty() || cell.front() != '/') return std::nullopt;
  const fs::path path(cell);
  const fs::path hq(hq_root_text);
  if (below(path, hq)) return std::nullopt;
  for (const auto& part : path)
    if (part == "..") return std::nullopt;

  auto finish = [&](const fs::path& found) -> std::optional<std::string> {
    std::string out = found.string();
    if (cell.find('/') != std::string::npos && cell.find('\\') == std::string::npos)
      for (char& c : out)
        if (c == '\\') c = '/';
    return out;
  };

  if (last_move && below(fs::path(last_move->to), hq) == fs::path() && below(hq, fs::path(last_move->to))) {
    if (auto rest = below(path, fs::path(last_move->from)); rest && !rest->empty()) {
      if (is_dir(hq / *rest)) return finish(hq / *rest);
    }
  }
  if (path_there(path)) return std::nullopt;

  fs::path projects;
  std::error_code ec;
  for (fs::directory_iterator it(hq, ec), end; !ec && it != end; it.increment(ec)) {
    if (ascii_lower(it->path().filename().string()) == "projects") {
      projects = it->path();
      break;
    }
  }
  if (projects.empty()) return std::nullopt;
  std::vector<fs::path> parts;
  for (const auto& part : path)
    if (!part.empty() && part != "/") parts.push_back(part);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (ascii_lower(parts[i].string()) != "projects") continue;
    fs::path candidate = projects;
    for (std::size_t j = i + 1; j < parts.size(); ++j) candidate /= parts[j];
    if (is_dir(candidate)) return finish(candidate);
  }
  return std::nullopt;
}

}  // namespace tamlix::reports

/*
 * Builds what the pages show about HQ's teams and projects: the layout, the project list with
 * short summaries, and the rendered documents of one project. The list takes each folder from
 * project_folders and runs the start of its README or similar file through folder_summary.
 * read_project_brain finds the HQ knowledge file by key, adds the folder's own documents, and
 * passes each through project_doc and push_doc before sorting. Document files go through
 * check_preview_path before they are read, and one that is refused or unreadable is left out
 * without an error.
 */
#include "reports/registry.hpp"
#include "projects/project_brain.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <system_error>

#include <sys/stat.h>

#include "core/code_view.hpp"
#include "core/files.hpp"
#include "core/registry_text.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "projects/folders.hpp"
#include "projects/registry_rows.hpp"
#include "page_tools/preview_path.hpp"

namespace tamlix::projects {

namespace fs = std::filesystem;

namespace {

// Tried in this order until one gives a summary that isn't empty.
constexpr std::array<std::string_view, 3> kSummaryFiles = {"README.md", "DOVRIN.md", "CHARTER.md"};
constexpr std::size_t kSummaryBytes = 16384;
constexpr std::size_t kSummaryChars = 200;
constexpr std::size_t kSummaryMin = 40;
constexpr std::size_t kRenderedBytes = 262144;

struct FolderDoc {
  std::string_view file, kind, label;
};
// Both manuals share a kind, so their order here is the order shown, and if they render alike the
// first is the one kept.
constexpr std::array<FolderDoc, 6> kFolderDocs = {{
    {"README.md", "readme", "README"},
    {"DOVRIN.md", "dovrin", "Dovrin's note"},
    {"CHARTER.md", "charter", "Charter"},
    {"BRIEF.md", "brief", "Brief"},
    {"VIVIRO.md", "manual", "Agents' manual (VIVIRO.md)"},
    {"AGENTS.md", "manual", "Agents' manual (AGENTS.md)"},
}};

// A kind missing from the list, such as "manual", gets 5, one past the last, and so sorts to the
// end.
int kind_rank(std::string_view kind) {
  constexpr std::array<std::string_view, 5> order = {"readme", "dovrin", "charter", "brief", "knowledge"};
  const auto it = std::find(order.begin(), order.end(), kind);
  return static_cast<int>(it - order.begin());
}

std::string text_of(const fs::path& path) { return core::lossy_utf8(path.native()); }

std::string paragraph_text(const std::vector<std::string_view>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += ' ';
    joined += lines[i];
  }
  joined = core::replace_all(std::move(joined), "**", "");
  std::erase(joined, '`');
  // Counted in characters, not bytes. A text of 250 is cut to 199, loses trailing blanks and gets
  // the ellipsis, so the result never exceeds 200; one of exactly 200 stays whole.
  if (core::char_count(joined) > kSummaryChars) {
    std::string cut = core::first_chars(joined, kSummaryChars - 1);
    while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\t' || cut.back() == '\n')) cut.pop_back();
    joined = cut + "…";
  }
  return joined;
}

std::optional<std::string> read_whole(const fs::path& file) {
  auto bytes = core::read_regular(file);
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

// Where a text longer than the render limit is cut: at its last line break
// before the limit, else at the last whole character.
std::size_t render_cut(std::string_view text) {
  // The text must be longer than the limit, since the byte at the limit is read. Bytes of the form
  // 10xxxxxx continue a UTF-8 character, so stepping back over them stops at a character's first
  // byte.
  std::size_t at = kRenderedBytes;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  const std::size_t newline = text.substr(0, at).rfind('\n');
  return newline == std::string_view::npos ? at : newline;
}

}  // namespace

HqLayout hq_layout(const fs::path& hq) {
  HqLayout layout;
  layout.projects_dir = text_of(core::teams_dir(hq));
  layout.projects_team = registry_team(hq);
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(hq / "Teams", ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code se;
    // symlink_status doesn't follow links, so a link to a folder isn't listed as a team.
    if (!fs::is_directory(it->symlink_status(se)) || se) continue;
    std::string name = text_of(it->path().filename());
    if (!name.starts_with('.')) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  for (auto& name : names) layout.teams.push_back(TeamEntry{name, camel_words(name)});
  return layout;
}

// Answers with the first paragraph of at least 40 characters, else the first shorter one, else an
// empty text. "Beta." followed by a 60-character paragraph gives the longer one; "Beta." alone
// gives "Beta.".
std::string folder_summary(std::string_view text) {
  bool fenced = false, comment = false;
  std::vector<std::string_view> paragraph;
  std::optional<std::string> fallback;
  std::optional<std::string> summary;
  // Closes the paragraph gathered so far. Setting summary also stops the line loop, so later text
  // can't replace it.
  auto finish = [&] {
    if (paragraph.empty()) return;
    std::string p = paragraph_text(paragraph);
    paragraph.clear();
    if (p.empty()) return;
    if (core::char_count(p) >= kSummaryMin) summary = std::move(p);
    else if (!fallback) fallback = std::move(p);
  };
  // With <=, a text ending in a line break yields one last empty line, which closes the open
  // paragraph. At the end of the text start becomes size + 1 and the loop stops.
  for (std::size_t start = 0; start <= text.size() && !summary;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view line = core::trim_text(raw);
    // Fence and comment lines don't close a paragraph, so text on both sides of them joins up
    // unless a blank line or another break lies between.
    if (line.size() >= 3 && (line.starts_with("```") || line.starts_with("~~~"))) {
      fenced = !fenced;
      continue;
    }
    if (comment) {
      if (line.find("-->") != std::string_view::npos) comment = false;
      continue;
    }
    if (line.starts_with("<!--")) {
      // Searching from the fourth character keeps the opening dashes from counting as the end. A
      // comment closed on its own line is simply skipped.
      comment = line.find("-->", 4) == std::string_view::npos;
      continue;
    }
    if (fenced) continue;
    // Headings, quotes, tables, list items and rules end a paragraph and are themselves left out.
    // A list mark needs its space, so "-x" is ordinary text.
    const bool brk = line.empty() || line.starts_with('#') || line.starts_with('>') || line.starts_with('|') ||
                     (line.size() >= 2 && (line.starts_with("- ") || line.starts_with("* "))) || line == "---";
    if (brk) finish();
    else paragraph.push_back(line);
  }
  // A text whose last line has no line break still holds an open paragraph here.
  if (!summary) finish();
  if (summary) return *summary;
  return fallback.value_or("");
}

std::vector<HqProject> read_hq_projects(const fs::path& hq, const fs::path& home) {
  std::vector<HqProject> projects;
  for (const fs::path& folder : project_folders(hq)) {
    HqProject p;
    p.name = text_of(folder.filename());
    p.path = text_of(folder);
    std::error_code ec;
    p.git = fs::exists(fs::status(folder / ".git", ec));
    // Only a positive time is stored: the field is unsigned, and a time before 1970 would turn
    // into a huge number and sort first.
    if (auto st = core::sys::stat(folder, false); st && st->st_mtim.tv_sec > 0)
      p.modified = static_cast<std::uint64_t>(st->st_mtim.tv_sec);
    for (std::string_view name : kSummaryFiles) {
      auto file = child_file_nocase(folder, name);
      if (!file) continue;
      auto checked = page_tools::check_preview_path(text_of(*file), home, hq);
      if (!checked) continue;
      auto head = core::read_file_head(*checked, kSummaryBytes);
      if (!head) continue;
      // The head may end in the middle of a character, so it goes through lossy_utf8 before being
      // split into lines.
      p.summary = folder_summary(core::lossy_utf8(*head));
      if (!p.summary.empty()) break;
    }
    projects.push_back(std::move(p));
  }
  // Newest first; the name settles equal times, because the folder listing has no fixed order.
  std::sort(projects.begin(), projects.end(), [](const HqProject& a, const HqProject& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.name < b.name;
  });
  return projects;
}

// Turns a slug or folder name into the stem of a knowledge file: " `My_App` " gives "my_app",
// while "my app" gives nothing. With slashes and a leading dot refused, the key names a file
// directly inside the folder searched. The reserved names keep the registry's own files from being
// shown as a project's knowledge.
std::optional<std::string> knowledge_key(std::string_view text) {
  std::string t(text);
  std::erase(t, '`');
  std::string key = core::lower_text(core::trim_text(t));
  if (key.empty() || key.size() > 80 || key.starts_with('.')) return std::nullopt;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')) return std::nullopt;
  for (std::string_view reserved : {"registry", "index", "template", "readme"})
    if (key == reserved) return std::nullopt;
  return key;
}

std::optional<KnowledgeDoc> project_doc(std::string_view kind, std::string_view label, const fs::path& file,
                                        const fs::path& home, const fs::path& hq) {
  auto checked = page_tools::check_preview_path(text_of(file), home, hq);
  if (!checked) return std::nullopt;
  auto bytes = read_whole(*checked);
  // A zero byte marks the file as not being text.
  if (!bytes || bytes->find('\0') != std::string::npos) return std::nullopt;
  std::string text = core::lossy_utf8(*bytes);
  // Measured after the UTF-8 conversion, while the size reported below is that of the file's own
  // bytes, before conversion and cutting.
  const bool truncated = text.size() > kRenderedBytes;
  if (truncated) text.resize(render_cut(text));
  if (core::trim_text(text).empty()) return std::nullopt;
  return KnowledgeDoc{std::string(kind), std::string(label), text_of(*checked), core::render_markdown(text),
                      bytes->size(), truncated};
}

// Documents that render to the same HTML are shown once, and the first pushed is kept. The
// knowledge file is pushed before the folder's documents, so it wins over an identical README even
// though it sorts after it.
void push_doc(std::vector<std::string>& taken, std::optional<KnowledgeDoc> doc, std::vector<KnowledgeDoc>& docs) {
  if (!doc) return;
  if (std::find(taken.begin(), taken.end(), doc->html) != taken.end()) return;
  taken.push_back(doc->html);
  docs.push_back(std::move(*doc));
}

ProjectBrain read_project_brain(const fs::path& hq, const fs::path& home, std::string_view dir,
                                const std::optional<std::string>& slug) {
  // Trailing slashes must go, because filename() of "a/app/" is empty. A dir of "/" ends up empty,
  // which gives no folder documents and no key from the name.
  std::string_view trimmed = dir;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
  const fs::path folder{std::string(trimmed)};
  const std::string name = text_of(folder.filename());

  std::optional<std::string> key = slug ? knowledge_key(*slug) : std::nullopt;
  if (!key) key = knowledge_key(name);

  std::vector<std::string> taken;
  ProjectBrain brain;
  if (key) {
    const fs::path first = core::teams_dir(hq);
    // The main registry folder is searched first, then the other teams' Projects folders in sorted
    // order. Leaving it out of the loop keeps it from being listed twice.
    std::vector<fs::path> places;
    std::error_code ec;
    fs::directory_iterator it(hq / "Teams", ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const fs::path projects = it->path() / "Projects";
      std::error_code se;
      if (fs::is_directory(fs::status(projects, se)) && projects != first) places.push_back(projects);
    }
    std::sort(places.begin(), places.end());
    places.insert(places.begin(), first);
    for (const fs::path& place : places) {
      auto file = child_file_nocase(place, *key + ".md");
      if (!file) continue;
      push_doc(taken, project_doc("knowledge", "HQ's knowledge file", *file, home, hq), brain.docs);
      // The first file found ends the search, even if project_doc gave nothing for it.
      break;
    }
  }
  std::error_code ec;
  // A project folder that is itself a link gets none of its own documents, though the knowledge
  // file above may still be shown.
  if (!folder.empty() && fs::is_directory(fs::symlink_status(folder, ec))) {
    for (const FolderDoc& d : kFolderDocs)
      if (auto file = child_file_nocase(folder, d.file))
        push_doc(taken, project_doc(d.kind, d.label, *file, home, hq), brain.docs);
  }
  // The sort must be stable: the two manuals have equal rank and would otherwise come in no fixed
  // order.
  std::stable_sort(brain.docs.begin(), brain.docs.end(),
                   [](const KnowledgeDoc& a, const KnowledgeDoc& b) { return kind_rank(a.kind) < kind_rank(b.kind); });
  return brain;
}

}  // namespace tamlix::projects

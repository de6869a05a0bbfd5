/*
 * Adds to each turn of one role the links its words call for, and lists the file paths it names
 * that are not ready. turn_text_links works out the candidate pages once, then links_of_turn adds
 * in a fixed order: the report's links, apps, pages named in the prose, pages of projects named
 * there. Each step skips what turn.links already holds, so earlier steps win; after them, page and
 * file links whose target is not ready are dropped. registry_projects reads the project list and
 * keeps it in memory until the file changes, and site_root finds a project's start page.
 */
#include "cards/text_links.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "cards/report_links.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/registry_text.hpp"
#include "core/settings.hpp"
#include "core/sys.hpp"
#include "core/hq_text.hpp"
#include "core/text.hpp"
#include "projects/registry_rows.hpp"
#include "reports/registry.hpp"

namespace tamlix::cards {

namespace fs = std::filesystem;

namespace {

using core::TurnLink;

// Stems that say nothing about the page: named_pages does not look for them, and
// project_page_links shows the parent folder beside them.
constexpr std::array<std::string_view, 9> kGenericNames{"index",   "page",   "report", "readme", "preview",
                                                        "output",  "draft",  "test",   "notes"};
constexpr std::array<std::string_view, 12> kDocumentNouns{"page", "pages", "site",  "html",  "pdf",   "doc",
                                                          "document", "file", "guide", "sheet", "chip", "tab"};
constexpr std::array<std::string_view, 8> kOpeningVerbs{"open", "opened", "opening", "reopen",
                                                        "view", "see",    "pull",    "check"};
constexpr std::array<std::string_view, 7> kLookPhrases{"test it", "try it", "open it", "check it out",
                                                       "play it", "drawer", "preview"};
constexpr std::array<std::string_view, 9> kProjectVerbs{"test", "try",  "open",  "reopen", "preview",
                                                        "qa",   "play", "check", "view"};
constexpr std::array<std::string_view, 6> kNotProjectWords{"agent", "agents", "agent's", "team", "floor", "repo"};
constexpr std::array<std::string_view, 10> kInvitations{"test it",     "try it",      "open it",      "check it out",
                                                        "take a look", "have a look", "give it a try", "open the",
                                                        "try the",     "test the"};
constexpr std::array<std::string_view, 7> kSiteCandidates{"index.html",        "site/index.html", "public/index.html",
                                                          "dist/index.html",   "web/index.html",  "docs/index.html",
                                                          "build/index.html"};
constexpr std::size_t kNotedCap = 501;

// Without the trailing slash, callers can compare folders and append one / to test for what lies
// inside. A bare / comes out empty.
std::string slashes_forward(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (out.ends_with('/')) out.pop_back();
  return out;
}

bool has_letter(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (g_unichar_isalpha(static_cast<gunichar>(core::next_utf8_char(text, i)))) return true;
  return false;
}

std::string replace_chars(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (char c : text) {
    if (from.find(c) == std::string_view::npos) out += c;
    else out += to;
  }
  return out;
}

// A registry cell: backquotes and "**" gone, trimmed.
std::string registry_row_cell(const reports::RegistryRow& row, const std::string& column) {
  return core::registry_field(row.columns, column);
}

std::string before_remark(std::string_view text) { return std::string(core::trim_text(text.substr(0, text.find(" (")))); }

// Short names and the verbs that project_named_in looks for are refused, since as ordinary words
// they would match replies that mean no project. A name already in the list is refused too, so an
// equal slug and name count once.
bool usable_match_name(const std::string& name, const std::vector<std::string>& names) {
  return core::char_count(name) >= 4 && name != "testing" && !core::among(kProjectVerbs, name) &&
         std::find(names.begin(), names.end(), name) == names.end();
}

// The text with every path-like run replaced by one blank, lower-cased.
std::string prose_of(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // A run starts at / or ~/ only after a blank, a delimiter or the start of the text, so and/or
    // stays as it is. Words inside a path must not count as the reply naming a page.
    const bool starts = text[i] == '/' || (text[i] == '~' && i + 1 < text.size() && text[i + 1] == '/');
    if (starts && (i == 0 || is_ascii_blank(text[i - 1]) || is_path_delimiter(text[i - 1]))) {
      while (i < text.size() && !is_ascii_blank(text[i]) && !is_path_delimiter(text[i])) ++i;
      out += ' ';
      continue;
    }
    out += text[i++];
  }
  return core::lower_text(out);
}

// The name (no "-" or "_") stands in the prose before a document noun or after an opening verb.
bool named_in_context(std::string_view prose, std::string_view name) {
  for (std::size_t at = prose.find(name); at != std::string_view::npos; at = prose.find(name, at + name.size())) {
    if (is_alnum(char_before(prose, at)) || is_alnum(char_at(prose, at + name.size()))) continue;
    auto after = word_list(prose.substr(at + name.size()));
    if (!after.empty() && core::among(kDocumentNouns, after.front())) return true;
    // The word right after the name decides first, then the last three before it: open the new
    // pricing matches, open up the big new pricing does not.
    auto before = word_list(prose.substr(0, at));
    for (std::size_t k = 0; k < before.size() && k < 3; ++k)
      if (core::among(kOpeningVerbs, before[before.size() - 1 - k])) return true;
  }
  return false;
}

// The lower-cased name a page goes by: its stem, or its folder's name for an index page.
std::optional<std::string> page_name(std::string_view path) {
  std::string file = last_part(path);
  std::size_t dot = file.rfind('.');
  // A leading dot starts no extension, so .notes is its own stem. An index page goes by its
  // folder, /w/pricing/index.html by pricing; directly under / or ~ there is no folder to name it
  // by.
  std::string stem = (dot == std::string::npos || dot == 0) ? file : file.substr(0, dot);
  std::string name = core::lower_text(stem);
  if (name != "index") return name;
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  std::string folder = last_part(path.substr(0, slash));
  if (folder.empty() || folder == "~") return std::nullopt;
  return core::lower_text(folder);
}

// A page a reply may name: its path and the lower-cased forms to look for.
struct NamedPage {
  std::string path;
  std::string name;
  std::string file;  // the file name, lower-cased
  WordProbe probe;
  // With "-" or "_": the name, spaced and joined, and their probes; else empty.
  std::vector<std::pair<std::string, WordProbe>> forms;
};

// The pages worth looking for among `working`, the most recent first, each
// name once (the most recent path holding it). Worked out once for every line.
std::vector<NamedPage> named_pages(const std::vector<std::string>& working) {
  std::vector<NamedPage> out;
  std::set<std::string> seen;
  // Backwards, because the latest path stands last; the first to give a name keeps it. No file is
  // checked here, since the list can serve many turns and named_page_links checks when a name is
  // found.
  for (auto it = working.rbegin(); it != working.rend(); ++it) {
    auto name = page_name(*it);
    if (!name || core::char_count(*name) < 5 || !has_letter(*name) || core::among(kGenericNames, *name)) continue;
    if (!seen.insert(*name).second) continue;
    NamedPage page{*it, *name, core::lower_text(last_part(*it)), word_probe(*name), {}};
    // The name price-list is looked for as price-list, price list and pricelist. A page left
    // without forms is one whose name could be an ordinary word.
    if (name->find_first_of("-_") != std::string::npos)
      for (std::string form : {*name, replace_chars(*name, "-_", " "), replace_chars(*name, "-_", "")}) {
        WordProbe probe = word_probe(form);
        page.forms.emplace_back(std::move(form), std::move(probe));
      }
    out.push_back(std::move(page));
  }
  return out;
}

std::vector<core::TurnLink> named_page_links(const core::Turn& turn, const std::vector<NamedPage>& pages) {
  std::vector<core::TurnLink> out;
  if (pages.empty()) return out;
  // The file names the reply gives in inline code, lower-cased once for every page.
  std::set<std::string> span_names;
  for (const std::string& s : path_spans(turn.text)) span_names.insert(core::lower_text(last_part(s)));
  const std::string prose = prose_of(turn.text);
  const auto words = word_set(prose);
  auto stands = [&](const auto& form) { return may_contain_word(words, form.second) && contains_word(prose, form.first); };
  for (const NamedPage& page : pages) {
    if (out.size() >= 3) break;
    if (span_names.contains(page.file)) continue;
    // A name with - or _ is distinct enough to count wherever it stands as a word; any other needs
    // a document noun or opening verb near it. The probe against the word set comes first to spare
    // the search through the prose, and the file is asked about last.
    const bool found = page.forms.empty() ? may_contain_word(words, page.probe) && named_in_context(prose, page.name)
                                          : std::any_of(page.forms.begin(), page.forms.end(), stands);
    if (!found || !file_ready_at(page.path)) continue;
    out.push_back(core::TurnLink{"html", last_part(page.path), page.path, "", "named"});
  }
  return out;
}

// True when the neighbour shows that the name is part of something longer, as atlas in atlas-two
// or /w/atlas. At either end of the text there is no neighbour, and the name stands free.
bool is_project_edge(std::optional<char32_t> c) {
  return c && (is_alnum(c) || *c == '-' || *c == '_' || *c == '/' || *c == '~');
}

// The first blank-separated word after `at`, trimmed to letters, digits and "'".
std::string next_word(std::string_view sentence, std::size_t at) {
  std::string_view rest = sentence.substr(at);
  std::size_t i = 0;
  std::size_t from = std::string_view::npos;
  std::size_t to = rest.size();
  while (i < rest.size()) {
    std::size_t here = i;
    char32_t c = core::next_utf8_char(rest, i);
    if (core::is_unicode_space(c)) {
      if (from != std::string_view::npos) {
        to = here;
        break;
      }
    } else if (from == std::string_view::npos) {
      from = here;
    }
  }
  if (from == std::string_view::npos) return {};
  std::string_view word = rest.substr(from, to - from);
  // The apostrophe is kept so that agent's can match its entry in kNotProjectWords: (agent's), is
  // trimmed to agent's.
  auto keep = [](char32_t c) { return core::is_unicode_alnum(c) || c == '\''; };
  while (!word.empty()) {
    std::size_t k = 0;
    if (keep(core::next_utf8_char(word, k))) break;
    word.remove_prefix(k);
  }
  while (!word.empty()) {
    auto last = char_before(word, word.size());
    if (last && keep(*last)) break;
    std::size_t back = word.size() - 1;
    while (back > 0 && (static_cast<unsigned char>(word[back]) & 0xC0) == 0x80) --back;
    word = word.substr(0, back);
  }
  return std::string(word);
}

// Expects both texts in lower case. A hit counts when a look phrase stands anywhere in the
// sentence or a project verb among the three words before it: test the new atlas does, atlas is
// done does not.
bool project_named_in(std::string_view sentence, std::string_view form) {
  for (std::size_t at = sentence.find(form); at != std::string_view::npos; at = sentence.find(form, at + form.size())) {
    if (is_project_edge(char_before(sentence, at)) || is_project_edge(char_at(sentence, at + form.size()))) continue;
    if (core::among(kNotProjectWords, next_word(sentence, at + form.size()))) continue;
    bool look = std::any_of(kLookPhrases.begin(), kLookPhrases.end(),
                            [&](std::string_view p) { return contains_word(sentence, p); });
    if (!look) {
      auto before = word_list(sentence.substr(0, at));
      for (std::size_t k = 0; k < before.size() && k < 3 && !look; ++k)
        look = core::among(kProjectVerbs, before[before.size() - 1 - k]);
    }
    if (look) return true;
  }
  return false;
}

// An empty form is passed over because find would return the same place for ever in
// project_named_in.
bool project_named(const RegistryProject& project, const std::vector<std::string>& sentences) {
  for (const std::string& name : project.match_names)
    for (const std::string& sentence : sentences)
      for (const std::string& form : {name, replace_chars(name, "-_", " ")})
        if (!form.empty() && project_named_in(sentence, form)) return true;
  return false;
}

// Cuts also at a dot inside a name: Open atlas v1.2 gives open atlas v1 and 2. The start passes
// the end by one after the last piece, which ends the loop.
std::vector<std::string> sentences_of(std::string_view text) {
  std::vector<std::string> out;
  const std::string lower = core::lower_text(text);
  std::size_t start = 0;
  while (start <= lower.size()) {
    std::size_t end = lower.find_first_of(".!?:\n", start);
    if (end == std::string::npos) end = lower.size();
    std::string_view piece = core::trim_text(std::string_view(lower).substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

std::vector<core::TurnLink> project_page_links(const core::Turn& turn, const std::vector<std::string>& working,
                                         const std::vector<RegistryProject>& projects, const std::string& home) {
  std::vector<core::TurnLink> out;
  if (projects.empty()) return out;
  const std::vector<std::string> sentences = sentences_of(turn.text);
  std::vector<std::string> spans;
  for (const std::string& s : path_spans(turn.text)) spans.push_back(expand_tilde(s, home));
  std::set<std::string> handled;
  std::size_t linked = 0;
  // The limit of 2 counts projects that got a link; one with no page to show leaves the place to
  // the next.
  for (std::size_t p = 0; p < projects.size() && linked < 2; ++p) {
    const RegistryProject& project = projects[p];
    if (!project_named(project, sentences)) continue;
    // A reply that already gives a path inside the folder gets no further page for this project.
    // The added / keeps /w/atlas from claiming /w/atlas2/x.html.
    const std::string inside = project.folder + "/";
    if (std::any_of(spans.begin(), spans.end(), [&](const std::string& s) { return s.starts_with(inside); })) continue;
    if (!handled.insert(project.folder).second) continue;
    std::vector<std::string> chosen;
    std::vector<std::string> chosen_expanded;
    for (auto it = working.rbegin(); it != working.rend() && chosen.size() < 2; ++it) {
      const std::string expanded = expand_tilde(*it, home);
      // A page belongs to the project with the longest folder around it: with /w/a and /w/a/b,
      // /w/a/b/x.html is a page of the second, and the first does not show it.
      std::optional<std::size_t> owner;
      for (std::size_t q = 0; q < projects.size(); ++q) {
        if (!expanded.starts_with(projects[q].folder + "/")) continue;
        if (!owner || projects[q].folder.size() >= projects[*owner].folder.size()) owner = q;
      }
      if (owner != p || std::find(chosen_expanded.begin(), chosen_expanded.end(), expanded) != chosen_expanded.end() ||
          !file_ready_at(*it))
        continue;
      chosen.push_back(*it);
      chosen_expanded.push_back(expanded);
    }
    if (chosen.empty()) {
      auto root = site_root(project.folder, home);
      if (!root) continue;
      chosen.push_back(*root);
    }
    ++linked;
    for (const std::string& page : chosen) {
      const std::string file = last_part(page);
      const std::size_t dot = file.rfind('.');
      const std::string stem = core::lower_text(dot == std::string::npos ? file : file.substr(0, dot));
      std::string label;
      // A file such as index.html is shown with its folder: /w/atlas/site/index.html of Atlas
      // reads Atlas · site/index.html. When that folder has no name the project's stands in.
      if (core::among(kGenericNames, stem)) {
        std::string parent;
        if (std::size_t slash = page.rfind('/'); slash != std::string::npos && slash > 0)
          parent = last_part(std::string_view(page).substr(0, slash));
        if (parent.empty()) parent = project.display_name;
        label = fmt::format("{} · {}/{}", project.display_name, parent, file);
      } else {
        label = fmt::format("{} · {}", project.display_name, file);
      }
      core::TurnLink link = core::link_record("html", label, page);
      link.tool_id = "project";
      out.push_back(std::move(link));
    }
  }
  return out;
}

std::vector<std::string> missing_paths(std::string_view text) {
  std::vector<std::string> out;
  bool fenced = false;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (core::trim_text(line).starts_with("```")) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    std::size_t piece_start = 0;
    // Backquotes cut the line into pieces: the text before the first is piece 0, what follows it
    // is piece 1, and so on, so the odd ones lie in code. A span left open runs to the end of the
    // line.
    for (std::size_t n = 0;; ++n) {
      std::size_t tick = line.find('`', piece_start);
      std::string_view piece = line.substr(piece_start, tick == std::string_view::npos ? tick : tick - piece_start);
      if (n % 2 == 1) {
        piece = core::trim_text(piece);
        if (looks_like_file_path(piece) && std::find(out.begin(), out.end(), piece) == out.end() &&
            !file_ready_at(piece))
          out.emplace_back(piece);
      }
      if (tick == std::string_view::npos) break;
      piece_start = tick + 1;
    }
    if (end == text.size()) break;
  }
  return out;
}

void note_miss(const core::Turn& turn) {
  static std::mutex lock;
  static std::vector<std::string> noted;
  std::unique_lock held(lock, std::try_to_lock);
  if (!held.owns_lock()) return;
  if (std::find(noted.begin(), noted.end(), turn.id) != noted.end()) return;
  // Emptying the full list bounds its size; a turn noted before may then be noted once more.
  if (noted.size() >= kNotedCap) noted.clear();
  noted.push_back(turn.id);
  core::debug_linef("links: miss on {}: nothing to open in {} chars", turn.id, core::char_count(turn.text));
}

void links_of_turn(core::Turn& turn, const std::vector<std::string>& known_paths, const std::vector<NamedPage>& known_pages,
                   const std::vector<RegistryProject>& projects, const std::vector<AppPair>& apps,
                   const std::string& home) {
  // The transcript's paths, and those of the report the line announces.
  std::vector<std::string> with_report;
  auto same_target = [&](const std::string& a, const std::string& b) {
    return expand_tilde(a, home) == expand_tilde(b, home);
  };
  auto has_link = [&](auto&& matches) { return std::any_of(turn.links.begin(), turn.links.end(), matches); };

  if (turn.report_path) {
    const std::string& report = *turn.report_path;
    const std::string on_disk = expand_tilde(report, home);
    const std::string name = last_part(report);
    std::error_code ec;
    if (!name.empty() && !has_link([](const core::TurnLink& l) { return l.kind == "task"; }) &&
        fs::is_regular_file(on_disk, ec))
      turn.links.push_back(core::link_record("task", "the task", "Log/Reports/" + name));
    const std::string text = core::read_file_or_empty(on_disk).value_or("");
    std::vector<std::string> named = path_spans(text);
    // The report's paths go after the known ones, and since pages are taken from the back they
    // count as the most recent. Without such paths with_report stays empty and the pages worked
    // out beforehand are used.
    if (!named.empty()) {
      with_report = known_paths;
      for (std::string& p : named) with_report.push_back(std::move(p));
    }
    for (core::TurnLink& link : report_links(report, text, apps)) {
      if (has_link([&](const core::TurnLink& l) { return l.kind == link.kind && same_target(l.target, link.target); }))
        continue;
      turn.links.push_back(std::move(link));
    }
  }

  for (core::TurnLink& link : named_app_links(apps, turn.text, 3)) {
    if (has_link([&](const core::TurnLink& l) { return l.kind == "app" && l.target == link.target; })) continue;
    turn.links.push_back(std::move(link));
  }

  const bool more = !with_report.empty();
  std::vector<core::TurnLink> pages = named_page_links(turn, more ? named_pages(with_report) : known_pages);
  for (core::TurnLink& link : project_page_links(turn, more ? with_report : known_paths, projects, home))
    pages.push_back(std::move(link));
  for (core::TurnLink& link : pages) {
    // Both html and file count as the same kind here, so a page already linked as a file is not
    // added again.
    if (has_link([&](const core::TurnLink& l) {
          return (l.kind == "html" || l.kind == "file") && same_target(l.target, link.target);
        }))
      continue;
    turn.links.push_back(std::move(link));
  }

  // Has to follow the steps that add links, and it tests those the turn came with as well. A link
  // without a target is kept, there being no file to ask about.
  std::erase_if(turn.links, [](const core::TurnLink& l) {
    return (l.kind == "html" || l.kind == "file") && !l.target.empty() && !file_ready_at(l.target);
  });

  turn.missing = missing_paths(turn.text);

  // A miss is noted only for a reply that invites the reader to open something, yet gives neither
  // a path in code nor a web address, and ended with no link.
  if (turn.links.empty()) {
    const std::string lower = core::lower_text(turn.text);
    const bool invites = std::any_of(kInvitations.begin(), kInvitations.end(),
                                     [&](std::string_view p) { return contains_word(lower, p); });
    if (invites && path_spans(turn.text).empty() && web_addresses(turn.text).empty()) note_miss(turn);
  }
}

// One registry's project list with the path, change time and size it was read at. The size of -1
// is no file's, so the first lookup cannot match.
struct ProjectCache {
  std::mutex lock;
  std::string path;
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  std::int64_t size = -1;
  std::vector<RegistryProject> list;
};

ProjectCache& project_cache() {
  static ProjectCache cache;
  return cache;
}

// The / after the root is required: /w/atlas2 is not within /w/atlas. The test is on text alone,
// and an empty root would take in every path that starts with /, so site_root makes sure the root
// has text first.
bool within(std::string_view path, std::string_view root) {
  return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

// A regular file itself, not a link to one.
bool plain_file(const fs::path& path) {
  auto st = core::sys::stat(path, false);
  return st && S_ISREG(st->st_mode);
}

}  // namespace

std::vector<RegistryProject> registry_projects(const fs::path& data_folder) {
  const std::string home = slashes_forward(home_folder().value_or(""));
  const core::Settings settings = core::load_settings(data_folder, home);
  const fs::path registry = core::teams_dir(settings.hq_root) / "REGISTRY.md";
  auto st = core::sys::stat(registry, true);
  if (!st) return {};
  ProjectCache& cache = project_cache();
  {
    // The lock is held only for the comparison. Its block must close before the second guard
    // below, as one thread may not lock a std::mutex twice; between the two, several threads may
    // read the file at once.
    std::lock_guard held(cache.lock);
    if (cache.path == registry.string() && cache.sec == st->st_mtim.tv_sec && cache.nsec == st->st_mtim.tv_nsec &&
        cache.size == st->st_size)
      return cache.list;
  }
  // The file is read after its time and size were taken, so a change in between leaves an older
  // stamp in the cache and the next call reads again.
  const std::string text = core::read_file_or_empty(registry).value_or("");
  const std::string hq = slashes_forward(settings.hq_root);
  std::vector<RegistryProject> list;
  for (const reports::RegistrySection& section : reports::registry_table_rows(text)) {
    for (const reports::RegistryRow& row : section.rows) {
      const std::string path = slashes_forward(before_remark(registry_row_cell(row, "Path")));
      const std::string slug = core::lower_text(registry_row_cell(row, "Slug"));
      const std::string name = before_remark(registry_row_cell(row, "Name"));
      const bool absolute = path.starts_with("/") || (path.size() >= 3 && path[1] == ':' && path[2] == '/');
      // Home, the HQ folder and folders above it are left out, because project_page_links would
      // count the pages below as the project's own. Paths that start with ~ are not absolute and
      // fall out too; C:/w is accepted.
      if (!absolute || path == home || path == hq || hq.starts_with(path + "/") || slug == "tamlix-app") continue;
      RegistryProject project;
      for (const std::string& candidate : {slug, core::lower_text(name)})
        if (usable_match_name(candidate, project.match_names)) project.match_names.push_back(candidate);
      if (project.match_names.empty()) continue;
      project.display_name = name.empty() ? slug : name;
      project.folder = path;
      list.push_back(std::move(project));
    }
  }
  std::lock_guard held(cache.lock);
  cache.path = registry.string();
  cache.sec = st->st_mtim.tv_sec;
  cache.nsec = st->st_mtim.tv_nsec;
  cache.size = st->st_size;
  cache.list = list;
  return list;
}

std::optional<std::string> site_root(std::string_view folder_text, std::string_view home_text,
                                     std::string_view hq_root) {
  const std::string home = slashes_forward(home_text);
  if (home.empty()) return std::nullopt;
  const std::string folder(folder_text);
  const std::string hq = slashes_forward(hq_root);
  const std::string root = !hq.empty() && within(folder, hq) ? hq : home;
  if (!within(folder, root)) return std::nullopt;
  for (std::size_t start = 0; start <= folder.size();) {
    std::size_t end = folder.find_first_of("/\\", start);
    if (end == std::string::npos) end = folder.size();
    std::string_view part = std::string_view(folder).substr(start, end - start);
    // The test in within compares text only, so a part .. could lead out of the root: /home/u/../x
    // passes it. Hidden folders are refused by the same line, home's own parts included.
    if (part == ".." || part.starts_with(".")) return std::nullopt;
    start = end + 1;
  }
  for (std::string_view candidate : kSiteCandidates) {
    const fs::path page = fs::path(folder) / candidate;
    if (plain_file(page)) return home_relative(home, page.string());
  }
  // Without a usual start page, the page named like the folder is taken, whatever the case of its
  // stem: Atlas.html in /w/atlas. Only the folder itself is searched, and an error ends the walk
  // with no page.
  const std::string own = core::lower_text(last_part(folder));
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".html") || core::lower_text(name.substr(0, name.size() - 5)) != own) continue;
    if (plain_file(it->path())) return home_relative(home, it->path().string());
  }
  return std::nullopt;
}

// Turns of other roles are left as they are. The pages are worked out here once, since only a turn
// whose report names paths needs its own list.
void turn_text_links(std::vector<core::Turn>& turns, const std::vector<std::string>& known_paths,
                     const std::vector<RegistryProject>& projects, const std::vector<AppPair>& apps) {
  const std::string home = home_folder().value_or("");
  const std::vector<NamedPage> known_pages = named_pages(known_paths);
  for (core::Turn& turn : turns)
    if (turn.role == "dovrin") links_of_turn(turn, known_paths, known_pages, projects, apps, home);
}

}  // namespace tamlix::cards

#include "design_docs/art_bible.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "design_docs/doc_words.hpp"

namespace tamlix::design_docs {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Words = std::vector<std::string_view>;

const Words ART_EXTENSIONS = {"png", "jpg", "jpeg", "webp", "gif",  "svg",  "bmp",  "tif",       "tiff",  "psd",
                              "psb", "ase", "aseprite", "kra", "xcf", "clip", "procreate", "tga", "pyxel", "piskel"};
const Words ART_FOLDER_WORDS = {"art",        "artwork",      "concept",     "concepts",      "concept-art",
                                "concept_art", "conceptart",  "sprite",      "sprites",       "spritesheet",
                                "spritesheets", "texture",    "textures",    "tileset",       "tilesets",
                                "tiles",      "character",    "characters",  "background",    "backgrounds",
                                "moodboard",  "mood-board",   "renders",     "illustrations", "portraits",
                                "props",      "environments", "keyart",      "key-art"};
const Words ASSET_FOLDER_WORDS = {"assets",    "asset", "images", "image", "img",   "graphics", "gfx",
                                  "media",     "res",   "resources", "ui", "icons", "pictures", "skins"};
const Words CONCEPT_FOLDER_WORDS = {"concept",   "concepts",  "concept-art", "concept_art", "conceptart", "sketch",
                                    "sketches",  "moodboard", "mood-board",  "refs",        "reference",  "references",
                                    "ideation",  "exploration", "explorations", "studies",  "wip",        "drafts",
                                    "draft",     "rough",     "roughs"};
const Words CONCEPT_NAME_WORDS = {"concept", "sketch", "rough", "draft",       "study", "moodboard", "wip",
                                  "idea",    "ideation", "exploration", "ref", "thumbnail", "thumb"};
const Words ART_SKIPPED_FOLDERS = {"node_modules", "target", "build",    "dist",    "out",   "vendor", "pods",
                                   "deriveddata",  "venv",   ".venv",    "__pycache__", "coverage", "library",
                                   "secrets",      "memory", "tmp",      "temp",    "cache", "caches"};

constexpr auto WALK_BUDGET = std::chrono::milliseconds(600);
constexpr std::size_t MAX_DEPTH = 7;
constexpr std::size_t MAX_LISTED = 300;
constexpr std::size_t SIZE_READ = 65536;

bool listed_in(const Words& list, std::string_view w) { return std::find(list.begin(), list.end(), w) != list.end(); }

std::vector<std::string> split_slash(std::string_view s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto slash = s.find('/', start);
    parts.emplace_back(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

struct IgnoreRule {
  std::string base;
  std::vector<std::string> parts;
  bool negated = false;
  bool anchored = false;
};
using Rules = std::shared_ptr<const std::vector<IgnoreRule>>;

std::vector<IgnoreRule> read_gitignore(std::string_view text, const std::string& base) {
  std::vector<IgnoreRule> rules;
  for (std::string_view line : core::split_lines(text)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\f' ||
                             line.back() == '\v'))
      line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    IgnoreRule rule;
    rule.base = base;
    if (line.starts_with('!')) {
      rule.negated = true;
      line.remove_prefix(1);
    } else if (line.starts_with('\\')) {
      line.remove_prefix(1);
    }
    line = core::drop_trailing(line, "/");
    rule.anchored = line.find('/') != std::string_view::npos;
    line = core::drop_leading(line, "/");
    if (line.empty()) continue;
    rule.parts = split_slash(line);
    rules.push_back(std::move(rule));
  }
  return rules;
}

bool rule_matches(const IgnoreRule& rule, const std::string& rel) {
  std::string_view rest = rel;
  if (!rule.base.empty()) {
    if (!rest.starts_with(rule.base)) return false;
    rest.remove_prefix(rule.base.size());
    if (rest.starts_with('/')) rest.remove_prefix(1);
  }
  const auto parts = split_slash(rest);
  if (rule.anchored) return glob_match_path(rule.parts, parts);
  return rule.parts.size() == 1 && glob_match(parts.back(), rule.parts[0]);
}

bool ignored(const std::string& rel, const std::vector<IgnoreRule>& rules) {
  bool out = false;
  for (const auto& rule : rules)
    if (rule_matches(rule, rel)) out = !rule.negated;
  return out;
}

bool is_concept(const std::vector<std::string>& folder_parts, std::string_view file_name) {
  for (const auto& part : folder_parts)
    if (listed_in(CONCEPT_FOLDER_WORDS, core::lower_text(part))) return true;
  const auto dot = file_name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
  std::string word;
  auto check = [&] {
    const bool hit = !word.empty() && listed_in(CONCEPT_NAME_WORDS, word);
    word.clear();
    return hit;
  };
  for (char c : stem) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word += c;
    else if (c >= 'A' && c <= 'Z') word += char(c + 32);
    else if (check()) return true;
  }
  return check();
}

std::int64_t mtime_secs(const struct stat& st) { return st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec; }

std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string folder_text(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string naming_shape(std::string_view path) {
  const std::string_view name = path_file_name(path);
  const auto dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  if (stem.empty()) return "other";
  const bool capitals = std::any_of(stem.begin(), stem.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (capitals) return stem[0] >= 'A' && stem[0] <= 'Z' ? "CapitalCase" : "mixedCase";
  if (stem.find('-') != std::string_view::npos) return "kebab-case";
  if (stem.find('_') != std::string_view::npos) return "snake_case";
  return "lowercase";
}

// Keys by count, highest first, ties by key.
std::vector<std::pair<std::string, std::size_t>> ranked(const std::vector<std::string>& keys) {
  std::map<std::string, std::size_t> counts;
  for (const auto& k : keys) ++counts[k];
  std::vector<std::pair<std::string, std::size_t>> out(counts.begin(), counts.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

std::string top_joined(const std::vector<std::pair<std::string, std::size_t>>& list, std::size_t n,
                       std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < std::min(n, list.size()); ++i) {
    if (i) out += ", ";
    out += fmt::format(fmt::runtime(pattern), list[i].first, list[i].second);
  }
  return out;
}

std::vector<std::string> folder_keys(const std::vector<ArtScanPiece>& pieces) {
  std::vector<std::string> keys;
  for (const auto& p : pieces) {
    std::string f = folder_text(p.path);
    keys.push_back(f.empty() ? "." : std::move(f));
  }
  return keys;
}

std::string weight(std::uint64_t bytes) {
  if (bytes < 1048576) return fmt::format("{} KB", (bytes + 512) / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

std::string percent_path(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

const std::array<std::string_view, 5> RULES = {
    "Open this bible before you make, generate or change anything visual. Work from what is already here.",
    "Match what the project already does \u2014 the canvas sizes, the file types and the naming shape listed under "
    "House style. Do not start a second style beside the first.",
    "Build on a piece that exists, or improve it, before you add a new one. A piece that replaces another keeps its "
    "name and its folder.",
    "If you think the direction is wrong, say so in your reply and write what you would do instead in Notes below "
    "\u2014 redirect out loud, never in silence.",
    "Put new art in the folders this page already lists, and name it the way its neighbours are named.",
};

constexpr std::string_view NOTES_OPEN = "<!-- tamlix:notes -->";
constexpr std::string_view NOTES_CLOSE = "<!-- /tamlix:notes -->";
constexpr std::string_view BLOCK_OPEN = "<!-- tamlix:art-bible -->";
constexpr std::string_view BLOCK_CLOSE = "<!-- /tamlix:art-bible -->";
constexpr std::string_view PAGE_MARK = "tamlix:art-bible v1 ";
constexpr std::string_view NOTES_PLACEHOLDER =
    "<span class=\"empty\">Nothing yet. An AI that redirects the art, or wants the next one to know something, "
    "writes it here; Tamlix keeps it through every rebuild.</span>";

constexpr std::string_view STYLE = R"(
:root{color-scheme:dark;--ink:#eceaf2;--dim:#9b97a8;--line:#2b2833;--base:#121116;--card:#1a181f;--tint:#c9a7ff}
*{box-sizing:border-box}
body{margin:0;background:var(--base);color:var(--ink);font:15px/1.55 ui-sans-serif,-apple-system,"Segoe UI",Inter,system-ui,sans-serif}
.wrap{max-width:1180px;margin:0 auto;padding:34px 26px 80px}
header.top{border-bottom:1px solid var(--line);padding-bottom:18px;margin-bottom:26px}
.kicker{font-size:11px;text-transform:uppercase;letter-spacing:.26em;color:var(--tint)}
h1{font-size:34px;margin:.18em 0 .12em;letter-spacing:-.01em}
.dateline{color:var(--dim);font-size:13px}
h2{font-size:13px;text-transform:uppercase;letter-spacing:.18em;color:var(--dim);margin:34px 0 12px;border-bottom:1px solid var(--line);padding-bottom:7px}
.panel{background:var(--card);border:1px solid var(--line);border-radius:12px;padding:16px 18px}
.rules{list-style:none;margin:0;padding:0;counter-reset:rule}
.rules li{counter-increment:rule;position:relative;padding-left:30px;margin-bottom:9px}
.rules li:last-child{margin-bottom:0}
.rules li::before{content:counter(rule);position:absolute;left:0;top:1px;width:20px;height:20px;border-radius:6px;background:color-mix(in srgb,var(--tint) 14%,transparent);color:var(--tint);font-size:11px;font-weight:700;display:flex;align-items:center;justify-content:center}
dl.facts{display:grid;grid-template-columns:auto 1fr;gap:7px 20px;margin:0}
dl.facts dt{color:var(--dim);font-size:13px;white-space:nowrap}
dl.facts dd{margin:0;font-size:13px}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(188px,1fr));gap:14px}
figure{margin:0;background:var(--card);border:1px solid var(--line);border-radius:12px;overflow:hidden;display:flex;flex-direction:column}
.shot{height:168px;display:flex;align-items:center;justify-content:center;background:repeating-conic-gradient(#1f1d25 0% 25%,#191820 0% 50%) 0 0/32px 32px}
.shot img{max-width:100%;max-height:168px}
.shot.none{color:var(--dim);font-size:12px;text-transform:uppercase;letter-spacing:.1em}
figcaption{padding:9px 11px 11px;border-top:1px solid var(--line)}
.nm{font-size:13px;overflow-wrap:anywhere}
.meta{color:var(--dim);font-size:11.5px;font-variant-numeric:tabular-nums;margin-top:3px}
.path{color:#6f6b7d;font:11px ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;word-break:break-all;margin-top:2px}
.empty{color:var(--dim);font-size:13px}
.notes{white-space:pre-wrap;font-size:14px}
footer{margin-top:44px;border-top:1px solid var(--line);padding-top:14px;color:var(--dim);font-size:12px}
code{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:.92em}
)";

std::string grid(const std::vector<const ArtScanPiece*>& pieces, std::int64_t utc_offset) {
  if (pieces.empty()) return "<div class=\"panel empty\">Nothing here yet.</div>";
  std::string out = "<div class=\"grid\">";
  for (const auto* p : pieces) {
    const std::string name = escape(path_file_name(p->path));
    std::string shot;
    if (listed_in({"png", "jpg", "jpeg", "webp", "gif", "svg", "bmp"}, p->ext))
      shot = fmt::format("<div class=\"shot\"><img src=\"{}\" alt=\"{}\" loading=\"lazy\"></div>",
                         escape(percent_path(p->path)), name);
    else
      shot = fmt::format("<div class=\"shot none\">{}</div>", escape(core::upper_text(p->ext)));
    const std::string dims = p->size ? fmt::format("{}\u00d7{} \u00b7 ", p->size->first, p->size->second) : "";
    out += fmt::format(
        "<figure>{}<figcaption><div class=\"nm\">{}</div><div class=\"meta\">{}{} \u00b7 {}</div><div "
        "class=\"path\">{}</div></figcaption></figure>",
        shot, name, dims, escape(weight(p->bytes)), escape(local_day(p->modified, utc_offset)), escape(p->path));
  }
  return out + "</div>";
}

std::string kept_notes(std::string_view old) {
  const auto open = old.find(NOTES_OPEN);
  if (open == std::string_view::npos) return {};
  const auto start = open + NOTES_OPEN.size();
  const auto close = old.find(NOTES_CLOSE, start);
  if (close == std::string_view::npos) return {};
  return std::string(core::trim_text(old.substr(start, close - start)));
}

bool page_is_current(std::string_view old, std::string_view fingerprint) {
  const auto at = old.find(PAGE_MARK);
  if (at == std::string_view::npos) return false;
  std::size_t end = at + PAGE_MARK.size();
  while (end < old.size() && std::isxdigit(static_cast<unsigned char>(old[end]))) ++end;
  const std::string_view found = old.substr(at + PAGE_MARK.size(), end - at - PAGE_MARK.size());
  return !found.empty() && found == fingerprint;
}

// A text file of the project as opened, or none: a link (the file itself
// or a folder on its way) is never read, nor is anything but UTF-8.
std::optional<std::string> project_text(const core::FileBelow& file) {
  auto bytes = core::read_regular(file);
  if (!bytes || !*bytes || !core::is_valid_utf8(**bytes)) return std::nullopt;
  return std::move(**bytes);
}

bool is_link(const core::FileBelow& file) {
  auto st = core::look_below(file);
  return st && *st && S_ISLNK((*st)->st_mode);
}

}  // namespace

bool glob_match(std::string_view name, std::string_view pattern) {
  // Iterative with one back-up point: linear in practice, never exponential.
  std::size_t n = 0, p = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool glob_match_path(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
  // can[i][j]: pattern parts from i match path parts from j; filled from the
  // end, so every split of "**" is tried once.
  const std::size_t P = pattern.size(), N = path.size();
  std::vector<std::vector<char>> can(P + 1, std::vector<char>(N + 1, 0));
  can[P][N] = 1;
  for (std::size_t i = P; i-- > 0;) {
    for (std::size_t j = N + 1; j-- > 0;) {
      if (pattern[i] == "**") can[i][j] = can[i + 1][j] || (j < N && can[i][j + 1]);
      else can[i][j] = j < N && glob_match(path[j], pattern[i]) && can[i + 1][j + 1];
    }
  }
  return can[0][0];
}

ArtScan walk_project_art(const core::FileBelow& folder, std::string name, std::vector<std::string> ais) {
  const Clock::time_point deadline = Clock::now() + WALK_BUDGET;
  ArtScan scan{folder.path(), std::move(name), {}, std::move(ais), 0, 0, false, folder};
  // Every folder is listed, every entry looked at and every piece read from
  // the project folder as opened, with no link followed: a folder swapped
  // for a link while the walk runs leads it nowhere else.
  struct Work {
    fs::path rel_path;
    std::string rel;
    std::size_t depth;
    Rules rules;
  };
  std::vector<Work> work{{{}, {}, 0, std::make_shared<const std::vector<IgnoreRule>>()}};
  std::vector<std::pair<ArtScanPiece, fs::path>> found;
  while (!work.empty()) {
    Work here = std::move(work.back());
    work.pop_back();
    if (Clock::now() >= deadline) {
      scan.cut_short = true;
      break;
    }
    const core::FileBelow dir = folder / here.rel_path;
    if (auto text = project_text(dir / ".gitignore"); text && !text->empty()) {
      auto rules = std::make_shared<std::vector<IgnoreRule>>(*here.rules);
      auto own = read_gitignore(*text, here.rel);
      rules->insert(rules->end(), own.begin(), own.end());
      here.rules = std::move(rules);
    }
    auto listed = core::list_below(dir);
    if (!listed || !*listed) continue;
    const std::vector<std::string> folder_parts = here.rel.empty() ? std::vector<std::string>() : split_slash(here.rel);
    for (const std::string& raw : **listed) {
      auto looked = core::look_below(dir / raw);
      if (!looked || !*looked || S_ISLNK((*looked)->st_mode)) continue;
      const struct stat& st = **looked;
      const std::string entry_name = core::lossy_utf8(raw);
      const std::string lower = core::lower_text(entry_name);
      const std::string rel = here.rel.empty() ? entry_name : fmt::format("{}/{}", here.rel, entry_name);
      if (S_ISDIR(st.st_mode)) {
        if (here.depth + 1 > MAX_DEPTH || lower.starts_with('.') || listed_in(ART_SKIPPED_FOLDERS, lower)) continue;
        if (listed_in(ART_FOLDER_WORDS, lower) || !ignored(rel, *here.rules))
          work.push_back(Work{here.rel_path / raw, rel, here.depth + 1, here.rules});
        continue;
      }
      const auto dot = lower.rfind('.');
      if (dot == std::string::npos) continue;
      const std::string ext = lower.substr(dot + 1);
      if (!listed_in(ART_EXTENSIONS, ext)) continue;
      bool art_folder = false, asset_folder = false;
      for (const auto& part : folder_parts) {
        const std::string l = core::lower_text(part);
        art_folder = art_folder || listed_in(ART_FOLDER_WORDS, l);
        asset_folder = asset_folder || listed_in(ASSET_FOLDER_WORDS, l);
      }
      if (!art_folder && !asset_folder) continue;
      ArtScanPiece piece{rel, ext, static_cast<std::uint64_t>(st.st_size), mtime_secs(st), std::nullopt,
                         is_concept(folder_parts, entry_name), art_folder};
      found.emplace_back(std::move(piece), here.rel_path / raw);
    }
  }
  scan.found = found.size();
  scan.concept_found = static_cast<std::uint64_t>(
      std::count_if(found.begin(), found.end(), [](const auto& f) { return f.first.concept_art; }));
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first.concept_art != b.first.concept_art) return a.first.concept_art;
    if (a.first.modified != b.first.modified) return a.first.modified > b.first.modified;
    return a.first.path < b.first.path;
  });
  if (found.size() > MAX_LISTED) {
    found.resize(MAX_LISTED);
    scan.cut_short = true;
  }
  for (auto& [piece, below] : found) {
    if (auto head = core::read_regular(folder / below, {.max_bytes = SIZE_READ, .cut = true}); head && *head)
      piece.size = image_size(piece.ext, **head);
    scan.pieces.push_back(std::move(piece));
  }
  return scan;
}

std::string art_fingerprint(const ArtScan& scan) {
  core::Sha256 h;
  h.update(scan.name);
  for (const auto& ai : scan.ais) {
    h.update(ai);
    h.update(std::string_view("\0", 1));
  }
  std::vector<const ArtScanPiece*> sorted;
  for (const auto& p : scan.pieces) sorted.push_back(&p);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->path < b->path; });
  for (const auto* p : sorted) {
    const std::string size = p->size ? fmt::format("Some(({}, {}))", p->size->first, p->size->second) : "None";
    h.update(fmt::format("{}|{}|{}|{}\n", p->path, p->bytes, p->modified, size));
  }
  if (scan.cut_short) h.update(fmt::format("found {} {}\n", scan.found, scan.concept_found));
  return core::to_hex(h.finish()).substr(0, 16);
}

std::string local_day(std::int64_t t, std::int64_t utc_offset) {
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t secs = t + utc_offset;
  const std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  return fmt::format("{} {} {}", static_cast<unsigned>(ymd.day()), months[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<int>(ymd.year()));
}

std::string join_names(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names[0];
  std::string out;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out + " and " + names.back();
}

Result<std::optional<ArtBiblePage>> render_art_bible(const ArtScan& scan, std::int64_t now, std::int64_t utc_offset) {
  const core::FileBelow place = scan.place.root.empty() ? core::FileBelow{scan.folder, {}} : scan.place;
  const fs::path page_path = scan.folder / ART_BIBLE_FILE;
  // A link in the page's place is left alone: its notes are never read
  // through it, nor is the page written in its stead.
  if (is_link(place / ART_BIBLE_FILE)) return fail(fmt::format("{} is a link; left alone", ART_BIBLE_FILE));
  const std::string old = project_text(place / ART_BIBLE_FILE).value_or(std::string());
  const std::string fingerprint = art_fingerprint(scan);
  const bool rewrite = !page_is_current(old, fingerprint);

  const std::uint64_t total = scan.found, concept_count = scan.concept_found;
  const std::uint64_t real = total >= concept_count ? total - concept_count : 0;
  const std::size_t listed = scan.pieces.size();
  const auto folders = ranked(folder_keys(scan.pieces));

  if (rewrite) {
    std::string notes = kept_notes(old);
    if (notes.empty()) notes = std::string(NOTES_PLACEHOLDER);
    std::vector<const ArtScanPiece*> concepts, reals;
    for (const auto& p : scan.pieces) (p.concept_art ? concepts : reals).push_back(&p);
    std::string made_across;
    for (const auto& ai : scan.ais) made_across += (made_across.empty() ? "" : " \u00b7 ") + ai;
    if (made_across.empty()) made_across = "one AI";

    std::vector<std::pair<std::string, std::string>> facts;
    std::vector<std::string> size_keys, ext_keys, shape_keys;
    for (const auto& p : scan.pieces) {
      if (p.size) size_keys.push_back(fmt::format("{}\u00d7{}", p.size->first, p.size->second));
      ext_keys.push_back(p.ext);
      shape_keys.push_back(naming_shape(p.path));
    }
    if (!size_keys.empty()) facts.emplace_back("Canvas sizes in use", top_joined(ranked(size_keys), 4, "{} ({})"));
    if (listed > 0) {
      facts.emplace_back("File types", top_joined(ranked(ext_keys), 5, ".{} ({})"));
      const auto shapes = ranked(shape_keys);
      const auto& [shape, n] = shapes.front();
      facts.emplace_back("How files are named",
                         fmt::format("{} ({} of {}{})", shape, n, listed,
                                     n == listed ? std::string() : fmt::format(", {} named otherwise", listed - n)));
      facts.emplace_back("Where art lives", top_joined(folders, 6, "{}/ ({})"));
    }
    facts.emplace_back(
        "Pieces", fmt::format("{} in all \u2014 {} concept, {} real{}", total, concept_count, real,
                              scan.cut_short ? fmt::format("; the {} listed here are concept art first, then newest", listed)
                                             : std::string()));
    if (!scan.ais.empty()) {
      std::string ais;
      for (const auto& ai : scan.ais) ais += (ais.empty() ? "" : ", ") + ai;
      facts.emplace_back("AIs working here", ais);
    }
    std::string rules_html, facts_html;
    for (auto rule : RULES) rules_html += fmt::format("<li>{}</li>", escape(rule));
    for (const auto& [label, value] : facts) facts_html += fmt::format("<dt>{}</dt><dd>{}</dd>", escape(label), escape(value));
    const std::string name = escape(scan.name);
    const std::vector<std::string> lines = {
        "<!doctype html>",
        "<html lang=\"en\">",
        "<head>",
        "<meta charset=\"utf-8\">",
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">",
        fmt::format("<title>{} \u2014 art bible</title>", name),
        fmt::format("<!-- tamlix:art-bible v1 {} \u2014 built by Tamlix. Do not edit by hand: it is rebuilt when the art "
                    "changes. Notes between the notes markers are kept. -->",
                    fingerprint),
        fmt::format("<style>{}</style>", STYLE),
        "</head>",
        "<body><div class=\"wrap\">",
        "<header class=\"top\">",
        "  <div class=\"kicker\">Art bible</div>",
        fmt::format("  <h1>{}</h1>", name),
        fmt::format("  <div class=\"dateline\">{} pieces \u2014 {} concept, {} real \u00b7 made across {} \u00b7 built "
                    "{}</div>",
                    total, concept_count, real, escape(made_across), local_day(now, utc_offset)),
        "</header>",
        "",
        "<h2>Read this first</h2>",
        fmt::format("<div class=\"panel\"><ol class=\"rules\">{}</ol></div>", rules_html),
        "",
        "<h2>House style</h2>",
        fmt::format("<div class=\"panel\"><dl class=\"facts\">{}</dl></div>", facts_html),
        "",
        "<h2>Concept art \u2014 where it is going</h2>",
        grid(concepts, utc_offset),
        "",
        "<h2>The real art \u2014 what ships</h2>",
        grid(reals, utc_offset),
        scan.cut_short ? fmt::format("<p class=\"empty\">This page lists {} of the {} pieces the folder holds: all its "
                                     "concept art first, then the newest.</p>",
                                     listed, total)
                       : std::string(),
        "",
        "<h2>Notes</h2>",
        fmt::format("<div class=\"panel notes\">{}", NOTES_OPEN),
        notes,
        fmt::format("{}</div>", NOTES_CLOSE),
        "",
        "<footer>Tamlix keeps this page. It noticed art being made here across more than one AI and wrote one "
        "library for all of them, so every AI builds from the same art instead of starting its own. It rebuilds when "
        "the art changes; your notes above are kept. Turn it off in Settings \u2192 Folders \u2192 Art bible.</footer>",
        "</div></body>",
        "</html>",
    };
    std::string page;
    for (const auto& line : lines) page += line + "\n";
    TAMLIX_TRY(core::write_file_atomic(place / ART_BIBLE_FILE, page));
  }

  // The pointer block in the agent manuals.
  std::string ai_list;
  for (const auto& ai : scan.ais) ai_list += (ai_list.empty() ? "" : ", ") + ai;
  std::string where;
  for (std::size_t i = 0; i < std::min<std::size_t>(4, folders.size()); ++i)
    where += fmt::format("{}`{}/`", i ? ", " : "", folders[i].first);
  if (where.empty()) where = "this project's art folders";
  std::string block = fmt::format(
      "{}\n## Art bible \u2014 read before you touch any art\n\nThis project's art is being made across more than one "
      "AI{}, so there is one shared library for all of them: **`{}`** in this folder. It lists every piece, concept "
      "and real, with its canvas size, its weight and when it last changed, and it states the style the project "
      "already has. Open it \u2014 it is a page; if you cannot open a page, read it as text: the names, sizes and "
      "folders are in it.\n\n",
      BLOCK_OPEN, ai_list.empty() ? std::string() : fmt::format(" ({})", ai_list), ART_BIBLE_FILE);
  for (std::size_t i = 0; i < RULES.size(); ++i) block += fmt::format("{}. {}\n", i + 1, RULES[i]);
  block += fmt::format(
      "\nArt lives in {}. Do not edit `{}` by hand \u2014 Tamlix rebuilds it when the art changes. Anything you want "
      "the next AI to know goes between the `{}` markers inside it; that part is kept.\n{}",
      where, ART_BIBLE_FILE, NOTES_OPEN, BLOCK_CLOSE);

  std::vector<std::string> manuals = {"AGENTS.md"};
  if (std::find(scan.ais.begin(), scan.ais.end(), "Viviro") != scan.ais.end()) manuals.emplace_back("VIVIRO.md");
  if (std::find(scan.ais.begin(), scan.ais.end(), "Gemini") != scan.ais.end()) manuals.emplace_back("GEMINI.md");
  std::vector<std::string> told;
  for (const auto& manual : manuals) {
    // A manual that is a link (or lies behind one) is unreadable here, and
    // left alone: its target's text never comes into the project.
    const core::FileBelow file = place / manual;
    const auto looked = core::look_below(file);
    if (!looked) continue;
    const bool exists = looked->has_value();
    auto read = project_text(file);
    if (exists && (!read || read->empty())) continue;
    std::string text = read ? std::move(*read) : std::string();
    std::string updated;
    if (const auto open = text.find(BLOCK_OPEN); open != std::string::npos) {
      const auto close = text.find(BLOCK_CLOSE, open);
      if (close == std::string::npos) continue;
      const auto end = close + BLOCK_CLOSE.size();
      if (std::string_view(text).substr(open, end - open) == block) continue;
      updated = text.substr(0, open) + block + text.substr(end);
    } else if (!exists) {
      updated = block + "\n";
    } else {
      updated = std::string(core::drop_trailing(text, "\n")) + "\n\n" + block + "\n";
    }
    if (auto wrote = core::write_file_atomic(file, updated); !wrote) {
      core::debug_linef("art-bible: could not point {} at the bible ({})", manual, wrote.error());
      continue;
    }
    told.push_back(manual);
  }
  if (!rewrite && told.empty()) return std::optional<ArtBiblePage>();
  return std::optional<ArtBiblePage>(ArtBiblePage{core::lossy_utf8(scan.folder.string()),
                                                  core::lossy_utf8(page_path.string()), scan.name, total,
                                                  concept_count, real, scan.ais, std::move(told), false});
}

namespace {

struct AiTool {
  std::string_view name;
  Words markers;
};
const std::array<AiTool, 5> AI_TOOLS = {{
    {"Viviro", {"VIVIRO.md", ".viviro"}},
    {"Codex", {"AGENTS.md", ".codex"}},
    {"Gemini", {"GEMINI.md", ".gemini", ".antigravity"}},
    {"Cursor", {".cursor", ".cursorrules"}},
    {"Copilot", {".github/copilot-instructions.md"}},
}};

constexpr std::size_t MAX_FOLDERS = 40;
constexpr std::size_t LEAST_ART_PIECES = 6;
constexpr std::int64_t STALE_SECS = 5'184'001;
constexpr auto SESSIONS_BUDGET = std::chrono::milliseconds(2500);

std::size_t tool_row(std::string_view name) {
  for (std::size_t i = 0; i < AI_TOOLS.size(); ++i)
    if (AI_TOOLS[i].name == name) return i;
  return AI_TOOLS.size();
}

void add_name(std::vector<std::string>& names, std::string_view name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

std::string without_trailing_slashes(std::string_view path) { return std::string(core::drop_trailing(path, "/")); }


// Whether the folder as opened is really a project's: not inside the data
// folder, nor the home folder or HQ themselves, wherever a link led.
bool opened_where_it_may(const core::FileBelow& held, const fs::path& data_dir, const fs::path& home,
                         const fs::path& hq_root) {
  auto real = core::sys::path_of(*held.held);
  if (!real) return false;
  std::error_code ec;
  const auto real_of = [&](const fs::path& p) {
    const fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p : c;
  };
  if (*real == real_of(home) || (!hq_root.empty() && *real == real_of(hq_root))) return false;
  return !path_within(*real, real_of(data_dir));
}

std::string_view source_name(std::string_view source) {
  if (source == "viviro") return "Viviro";
  if (source == "codex") return "Codex";
  if (source == "gemini" || source == "agy") return "Gemini";
  return {};
}

}  // namespace

std::vector<std::string> folder_ais(const core::FileBelow& place, const fs::path& home,
                                    const std::map<std::string, std::vector<std::string>>& sessions,
                                    const ArtPassSteps& steps) {
  const fs::path folder = place.path();
  std::vector<std::string> names;
  for (const auto& tool : AI_TOOLS) {
    for (auto marker : tool.markers) {
      if (auto st = core::look_below(place / std::string(marker)); st && *st) {
        add_name(names, tool.name);
        break;
      }
    }
  }
  const std::string dir_name = steps.viviro_dir_name ? steps.viviro_dir_name(core::lossy_utf8(folder.string())) : "";
  if (!dir_name.empty()) {
    std::vector<fs::path> places = {home / ".viviro"};
    if (const char* env = std::getenv("VIVIRO_CONFIG_DIR"); env && *env) places.emplace_back(env);
    for (const auto& place : places) {
      std::error_code ec;
      if (fs::exists(place / "projects" / dir_name, ec)) {
        add_name(names, "Viviro");
        break;
      }
    }
  }
  if (const auto it = sessions.find(without_trailing_slashes(core::lossy_utf8(folder.string())));
      it != sessions.end())
    for (const auto& name : it->second) add_name(names, name);
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return tool_row(a) < tool_row(b); });
  return names;
}

std::vector<ArtBiblePage> scan_project_art(const fs::path& data_dir, const fs::path& home, const fs::path& hq_root,
                                           std::int64_t now, std::int64_t utc_offset, const ArtPassSteps& steps) {
  std::vector<ArtBiblePage> out;
  if (core::load_settings(data_dir, home).art_bible_off || core::is_demo_instance()) return out;
  const auto catalog = steps.catalog ? steps.catalog(data_dir, hq_root, home) : std::vector<ArtCandidate>();

  std::map<std::string, std::vector<std::string>> session_index;
  if (steps.sessions) {
    for (const auto& s : steps.sessions(home, hq_root, data_dir, Clock::now() + SESSIONS_BUDGET)) {
      const auto name = source_name(s.source);
      if (name.empty()) continue;
      add_name(session_index[without_trailing_slashes(s.cwd)], name);
    }
  }

  const fs::path kept_file = data_dir / "art-bible.json";
  ArtKept kept;
  if (auto text = core::read_text_or_error(kept_file); text && !text->empty())
    if (auto read = core::json::read_text<ArtKept>(*text)) kept = std::move(*read);

  for (std::size_t i = 0; i < std::min(MAX_FOLDERS, catalog.size()); ++i) {
    const fs::path& folder = catalog[i].path;
    if (folder == home || folder == hq_root || path_within(folder, data_dir) ||
        core::drop_trailing(folder.string(), "/").empty() || folder.lexically_normal().filename().empty())
      continue;
    // Opened once, and judged as opened: a catalog folder that is (or was
    // swapped for) a link into the data folder, the home folder or HQ is
    // not looked at, and everything after is read from this open folder.
    auto held = core::hold_folder({folder, {}});
    if (!held || !opened_where_it_may(*held, data_dir, home, hq_root)) continue;
    auto ais = folder_ais(*held, home, session_index, steps);
    if (ais.size() < 2) continue;
    const ArtScan scan = walk_project_art(*held, catalog[i].name, std::move(ais));
    std::size_t in_art = 0;
    std::int64_t newest = 0;
    for (const auto& p : scan.pieces) {
      if (!p.in_art_folder) continue;
      ++in_art;
      newest = in_art == 1 ? p.modified : std::max(newest, p.modified);
    }
    if (in_art < LEAST_ART_PIECES || now - newest >= STALE_SECS) continue;
    auto rendered = render_art_bible(scan, now, utc_offset);
    if (!rendered) {
      core::debug_linef("art-bible: {} could not be written ({})", core::lossy_utf8(folder.string()), rendered.error());
      continue;
    }
    if (!*rendered) continue;
    ArtBiblePage page = std::move(**rendered);
    ArtRecord& record = kept.seen[page.dir];
    page.first = !record.told;
    record.told = true;
    record.fingerprint = art_fingerprint(scan);
    record.built = now > 0 ? static_cast<std::uint64_t>(now) : 0;
    out.push_back(std::move(page));
  }
  if (!out.empty()) (void)core::write_file_atomic(kept_file, core::json::write_pretty(kept));
  return out;
}

std::vector<std::string> art_bible_lines(const std::vector<ArtBiblePage>& pages) {
  std::vector<std::string> lines;
  std::vector<std::string> later;
  for (const auto& page : pages) {
    if (!page.first) continue;
    if (lines.size() == 3) {
      later.push_back(page.name);
      continue;
    }
    lines.push_back(fmt::format(
        "{} is having its art made across {}, so I put the whole library on one page: `{}` \u2014 {} pieces, {} "
        "concept and {} real, with the sizes and naming the project already uses.{}",
        page.name, page.ais.size() < 2 ? std::string("more than one AI") : join_names(page.ais), page.page,
        page.pieces, page.concept_art, page.real,
        page.told.empty() ? std::string()
                          : fmt::format(" I pointed {} at it, so every AI working in that folder reads it before it "
                                        "draws.",
                                        join_names(page.told))));
  }
  if (!later.empty())
    lines.push_back(fmt::format("I did the same for {}: each has its own art bible now, in its own folder.",
                                join_names(later)));
  return lines;
}

}  // namespace tamlix::design_docs

#include "collab/sections.hpp"

#include <glib.h>

#include <algorithm>

#include "core/text.hpp"

namespace tamlix::collab {
namespace {

struct Keywords {
  std::string_view area;
  std::vector<std::string_view> words;
};

// Tried in this order: the first entry that names the squashed name or one
// of its words gives the part.
const std::vector<Keywords>& area_keywords() {
  static const std::vector<Keywords> table = {
      {"environment", {"levelprototyping"}},
      {"levels", {"maps", "map", "levels", "level", "worlds", "scenes", "scene", "stages", "stage", "tracks", "arenas"}},
      {"vehicles", {"vehicles", "vehicle", "cars", "car", "karts", "kart", "bikes", "bike", "trucks", "truck", "traffic",
                    "driving", "drive", "racing", "wheels", "wheel"}},
      {"characters", {"characters", "character", "chars", "enemies", "enemy", "npc", "npcs", "creatures", "creature",
                      "heroes", "hero", "player", "players", "mannequin", "mannequins", "bosses", "boss", "animals",
                      "monsters", "monster", "people", "crowd"}},
      {"environment", {"environment", "environments", "env", "landscape", "landscapes", "terrain", "foliage", "props",
                       "prop", "materials", "material", "textures", "texture", "palette", "meshes", "architecture",
                       "buildings", "nature", "sky", "skies", "megascans", "decals"}},
      {"effects", {"fx", "vfx", "effects", "effect", "particles", "niagara", "destruction", "explosions"}},
      {"ui", {"ui", "hud", "widgets", "widget", "menus", "menu", "umg", "fonts", "icons", "frontend", "interface"}},
      {"audio", {"audio", "sound", "sounds", "sfx", "music", "voice", "voices", "dialogue"}},
      {"gameplay", {"blueprints", "gameplay", "game", "core", "data", "input", "abilities", "ai", "logic", "systems",
                    "pickups", "items", "weapons", "modes", "gamemodes", "framework"}},
      {"code", {"source", "code", "scripts"}},
      {"tools", {"python", "tools", "editorscripts"}},
      {"settings", {"config", "plugins", "packages", "projectsettings", "settings"}},
  };
  return table;
}

constexpr std::array<std::string_view, 5> kLevelPrefixes = {"l", "lv", "lvl", "map", "level"};

bool alnum(char32_t c) { return g_unichar_isalpha(c) || g_unichar_isdigit(c) || g_unichar_isalnum(c); }
bool digit(char32_t c) { return c >= '0' && c <= '9'; }

// The runs of letters and digits, as code points.
std::vector<std::u32string> runs_of(std::string_view name) {
  std::vector<std::u32string> runs;
  std::u32string run;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = core::next_utf8_char(name, i);
    if (alnum(c)) {
      run += c;
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

// A run cut into words at case changes (and, with `at_digits`, where ASCII
// digits meet other characters).
std::vector<std::u32string> words_of_run(const std::u32string& run, bool at_digits) {
  std::vector<std::u32string> words;
  std::u32string word;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const char32_t c = run[i];
    if (!word.empty()) {
      const char32_t prev = run[i - 1];
      const bool next_lower = i + 1 < run.size() && g_unichar_islower(run[i + 1]);
      const bool cut = (g_unichar_isupper(c) && g_unichar_islower(prev)) ||
                       (g_unichar_isupper(c) && g_unichar_isupper(prev) && next_lower) ||
                       (at_digits && digit(c) != digit(prev));
      if (cut) {
        words.push_back(std::move(word));
        word.clear();
      }
    }
    word += c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) core::append_utf8(out, c);
  return out;
}

}  // namespace

const std::array<Area, 12> AREAS = {{
    {"levels", "Levels", "One map each, with the props and lighting that belong to it."},
    {"environment", "Environment", "The materials, textures and props every level shares."},
    {"characters", "Characters", "The people, enemies and creatures: their models and blueprints."},
    {"vehicles", "Vehicles & driving", "The cars and how they drive: their models and the driving code."},
    {"effects", "Effects", "Explosions, fire, smoke and sparks."},
    {"ui", "UI", "Menus, the HUD and everything on screen."},
    {"audio", "Audio", "Music and sound effects."},
    {"gameplay", "Gameplay", "The rules: game modes, data, pickups, input."},
    {"code", "Code", "The game's code. A change here means each computer builds again."},
    {"tools", "Tools", "Scripts that build the game's content."},
    {"settings", "Project settings", "The engine's settings and plugins."},
    {"other", "Other", "Folders that are none of the above."},
}};

std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  for (const auto& run : runs_of(name))
    for (const auto& word : words_of_run(run, true)) words.push_back(core::lower_text(utf8(word)));
  return words;
}

std::optional<std::string> area_of_name(std::string_view name) {
  std::string squashed;
  for (const auto& run : runs_of(name)) squashed += utf8(run);
  squashed = core::lower_text(squashed);
  const std::vector<std::string> words = name_words(name);
  for (const Keywords& entry : area_keywords()) {
    const auto named = [&](std::string_view w) { return std::ranges::find(entry.words, w) != entry.words.end(); };
    if (named(squashed) || std::ranges::any_of(words, named)) return std::string(entry.area);
  }
  return std::nullopt;
}

std::string area_of_path(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    if (auto area = area_of_name(*it)) return *area;
  return "other";
}

std::string section_title(std::string_view name) {
  std::vector<std::u32string> runs = runs_of(name);
  if (runs.size() >= 2 && core::among(kLevelPrefixes, core::ascii_lower(utf8(runs.front())))) runs.erase(runs.begin());
  std::string title;
  for (const auto& run : runs)
    for (const auto& word : words_of_run(run, false)) {
      if (!title.empty()) title += ' ';
      title += utf8(word);
    }
  return core::capitalize_first(title);
}

std::string file_stem(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(last.substr(0, last.find('.')));
}

std::optional<std::string> clean_section_path(std::string_view path) {
  path = core::trim_text(path);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    const std::string_view piece = path.substr(start, i - start);
    start = i + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == ".." || core::ascii_lower(piece) == ".git" || piece.find(':') != std::string_view::npos)
      return std::nullopt;
    pieces.push_back(piece);
  }
  if (pieces.empty()) return std::nullopt;
  std::string out;
  for (std::string_view piece : pieces) {
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

bool path_covers(std::string_view folder, std::string_view path) {
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

const Section* section_of_file(const std::vector<Section>& sections, std::string_view file) {
  const Section* best = nullptr;
  std::size_t best_length = 0;
  for (const Section& section : sections)
    for (const std::string& p : section.paths)
      if ((!best || p.size() > best_length) && path_covers(p, file)) {
        best = &section;
        best_length = p.size();
      }
  return best;
}

std::map<std::string, std::uint64_t> count_section_files(const std::vector<Section>& sections,
                                                         const std::vector<std::string>& listing) {
  std::map<std::string, std::uint64_t> counts;
  for (const std::string& file : listing)
    if (const Section* owner = section_of_file(sections, file)) ++counts[owner->id];
  return counts;
}

std::optional<std::string> overlapping_section(const std::vector<Section>& accepted,
                                               const std::vector<std::string>& paths) {
  for (const Section& section : accepted)
    for (const std::string& have : section.paths)
      for (const std::string& p : paths)
        if (path_covers(have, p) || path_covers(p, have)) return section.name;
  return std::nullopt;
}

}  // namespace tamlix::collab

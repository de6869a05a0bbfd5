/*
 * Divides a project into sections, working from a listing of its file paths rather than from the
 * disk. project_sections takes the first source that yields something: the project's own sections
 * file, then app folders, then engine roots and top-level folders sorted into parts by the words
 * in their names. The automatic sections may nest, and section_of_file settles that by giving a
 * file to the longest path covering it. Sections from a file or added by hand must not overlap,
 * which overlapping_section checks. Several helpers search by halves, so they need the listing in
 * byte order.
 */
#include "collab/sections.hpp"

#include <glib.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <span>

#include "core/text.hpp"
#include "collab/hub_records.hpp"

namespace tamlix::collab {
namespace {

struct Keywords {
  std::string_view area;
  std::vector<std::string_view> words;
};

// Tried in this order: the first entry that names the squashed name or one
// of its words gives the part.
const std::vector<Keywords>& area_keywords() {
  // The order carries meaning. LevelPrototyping has to meet the first entry before its word
  // "level" reaches the levels entry, and CarAudio goes to vehicles because that entry stands
  // before audio.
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
  // next_utf8_char moves i past the character it reads, so the loop has no step of its own.
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = core::next_utf8_char(name, i);
    if (alnum(c)) {
      run += c;
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      // A moved-from string has no promised content, so it is cleared before the next run is
      // collected.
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
      // The first rule cuts SportsCar before C. The second keeps capitals together up to the last
      // one before a small letter, so HUDMenu gives HUD and Menu. The third, when asked for, cuts
      // Level01 into Level and 01.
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


// One file with such a word in its name moves its whole subfolder to vehicles in read_root, so
// this list is narrower than the one for code and leaves out words like car and drive.
constexpr std::array<std::string_view, 8> kVehicleAssetWords = {"wheel", "wheels", "tyre", "tire",
                                                                 "tyres", "tires", "chassis", "suspension"};
constexpr std::array<std::string_view, 18> kVehicleCodeWords = {
    "car", "cars", "vehicle", "vehicles", "wheel", "wheels", "drive", "driving", "driver",
    "kart", "bike", "track", "tyre", "tire", "tyres", "tires", "suspension", "gearbox"};
constexpr std::array<std::string_view, 4> kCodeExtensions = {".h", ".hpp", ".cpp", ".cs"};
constexpr std::array<std::string_view, 2> kExternalDirs = {"__ExternalActors__", "__ExternalObjects__"};
// The same bound as MAX_SECTIONS in plan.hpp but a separate constant: change both together, or a
// fresh division could hold more sections than a later edit accepts.
constexpr std::size_t kMaxSections = 40;

using Paths = std::span<const std::string>;

// A root at the top of the project has an empty folder; it must give "Content" and not "/Content",
// which would match nothing in the listing.
std::string join_path(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
}

// The paths of a byte-sorted listing that lie below `folder` (all for "").
Paths below(const std::vector<std::string>& sorted, std::string_view folder) {
  if (folder.empty()) return Paths(sorted);
  const std::string start = std::string(folder) + "/";
  const std::string end = std::string(folder) + "0";  // '0' follows '/' in byte order
  // Two binary searches, right only for a listing in byte order. For Content the range runs from
  // "Content/" up to "Content0"; Content-old/a.txt stays outside, as '-' sorts before '/'. The
  // result points into the listing and must not outlive it.
  const auto first = std::lower_bound(sorted.begin(), sorted.end(), start);
  const auto last = std::lower_bound(first, sorted.end(), end);
  return Paths(first, last);
}

bool skipped_dir(std::string_view name) { return name.starts_with('.') || core::among(SKIP_DIRS, name); }

// Folders are inferred from the files in them, so an empty folder is never seen. With prefix
// Content, Content/Maps/Forest.umap has its next slash at 12 and gives the 4 characters from 8,
// Maps. The set removes repeats and sorts the names.
std::vector<std::string> subfolders_in(Paths paths, std::string_view prefix) {
  std::set<std::string> names;
  const std::string lead = prefix.empty() ? std::string() : std::string(prefix) + "/";
  for (const std::string& p : paths) {
    if (!p.starts_with(lead)) continue;
    const std::size_t slash = p.find('/', lead.size());
    if (slash == std::string::npos) continue;
    const std::string name = p.substr(lead.size(), slash - lead.size());
    if (!skipped_dir(name)) names.insert(name);
  }
  return {names.begin(), names.end()};
}

}  // namespace

std::vector<std::string> files_in_folder(Paths paths, std::string_view folder) {
  std::vector<std::string> names;
  const std::string lead = folder.empty() ? std::string() : std::string(folder) + "/";
  for (const std::string& p : paths)
    if (p.starts_with(lead) && p.find('/', lead.size()) == std::string::npos) names.push_back(p.substr(lead.size()));
  return names;
}

namespace {

// Picks source files by whole words in their names: CarMovement.cpp has the word car and is taken,
// Cargo.cpp has only cargo and is not. The words are cut from the original spelling, since
// lower-casing first would lose the case changes.
std::vector<std::string> driving_code_in(Paths paths, std::string_view code_path) {
  std::vector<std::string> out;
  const std::string lead = std::string(code_path) + "/";
  for (const std::string& p : paths) {
    if (!p.starts_with(lead)) continue;
    const std::string lower = core::ascii_lower(p);
    // These are Unreal's build scripts, which would otherwise pass as .cs code below.
    if (lower.ends_with(".build.cs") || lower.ends_with(".target.cs")) continue;
    if (std::none_of(kCodeExtensions.begin(), kCodeExtensions.end(), [&](std::string_view e) { return lower.ends_with(e); }))
      continue;
    const auto words = name_words(file_stem(p));
    if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return core::among(kVehicleCodeWords, w); }))
      out.push_back(p);
  }
  return out;
}

// Named candidates and part buckets, each in the order first added.
using Named = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Paths are appended without looking for repeats; project_sections drops those when it builds the
// final section.
void add_to(Named& list, std::string_view key, const std::vector<std::string>& paths) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == key; });
  if (it == list.end()) list.emplace_back(std::string(key), paths);
  else it->second.insert(it->second.end(), paths.begin(), paths.end());
}

struct Candidate {
  std::string name;
  std::string area;
  std::vector<std::string> paths;
};

// The candidates of one engine root, by the parts of a game.
std::vector<Candidate> read_root(const std::vector<std::string>& sorted, const EngineRoot& root) {
  const std::string content = join_path(root.dir, root.unreal ? "Content" : "Assets");
  const std::string_view map_ending = root.unreal ? ".umap" : ".unity";
  // In an Unreal project a path brings its external actor and object folders along, so a level's
  // separately stored actors belong to the same section as the level.
  const auto twins = [&](const std::string& p) {
    return root.unreal ? engine_external_paths(p) : std::vector<std::string>{p};
  };
  Named buckets, levels, own;
  const Paths in_content = below(sorted, content);
  for (const std::string& f : subfolders_in(in_content, content)) {
    // The external folders are reached through twins instead; as folders of their own they would
    // split a level from its actors. The other two get no section.
    if (core::one_of(f, {"__ExternalActors__", "__ExternalObjects__", "Developers", "Collections"})) continue;
    const std::string fpath = content + "/" + f;
    const std::string part = area_of_name(f).value_or("other");
    const Paths in_f = below(sorted, fpath);
    if (part == "levels") {
      const std::size_t before = levels.size();
      // A levels folder isn't one section but one per subfolder and one per map file lying
      // directly in it, so people can hold different maps at the same time.
      for (const std::string& g : subfolders_in(in_f, fpath)) levels.emplace_back(section_title(g), twins(fpath + "/" + g));
      for (const std::string& name : files_in_folder(in_f, fpath)) {
        if (!core::ascii_lower(name).ends_with(map_ending)) continue;
        const std::string file = fpath + "/" + name;
        levels.emplace_back(section_title(file_stem(name)),
                            root.unreal ? twins(file) : std::vector<std::string>{file, file + ".meta"});
      }
      // With neither subfolders nor map files the folder itself becomes the level, so its files
      // still have a section.
      if (levels.size() == before) levels.emplace_back(section_title(f), twins(fpath));
      continue;
    }
    if (part == "other") own.emplace_back(section_title(f), twins(fpath));
    else add_to(buckets, part, twins(fpath));
    // A subfolder that speaks of another part becomes that part's; its files
    // follow it, since the longest covering path wins.
    for (const std::string& g : subfolders_in(in_f, fpath)) {
      const std::string gpath = fpath + "/" + g;
      const Paths in_g = below(sorted, gpath);
      // Looks at the files at any depth, and outranks the subfolder's name: a file called
      // SM_Wheel_FL puts its folder under vehicles whatever the folder is called.
      const bool vehicle_files = std::any_of(in_g.begin(), in_g.end(), [](const std::string& file) {
        const auto words = name_words(file_stem(file));
        return std::any_of(words.begin(), words.end(), [](const std::string& w) { return core::among(kVehicleAssetWords, w); });
      });
      const std::optional<std::string> gpart = vehicle_files ? std::optional<std::string>("vehicles") : area_of_name(g);
      // The same part needs no second path, as the parent's already covers the subfolder. Levels
      // are left with the parent, because a bucket of that name is never read when the result is
      // put together below.
      if (!gpart || *gpart == part || *gpart == "levels") continue;
      add_to(buckets, *gpart, twins(gpath));
    }
  }
  const Paths in_root = below(sorted, root.dir);
  const std::vector<std::string> top = subfolders_in(in_root, root.dir);
  std::vector<std::string> code_paths;
  if (root.unreal) {
    if (core::among(top, "Source")) code_paths.push_back(join_path(root.dir, "Source"));
  } else if (auto it = std::find_if(buckets.begin(), buckets.end(), [](const auto& e) { return e.first == "code"; });
             it != buckets.end()) {
    // Unity has no fixed code folder, so the code is whatever the names under Assets put in the
    // code bucket, such as Scripts.
    code_paths = it->second;
  }
  const std::vector<std::string> driving = vehicle_code_files(in_root, code_paths);
  // Driving files are added one by one. Source/Game/CarMovement.cpp is longer than Source, so that
  // file goes to vehicles while its neighbours stay with the code.
  if (!driving.empty()) add_to(buckets, "vehicles", driving);
  if (root.unreal && !code_paths.empty()) {
    add_to(buckets, "code", code_paths);
    for (const std::string& name : files_in_folder(in_root, root.dir)) {
      const std::string lower = core::ascii_lower(name);
      if (lower.size() > 8 && lower.ends_with(".uproject")) add_to(buckets, "code", {join_path(root.dir, name)});
    }
  }
  for (const std::string& t : top) {
    // These were divided above; taking them again here would add a section for the whole folder.
    if (root.unreal ? (t == "Source" || t == "Content") : t == "Assets") continue;
    const std::string tpath = join_path(root.dir, t);
    const auto part = area_of_name(t);
    if (!part || *part == "levels") own.emplace_back(section_title(t), twins(tpath));
    else add_to(buckets, *part, twins(tpath));
  }
  std::vector<Candidate> out;
  // The parts come out in the order of AREAS, not in the order the folders were met. Levels and
  // other folders keep one candidate apiece, while a bucket becomes a single candidate under its
  // area's title.
  for (const Area& area : AREAS) {
    if (area.key == "levels") {
      for (auto& [name, paths] : levels) out.push_back({name, "levels", paths});
    } else if (area.key == "other") {
      for (auto& [name, paths] : own) out.push_back({name, "other", paths});
    } else if (auto it = std::find_if(buckets.begin(), buckets.end(), [&](const auto& e) { return e.first == area.key; });
               it != buckets.end()) {
      out.push_back({std::string(area.title), std::string(area.key), it->second});
    }
  }
  return out;
}

// An app project: a section per screen of each app folder and its store page.
std::vector<Section> app_sections(const std::vector<std::string>& sorted, const std::vector<std::string>& top,
                                  const AppFolderTest& is_app_folder) {
  // A folder counts as an app only when its name ends in -app and the caller's test agrees. With
  // no test given there are no apps, and project_sections goes on to the engines.
  std::vector<std::string> apps;
  for (const std::string& t : top)
    if (t.size() >= 4 && t.ends_with("-app") && is_app_folder && is_app_folder(t)) apps.push_back(t);
  std::vector<Section> out;
  const auto add = [&](const std::string& app, std::string name, const std::string& path) {
    // Two apps may have a screen of the same name, so from two apps on the name starts with the
    // app's: cart in shop-app becomes "shop Cart".
    if (apps.size() >= 2) name = fmt::format("{} {}", app.substr(0, app.find("-app")), name);
    const std::string id = core::lower_alnum_slug(name);
    // A repeated id is dropped here and the first one kept, unlike in project_sections, which
    // numbers repeats.
    if (id.empty() || out.size() >= kMaxSections ||
        std::any_of(out.begin(), out.end(), [&](const Section& s) { return s.id == id; }))
      return;
    out.push_back({id, name, {path}, "", ""});
  };
  for (const std::string& app : apps) {
    const std::string screens = app + "/app";
    for (const std::string& screen : subfolders_in(below(sorted, screens), screens)) {
      std::string name = screen;
      std::replace_if(name.begin(), name.end(), [](char c) { return c == '-' || c == '_'; }, ' ');
      add(app, core::capitalize_first(name), screens + "/" + screen);
    }
    if (core::among(subfolders_in(below(sorted, app), app), "store")) add(app, "Store page", app + "/store");
  }
  return out;
}

}  // namespace

// The keys must match the area names in area_keywords: read_root looks its buckets up by them, and
// a bucket whose key is missing here would lose its paths. The order is also the order in which
// read_root returns its candidates.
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

// Compared with exact case, which is why both build and Build, and both obj and Obj, are listed.
const std::array<std::string_view, 18> SKIP_DIRS = {
    "node_modules", "target", "dist", "build", "Build", "Builds", "Binaries", "Intermediate", "Saved",
    "DerivedDataCache", "Library", "Temp", "Obj", "obj", "Logs", "UserSettings", "__pycache__", "venv"};

// Finds engine projects at the top of the listing or one folder down: Game/Racer.uproject gives
// the root Game, a .uproject at the top gives "". A folder is listed once, so when it has the
// marks of both engines the one met first in sorted order decides.
std::vector<EngineRoot> engine_roots(const std::vector<std::string>& listing) {
  std::vector<std::string> sorted = listing;
  std::sort(sorted.begin(), sorted.end());
  std::vector<EngineRoot> roots;
  std::set<std::string> tried;
  const auto known = [&](const std::string& dir) {
    return std::any_of(roots.begin(), roots.end(), [&](const EngineRoot& r) { return r.dir == dir; });
  };
  for (const std::string& p : sorted) {
    const std::size_t first = p.find('/');
    const bool one = first == std::string::npos;
    const bool two = !one && p.find('/', first + 1) == std::string::npos;
    if (one || two) {
      const std::string last = core::ascii_lower(one ? p : p.substr(first + 1));
      const std::string dir = one ? std::string() : p.substr(0, first);
      if (last.size() > 8 && last.ends_with(".uproject") && !known(dir)) roots.push_back({dir, true});
    }
    // ProjectSettings as the first or second component names a Unity project
    // when an Assets folder stands beside it.
    std::optional<std::string> candidate;
    if (p.starts_with("ProjectSettings/") || p == "ProjectSettings") candidate = "";
    else if (!one && p.compare(first + 1, 15, "ProjectSettings") == 0 &&
             (p.size() == first + 16 || p[first + 16] == '/'))
      candidate = p.substr(0, first);
    // A ProjectSettings folder holds many files; remembering the candidate means the Assets folder
    // is looked up once and not again for each of them.
    if (!candidate || known(*candidate) || !tried.insert(*candidate).second) continue;
    if (!below(sorted, join_path(*candidate, "Assets")).empty()) roots.push_back({*candidate, false});
  }
  std::sort(roots.begin(), roots.end(), [](const EngineRoot& a, const EngineRoot& b) {
    return a.dir != b.dir ? a.dir < b.dir : (!a.unreal && b.unreal);
  });
  return roots;
}

// The listing may be in any order here, as each path is tested against the prefix by itself.
std::vector<std::string> subfolders_at(const std::vector<std::string>& listing, std::string_view prefix) {
  return subfolders_in(Paths(listing), prefix);
}


// Gives the path itself first, then its two twins, whether or not they exist.
// Content/Maps/Forest.umap also gives Content/__ExternalActors__/Maps/Forest and
// Content/__ExternalObjects__/Maps/Forest.
std::vector<std::string> engine_external_paths(std::string_view content_path) {
  std::vector<std::string> out = {std::string(content_path)};
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= content_path.size();) {
    const std::size_t slash = std::min(content_path.find('/', start), content_path.size());
    parts.push_back(content_path.substr(start, slash - start));
    start = slash + 1;
  }
  const auto content = std::find(parts.begin(), parts.end(), "Content");
  // Nothing to add when no component is exactly Content, when nothing follows it, or when the path
  // is already inside an external folder.
  if (content == parts.end() || content + 1 == parts.end() || core::among(kExternalDirs, *(content + 1))) return out;
  const std::size_t at = static_cast<std::size_t>(content - parts.begin());
  for (std::string_view external : kExternalDirs) {
    std::string twin;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::string_view part = parts[i];
      // Unreal names a map's external folder after the map without its ending, so .umap comes off
      // the last component.
      if (i + 1 == parts.size() && part.ends_with(".umap")) part.remove_suffix(5);
      if (i > 0) twin += '/';
      twin += part;
      if (i == at) {
        twin += '/';
        twin += external;
      }
    }
    out.push_back(std::move(twin));
  }
  return out;
}

std::vector<std::string> vehicle_code_files(Paths listing, const std::vector<std::string>& code_paths) {
  std::vector<std::string> out;
  for (const std::string& code : code_paths) {
    const auto found = driving_code_in(listing, code);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

bool manifest_names_app(std::string_view text) {
  // Text that can't be parsed answers false. The key is looked for before it is read, since a
  // constant JSON object may not be indexed by a missing key, and its type is tested because get
  // would throw on anything but a string.
  const auto parsed = core::json::parse_text(text);
  return parsed && parsed->is_object() && parsed->contains("format") && (*parsed)["format"].is_string() &&
         (*parsed)["format"].get<std::string>() == "tamlix.app/1";
}

// Bad entries are skipped one at a time and the rest kept. An unreadable file, or one with no
// usable entry, gives an empty list, which project_sections takes as a reason to divide the
// project itself.
std::vector<Section> sections_from_file(std::string_view text) {
  std::vector<Section> out;
  auto file = hub::read_sections_file(text);
  if (!file) return out;
  for (const hub::Section& entry : *file) {
    const std::string name(core::trim_text(entry.name));
    const std::string wanted(core::trim_text(entry.id));
    const std::string id = core::lower_alnum_slug(wanted.empty() ? name : wanted);
    if (name.empty() || core::char_count(name) > 60 || id.empty() ||
        std::any_of(out.begin(), out.end(), [&](const Section& s) { return s.id == id; }))
      continue;
    std::vector<std::string> paths;
    for (const std::string& raw : entry.paths)
      if (auto clean = clean_section_path(raw); clean && !core::among(paths, *clean)) paths.push_back(std::move(*clean));
    // The earlier entry wins: after one for Content, an entry for Content/Maps is dropped whole,
    // even if its other paths are free.
    if (paths.empty() || overlapping_section(out, paths) || out.size() >= kMaxSections) continue;
    const bool known_area = std::any_of(AREAS.begin(), AREAS.end(), [&](const Area& a) { return a.key == entry.area; });
    std::string lead = core::ascii_lower(core::trim_text(entry.lead));
    if (lead.find('@') == std::string::npos) lead.clear();
    out.push_back({id, name, std::move(paths), known_area ? entry.area : std::string(), std::move(lead)});
  }
  return out;
}

std::vector<Section> project_sections(const std::vector<std::string>& listing,
                                      const std::optional<std::string>& sections_file,
                                      const AppFolderTest& is_app_folder) {
  std::vector<std::string> sorted = listing;
  std::sort(sorted.begin(), sorted.end());
  // A sections file of 262,144 bytes or more is ignored, as if there were none.
  if (sections_file && sections_file->size() < 262'144)
    if (auto own = sections_from_file(*sections_file); !own.empty()) return own;
  const std::vector<std::string> top = subfolders_at(sorted, "");
  if (auto apps = app_sections(sorted, top, is_app_folder); !apps.empty()) return apps;

  const std::vector<EngineRoot> roots = engine_roots(sorted);
  std::vector<Candidate> candidates;
  for (const EngineRoot& root : roots)
    for (Candidate& c : read_root(sorted, root)) {
      // Two roots can both have an Environment, so the root's title goes in front: RaceGame gives
      // "Race Game Environment".
      if (roots.size() >= 2) c.name = fmt::format("{} {}", section_title(root.dir), c.name);
      candidates.push_back(std::move(c));
    }
  // A root at the top of the project has already dealt with the top-level folders in read_root.
  // Otherwise the folders beside the roots, or all of them when there is no engine, get a section
  // here.
  if (std::none_of(roots.begin(), roots.end(), [](const EngineRoot& r) { return r.dir.empty(); }))
    for (const std::string& t : top) {
      if (std::any_of(roots.begin(), roots.end(), [&](const EngineRoot& r) { return r.dir == t; })) continue;
      std::string part = area_of_name(t).value_or("other");
      // Only read_root splits a levels folder into maps; a folder outside an engine stays whole
      // and is filed under other.
      if (part == "levels") part = "other";
      candidates.push_back({roots.empty() ? t : section_title(t), part, {t}});
    }

  std::vector<Section> made;
  for (Candidate& c : candidates) {
    const std::string plain = core::lower_alnum_slug(c.name);
    if (plain.empty() || made.size() >= kMaxSections) continue;
    std::string id = plain;
    // Claims and edits find a section by its id, so ids must differ: if forest is taken the next
    // one is forest-2, then forest-3.
    for (int n = 2; std::any_of(made.begin(), made.end(), [&](const Section& s) { return s.id == id; }); ++n)
      id = fmt::format("{}-{}", plain, n);
    std::vector<std::string> paths;
    for (std::string& p : c.paths)
      if (!core::among(paths, p)) paths.push_back(std::move(p));
    made.push_back({id, std::move(c.name), std::move(paths), std::move(c.area), ""});
  }
  // A section can lose its files to longer paths. If Content/Props holds nothing but a Cars
  // subfolder, vehicles takes every file and the environment section, left with none, is removed.
  // This has to wait until the whole set is made, since a later section can take files from an
  // earlier one.
  const auto counts = count_section_files(made, sorted);
  std::erase_if(made, [&](const Section& s) { return !counts.contains(s.id); });
  return made;
}

// BP_SportsCar01 gives bp, sports, car and 01. Words are lower-cased only after the cut, which
// needs the capitals.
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
  // An entry is tried with both the squashed name and the words before the next entry gets a turn,
  // so the table's order decides: GameAudio is audio, because that entry comes before gameplay.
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
  // The deepest component that names a part wins. In Content/Maps/Forest, Forest says nothing and
  // Maps gives levels.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    if (auto area = area_of_name(*it)) return *area;
  return "other";
}

std::string section_title(std::string_view name) {
  std::vector<std::u32string> runs = runs_of(name);
  // L_DarkForest loses its L and becomes "Dark Forest". The prefix goes only when another run
  // follows, so a folder called just Map keeps its name. Digits aren't cut off: Level01 stays as
  // it is.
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
  // Cut at the first dot, not the last: CarMovement.generated.h gives CarMovement.
  return std::string(last.substr(0, last.find('.')));
}

// Brings a typed path into the listing's form, relative and with forward slashes:
// /Content\Maps/./Forest/ becomes Content/Maps/Forest. It gives nothing when no component is left
// or one is refused.
std::optional<std::string> clean_section_path(std::string_view path) {
  path = core::trim_text(path);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is closed like the others.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    const std::string_view piece = path.substr(start, i - start);
    start = i + 1;
    if (piece.empty() || piece == ".") continue;
    // Parent steps could lead out of the project, .git holds the repository's own data, and a
    // colon marks a Windows drive.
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
  // The slash test keeps Content/Car from covering Content/Cars/Red.uasset, which a plain prefix
  // test would allow.
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// On equal lengths the section listed first keeps the file. The result is null when no path covers
// it, and otherwise points into the given list, so it is good only while that list stays
// unchanged.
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

// A section without files has no entry at all rather than a zero; project_sections relies on that
// to find the empty ones.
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

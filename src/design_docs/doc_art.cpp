/*
 * Turns a list of files with their blobs, plus an optional art.json, into art pieces that pair a
 * concept picture with an in-game shot. Entries from art.json go in first and claim their paths;
 * the remaining pictures are then sorted into kinds by the words in their paths and grouped under
 * a shared key. asset_key makes that key by stripping prefixes, versions and noise words, so it
 * decides which pictures belong together, while piece_name builds the readable title and art_tags
 * the labels. A scanned group whose key is already in the index is dropped, so the art.json pass
 * has to run before the scan.
 */
#include "design_docs/doc_art.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "design_docs/doc_words.hpp"

namespace tamlix::design_docs {

namespace {

using Words = std::vector<std::string_view>;

const Words ASSET_PREFIXES = {"sm", "sk", "t", "m", "mi", "bp", "wbp", "abp", "s", "a", "spr", "tex", "mat", "img",
                                  "ui"};
// Words that say what state a picture is in, not what it shows. "in" and "game" cover "ingame"
// written as two words, and a lone "v" covers a version whose number became a separate word.
const Words NOISE_WORDS = {"concept", "concepts", "art",  "sketch", "screenshot", "screenshots", "shot",
                               "ingame",  "in",       "game", "final",  "wip",        "draft",       "new",
                               "old",     "copy",     "capture", "screengrab", "v"};
const Words PICTURE_EXTS = {"png", "jpg", "jpeg", "webp", "gif"};

bool in(const Words& list, std::string_view w) { return std::find(list.begin(), list.end(), w) != list.end(); }

// Whole words are compared, so "settings" does not count as "set".
bool any_in(const std::vector<std::string>& words, const Words& list) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return in(list, w); });
}

// Empty text gives false, though std::all_of alone would call it true.
bool all_digits(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct TagRule {
  std::string_view tag;
  Words words;
};
// The order here is the order of the tags in a piece, and several rules may match the same piece.
const std::array<TagRule, 6> TAG_RULES = {{
    {"character", {"character", "characters", "npc", "npcs", "hero", "enemy", "enemies", "creature", "creatures"}},
    {"prop", {"prop", "props", "item", "items", "weapon", "weapons"}},
    {"environment",
     {"environment", "environments", "env", "set", "sets", "level", "levels", "map", "maps", "world", "scene",
      "scenes"}},
    {"lighting", {"light", "lights", "lighting"}},
    {"ui", {"ui", "hud", "menu", "menus", "widget", "widgets", "screen", "screens"}},
    {"vfx", {"vfx", "fx", "effect", "effects"}},
}};

constexpr std::size_t MAX_ENTRIES = 500;
constexpr std::size_t MAX_NAME_CHARS = 120;
constexpr std::size_t MAX_ENTRY_TAGS = 12;
// Checked only while scanned groups are added; art.json alone may put up to MAX_ENTRIES pieces in
// the index.
constexpr std::size_t MAX_PIECES = 400;

void add_once(std::vector<std::string>& tags, std::string tag) {
  if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
}

}  // namespace

// The first match wins, so a path with both "hud" and "concept" is a Concept, not a Screen. The
// order of the tests matters because the index scan picks up Concept and Shot alone.
PictureKind picture_kind(std::string_view path) {
  if (!in(PICTURE_EXTS, file_ext(path))) return PictureKind::Other;
  const auto words = name_words(path);
  if (any_in(words, {"concept", "concepts", "sketch", "sketches", "conceptart"})) return PictureKind::Concept;
  if (any_in(words, {"screenshot", "screenshots", "ingame", "shots", "capture", "captures", "screengrab",
                     "screengrabs"}))
    return PictureKind::Shot;
  if (any_in(words, {"ui", "hud", "menu", "menus", "umg", "widget", "widgets", "wbp"})) return PictureKind::Screen;
  return PictureKind::Other;
}

// Joins the words that are left without a separator: sm, barrel, concept, v02 gives "barrel", and
// so does barrel, screenshot, 3, which is how the two pictures meet. The result is empty when
// nothing but noise and numbers remains, and callers must handle that.
std::string asset_key(std::string_view path_or_name) {
  std::string_view name = path_file_name(path_or_name);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  auto words = name_words(name);
  // One prefix at most is removed, and only when another word follows, so a picture named just
  // "mat" keeps its key.
  if (words.size() >= 2 && in(ASSET_PREFIXES, words.front())) words.erase(words.begin());
  std::string key;
  for (const auto& w : words) {
    if (in(NOISE_WORDS, w) || all_digits(w)) continue;
    if (w.size() > 1 && w[0] == 'v' && all_digits(std::string_view(w).substr(1))) continue;
    key += w;
  }
  return key;
}

// Unlike asset_key this keeps numbers, version words and "in" and "game": sm, barrel, 02, final
// becomes "Barrel 02". If every word is dropped, the bare stem is returned unchanged.
std::string piece_name(std::string_view path) {
  std::string_view stem = path_file_name(core::drop_trailing(path, "/"));
  const auto dot = stem.rfind('.');
  // A dot in first place is not an extension; cutting there would leave an empty stem.
  if (dot != std::string_view::npos && dot != 0) stem = stem.substr(0, dot);
  auto words = name_words(stem);
  if (words.size() >= 2 && in(ASSET_PREFIXES, words.front())) words.erase(words.begin());
  std::string name;
  for (const auto& w : words) {
    if (w != "in" && w != "game" && in(NOISE_WORDS, w)) continue;
    if (!name.empty()) name += ' ';
    name += w;
  }
  if (name.empty()) return std::string(stem);
  if (static_cast<unsigned char>(name[0]) < 0x80 && name[0] >= 'a' && name[0] <= 'z') name[0] = char(name[0] - 32);
  return name;
}

std::vector<std::string> art_tags(const std::vector<std::string_view>& texts, bool has_concept, bool has_shot) {
  std::vector<std::string> pool;
  for (auto t : texts) {
    auto w = name_words(t);
    pool.insert(pool.end(), w.begin(), w.end());
  }
  std::vector<std::string> tags;
  for (const auto& rule : TAG_RULES)
    if (any_in(pool, rule.words)) add_once(tags, std::string(rule.tag));
  // A piece with both pictures is tagged "in-game" alone, since the shot outranks the concept.
  if (has_shot) add_once(tags, "in-game");
  else if (has_concept) add_once(tags, "concept");
  if (any_in(pool, {"final", "done"})) add_once(tags, "final");
  if (any_in(pool, {"wip", "draft"})) add_once(tags, "wip");
  return tags;
}

std::optional<DocMedia> media_at(const std::map<std::string, std::string>& blobs, std::string_view path) {
  const auto it = blobs.find(std::string(path));
  if (it == blobs.end()) return std::nullopt;
  return DocMedia{it->first, it->second};
}

std::vector<ArtPiece> build_art_index(const std::vector<TreeEntry>& files,
                                      const std::optional<std::string>& art_json) {
  std::map<std::string, std::string> blobs;
  // emplace keeps the first blob if a path is listed twice.
  for (const auto& f : files) blobs.emplace(f.path, f.blob);

  std::vector<ArtPiece> index;
  std::vector<std::string> used;
  std::optional<std::vector<ArtEntry>> entries;
  if (art_json) {
    // Text that fails to parse leaves entries empty, and the index is then built from the scan
    // alone.
    if (auto read = core::json::read_text<std::vector<ArtEntry>>(*art_json)) entries = std::move(*read);
  }
  if (entries) {
    const std::size_t n = std::min(entries->size(), MAX_ENTRIES);
    for (std::size_t i = 0; i < n; ++i) {
      const ArtEntry& e = (*entries)[i];
      auto concept_pic = e.concept_art.empty() ? std::nullopt : media_at(blobs, e.concept_art);
      auto shot = e.shot.empty() ? std::nullopt : media_at(blobs, e.shot);
      const std::string_view trimmed = core::trim_text(e.name);
      // An entry survives with a name and no pictures found, or with a picture and no name, but
      // not with neither.
      if (!concept_pic && !shot && trimmed.empty()) continue;
      std::string name = !trimmed.empty() ? core::first_chars(trimmed, MAX_NAME_CHARS)
                         : !e.concept_art.empty() ? piece_name(e.concept_art)
                                              : piece_name(e.shot);
      std::string key = asset_key(name);
      // A name made of noise alone, such as "Final Draft", has an empty asset key, so its slug
      // stands in.
      if (key.empty()) key = core::lower_alnum_slug(name);
      // Claimed paths are left out of the scan below, so a picture is not listed a second time
      // under a key of its own.
      used.push_back(e.concept_art);
      used.push_back(e.shot);
      auto tags = art_tags({e.concept_art, e.shot, name}, concept_pic.has_value(), shot.has_value());
      for (std::size_t t = 0; t < std::min(e.tags.size(), MAX_ENTRY_TAGS); ++t) add_once(tags, core::lower_alnum_slug(e.tags[t]));
      index.push_back(ArtPiece{std::move(key), std::move(name), std::move(tags), std::move(concept_pic), std::move(shot), {}, 0});
    }
  }

  struct Group {
    std::vector<std::pair<std::string, std::string>> concepts, shots;
  };
  std::map<std::string, Group> groups;
  for (const auto& [path, blob] : blobs) {
    if (std::find(used.begin(), used.end(), path) != used.end() || path.starts_with(".tamlix/")) continue;
    const PictureKind kind = picture_kind(path);
    if (kind != PictureKind::Concept && kind != PictureKind::Shot) continue;
    std::string key = asset_key(path);
    if (key.empty()) continue;
    auto& side = kind == PictureKind::Concept ? groups[key].concepts : groups[key].shots;
    side.emplace_back(path, blob);
  }
  // The cap is tested after each piece the pairing adds, so a long art.json
  // still lets one scanned piece in.
  for (auto& [key, group] : groups) {
    // An existing piece with this key wins outright; the group's pictures are not used to fill in
    // a side it lacks.
    if (std::any_of(index.begin(), index.end(), [&](const ArtPiece& p) { return p.key == key; })) continue;
    std::sort(group.concepts.begin(), group.concepts.end());
    std::sort(group.shots.begin(), group.shots.end());
    // The last path in text order is taken, so hero_v02.png is chosen over hero_v01.png in the
    // same folder. Whole paths are compared, which means folder names count before file names.
    const auto* concept_pic = group.concepts.empty() ? nullptr : &group.concepts.back();
    const auto* shot = group.shots.empty() ? nullptr : &group.shots.back();
    // A group exists only once a picture has been put in it, so shot is not null when concept_pic
    // is.
    std::string name = piece_name(concept_pic ? concept_pic->first : shot->first);
    auto tags = art_tags({concept_pic ? std::string_view(concept_pic->first) : std::string_view(),
                          shot ? std::string_view(shot->first) : std::string_view()},
                         concept_pic != nullptr, shot != nullptr);
    ArtPiece piece{key, std::move(name), std::move(tags), std::nullopt, std::nullopt, {}, 0};
    if (concept_pic) piece.concept_art = DocMedia{concept_pic->first, concept_pic->second};
    if (shot) piece.shot = DocMedia{shot->first, shot->second};
    index.push_back(std::move(piece));
    if (index.size() >= MAX_PIECES) break;
  }
  return index;
}

}  // namespace tamlix::design_docs

/*
 * Turns names, paths and headings into the words, tab ids and titles the design doc is organised
 * by. A path outside the tool's own folder is split into lower-case words and an extension, and
 * both are matched against a fixed table of rules, one for each tab except home. Files in the doc
 * folder are matched by name instead. Title cleaning is separate: it strips marks, then subtitles,
 * then trailing version numbers, in that order.
 */
#include "design_docs/doc_words.hpp"

#include <algorithm>

#include <glib.h>

#include "core/text.hpp"

namespace tamlix::design_docs {

namespace {

// ASCII is decided by range, and GLib's Unicode tables are asked only about the rest.
bool is_lower_letter(char32_t c) { return c < 0x80 ? (c >= U'a' && c <= U'z') : g_unichar_islower(c); }
bool is_upper_letter(char32_t c) {
  // Title-case letters, such as the single character for "Dž", count as upper case so that they
  // can start a new word.
  return c < 0x80 ? (c >= U'A' && c <= U'Z') : (g_unichar_isupper(c) || g_unichar_istitle(c));
}

bool has_word(const std::vector<std::string>& words, std::initializer_list<std::string_view> list) {
  for (const auto& w : words)
    if (std::find(list.begin(), list.end(), w) != list.end()) return true;
  return false;
}

bool has_ext(std::string_view ext, std::initializer_list<std::string_view> list) {
  return !ext.empty() && std::find(list.begin(), list.end(), ext) != list.end();
}

struct TabRule {
  std::string_view id;
  std::initializer_list<std::string_view> exts;
  std::initializer_list<std::string_view> words;
};

// The order of the rules is the order of the ids tabs_of_path returns. A word may stand under
// several tabs: "character" feeds both story and art. Entries must be lower case, since they are
// compared with lower-cased words and extensions.
const std::array<TabRule, 5>& tab_rules() {
  static const std::array<TabRule, 5> rules = {{
      {"world",
       {"umap", "unity", "tscn", "ldtk", "tmx"},
       {"map", "maps", "level", "levels", "world", "worlds", "environment", "environments", "env", "terrain",
        "landscape", "scene", "scenes", "set", "sets", "area", "areas"}},
      {"story",
       {},
       {"story", "stories", "dialogue", "dialogues", "dialog", "narrative", "lore", "quest", "quests", "cutscene",
        "cutscenes", "cinematic", "cinematics", "character", "characters", "npc", "npcs"}},
      {"play",
       {"cpp", "h", "hpp", "cs", "gd", "lua", "js", "ts", "py", "rs", "c"},
       {"blueprint", "blueprints", "bp", "source", "gameplay", "mechanic", "mechanics", "input", "inputs", "ai",
        "player", "controller", "gamemode", "game", "mode", "abilities", "ability", "weapons", "weapon", "scripts",
        "code", "config"}},
      {"art",
       {"png", "jpg", "jpeg", "webp", "gif", "psd", "fbx", "blend", "kra", "aseprite"},
       {"art", "arts", "texture", "textures", "material", "materials", "mesh", "meshes", "model", "models", "sprite",
        "sprites", "concept", "concepts", "sketch", "sketches", "screenshot", "screenshots", "ingame", "prop",
        "props", "vfx", "fx", "animation", "animations", "anim", "anims", "character", "characters", "sm", "sk", "t",
        "m", "mi"}},
      {"sound",
       {"wav", "ogg", "mp3", "flac", "m4a", "aif", "aiff"},
       {"audio", "sound", "sounds", "sfx", "music", "ui", "umg", "hud", "widget", "widgets", "wbp", "menu", "menus",
        "font", "fonts", "screen", "screens", "voice", "vo"}},
  }};
  return rules;
}

// The flag is set even when the answer is no. "v1.2" and "3" both pass, the first with the flag
// and the second without; "2.0b" fails on its letter.
bool is_version_word(std::string_view word, bool& had_v) {
  const std::string_view bare = core::drop_leading(word, "vV");
  had_v = bare.size() != word.size();
  if (bare.empty() || bare[0] < '0' || bare[0] > '9') return false;
  return std::all_of(bare.begin(), bare.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

int tab_index(std::string_view id) {
  for (std::size_t i = 0; i < DOC_TABS.size(); ++i)
    if (DOC_TABS[i].id == id) return static_cast<int>(i);
  return -1;
}

// "GaryMask_v2.png" gives "gary", "mask", "v2" and "png", and "level2Boss" gives "level2" and
// "boss". A run of capitals isn't split, so "HUDMenu" is the one word "hudmenu".
std::vector<std::string> name_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  char32_t prev = 0;
  bool prev_in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = core::next_utf8_char(text, i);
    if (!core::is_unicode_alnum(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is cleared before it is used again.
      current.clear();
      prev_in_word = false;
      continue;
    }
    const bool ascii_digit = prev >= U'0' && prev <= U'9';
    if (prev_in_word && is_upper_letter(c) && (is_lower_letter(prev) || ascii_digit) && !current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
    if (c < 0x80) {
      current += static_cast<char>(c >= U'A' && c <= U'Z' ? c + 32 : c);
    } else {
      std::string one;
      core::append_utf8(one, c);
      current += core::lower_text(one);
    }
    // The character is remembered in its original case; the lower-cased copy would hide the change
    // from lower to upper that starts a word.
    prev = c;
    prev_in_word = true;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    // A root with a trailing slash yields an empty last part, which would otherwise match nothing
    // in the path. Comparing parts keeps "/a/bc" out of "/a/b". Neither path is normalised, so
    // ".." is compared literally.
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
    ++p;
  }
  return true;
}

std::string_view path_file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Taking the file name first keeps a dot in a folder name from counting: "v1.2/notes" has no
// extension. A leading dot does count, so ".gitignore" gives "gitignore".
std::string file_ext(std::string_view path) {
  const std::string_view name = path_file_name(path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return core::ascii_lower(name.substr(dot + 1));
}

std::vector<std::string> tabs_of_path(std::string_view path) {
  constexpr std::string_view doc_prefix = ".tamlix/doc/";
  if (path.starts_with(doc_prefix)) {
    std::string_view rest = path.substr(doc_prefix.size());
    while (rest.ends_with(".md")) rest.remove_suffix(3);
    if (tab_index(rest) >= 0) return {std::string(rest)};
    if (path.substr(doc_prefix.size()) == "art.json") return {"art"};
    return {};
  }
  if (path.starts_with(".tamlix/")) return {};
  // Folder names count as much as the file's own: "Art/Characters/Gary.png" feeds story through
  // "characters", and art through its words and its extension.
  const auto words = name_words(path);
  const std::string ext = file_ext(path);
  std::vector<std::string> tabs;
  for (const auto& rule : tab_rules())
    if (has_ext(ext, rule.exts) || has_word(words, rule.words)) tabs.emplace_back(rule.id);
  return tabs;
}

std::string clean_title(std::string_view text) {
  std::string_view t = core::trim_text(text);
  t = core::drop_trailing(core::drop_leading(t, "_*"), "_*");
  t = core::trim_text(t);
  // Each separator is tried on what the earlier ones left, so a title can be cut more than once.
  // One with nothing before it cuts nothing, which keeps the title from becoming empty.
  for (std::string_view sep : {": ", " \u2014 ", " \u2013 ", " - ", " | "}) {
    const auto at = t.find(sep);
    if (at == std::string_view::npos) continue;
    const std::string_view before = core::trim_text(t.substr(0, at));
    if (!before.empty()) t = before;
  }
  // Takes one trailing version word per turn: "Gary Mask v2 1.0" loses "1.0", then "v2". A title
  // without a space is left alone, even if it is just a version.
  while (true) {
    const auto space = t.rfind(' ');
    if (space == std::string_view::npos) break;
    const std::string_view head = t.substr(0, space);
    const std::string_view word = t.substr(space + 1);
    bool had_v = false;
    if (core::trim_text(head).empty() || !is_version_word(word, had_v)) break;
    const std::string_view bare = core::drop_leading(word, "vV");
    // A plain number is taken as part of the name: "Gary Mask 2" stays whole, while "Gary Mask
    // 2.0" and "Gary Mask v2" become "Gary Mask".
    if (bare.find('.') == std::string_view::npos && !had_v) break;
    t = core::trim_text(head);
  }
  return std::string(t);
}

std::string one_line(std::string_view text) { return core::split_words(text); }

}  // namespace tamlix::design_docs

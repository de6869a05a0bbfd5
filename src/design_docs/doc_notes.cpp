#include "design_docs/doc_notes.hpp"

#include <glib.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "design_docs/design_doc.hpp"

namespace tamlix::design_docs {
namespace {

using Words = std::vector<std::string>;

bool has(std::initializer_list<std::string_view> list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Lower-case words of letters and digits; a capital right after a small
// letter or a digit starts a new word (GaryMask: gary, mask).
Words name_words(std::string_view text) {
  Words words;
  std::string word;
  char32_t prev = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = core::next_utf8_char(text, i);
    if (!g_unichar_isalnum(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      prev = 0;
      continue;
    }
    if (!word.empty() && g_unichar_isupper(c) && (g_unichar_islower(prev) || (prev >= '0' && prev <= '9'))) {
      words.push_back(std::move(word));
      word.clear();
    }
    char buf[8];
    const gint n = g_unichar_to_utf8(g_unichar_tolower(c), buf);
    word.append(buf, static_cast<std::size_t>(n));
    prev = c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string file_ext(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : core::ascii_lower(name.substr(dot + 1));
}

bool all_digits(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string one_line(std::string_view text) {
  std::string out;
  bool blank = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(text, i);
    if (g_unichar_isspace(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

const std::array<DocTab, 6> DOC_TABS = {{{"home", "Home"},
                                         {"world", "World"},
                                         {"story", "Story"},
                                         {"play", "Play"},
                                         {"art", "Art"},
                                         {"sound", "Sound & screens"}}};

Notes read_notes_text(std::string_view text) {
  auto notes = core::json::read_text<Notes>(text);
  return notes ? std::move(*notes) : Notes{};
}

Notes doc_notes_at(const std::filesystem::path& folder, std::string_view revision) {
  const auto text = git_show_file(folder, revision, NOTES_JSON_PATH);
  return text ? read_notes_text(*text) : Notes{};
}

std::string notes_md_text(std::string_view project, const std::vector<Note>& notes) {
  std::string out = fmt::format(
      "# {}: notes from the team\n\n"
      "Written by Tamlix from the design doc (`{}`); don't edit this file, it is rewritten.\n\n"
      "These are requests from the people making this game, for the owner to decide on: show the pending ones\n"
      "in your part to the owner, and carry one out only when the owner asks you to. A note turns Applied when\n"
      "work that does it merges into main (Tamlix checks the files the merge changed); you can also name a\n"
      "note's id (like `n-abc123`) in a commit message.\n\n"
      "Keep the design doc current while you work: each tab's words are `.tamlix/doc/<tab>.md`\n"
      "(`home`, `world`, `story`, `play`, `sound`); concept art lives in a folder named `Concept`, in-game\n"
      "screenshots in one named `Screenshots`, each named for what it shows (`Gary Mask.png`), so the doc\n"
      "puts them side by side. The newest notes are always on the hub's main:\n"
      "`git fetch {}` then `git show {}/main:{}`.\n\n",
      project, NOTES_JSON_PATH, "tamlix-hub", "tamlix-hub", NOTES_MD_PATH);
  const auto art_prefix = [](const Note& n) { return n.art.empty() ? std::string() : fmt::format("**{}**: ", n.art); };
  out += "## Pending\n\n";
  const bool any_pending = std::any_of(notes.begin(), notes.end(), [](const Note& n) { return !n.applied; });
  if (!any_pending) {
    out += "None. Every note has been applied.\n";
  } else {
    for (const DocTab& tab : DOC_TABS) {
      std::string lines;
      for (const Note& n : notes)
        if (!n.applied && n.tab == tab.id)
          lines += fmt::format("- [ ] `{}` {}{} (from {})\n", n.id, art_prefix(n), one_line(n.text),
                               n.name.empty() ? n.email : n.name);
      if (!lines.empty()) out += fmt::format("### {}\n\n{}\n", tab.label, lines);
    }
  }
  std::size_t listed = 0;
  for (auto it = notes.rbegin(); it != notes.rend() && listed < 20; ++it) {
    if (!it->applied) continue;
    if (listed++ == 0) out += "## Applied lately\n\n";
    out += fmt::format("- [x] `{}` {}{}\n", it->id, art_prefix(*it), one_line(it->text));
  }
  return out;
}

std::vector<std::string> doc_sections(std::string_view path) {
  if (path.starts_with(".tamlix/doc/")) {
    std::string_view rest = path.substr(12);
    while (rest.ends_with(".md")) rest.remove_suffix(3);
    for (const DocTab& tab : DOC_TABS)
      if (rest == tab.id) return {std::string(tab.id)};
    if (path.substr(12) == "art.json") return {"art"};
    return {};
  }
  if (path.starts_with(".tamlix/")) return {};
  struct Rule {
    std::string_view tab;
    std::initializer_list<std::string_view> exts;
    std::initializer_list<std::string_view> words;
  };
  static const Rule rules[] = {
      {"world", {"umap", "unity", "tscn", "ldtk", "tmx"},
       {"map", "maps", "level", "levels", "world", "worlds", "environment", "environments", "env", "terrain",
        "landscape", "scene", "scenes", "set", "sets", "area", "areas"}},
      {"story", {},
       {"story", "stories", "dialogue", "dialogues", "dialog", "narrative", "lore", "quest", "quests", "cutscene",
        "cutscenes", "cinematic", "cinematics", "character", "characters", "npc", "npcs"}},
      {"play", {"cpp", "h", "hpp", "cs", "gd", "lua", "js", "ts", "py", "rs", "c"},
       {"blueprint", "blueprints", "bp", "source", "gameplay", "mechanic", "mechanics", "input", "inputs", "ai",
        "player", "controller", "gamemode", "game", "mode", "abilities", "ability", "weapons", "weapon", "scripts",
        "code", "config"}},
      {"art", {"png", "jpg", "jpeg", "webp", "gif", "psd", "fbx", "blend", "kra", "aseprite"},
       {"art", "arts", "texture", "textures", "material", "materials", "mesh", "meshes", "model", "models", "sprite",
        "sprites", "concept", "concepts", "sketch", "sketches", "screenshot", "screenshots", "ingame", "prop", "props",
        "vfx", "fx", "animation", "animations", "anim", "anims", "character", "characters", "sm", "sk", "t", "m", "mi"}},
      {"sound", {"wav", "ogg", "mp3", "flac", "m4a", "aif", "aiff"},
       {"audio", "sound", "sounds", "sfx", "music", "ui", "umg", "hud", "widget", "widgets", "wbp", "menu", "menus",
        "font", "fonts", "screen", "screens", "voice", "vo"}},
  };
  const Words words = name_words(path);
  const std::string ext = file_ext(path);
  std::vector<std::string> tabs;
  for (const Rule& rule : rules) {
    bool hit = !ext.empty() && has(rule.exts, ext);
    for (const std::string& w : words) hit = hit || has(rule.words, w);
    if (hit) tabs.emplace_back(rule.tab);
  }
  return tabs;
}

std::string asset_prefix_kind(std::string_view path_or_name) {
  std::string_view name = path_or_name;
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  Words words = name_words(name);
  if (words.size() >= 2 && has({"sm", "sk", "t", "m", "mi", "bp", "wbp", "abp", "s", "a", "spr", "tex", "mat", "img", "ui"},
                               words.front()))
    words.erase(words.begin());
  std::string key;
  for (const std::string& w : words) {
    if (has({"concept", "concepts", "art", "sketch", "screenshot", "screenshots", "shot", "ingame", "in", "game",
             "final", "wip", "draft", "new", "old", "copy", "capture", "screengrab", "v"},
            w))
      continue;
    if (all_digits(w) || (w.size() > 1 && w[0] == 'v' && all_digits(std::string_view(w).substr(1)))) continue;
    key += w;
  }
  return key;
}

}  // namespace tamlix::design_docs

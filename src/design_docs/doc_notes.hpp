#pragma once
// The design doc's team notes as main holds them (.tamlix/doc/notes.json),
// their readable copy for agents (.tamlix/doc/NOTES.md), and the two rules a
// merge uses to tell which notes its files carried out: the tabs a file
// feeds and the asset key of a file or art piece.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::design_docs {

inline constexpr std::string_view NOTES_JSON_PATH = ".tamlix/doc/notes.json";
inline constexpr std::string_view NOTES_MD_PATH = ".tamlix/doc/NOTES.md";

struct DocTab {
  std::string_view id;
  std::string_view label;
};
// The six tabs in their fixed order.
extern const std::array<DocTab, 6> DOC_TABS;

struct Applied {
  std::int64_t at = 0;
  std::string tip;
  std::string what;
};
TAMLIX_RECORD(Applied, (at, req), (tip, req), (what, def));

struct Note {
  std::string id;
  std::string tab;
  std::string art;
  std::string text;
  std::string email;
  std::string name;
  std::int64_t at = 0;
  std::optional<Applied> applied;
};
TAMLIX_RECORD(Note, (id, req), (tab, req), (art, def | omit_empty), (text, req), (email, req), (name, def), (at, req),
              (applied, opt | omit_empty));

struct Notes {
  std::uint32_t v = 0;
  std::vector<Note> notes;
};
TAMLIX_RECORD(Notes, (v, def), (notes, def));

// The notes as `revision` has them; no notes when the file is missing or
// doesn't read.
Notes doc_notes_at(const std::filesystem::path& folder, std::string_view revision);
// The same from the file's text.
Notes read_notes_text(std::string_view text);

// The text of NOTES.md for the notes in file order.
std::string notes_md_text(std::string_view project, const std::vector<Note>& notes);

// The tabs a project file feeds, in tab order; possibly none.
std::vector<std::string> doc_sections(std::string_view path);

// The key under which a file and an art piece's name meet (SM_GaryMask_02.fbx
// and "Gary Mask" both give "garymask"); empty when nothing is left.
std::string asset_prefix_kind(std::string_view path_or_name);

}  // namespace tamlix::design_docs

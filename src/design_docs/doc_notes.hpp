#pragma once
// The notes the people on a shared game leave on its design doc: the record
// of .tamlix/doc/notes.json as a revision holds it, and NOTES.md rendered
// from it for the agents.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::design_docs {

inline constexpr std::string_view NOTES_JSON_PATH = ".tamlix/doc/notes.json";
inline constexpr std::string_view NOTES_MD_PATH = ".tamlix/doc/NOTES.md";

// How a note was carried out: by the merge of the work whose head is `tip`.
struct Applied {
  std::int64_t at = 0;
  std::string tip;
  std::string what;
};
TAMLIX_RECORD(Applied, (at, req), (tip, req), (what));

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
TAMLIX_RECORD(Note, (id, req), (tab, req), (art, def | omit_empty), (text, req), (email, req), (name), (at, req),
              (applied, opt | omit_empty));

struct Notes {
  std::uint32_t v = 0;
  std::vector<Note> notes;
};
TAMLIX_RECORD(Notes, (v), (notes));

// The notes file's text read strictly: a repeated key, a missing field or
// text after the value is an error.
Result<Notes> read_notes_text(std::string_view text);

// The notes as the revision has them, read whole; no file gives none. A
// file that can't be read whole or doesn't read as notes is an error, so that
// no writer puts fewer notes back than were there.
Result<Notes> doc_notes_at(const std::filesystem::path& folder, std::string_view revision);

// The whole of NOTES.md for the notes, in file order. Notes are quoted as
// requests with their author, for the agents to weigh.
std::string render_notes_md(std::string_view project, const std::vector<Note>& notes);

}  // namespace tamlix::design_docs

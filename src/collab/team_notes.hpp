#pragma once
// The design doc's commands and its team notes: reading the doc, adding a
// note as one commit on the hub's main (no working tree, no branch), the
// notes block that sends agents to NOTES.md, and, inside a merge, marking
// the notes the merged work carried out.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collab/git_runner.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "design_docs/doc_notes.hpp"

namespace tamlix::collab {

// The block of AGENTS.md and VIVIRO.md that sends agents to the notes, every
// line ending in a line feed.
std::string notes_block();
// The file as it should be written so that it carries the block; none when
// it already holds the opening marker and stays as it is.
std::optional<std::string> with_notes_block(const std::optional<std::string>& text);

// The notes file's text: two-space indentation, one final line feed.
Result<std::string> notes_file_text(const design_docs::Notes& notes);

// A tree that is `commit`'s (or a tree's) with each file added or replaced as
// a plain file; the working copy and the folder's index are never touched.
Result<std::string> tree_with_files(const GitContext& ctx, std::string_view commit,
                                    const std::vector<std::pair<std::string, std::string>>& files);

// The note's cleaned text and art name, or the sentence refusing them.
struct CleanNote {
  std::string tab;
  std::string text;
  std::string art;
};
Result<CleanNote> clean_note(std::string_view tab, const std::optional<std::string>& art, std::string_view text);
// "n-" and six hex digits from the note's text, time, e-mail and a random number.
std::string note_id(std::string_view text, std::int64_t at, std::string_view email, std::uint32_t random);

// The design doc for a folder as the hub's main holds it, with the hub's
// state as this sync (with `fetch`, after asking the hub) leaves it.
Result<nlohmann::ordered_json> design_doc(const std::filesystem::path& folder, const std::optional<Me>& me, bool fetch);

// collab_doc and collab_doc_note's work on a guarded folder.
Result<nlohmann::ordered_json> collab_doc(const std::filesystem::path& data, const std::filesystem::path& folder,
                                          bool fetch);
Result<nlohmann::ordered_json> collab_doc_note(const std::filesystem::path& data, const std::filesystem::path& folder,
                                               std::string_view tab, const std::optional<std::string>& art,
                                               std::string_view text);

// Inside a merge: marks the open notes of main `m` that the merged work
// carried out and answers the tree to commit (the merged tree itself when
// no note changed).
Result<std::string> apply_notes_at_merge(const GitContext& ctx, std::string_view m, std::string_view merged_tree,
                                         const std::vector<std::string>& branch_files, std::string_view message,
                                         std::string_view project);

}  // namespace tamlix::collab

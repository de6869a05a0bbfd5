#pragma once
// The design doc of a shared project as the hub's main holds it: files and
// the tree read at a commit of the project's repository, the last merges into
// main, and the whole record the design doc page draws.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "design_docs/doc_art.hpp"
#include "design_docs/doc_notes.hpp"
#include "design_docs/doc_words.hpp"

namespace tamlix::design_docs {

// What git prints for "show {revision}:{path}" in the folder (60 s), white
// space at its end removed; nothing when git fails or prints nothing. Only
// reads: no hook, fsmonitor or text conversion command of the folder runs.
std::optional<std::string> git_show_file(const std::filesystem::path& folder, std::string_view revision,
                                         std::string_view path);

// The file's bytes at the revision exactly as git keeps them, for a writer
// that gives them back: none when the revision holds no such file, an error
// when they can't be read whole (git failing, or more than 64 MiB).
Result<std::optional<std::string>> read_whole_at(const std::filesystem::path& folder, std::string_view revision,
                                                 std::string_view path);

// Every file of the commit's whole tree in git's order, at most 300000.
std::vector<TreeEntry> main_tree(const std::filesystem::path& folder, std::string_view commit);

// The texts of the paths at the commit in one git run, as git_show_file
// gives each: white space at the end removed, nothing for a missing or empty file.
std::map<std::string, std::optional<std::string>> read_at_commit(const std::filesystem::path& folder,
                                                                 std::string_view commit,
                                                                 const std::vector<std::string>& paths);

// ls-tree -r -z output to entries: blobs only, the path whole after the first TAB.
std::vector<TreeEntry> parse_tree_listing(std::string_view output, std::size_t cap);

// The text cut to at most `max_bytes` without splitting a character.
std::string cut_on_char(std::string text, std::size_t max_bytes);

struct DocMerge {
  std::string sha;
  std::int64_t when = 0;
  std::string who;
  std::string what;
  std::uint64_t files = 0;
  std::vector<std::string> tabs;
  std::vector<std::string> applied;
};
TAMLIX_RECORD(DocMerge, (sha, req), (when, req), (who, req), (what, req), (files, req), (tabs, req), (applied, req));

// The last 30 merges on main's own line, newest first; stamps the art pieces
// whose pictures a merge changed with its time and author.
std::vector<DocMerge> recent_merges(const std::filesystem::path& folder, std::string_view commit,
                                    const std::vector<Note>& notes, std::vector<ArtPiece>& art);

// ---- The record the page draws ----

// The parts of the hub's state the doc reads; the hub hands its whole state.
struct DocHolder {
  std::string email;
  std::string name;
};
TAMLIX_RECORD(DocHolder, (email), (name));

struct DocSection {
  std::string name;
  std::vector<std::string> paths;
  std::optional<DocHolder> holder;
};
TAMLIX_RECORD(DocSection, (name), (paths), (holder, opt));

struct DocState {
  bool shared = false;
  std::string project;
  std::string main;
  std::string branch;
  std::uint32_t ahead = 0;
  std::uint64_t changed_count = 0;
  std::vector<DocSection> sections;
};
TAMLIX_RECORD(DocState, (shared), (project), (main), (branch), (ahead), (changed_count), (sections));

struct FoundItem {
  std::string name;
  std::string path;
  std::string blob;
};
TAMLIX_RECORD(FoundItem, (name, req), (path, req), (blob, req));

struct DocTab {
  std::string id;
  std::string name;
  std::string md;
  std::string md_path;
  std::vector<std::string> holders;
  std::vector<std::string> sections;
  std::vector<FoundItem> found;
  std::vector<FoundItem> screens;
  std::vector<Owner> owners;
};
TAMLIX_RECORD(DocTab, (id, req), (name, req), (md, req), (md_path, req), (holders, req), (sections, req),
              (found, req), (screens, req), (owners, req));

struct DesignDocLink {
  std::string path;
  std::string local;
};
TAMLIX_RECORD(DesignDocLink, (path, req), (local, req));

struct DesignDoc {
  core::json::Json state;
  std::string title;
  bool ready = false;
  std::vector<DocTab> tabs;
  std::vector<Note> notes;
  std::vector<ArtPiece> art;
  std::vector<DocMerge> merges;
  bool can_merge = false;
  std::optional<DesignDocLink> design_doc;
  std::vector<std::string> read_from;
};
TAMLIX_RECORD(DesignDoc, (state, req), (title, req), (ready, req), (tabs, req), (notes, req), (art, req),
              (merges, req), (can_merge, req), (design_doc, opt), (read_from, req));

// The design doc of the project folder `dir` from the hub's state as the
// hub's sync just returned it (its whole record as JSON, which the doc hands
// back unchanged): everything but that state and one test of the working
// copy is read from main's latest commit as the local repository has it.
// Writes nothing and never fails; what cannot be read is left empty.
DesignDoc design_doc(const std::filesystem::path& dir, const core::json::Json& state);

}  // namespace tamlix::design_docs

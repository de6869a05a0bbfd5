#pragma once
// What the Projects page reads about HQ and its project folders: the teams,
// the folders under HQ's projects folder with a summary paragraph each, and
// the documents written about one project (its read-me, notes, brief,
// manuals and HQ's knowledge file), rendered for the page.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::projects {

struct TeamEntry {
  std::string key;   // the team folder's name as on disk
  std::string name;  // GameDev reads "Game Dev"
};
TAMLIX_RECORD(TeamEntry, (key), (name));

struct HqLayout {
  std::string projects_dir;                  // the folder that holds the registry
  std::optional<std::string> projects_team;  // the team whose Projects folder that is
  std::vector<TeamEntry> teams;
};
TAMLIX_RECORD(HqLayout, (projects_dir), (projects_team, opt), (teams));

struct HqProject {
  std::string name;
  std::string path;
  bool git = false;
  std::uint64_t modified = 0;  // the folder's own modification time, Unix seconds
  std::string summary;
};
TAMLIX_RECORD(HqProject, (name), (path), (git), (modified), (summary));

struct KnowledgeDoc {
  std::string kind;
  std::string label;
  std::string path;
  std::string html;
  std::uint64_t bytes = 0;
  bool truncated = false;
};
TAMLIX_RECORD(KnowledgeDoc, (kind), (label), (path), (html), (bytes), (truncated));

struct ProjectBrain {
  std::vector<KnowledgeDoc> docs;
};
TAMLIX_RECORD(ProjectBrain, (docs));

// HQ's teams (folders of HQ/Teams, not hidden, not links, by name) and where
// its registry lives.
HqLayout hq_layout(const std::filesystem::path& hq);

// The first plain paragraph of 40 or more characters of a Markdown text,
// else its first shorter one; headings, quotes, tables, lists, comments and
// fenced blocks are passed over. Over 200 characters it is cut with "…".
std::string folder_summary(std::string_view text);

// The folders under HQ's projects folder, newest first, each with the
// summary of its README.md, DOVRIN.md or CHARTER.md (any spelling; a file
// refused for preview, such as a link, gives none).
std::vector<HqProject> read_hq_projects(const std::filesystem::path& hq, const std::filesystem::path& home);

// The project key a slug or folder name gives: lower case, 1 to 80 bytes of
// letters, digits, "-", "_" and ".", not hidden, not a reserved name.
std::optional<std::string> knowledge_key(std::string_view text);

// One document of the file, read within the preview rules and rendered;
// none when it is refused, unreadable, binary or blank.
std::optional<KnowledgeDoc> project_doc(std::string_view kind, std::string_view label,
                                        const std::filesystem::path& file, const std::filesystem::path& home,
                                        const std::filesystem::path& hq);

// Adds the document unless a document of the same HTML is already there.
void push_doc(std::vector<std::string>& taken, std::optional<KnowledgeDoc> doc, std::vector<KnowledgeDoc>& docs);

// The documents of one project folder, HQ's knowledge file first found and
// listed after the brief.
ProjectBrain read_project_brain(const std::filesystem::path& hq, const std::filesystem::path& home,
                                std::string_view dir, const std::optional<std::string>& slug);

}  // namespace tamlix::projects

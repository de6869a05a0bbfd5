#pragma once
// Which files of main's tree the design doc draws on: the README, the
// project's own full design document, the file that names the game, and the
// owners written in parts.json. Paths only; nothing here reads the disk.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "design_docs/doc_art.hpp"
#include "design_docs/doc_words.hpp"

namespace tamlix::design_docs {

// A component is an engine's or package manager's build, cache or vendor folder.
bool is_skipped_path(std::string_view path);
bool is_readme(std::string_view path);
// The folder of a project marker file ("" at the top), else nothing.
std::optional<std::string> project_folder_of(std::string_view path);
std::optional<std::string> choose_readme(const std::vector<TreeEntry>& listing);
std::optional<std::string> choose_design_doc(const std::vector<TreeEntry>& listing);
bool is_title_marker(std::string_view path);
// The README's first paragraph on one line, at most 600 characters.
std::string readme_lede(std::string_view text);
// The first level-one heading's text, at most 80 characters.
std::optional<std::string> first_heading(std::string_view text);
// Printable characters only, at most `n`, trimmed.
std::string clean_field(std::string_view text, std::size_t n);
// The owners of the five parts, cleaned; those without a name dropped.
OwnersMap part_owners(const OwnersMap& owners);

}  // namespace tamlix::design_docs

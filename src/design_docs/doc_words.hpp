#pragma once
// The naming rules of a shared game's design doc: the words of a name, the
// doc's six tabs and which of them a file feeds, the owners file and the
// title drawn from a heading. The hub's merge uses them too.
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::design_docs {

// The folder of the doc's files, from the top of the repository.
inline constexpr std::string_view DOC_DIR = ".tamlix/doc";

struct DocTabInfo {
  std::string_view id;
  std::string_view label;
};
// The six tabs, in the order the page and NOTES.md show them.
inline constexpr std::array<DocTabInfo, 6> DOC_TABS = {{{"home", "Home"},
                                                        {"world", "World"},
                                                        {"story", "Story"},
                                                        {"play", "Play"},
                                                        {"art", "Art"},
                                                        {"sound", "Sound & screens"}}};

// The position of a tab id in DOC_TABS, or -1.
int tab_index(std::string_view id);

// The lower-case words of a name or path: runs of letters and digits, with a
// new word where an upper-case letter follows a lower-case one or a digit.
std::vector<std::string> name_words(std::string_view text);

// The text after a path's last "/" (the whole path without one).
std::string_view path_file_name(std::string_view path);

// Whether `path` is `root` or lies below it, compared part by part.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

// The lower-case part of the file name after its last ".", or "".
std::string file_ext(std::string_view path);

// The tab ids a project file feeds, in tab order.
std::vector<std::string> tabs_of_path(std::string_view path);

// A game's title from a heading: marks, subtitles and version numbers cut.
std::string clean_title(std::string_view text);

// Every run of Unicode white space as one space, trimmed.
std::string one_line(std::string_view text);

// One owner of a tab, as the people on the project wrote it in parts.json.
struct Owner {
  std::string who;
  std::string what;
};
TAMLIX_RECORD(Owner, (who, req), (what));

using OwnersMap = std::map<std::string, std::vector<Owner>>;

// The whole of .tamlix/doc/parts.json.
struct PartsFile {
  OwnersMap parts;
};
TAMLIX_RECORD(PartsFile, (parts));

}  // namespace tamlix::design_docs

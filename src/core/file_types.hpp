#pragma once
// One map of file types and their colours for every view: the pages carry it
// as shared/file-types.json and the program the same text, so the drawer's
// file viewer and the local-file preview sort files exactly as the pages
// colour them.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::core {

struct FileType {
  std::string type;
  std::string label;
  std::string view;   // "page", "native", "code", "markdown"; "none" for `other`
  std::string dark;   // "#rrggbb" on a dark appearance
  std::string light;  // "#rrggbb" on a light appearance
  std::vector<std::string> exts;  // lower case, without the dot
};
TAMLIX_RECORD(FileType, (type, req), (label, req), (view, req), (dark, req), (light, req), (exts, req));

struct Map {
  std::vector<FileType> types;
};
TAMLIX_RECORD_NAMED(Map, "FileTypeMap", (types, req));

// The map's text, the same bytes as the pages' shared/file-types.json.
extern const std::string_view kFileTypesJson;

// The map read from a text; an empty list of types when it does not parse.
Map parse_file_type_map(std::string_view text);

// The program's map, read once on first use and kept for the life of the process.
const Map& file_type_map();

}  // namespace tamlix::core

#pragma once
// The parts of a game (levels, characters, audio, ...) that sections are
// grouped by, the words that give a folder its part, and the rules every act
// shares: which section owns a file, how a section's path is cleaned and
// when two sections overlap.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collab/hub_records.hpp"

namespace tamlix::collab {

struct Area {
  std::string_view key;
  std::string_view title;
  std::string_view plain;
};

// The twelve parts in the order the page lists them.
extern const std::array<Area, 12> AREAS;

// A name's lower-case words: runs of letters and digits, cut where case or
// digits change (HUDWidget: hud, widget; Level01b: level, 01, b).
std::vector<std::string> name_words(std::string_view name);
// The part a folder or file name speaks of, or none.
std::optional<std::string> area_of_name(std::string_view name);
// The part of the last component that has one, else "other".
std::string area_of_path(std::string_view path);
// A section name made of a folder or file name (LV_DesertCity: Desert City).
std::string section_title(std::string_view name);
// The last component up to its first ".".
std::string file_stem(std::string_view path);

// The path cut to "/"-separated pieces without empty or "." ones; none for
// "..", ".git" (any case), a ":" or nothing left.
std::optional<std::string> clean_section_path(std::string_view path);

// `path` is `folder` or lies below it.
bool path_covers(std::string_view folder, std::string_view path);
// The section whose longest path covers the file (the earlier on a tie).
const Section* section_of_file(const std::vector<Section>& sections, std::string_view file);
// Files per section id; a section that owns nothing has no entry.
std::map<std::string, std::uint64_t> count_section_files(const std::vector<Section>& sections,
                                                         const std::vector<std::string>& listing);
// The name of the first accepted section one of whose paths covers or lies
// below one of `paths`.
std::optional<std::string> overlapping_section(const std::vector<Section>& accepted,
                                               const std::vector<std::string>& paths);

}  // namespace tamlix::collab

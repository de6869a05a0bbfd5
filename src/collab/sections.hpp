#pragma once
// The parts of a game (levels, characters, audio, ...) that sections are
// grouped by, the words that give a folder its part, and the rules every act
// shares: which section owns a file, how a section's path is cleaned and
// when two sections overlap.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <span>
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

// Folders that never count as a project's folders: dependencies, builds, caches.
extern const std::array<std::string_view, 18> SKIP_DIRS;

// A game project inside a listing: the folder holding it ("" at the top),
// Unreal or Unity.
struct EngineRoot {
  std::string dir;
  bool unreal = false;
  bool operator==(const EngineRoot&) const = default;
};
std::vector<EngineRoot> engine_roots(const std::vector<std::string>& listing);

// Folder names one level below `prefix` (every path for ""), read off the
// files, hidden and skipped names dropped, sorted and without repeats.
std::vector<std::string> subfolders_at(const std::vector<std::string>& listing, std::string_view prefix);
// Names of the files directly in `folder` ("" for the top), in listing order.
std::vector<std::string> files_in_folder(std::span<const std::string> listing, std::string_view folder);
// A content path and its two one-file-per-actor twins (Unreal keeps a
// level's actors apart from its map file).
std::vector<std::string> engine_external_paths(std::string_view content_path);
// The source files below the code paths whose names speak of driving.
std::vector<std::string> vehicle_code_files(std::span<const std::string> listing,
                                            const std::vector<std::string>& code_paths);

// The sections a project's own sections file gives (at most 40), skipping
// entries without a usable name, id or path and those overlapping an earlier one.
std::vector<Section> sections_from_file(std::string_view text);

// A manifest.json's text names a packaged app ("format": "tamlix.app/1").
bool manifest_names_app(std::string_view text);
// Whether a top folder, by name, is a packaged app.
using AppFolderTest = std::function<bool(std::string_view)>;
// The sections suggested for a listing: the sections file's when it gives
// any, else an app project's screens, else one per level and one per game
// part of each engine root, and the folders outside the game; at most 40,
// each owning at least one file.
std::vector<Section> project_sections(const std::vector<std::string>& listing,
                                      const std::optional<std::string>& sections_file,
                                      const AppFolderTest& is_app_folder);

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

#pragma once
// The art bible: in every project whose art is made by two or more AIs, one
// page, ART-BIBLE.html, lists the art and the style it already has, and the
// agent manuals point at it. A pass over the catalog keeps the pages current.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/files.hpp"
#include "core/result.hpp"
#include "design_docs/image_size.hpp"

namespace tamlix::design_docs {

inline constexpr std::string_view ART_BIBLE_FILE = "ART-BIBLE.html";

// ---- The walk of one project ----

struct ArtScanPiece {
  std::string path;
  std::string ext;
  std::uint64_t bytes = 0;
  std::int64_t modified = 0;
  std::optional<PixelSize> size;
  bool concept_art = false;
  bool in_art_folder = false;
};

struct ArtScan {
  std::filesystem::path folder;
  std::string name;
  std::vector<ArtScanPiece> pieces;
  std::vector<std::string> ais;
  std::uint64_t found = 0;
  std::uint64_t concept_found = 0;
  bool cut_short = false;
  // The folder as the walk opened it: the page and the manuals are read and
  // written there, never through a link (an agent in the project can lay
  // one anywhere in it). Without it the page writer starts from `folder`.
  core::FileBelow place = {};
};

// The folder's art within 0.6 s: concept first, then newest, at most 300.
// Nothing below the folder is followed through a link.
ArtScan walk_project_art(const core::FileBelow& folder, std::string name, std::vector<std::string> ais);

// 16 hex digits naming the scan's name, AIs and listed pieces.
std::string art_fingerprint(const ArtScan& scan);

bool glob_match(std::string_view name, std::string_view pattern);
bool glob_match_path(const std::vector<std::string>& pattern, const std::vector<std::string>& path);

// ---- The page ----

struct ArtBiblePage {
  std::string dir;
  std::string page;
  std::string name;
  std::uint64_t pieces = 0;
  std::uint64_t concept_art = 0;
  std::uint64_t real = 0;
  std::vector<std::string> ais;
  std::vector<std::string> told;
  bool first = false;
};
TAMLIX_RECORD(ArtBiblePage, (dir, req), (page, req), (name, req), (pieces, req), (concept_art, "concept", req),
              (real, req), (ais, req), (told, req), (first, req));

// Writes the page when the art changed and points the manuals at it; nothing
// when all was current; the write's sentence when the page could not be written.
Result<std::optional<ArtBiblePage>> render_art_bible(const ArtScan& scan, std::int64_t now, std::int64_t utc_offset);

// "1 Mar 2026" for the local day of `t`.
std::string local_day(std::int64_t t, std::int64_t utc_offset);
// "" / "a" / "a and b" / "a, b and c".
std::string join_names(const std::vector<std::string>& names);

// ---- The pass ----

// What the pass knows of art-bible.json.
struct ArtRecord {
  std::string fingerprint;
  bool told = false;
  std::uint64_t built = 0;
};
TAMLIX_RECORD(ArtRecord, (fingerprint), (told), (built));

struct ArtKept {
  std::map<std::string, ArtRecord> seen;
};
TAMLIX_RECORD(ArtKept, (seen));

// One folder of the project catalog.
struct ArtCandidate {
  std::filesystem::path path;
  std::string name;
};

// One past agent session: its working folder and its source word.
struct SessionSeen {
  std::string cwd;
  std::string source;
};

// What the pass takes from areas above this one.
struct ArtPassSteps {
  // The catalog's folders in its order.
  std::function<std::vector<ArtCandidate>(const std::filesystem::path& data_dir, const std::filesystem::path& hq_root,
                                          const std::filesystem::path& home)>
      catalog;
  // Past sessions read until the deadline.
  std::function<std::vector<SessionSeen>(const std::filesystem::path& home, const std::filesystem::path& hq_root,
                                         const std::filesystem::path& data_dir,
                                         std::chrono::steady_clock::time_point deadline)>
      sessions;
  // The name Viviro Code gives a folder under its projects folder.
  std::function<std::string(std::string_view path)> viviro_dir_name;
};

// The AIs at work in the folder (as opened), in table order.
std::vector<std::string> folder_ais(const core::FileBelow& folder, const std::filesystem::path& home,
                                    const std::map<std::string, std::vector<std::string>>& sessions,
                                    const ArtPassSteps& steps);

// Builds or refreshes the art bible of every catalog folder with two or more
// AIs and enough recent art; the pages written, `first` set for a folder's
// first announcement. Never fails.
std::vector<ArtBiblePage> scan_project_art(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                           const std::filesystem::path& hq_root, std::int64_t now,
                                           std::int64_t utc_offset, const ArtPassSteps& steps);

// Dovrin's lines about the folders whose art bible is new.
std::vector<std::string> art_bible_lines(const std::vector<ArtBiblePage>& pages);

}  // namespace tamlix::design_docs

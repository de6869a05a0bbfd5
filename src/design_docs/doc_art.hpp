#pragma once
// The art index of a shared game: concept art and in-game screenshots on the
// hub's main pair up by name into pieces, after the pieces art.json names.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::design_docs {

// One file of a commit's tree.
struct TreeEntry {
  std::string path;
  std::string blob;
};

// One picture as main has it.
struct DocMedia {
  std::string path;
  std::string blob;
};
TAMLIX_RECORD(DocMedia, (path, req), (blob, req));

struct ArtPiece {
  std::string key;
  std::string name;
  std::vector<std::string> tags;
  std::optional<DocMedia> concept_art;
  std::optional<DocMedia> shot;
  std::string changed_by;
  std::int64_t changed_at = 0;
};
TAMLIX_RECORD(ArtPiece, (key, req), (name, req), (tags, req), (concept_art, "concept", opt), (shot, opt), (changed_by, req),
              (changed_at, req));

// One entry of .tamlix/doc/art.json; every key may be missing.
struct ArtEntry {
  std::string name;
  std::string concept_art;
  std::string shot;
  std::vector<std::string> tags;
};
TAMLIX_RECORD(ArtEntry, (name), (concept_art, "concept"), (shot), (tags));

enum class PictureKind { Concept, Shot, Screen, Other };

PictureKind picture_kind(std::string_view path);
// The key under which a picture, a model file and a note's piece name meet.
std::string asset_key(std::string_view path_or_name);
// A piece's display name drawn from a path.
std::string piece_name(std::string_view path);
std::vector<std::string> art_tags(const std::vector<std::string_view>& texts, bool has_concept, bool has_shot);
std::optional<DocMedia> media_at(const std::map<std::string, std::string>& blobs, std::string_view path);

// The pieces art.json names (its text, or nothing), then the scanned pairs.
std::vector<ArtPiece> build_art_index(const std::vector<TreeEntry>& files, const std::optional<std::string>& art_json);

}  // namespace tamlix::design_docs

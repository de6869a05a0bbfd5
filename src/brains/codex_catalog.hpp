#pragma once
// The models the owner's Codex lists in its own model cache, as the Codex
// model picker shows them: newest GPT models first.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "upkeep/plan_limits.hpp"

namespace tamlix::brains {

struct CatalogModel {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> efforts;
};
TAMLIX_RECORD(CatalogModel,
  (id, req),
  (name, req),
  (description, req),
  (efforts, req));

struct GptName {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::string family;
};

// "gpt-" MAJOR[.MINOR] "-" family (ASCII letters and digits).
std::optional<GptName> parse_gpt_model_name(std::string_view id);

// "GPT-6.2 Sol" for gpt-6.2-sol; any other id is its own label.
std::string codex_model_label(std::string_view id);

// CODEX_HOME when set and not empty, else ".codex" in the home folder.
using upkeep::codex_home;

// One model Codex says the account can run, in the cache's own order.
struct ListedModel {
  std::string slug;
  std::vector<std::string> efforts;
};
// Every listed model of models_cache.json in that folder, slugs as written;
// none when the file can't be read or has no "models" array.
std::optional<std::vector<ListedModel>> models_cache(const std::filesystem::path& codex_home_dir);

// One model entry of the cache that Codex lists ("visibility" "list") and
// whose slug can be used, with its place among the listed entries.
struct ListedCodexModel {
  std::uint64_t position = 0;  // listed entries before it, usable or not
  std::int64_t priority = 0;   // the entry's integer priority, else the largest value
  std::string slug;            // trimmed
  std::string label;
  std::string description;     // trimmed; empty when not a string
  std::vector<std::string> efforts;
};

// A walk over the cache's "models" array: the next element, the end, and the
// listed entries counted so far.
struct CodexModelWalk {
  nlohmann::ordered_json::const_iterator next;
  nlohmann::ordered_json::const_iterator end;
  std::uint64_t listed = 0;
};

// The next usable listed entry, or none at the end of the array. Elements of
// any other shape are passed over; a listed entry without a usable slug is
// counted but not yielded.
std::optional<ListedCodexModel> next_listed_codex_model(CodexModelWalk& walk);

// The catalog read from models_cache.json in that folder; none when the file
// can't be read or has no "models" array.
std::optional<std::vector<CatalogModel>> codex_catalog_in(const std::filesystem::path& codex_home_dir);

// The catalog of the owner's Codex; none without a home folder.
std::optional<std::vector<CatalogModel>> codex_catalog();

// The command's answer: the catalog, or an empty list.
std::vector<CatalogModel> codex_models();

}  // namespace tamlix::brains

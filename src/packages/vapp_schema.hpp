#pragma once
// The manifest schema, read once from the packer script's "const SCHEMA = "
// line, and the narrow uses made of it: the game genres, the length and
// count limits of fields, and a manifest's lengths and counts checked with
// the store's own sentences. Opening a package never consults it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::packages {


// The schema a script carries: JSON null without the line, or when it does not parse.
core::json::Json schema_from_script(std::string_view script);
// The program's own, read at first use and kept.
const core::json::Json& load_manifest_schema();

// A {"$ref": "#/$defs/<name>"} node as the definition it names (null when
// there is none); any other node as it is.
const core::json::Json& schema_resolve_ref(const core::json::Json& node, const core::json::Json& schema = load_manifest_schema());

// The game genres, in order.
std::vector<std::string> schema_game_genres(const core::json::Json& schema = load_manifest_schema());

// One length (of a text, in characters) or count (of a list) limit.
struct LengthRule {
  std::optional<std::uint64_t> min;
  std::optional<std::uint64_t> max;
  std::string path;  // "publisher.name", "description[]"
  bool of_characters = false;
};

// The limits of a schema node and everything below it, in walk order.
void collect_length_rules(const core::json::Json& node, const std::string& path, std::vector<LengthRule>& rules,
                          const core::json::Json& schema = load_manifest_schema());
std::vector<LengthRule> schema_length_rules(const core::json::Json& schema = load_manifest_schema());

// The most characters the first text rule of that path allows; none without one.
std::optional<std::uint64_t> schema_check_field(std::string_view path, const core::json::Json& schema = load_manifest_schema());
// The most keywords a manifest may list.
std::optional<std::uint64_t> schema_keywords_rule(const core::json::Json& schema = load_manifest_schema());

// One sentence for each limit the value breaks, appended to `messages`.
void check_json_schema(const core::json::Json& node, const core::json::Json& value, const std::string& path, std::vector<std::string>& messages,
                       const core::json::Json& schema = load_manifest_schema());
// The same for a whole manifest; none when the schema or the value is no object.
std::vector<std::string> check_manifest_schema(const core::json::Json& manifest, const core::json::Json& schema = load_manifest_schema());

// Whether a message is one of the packer script's own length or count messages.
bool schema_messages(std::string_view message);

// For a game: its category, the store's genres and whether it is one of them.
struct GameGenre {
  std::string category;
  std::vector<std::string> genres;
  bool known = false;
};
std::optional<GameGenre> check_game_genre(const core::json::Json& manifest, const core::json::Json& schema = load_manifest_schema());

}  // namespace tamlix::packages

/*
 * Takes the schema out of the packer script's text and walks it in two ways. One walk goes over
 * the schema alone and flattens its limits into rules with a path, which the field and keyword
 * lookups then search. The other goes down the schema and a manifest side by side and writes a
 * sentence for each limit broken. Both resolve a "$ref" at every node they enter, so a shared
 * definition applies wherever it is named.
 */
#include "packages/vapp_schema.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "packages/packer_script.hpp"
#include "packages/vapp_manifest.hpp"

namespace tamlix::packages {
namespace {

// Zero is a real limit, while a missing, negative or fractional number gives none, and the callers
// then skip that side of the check. The second test takes a non-negative number that is held as a
// signed one.
std::optional<std::uint64_t> limit(const core::json::Json& node, std::string_view key) {
  const core::json::Json& v = json_member(node, key);
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Only these whole paths get a longer label. An entry inside the list, such as "description[2]",
// matches none of them and is shown by its path.
std::string label_of(const std::string& path) {
  if (path == "summary") return "summary (the line under the name)";
  if (path == "whatsNew") return "whatsNew (What's new)";
  if (path == "description") return "description (its paragraphs)";
  return path;
}

// The root has an empty path, so "name" under it stays "name", while "name" under "publisher"
// becomes "publisher.name".
std::string member_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

}  // namespace

// The first line that starts with the marker, with no indent, decides: the JSON must end on that
// same line, and when it doesn't parse no later line is tried.
core::json::Json schema_from_script(std::string_view script) {
  for (std::string_view line : core::split_lines(script)) {
    if (!line.starts_with("const SCHEMA = ")) continue;
    // 15 is the length of "const SCHEMA = ", its last space included.
    line.remove_prefix(15);
    // White space goes first, because a "\r" or a space after the semicolon would keep the outer
    // call from finding the ";" at the end.
    line = core::drop_trailing(core::drop_trailing(line, " \t\r\n\v\f"), ";");
    auto parsed = core::json::parse_text(line);
    return parsed ? std::move(*parsed) : core::json::Json();
  }
  return core::json::Json();
}

// The static is filled once, even when several threads ask at the same time. A script that gives
// JSON null is kept as null too and is not read again.
const core::json::Json& load_manifest_schema() {
  static const core::json::Json schema = schema_from_script(packer_script_text());
  return schema;
}

// The result refers into `node`, `schema` or the static null, so it is good only as long as those
// live. One step is followed: a definition that is itself a "$ref" comes back unresolved, and
// members beside a "$ref" are not looked at.
const core::json::Json& schema_resolve_ref(const core::json::Json& node, const core::json::Json& schema) {
  static const core::json::Json null;
  const auto ref = json_str(node, "$ref");
  if (!ref || !ref->starts_with("#/$defs/")) return node;
  const core::json::Json& defs = json_member(schema, "$defs");
  if (!defs.is_object()) return null;
  // 8 is the length of "#/$defs/", so "#/$defs/gameGenre" looks up "gameGenre".
  return json_member(defs, ref->substr(8));
}

std::vector<std::string> schema_game_genres(const core::json::Json& schema) {
  const core::json::Json& list = json_member(json_member(json_member(schema, "$defs"), "gameGenre"), "enum");
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const core::json::Json& g : list) {
    // One entry that isn't text voids the whole list, rather than leaving a shorter one that looks
    // complete.
    if (!g.is_string()) return {};
    out.push_back(g.get<std::string>());
  }
  return out;
}

// A node's own rules come before those of its children. The walk follows the schema and not a
// value, so it ends only if no definition contains itself.
void collect_length_rules(const core::json::Json& node_in, const std::string& path, std::vector<LengthRule>& rules,
                          const core::json::Json& schema) {
  const core::json::Json& node = schema_resolve_ref(node_in, schema);
  if (!node.is_object()) return;
  if (!path.empty() && (node.contains("minLength") || node.contains("maxLength")))
    rules.push_back({limit(node, "minLength"), limit(node, "maxLength"), path, true});
  // A node can add a character rule and a count rule under one path; `of_characters` tells them
  // apart.
  if (!path.empty() && (node.contains("minItems") || node.contains("maxItems")))
    rules.push_back({limit(node, "minItems"), limit(node, "maxItems"), path, false});
  if (const core::json::Json& props = json_member(node, "properties"); props.is_object())
    for (const auto& [key, child] : props.items()) collect_length_rules(child, member_path(path, key), rules, schema);
  // The "[]" keeps a limit on the entries apart from one on the list: "keywords" carries the
  // count, "keywords[]" the length of each keyword.
  if (node.contains("items")) collect_length_rules(node["items"], path + "[]", rules, schema);
}

std::vector<LengthRule> schema_length_rules(const core::json::Json& schema) {
  std::vector<LengthRule> rules;
  collect_length_rules(schema, "", rules, schema);
  return rules;
}

// The first character rule with the path settles it. If that rule has only a minimum the answer is
// none, even when a later rule has a maximum.
std::optional<std::uint64_t> schema_check_field(std::string_view path, const core::json::Json& schema) {
  for (const LengthRule& r : schema_length_rules(schema))
    if (r.of_characters && r.path == path) return r.max;
  return std::nullopt;
}

std::optional<std::uint64_t> schema_keywords_rule(const core::json::Json& schema) {
  for (const LengthRule& r : schema_length_rules(schema))
    if (!r.of_characters && r.path == "keywords") return r.max;
  return std::nullopt;
}

// The value's own type picks which limits are looked at, so a number, a boolean or null adds no
// message, and a value of the wrong type is not reported as such.
void check_json_schema(const core::json::Json& node_in, const core::json::Json& value, const std::string& path,
                       std::vector<std::string>& messages, const core::json::Json& schema) {
  const core::json::Json& node = schema_resolve_ref(node_in, schema);
  const std::string label = label_of(path);
  if (value.is_string()) {
    const std::uint64_t n = core::char_count(value.get_ref<const std::string&>());
    // Too long is tried before too short, so one text gives at most one sentence. With a maxLength
    // of 80, a text of 95 characters is told to cut 15.
    if (auto max = limit(node, "maxLength"); max && n > *max) {
      messages.push_back(fmt::format("{} is {} characters; the App Store takes at most {}: cut {}", label,
                                     core::grouped_number(n), core::grouped_number(*max),
                                     core::grouped_number(n - *max)));
    } else if (auto min = limit(node, "minLength"); min && n < *min) {
      if (n == 0)
        messages.push_back(fmt::format("{} is empty; it needs at least {} character{}", label, *min, *min == 1 ? "" : "s"));
      else
        messages.push_back(fmt::format("{} is {} characters; it needs at least {}", label, n, *min));
    }
  } else if (value.is_array()) {
    const std::uint64_t n = value.size();
    if (auto max = limit(node, "maxItems"); max && n > *max)
      messages.push_back(fmt::format("{} has {}; the App Store takes at most {}: remove {}", label, n, *max, n - *max));
    else if (auto min = limit(node, "minItems"); min && n < *min)
      messages.push_back(fmt::format("{} has {}; it needs at least {}", label, n, *min));
    // Messages name the entry by its index, as in "description[2]", where the length rules write
    // "description[]".
    if (const core::json::Json& items = json_member(node, "items"); items.is_object())
      for (std::size_t i = 0; i < value.size(); ++i)
        check_json_schema(items, value[i], fmt::format("{}[{}]", path, i), messages, schema);
  } else if (value.is_object()) {
    // The manifest's members lead here: one the schema doesn't list is passed over, and one the
    // manifest lacks gives no message.
    if (const core::json::Json& props = json_member(node, "properties"); props.is_object())
      for (const auto& [key, member] : value.items())
        if (props.contains(key)) check_json_schema(props[key], member, member_path(path, key), messages, schema);
  }
}

std::vector<std::string> check_manifest_schema(const core::json::Json& manifest, const core::json::Json& schema) {
  std::vector<std::string> messages;
  if (schema.is_object() && manifest.is_object()) check_json_schema(schema, manifest, "", messages, schema);
  return messages;
}

bool schema_messages(std::string_view message) {
  // Found anywhere in the text. The sentences check_json_schema writes are worded otherwise, with
  // "it needs at least" after a semicolon, so they don't match by their own wording.
  for (std::string_view marker : {": longer than ", ": shorter than ", ": more than ", " item(s)", ": needs at least "})
    if (message.find(marker) != std::string_view::npos) return true;
  return false;
}

std::optional<GameGenre> check_game_genre(const core::json::Json& manifest, const core::json::Json& schema) {
  // A missing "kind" compares unequal to "game", so it gives none as well.
  if (json_str(manifest, "kind") != "game") return std::nullopt;
  GameGenre out{std::string(json_str(manifest, "category").value_or("")), schema_game_genres(schema), false};
  // Reads the genres set the line before. A missing category is looked up as empty text.
  out.known = core::among(out.genres, out.category);
  return out;
}

}  // namespace tamlix::packages

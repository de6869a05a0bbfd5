/*
 * Turns the models_cache.json in the Codex folder into lists of models. models_cache returns the
 * listed slugs as the file has them, in file order; codex_catalog_in goes through
 * next_listed_codex_model, which trims and filters them, and then sorts the result. Throughout,
 * none means the list couldn't be read, while an empty vector means it was read and held nothing
 * usable.
 */
#include "brains/codex_catalog.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/text_parts.hpp"

namespace tamlix::brains {
namespace {

using core::parse_u32;

// Steps by whole UTF-8 characters, so spaces outside ASCII are found too.
bool has_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size())
    if (core::is_unicode_space(core::next_utf8_char(text, i))) return true;
  return false;
}

// The sort keys are kept beside the model, because CatalogModel is what leaves here and it is
// built without them.
struct Entry {
  CatalogModel model;
  std::optional<GptName> gpt;
  std::int64_t priority = std::numeric_limits<std::int64_t>::max();
  std::uint64_t position = 0;
};

}  // namespace

// Takes gpt-5.2-codex apart into 5, 2 and codex. A name without a family, such as gpt-5, or with a
// second dash after the version, such as gpt-5.1-codex-mini, gives none and so sorts behind those
// that can be read.
std::optional<GptName> parse_gpt_model_name(std::string_view id) {
  if (!id.starts_with("gpt-")) return std::nullopt;
  std::string_view rest = id.substr(4);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view version = rest.substr(0, dash);
  std::string_view family = rest.substr(dash + 1);
  if (family.empty() || !std::all_of(family.begin(), family.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      }))
    return std::nullopt;
  GptName name;
  name.family = std::string(family);
  auto dot = version.find('.');
  // Without a dot the position is npos and substr takes the whole version, so "5" is read as the
  // major number alone.
  auto major = parse_u32(version.substr(0, dot));
  if (!major) return std::nullopt;
  name.major = *major;
  if (dot != std::string_view::npos) {
    auto minor = parse_u32(version.substr(dot + 1));
    if (!minor) return std::nullopt;
    name.minor = *minor;
  }
  return name;
}

// gpt-5.2-codex becomes "GPT-5.2 Codex". The version isn't checked for being a number, and an id
// of another shape is returned unchanged.
std::string codex_model_label(std::string_view id) {
  if (!id.starts_with("gpt-")) return std::string(id);
  std::string_view rest = id.substr(4);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::string(id);
  std::string_view version = rest.substr(0, dash);
  std::string_view family = rest.substr(dash + 1);
  if (family.find('-') != std::string_view::npos) return std::string(id);
  std::string shown;
  if (!family.empty()) {
    // The first character may be several bytes long, so it is cut out and raised as UTF-8. GLib
    // allocates the result, which is why it is copied before being freed.
    std::size_t first_end = 0;
    core::next_utf8_char(family, first_end);
    std::string first(family.substr(0, first_end));
    char* upper = g_utf8_strup(first.c_str(), static_cast<gssize>(first.size()));
    shown = std::string(upper != nullptr ? upper : first.c_str()) + std::string(family.substr(first_end));
    g_free(upper);
  }
  return fmt::format("GPT-{} {}", version, shown);
}

namespace {

std::optional<nlohmann::ordered_json> cache_models(const std::filesystem::path& codex_home_dir) {
  auto cache = core::read_json_file(codex_home_dir / "models_cache.json");
  if (!cache || !cache->is_object()) return std::nullopt;
  auto models = cache->find("models");
  if (models == cache->end() || !models->is_array()) return std::nullopt;
  return std::move(*models);
}

// Malformed levels are skipped one by one, so a bad one doesn't cost the model its other efforts.
std::vector<std::string> efforts_of(const nlohmann::ordered_json& item) {
  std::vector<std::string> efforts;
  if (auto levels = item.find("supported_reasoning_levels"); levels != item.end() && levels->is_array())
    for (const auto& level : *levels)
      if (level.is_object())
        if (auto effort = level.find("effort"); effort != level.end() && effort->is_string())
          efforts.push_back(effort->get<std::string>());
  return efforts;
}

// An object offered to the account ("visibility" "list") with a text slug.
const nlohmann::ordered_json* listed_slug(const nlohmann::ordered_json& item) {
  // The pointer leads into `item`, so it must be used while that value is still there.
  if (!item.is_object()) return nullptr;
  auto visibility = item.find("visibility");
  if (visibility == item.end() || !visibility->is_string() || visibility->get_ref<const std::string&>() != "list")
    return nullptr;
  auto slug = item.find("slug");
  if (slug == item.end() || !slug->is_string()) return nullptr;
  return &*slug;
}

}  // namespace

std::optional<std::vector<ListedModel>> models_cache(const std::filesystem::path& codex_home_dir) {
  auto models = cache_models(codex_home_dir);
  if (!models) return std::nullopt;
  std::vector<ListedModel> out;
  for (const auto& item : *models)
    if (const auto* slug = listed_slug(item)) out.push_back({slug->get<std::string>(), efforts_of(item)});
  return out;
}

std::optional<ListedCodexModel> next_listed_codex_model(CodexModelWalk& walk) {
  while (walk.next != walk.end) {
    const auto& item = *walk.next;
    // Moved on before the checks, so a `continue` can't meet the same item again and the next call
    // starts behind the model returned.
    ++walk.next;
    if (!item.is_object()) continue;
    auto visibility = item.find("visibility");
    if (visibility == item.end() || !visibility->is_string() || visibility->get_ref<const std::string&>() != "list")
      continue;
    // Counted before the slug is checked, so positions can have gaps: if the second of three
    // listed items is refused, the others get 0 and 2.
    const std::uint64_t position = walk.listed++;
    auto slug_value = item.find("slug");
    if (slug_value == item.end() || !slug_value->is_string()) continue;
    const std::string slug(core::trim_text(slug_value->get_ref<const std::string&>()));
    if (slug.empty() || slug.starts_with('-') || has_space(slug)) continue;
    ListedCodexModel model;
    model.position = position;
    // A missing or non-integer priority keeps this largest value and sorts last, since smaller
    // numbers come first. An unsigned number too large for the signed type keeps it too.
    model.priority = std::numeric_limits<std::int64_t>::max();
    if (auto p = item.find("priority"); p != item.end()) {
      if (p->is_number_unsigned()) {
        auto u = p->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          model.priority = static_cast<std::int64_t>(u);
      } else if (p->is_number_integer()) {
        model.priority = p->get<std::int64_t>();
      }
    }
    model.label = codex_model_label(slug);
    model.slug = slug;
    if (auto d = item.find("description"); d != item.end() && d->is_string())
      model.description = std::string(core::trim_text(d->get_ref<const std::string&>()));
    model.efforts = efforts_of(item);
    return model;
  }
  return std::nullopt;
}

std::optional<std::vector<CatalogModel>> codex_catalog_in(const std::filesystem::path& codex_home_dir) {
  auto models = cache_models(codex_home_dir);
  if (!models) return std::nullopt;

  std::vector<Entry> entries;
  // The walk holds iterators into `models`, which therefore has to stay alive and unchanged until
  // the loop is done.
  CodexModelWalk walk{models->cbegin(), models->cend(), 0};
  while (auto listed = next_listed_codex_model(walk)) {
    Entry entry;
    // Reads the slug, so it has to come before the slug is moved into the model below.
    entry.gpt = parse_gpt_model_name(listed->slug);
    entry.priority = listed->priority;
    entry.position = listed->position;
    entry.model = CatalogModel{std::move(listed->slug), std::move(listed->label), std::move(listed->description),
                               std::move(listed->efforts)};
    entries.push_back(std::move(entry));
  }
  // Names that parse as GPT come first, then the higher version, then the smaller priority, then
  // file order. gpt-5.2-codex stands before gpt-5.1-codex whatever their priorities, which decide
  // only between equal versions or between names that didn't parse.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.gpt.has_value() != b.gpt.has_value()) return a.gpt.has_value();
    if (a.gpt && b.gpt) {
      if (a.gpt->major != b.gpt->major) return a.gpt->major > b.gpt->major;
      if (a.gpt->minor != b.gpt->minor) return a.gpt->minor > b.gpt->minor;
    }
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.position < b.position;
  });
  std::vector<CatalogModel> out;
  for (auto& e : entries) out.push_back(std::move(e.model));
  return out;
}

std::optional<std::vector<CatalogModel>> codex_catalog() {
  std::filesystem::path home = core::home_dir();
  if (home.empty()) return std::nullopt;
  return codex_catalog_in(codex_home(home));
}

// Drops the difference between an unreadable list and an empty one; a caller that needs it has to
// use codex_catalog.
std::vector<CatalogModel> codex_models() { return codex_catalog().value_or(std::vector<CatalogModel>{}); }

}  // namespace tamlix::brains

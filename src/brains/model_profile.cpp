#include "brains/model_profile.hpp"

#include <fmt/format.h>

#include "brains/codex_levels.hpp"
#include "brains/viviro_models.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

namespace tamlix::brains {
namespace {

// The line lists the levels lightest first.
constexpr std::string_view kLineOrder[] = {"eco", "balanced", "max"};

std::string viviro_worker_text(std::string_view level, const std::filesystem::path& data_dir,
                               const std::optional<ViviroCatalog>& catalog) {
  auto choice = worker_for(level, data_dir);
  if (!choice) return {};
  return fmt::format("{} at {} effort", viviro_model_name(choice->model, catalog), choice->effort);
}

std::string codex_phrase(const CodexLevelRow& row, std::string_view name) {
  bool labelled = row.model && (row.source == "dial" || row.source == "level");
  return fmt::format("{} at {} reasoning effort", labelled ? codex_model_label(*row.model) : std::string(name), row.effort);
}

std::string join_items(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, "; ")); }

core::BrainNote endpoint_note(const std::string& brain, const std::string& name, const std::filesystem::path& data_dir,
                              const std::optional<ViviroCatalog>& catalog) {
  core::BrainNote note;
  note.brain = brain;
  std::vector<std::string> items;
  for (auto level : kLineOrder)
    items.push_back(fmt::format("{} {}", model_profile_label(level), viviro_worker_text(level, data_dir, catalog)));
  note.line = fmt::format(
      "Dovrin runs on {}. The workers she sends (teams, project agents, desks) run on Viviro, on the model and effort "
      "the dial is on when it is sent: {}.",
      name, join_items(items));
  for (auto level : LEVELS) {
    std::string text = viviro_worker_text(level, data_dir, catalog);
    note.hints[std::string(level)] = fmt::format("Viviro workers, {}", text);
    note.rationales[std::string(level)] = fmt::format("Every worker she sends runs on Viviro, {}.", text);
  }
  return note;
}

core::BrainNote gemini_note(const std::string& name, const std::filesystem::path& data_dir,
                            const std::optional<ViviroCatalog>& catalog) {
  core::BrainNote note;
  note.brain = "gemini";
  note.line = fmt::format(
      "Dovrin runs on Gemini through Antigravity ({}). Every worker she sends runs on Antigravity too, on {}, whatever "
      "the dial says: Antigravity has no effort setting. The dial sets Viviro's model and effort, for a worker that "
      "falls back to Viviro.",
      name, name);
  for (auto level : LEVELS) {
    note.hints[std::string(level)] = "Antigravity keeps its own model";
    note.rationales[std::string(level)] =
        fmt::format("Antigravity workers stay on {}; a worker that falls back to Viviro runs on {}.", name,
                    viviro_worker_text(level, data_dir, catalog));
  }
  return note;
}

core::BrainNote codex_note(const std::string& name, const std::map<std::string, std::string>& picks,
                           const std::optional<std::string>& own, const std::optional<std::vector<ListedModel>>& listed) {
  core::BrainNote note;
  note.brain = "codex";
  std::vector<std::string> items;
  for (auto level : kLineOrder)
    if (auto row = codex_level_models(level, picks, own, listed))
      items.push_back(fmt::format("{} {}", model_profile_label(level), codex_phrase(*row, name)));
  auto balanced = codex_level_models("balanced", picks, own, listed);
  std::string closing;
  if (balanced && balanced->source == "yours")
    closing = " The model is the one you set for Codex in Settings → Brains; clear it there and the dial picks the model too.";
  else if (!balanced || balanced->source == "codex")
    closing = " Once Codex has run once, the dial picks the model too.";
  note.line = fmt::format(
      "Dovrin runs on Codex ({}). Every worker she sends (teams, project agents, desks) runs on Codex too, on what the "
      "dial is on when it is sent: {}.{}",
      name, join_items(items), closing);
  for (auto level : LEVELS) {
    auto row = codex_level_models(level, picks, own, listed);
    std::string key(level);
    if (!row) {
      note.hints[key] = "";
      note.rationales[key] = "";
      continue;
    }
    if (row->model && (row->source == "dial" || row->source == "level"))
      note.hints[key] = fmt::format("{}, {} effort", codex_model_label(*row->model), row->effort);
    else
      note.hints[key] = fmt::format("Codex workers, {} effort", row->effort);
    std::string_view words = level == "max" ? ": the most thorough, and the most of your plan."
                             : level == "eco" ? ": the lightest on your plan."
                                              : ". The default.";
    note.rationales[key] = fmt::format("Every worker she sends runs on {}{}", codex_phrase(*row, name), words);
  }
  return note;
}

core::ViviroModelTable viviro_half(const std::filesystem::path& data_dir, const std::optional<ViviroCatalog>& catalog) {
  core::ViviroModelTable half;
  auto picks = viviro_level_models(data_dir);
  for (auto level : LEVELS) {
    auto builtin = worker_for(level);
    if (!builtin) continue;
    core::LevelModelPick pick;
    pick.model = viviro_level_model(level, builtin->model, picks, catalog);
    pick.name = viviro_model_name(pick.model, catalog);
    pick.effort = effort_level_of(builtin->effort, pick.model, catalog);
    pick.default_model = builtin->model;
    pick.default_name = viviro_model_name(builtin->model, catalog);
    pick.picked = pick.model != builtin->model;
    half.levels[std::string(level)] = std::move(pick);
  }
  if (catalog) half.models = *catalog;
  half.catalog = catalog.has_value();
  return half;
}

std::vector<std::string> codex_variant_levels(std::string_view id) {
  auto name = parse_gpt_model_name(id);
  if (!name) return {};
  if (name->family == "sol") return {"balanced", "eco"};
  if (name->family == "luna") return {"eco"};
  if (name->family == "astra") return {"max"};
  return {};
}

core::CodexModelTable codex_half(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& home,
                                 const std::optional<std::string>& own) {
  core::CodexModelTable half;
  auto picks = codex_models_file(data_dir);
  std::optional<std::vector<ListedModel>> listed;
  std::optional<std::vector<CatalogModel>> cached;
  if (home) {
    listed = models_cache(codex_home(*home));
    cached = codex_catalog_in(codex_home(*home));
  }
  for (auto level : LEVELS) {
    auto fallback = codex_level_table(level, own, listed);
    auto row = codex_level_models(level, picks, own, listed);
    if (!fallback || !row) continue;
    core::LevelModelPick pick;
    pick.model = row->model.value_or("");
    pick.name = codex_model_name(*row);
    pick.effort = row->effort;
    pick.default_model = fallback->model.value_or("");
    pick.default_name = codex_model_name(*fallback);
    pick.picked = row->source == "level";
    half.levels[std::string(level)] = std::move(pick);
  }
  if (cached)
    for (const auto& m : *cached) half.models.push_back({m.id, m.name, codex_variant_levels(m.id)});
  half.catalog = cached.has_value();
  return half;
}

}  // namespace

ModelProfile model_profile_view(ModelProfile profile, const std::filesystem::path& data_dir,
                                const std::filesystem::path& home) {
  auto settings = core::load_settings(data_dir, home);
  core::Brain brain = core::parse_brain_kind(settings.brain).value_or(core::Brain::viviro);
  std::string word(core::brain_name(brain));

  std::optional<std::string> setting;
  if (brain == core::Brain::local || brain == core::Brain::remote) {
    if (settings.brain_endpoint) setting = settings.brain_endpoint->model;
  } else {
    setting = provider_model_override(settings, word);
  }
  std::string trimmed = setting ? std::string(core::trim_text(*setting)) : std::string();
  std::string name = trimmed;
  if (name.empty()) {
    if (brain == core::Brain::local || brain == core::Brain::remote) name = "the model you picked";
    else if (brain == core::Brain::codex) name = "the model set in Codex";
    else if (brain == core::Brain::gemini) name = "the model set in Antigravity";
  }

  auto env_home = home_from_env();
  auto codex_own = provider_model_override(settings, "codex");
  auto catalog = read_viviro_model_catalog();

  profile.brain_note.reset();
  switch (brain) {
    case core::Brain::viviro: break;
    case core::Brain::local:
    case core::Brain::remote: profile.brain_note = endpoint_note(word, name, data_dir, catalog); break;
    case core::Brain::gemini: profile.brain_note = gemini_note(name, data_dir, catalog); break;
    case core::Brain::codex: {
      std::optional<std::vector<ListedModel>> listed;
      if (env_home) listed = models_cache(codex_home(*env_home));
      std::optional<std::string> own = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
      profile.brain_note = codex_note(name, codex_models_file(data_dir), own, listed);
      break;
    }
  }
  profile.viviro = viviro_half(data_dir, catalog);
  profile.codex = codex_half(data_dir, env_home, codex_own);
  return profile;
}

}  // namespace tamlix::brains

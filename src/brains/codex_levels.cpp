/*
 * Resolves a throttle level to the model and reasoning effort Codex runs with. codex_level_table
 * works out the default from the settings and the listed models, and codex_level_models lays the
 * owner's pick over that row. check_codex_model validates a new pick against the same default and
 * list, saves it and answers the profile read back. A missing list means that nothing is known
 * about the models, so picks go unchecked; an empty list matches no pick.
 */
#include "brains/codex_levels.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "brains/model_profile.hpp"
#include "core/files.hpp"
#include "core/state_words.hpp"
#include "core/text.hpp"

namespace tamlix::brains {
namespace {

// Ordered from weakest to strongest. walk_down and the search in codex_level_table rely on this
// order, and walk_down also on "medium" being at index 1.
constexpr std::string_view kCodexEfforts[] = {"low", "medium", "high", "xhigh"};

struct FamilyEffort {
  std::string_view family;
  std::string_view effort;
};

// The families each level tries, in order, with their efforts.
std::array<FamilyEffort, 3> level_families(std::string_view level) {
  // Any word but "eco" and "balanced" gets the last row, so the caller passes the level through
  // model_profile first.
  if (level == "eco") return {{{"sol", "medium"}, {"astra", "low"}, {"luna", "medium"}}};
  if (level == "balanced") return {{{"sol", "high"}, {"astra", "medium"}, {"luna", "high"}}};
  return {{{"astra", "high"}, {"sol", "xhigh"}, {"luna", "xhigh"}}};
}

// The effort a picked model runs at by its variant word.
std::optional<std::string> variant_effort(std::string_view level, std::string_view variant) {
  // Columns are level, sol, astra, luna: "balanced" with "astra" gives "medium". The efforts
  // repeat those of level_families, so a change in one belongs in the other, or a picked model
  // runs at a different effort from the same model chosen by default.
  static constexpr std::string_view table[3][4] = {
      {"eco", "medium", "low", "medium"},
      {"balanced", "high", "medium", "high"},
      {"max", "xhigh", "high", "xhigh"},
  };
  // Column 0 holds the level word, which leaves 0 free to mean an unknown variant.
  int column = variant == "sol" ? 1 : variant == "astra" ? 2 : variant == "luna" ? 3 : 0;
  if (column == 0) return std::nullopt;
  for (const auto& row : table)
    if (row[0] == level) return std::string(row[column]);
  return std::nullopt;
}

bool lists(const std::vector<std::string>& efforts, std::string_view effort) {
  return std::find(efforts.begin(), efforts.end(), effort) != efforts.end();
}

// Down the ladder from the effort (from medium when it is not on it) to the
// first the model lists; none when nothing at or below it is listed.
std::optional<std::string> walk_down(std::string_view effort, const std::vector<std::string>& efforts) {
  auto it = std::find(std::begin(kCodexEfforts), std::end(kCodexEfforts), effort);
  std::size_t start = it == std::end(kCodexEfforts) ? 1 : static_cast<std::size_t>(it - std::begin(kCodexEfforts));
  // Tests i before lowering it, so the unsigned index visits start down to 0 without wrapping.
  // From "xhigh" with "low" and "high" listed, it tries index 3, then finds "high" at 2.
  for (std::size_t i = start + 1; i-- > 0;)
    if (lists(efforts, kCodexEfforts[i])) return std::string(kCodexEfforts[i]);
  return std::nullopt;
}

// A word with a leading dash would read as an option on a command line.
bool usable_own_model(std::string_view model) {
  if (model.empty() || model.starts_with('-')) return false;
  std::size_t i = 0;
  while (i < model.size())
    if (core::is_unicode_space(core::next_utf8_char(model, i))) return false;
  return true;
}

}  // namespace

std::optional<std::string> provider_model_override(const core::Settings& settings, std::string_view brain) {
  auto providers = core::current_providers(settings);
  auto rungs = providers.rungs.find(std::string(brain));
  if (rungs == providers.rungs.end()) return std::nullopt;
  auto r1 = rungs->second.find("R1");
  if (r1 == rungs->second.end()) return std::nullopt;
  // Trimmed before the check, so white space around the model is accepted and white space inside
  // it is not.
  auto model = core::trim_text(r1->second);
  if (!usable_own_model(model)) return std::nullopt;
  return std::string(model);
}

std::optional<CodexLevelRow> codex_level_table(std::string_view level_word, const std::optional<std::string>& own_model,
                                               const std::optional<std::vector<ListedModel>>& listed) {
  auto level = model_profile(level_word);
  if (!level) return std::nullopt;
  // The dereference relies on level_effort knowing every level that model_profile lets through.
  std::string effort0 = *level_effort(*level);
  if (own_model) {
    auto own = core::trim_text(*own_model);
    // An unusable model is ignored rather than reported, and the choice goes on to the listed
    // models.
    if (usable_own_model(own)) return CodexLevelRow{std::string(own), *level, effort0, "yours"};
  }
  if (listed) {
    // Family order outranks version: at "eco" a listed 6.0 "sol" is taken before a 7.0 "astra".
    for (const auto& [family, effort] : level_families(*level)) {
      const ListedModel* best = nullptr;
      std::optional<GptName> best_name;
      for (const auto& m : *listed) {
        auto name = parse_gpt_model_name(m.slug);
        if (!name || name->family != family || name->major < 6) continue;
        // Versions compare as number pairs, so 6.10 is newer than 6.9. On a tie the later entry in
        // the list wins.
        if (!best_name || std::pair(name->major, name->minor) >= std::pair(best_name->major, best_name->minor)) {
          best = &m;
          best_name = name;
        }
      }
      if (best == nullptr) continue;
      std::string chosen(effort);
      // A model listed without efforts is taken at the row's effort, as there is nothing to check
      // it against.
      if (!best->efforts.empty() && !lists(best->efforts, effort)) {
        // The highest listed effort below the row's; else the level's own.
        auto it = std::find(std::begin(kCodexEfforts), std::end(kCodexEfforts), effort);
        std::optional<std::string> lower;
        // Each match going up replaces the one before, so the strongest below the row's effort
        // remains: for "high" with "low" and "medium" listed, that is "medium".
        for (auto e = std::begin(kCodexEfforts); e != it; ++e)
          if (lists(best->efforts, *e)) lower = std::string(*e);
        chosen = lower.value_or(effort0);
      }
      return CodexLevelRow{best->slug, *level, chosen, "dial"};
    }
  }
  return CodexLevelRow{std::nullopt, *level, effort0, "codex"};
}

bool is_codex_model_id(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.starts_with('-')) return false;
  // The spelled-out ranges do not depend on the locale, and no byte of a non-ASCII character falls
  // in them.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
  });
}

// Reading uses the same id rule that check_codex_model applies before saving; the two must agree
// for a saved pick to be read back.
std::map<std::string, std::string> codex_models_file(const std::filesystem::path& data_dir) {
  return read_level_picks(data_dir, "codex-models.json", is_codex_model_id);
}

// A pick outranks even the model set in the settings, since it replaces the whole default row.
std::optional<CodexLevelRow> codex_level_models(std::string_view level, const std::map<std::string, std::string>& picks,
                                                const std::optional<std::string>& own_model,
                                                const std::optional<std::vector<ListedModel>>& listed) {
  auto row = codex_level_table(level, own_model, listed);
  if (!row) return row;
  auto pick = picks.find(row->level);
  if (pick == picks.end()) return row;
  std::vector<std::string> efforts;
  if (listed) {
    auto it = std::find_if(listed->begin(), listed->end(), [&](const ListedModel& m) { return m.slug == pick->second; });
    // A pick that Codex no longer lists yields the default row; it stays in picks and counts again
    // once it is listed.
    if (it == listed->end()) return row;
    efforts = it->efforts;
  }
  std::string own_effort = *level_effort(row->level);
  std::string effort = own_effort;
  if (auto name = parse_gpt_model_name(pick->second))
    if (auto by_variant = variant_effort(row->level, name->family)) effort = *by_variant;
  // For "balanced", a picked gpt-6.2-sol starts at "high"; if it lists only "low" and "medium", it
  // runs at "medium".
  if (!efforts.empty() && !lists(efforts, effort)) effort = walk_down(effort, efforts).value_or(own_effort);
  return CodexLevelRow{pick->second, row->level, effort, "level"};
}

std::string codex_model_name(const CodexLevelRow& row) {
  if (!row.model) return "Codex's own model";
  std::string label = codex_model_label(*row.model);
  return label.empty() ? std::string("Codex's own model") : label;
}

Result<ModelProfile> check_codex_model(const std::filesystem::path& hq, const std::filesystem::path& data_dir,
                                       const std::filesystem::path& home, std::string_view level_word,
                                       const std::optional<std::string>& model) {
  auto settings = core::load_settings(data_dir, home);
  auto own = provider_model_override(settings, "codex");
  auto listed = models_cache(codex_home(home));
  // An unknown level returns its error here, before anything is saved.
  std::string level = TAMLIX_TRY(model_profile(level_word));
  auto fallback = codex_level_table(level, own, listed);
  std::string wanted = model ? std::string(core::trim_text(*model)) : std::string();
  // Choosing the model the level would get anyway clears the pick, so the level keeps following
  // the default when a newer model is listed instead of being pinned.
  bool reset = wanted.empty() || (fallback && fallback->model && *fallback->model == wanted);
  // The picks of all levels are loaded and saved together; only this level's entry changes.
  auto picks = codex_models_file(data_dir);
  if (!reset) {
    if (!is_codex_model_id(wanted))
      return core::fail(fmt::format("not a Codex model id: {}", core::quoted_state_text(wanted)));
    // Without a list, an id of the right form is accepted as it is.
    if (listed && std::none_of(listed->begin(), listed->end(), [&](const ListedModel& m) { return m.slug == wanted; }))
      return core::fail(fmt::format("{} is not one your Codex lists", wanted));
    picks[level] = wanted;
  } else {
    picks.erase(level);
  }
  // A failed save returns its error, so the profile below is built only after the picks were
  // written.
  TAMLIX_TRY(save_level_picks(data_dir, "codex-models.json", picks));
  return model_profile_view(worker_levels(hq, data_dir), data_dir, home);
}

}  // namespace tamlix::brains

#pragma once
// Recipes in note cards: however loosely the assistant shaped a recipe item
// (one long body, checks, "Ingredients: ..." snippets, pages titled Method
// or Tips), it is rebuilt into one card whose checklist holds the
// ingredients and whose pages hold the numbered steps and then the notes.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamlix::cards {

struct RecipeParts {
  std::vector<std::pair<std::optional<std::string>, std::string>> ingredients;
  std::vector<std::pair<std::optional<std::string>, std::string>> steps;
  std::vector<std::string> notes;
};

// The line tests.
std::optional<std::string> strip_bullet(std::string_view line);
std::optional<std::string> step_number_rest(std::string_view line);
std::string recipe_first_word(std::string_view line);
bool is_step_line(std::string_view line);
bool is_notes_heading(std::string_view text);
bool is_steps_heading(std::string_view text);
bool is_swipe_hint(std::string_view text);

// Cuts recipe text into the parts; loose lines (a card's checks) likewise.
void recipe_lines(RecipeParts& parts, std::string_view text, bool bullets_are_steps);
void distribute_loose_lines(RecipeParts& parts, const std::vector<std::string>& lines, bool force_steps);

// The recipe card that replaces the item, or none when it is no recipe.
std::optional<nlohmann::ordered_json> recipe_card_pages(const nlohmann::ordered_json& item);

}  // namespace tamlix::cards

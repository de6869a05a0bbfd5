#pragma once
// Tab groups: a colour and an optional name for a run of tabs that stand
// together in the strip and can be folded away. A group lives only while a
// tab names it (the tidy step drops an empty one).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tamlix::browser {

struct BrowserState;

inline constexpr std::array<std::string_view, 9> kGroupColors = {"grey",   "blue",   "red",  "yellow", "green",
                                                                  "pink",   "purple", "cyan", "orange"};

// A new group without members (the caller gives it one before the tidy step).
std::uint32_t new_tab_group(BrowserState& state);
// The tab joins group `group`, or a new group when `join` is false; answers its group.
Result<std::uint32_t> group_tab_action(BrowserState& state, std::uint32_t tab, bool join, std::uint32_t group);

enum class Fold { unchanged, fold, unfold };
Result<void> group_colour_set(BrowserState& state, std::uint32_t group, const std::optional<std::string>& name,
                              const std::optional<std::string>& colour, Fold fold);
// Every group's members together, where its first member stood.
void keep_groups_together(BrowserState& state);

struct GroupArgs {
  std::string action;
  std::optional<std::uint32_t> tab;
  std::optional<std::uint32_t> group;
  std::optional<std::string> name;
  std::optional<std::string> color;
  std::optional<std::uint32_t> before;
};
TAMLIX_ARGS(GroupArgs, (action, req), (tab, opt), (group, opt), (name, opt), (color, opt), (before, opt));

// The command: the state's JSON form after the change, or a sentence.
Result<std::string> browser_group(const GroupArgs& args);

}  // namespace tamlix::browser

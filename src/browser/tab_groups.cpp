/*
 * Carries out the tab group actions on the drawer's state. A group is a record with name, colour
 * and fold, while membership is a field on each tab, so grouping mostly means changing that field
 * and moving the tab next to its fellows in the list. browser_group picks the action and runs the
 * helpers inside with_state; after a change it brings the views in line, sends the state event and
 * answers with the new state. The helpers take the state by reference and neither send nor sync,
 * so the restore of saved tabs can use them too.
 */
#include "browser/tab_groups.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "browser/browser_state.hpp"
#include "browser/tab_views.hpp"
#include "core/state_words.hpp"
#include "core/text.hpp"

namespace tamlix::browser {

namespace {

// The pointer goes into the group list and does not survive an addition to it.
TabGroup* find_group(BrowserState& s, std::uint32_t id) {
  for (TabGroup& g : s.groups)
    if (g.id == id) return &g;
  return nullptr;
}

// A missing tab gives the size of the list, so compare with that before using the result.
std::size_t index_of(const BrowserState& s, std::uint32_t tab) {
  for (std::size_t i = 0; i < s.tabs.size(); ++i)
    if (s.tabs[i].id == tab) return i;
  return s.tabs.size();
}

// The tab put back right after the last tab of the group, or at `fallback`.
void insert_after_group(BrowserState& s, Tab tab, std::uint32_t group, std::size_t fallback) {
  // Searches from the end for the group's last tab. With A and B in the group and C taken out to
  // join, B is found at 1 and C goes in at 2. If the group has no tab, the fallback is used, held
  // to the list's size because the list has just become shorter.
  for (std::size_t i = s.tabs.size(); i-- > 0;)
    if (s.tabs[i].group == group) {
      s.tabs.insert(s.tabs.begin() + static_cast<std::ptrdiff_t>(i + 1), std::move(tab));
      return;
    }
  s.tabs.insert(s.tabs.begin() + static_cast<std::ptrdiff_t>(std::min(fallback, s.tabs.size())), std::move(tab));
}

std::string escaped(std::string_view text) { return core::quoted_state_text(text); }

Result<std::string> groups_state_answer() { return browser_state_value(browser_snapshot()); }

}  // namespace

std::uint32_t new_tab_group(BrowserState& s) {
  // The counter holds the last id given out and only rises here, so removing a group does not free
  // its number.
  ++s.next_group_id;
  std::string colour;
  for (std::string_view c : kGroupColors)
    if (std::none_of(s.groups.begin(), s.groups.end(), [&](const TabGroup& g) { return g.color == c; })) {
      colour = c;
      break;
    }
  // Reached when each colour is in use; the count of groups then picks one in turn, starting again
  // with the first when there are as many groups as colours.
  if (colour.empty()) colour = kGroupColors[s.groups.size() % kGroupColors.size()];
  s.groups.push_back({s.next_group_id, "", colour, false});
  return s.next_group_id;
}

// The checks come before the tab is taken out, so a failure leaves the list as it was. Without
// join the group passed in is ignored and a new one is made.
Result<std::uint32_t> group_tab_action(BrowserState& s, std::uint32_t tab, bool join, std::uint32_t group) {
  const std::size_t i = index_of(s, tab);
  if (i == s.tabs.size()) return fail(fmt::format("there is no tab {}", tab));
  if (join) {
    const std::uint8_t pane = s.tabs[i].pane;
    // Tabs of one group stay on one side of split view, so joining from the other side is refused.
    if (std::any_of(s.tabs.begin(), s.tabs.end(), [&](const Tab& t) { return t.group == group && t.pane != pane; }))
      return fail("that tab group is on the other side of split view");
    if (!find_group(s, group)) return fail(fmt::format("there is no tab group {}", group));
  } else {
    group = new_tab_group(s);
  }
  Tab moved = std::move(s.tabs[i]);
  s.tabs.erase(s.tabs.begin() + static_cast<std::ptrdiff_t>(i));
  moved.group = group;
  // A new group has no tab in the list yet, so its first tab goes back to the place it came from.
  insert_after_group(s, std::move(moved), group, i);
  return group;
}

// A value not given is left alone. Everything that can fail is checked before the first change, so
// a refused call leaves name, colour, fold and active tab untouched.
Result<void> group_colour_set(BrowserState& s, std::uint32_t group, const std::optional<std::string>& name,
                              const std::optional<std::string>& colour, Fold fold) {
  TabGroup* g = find_group(s, group);
  if (!g) return fail(fmt::format("there is no tab group {}", group));
  if (colour && std::find(kGroupColors.begin(), kGroupColors.end(), *colour) == kGroupColors.end())
    return fail(fmt::format("{} is not a tab group colour", escaped(*colour)));
  // Folding the group that holds the active tab has to bring another tab on screen first. It looks
  // right, then left, on the focused side and outside the group: with 1, 2 (active, in the group),
  // 3 (in the group) and 4 it picks 4, and without 4 it picks 1.
  if (fold == Fold::fold && s.active) {
    const std::size_t a = index_of(s, *s.active);
    if (a < s.tabs.size() && s.tabs[a].group == group) {
      std::optional<std::uint32_t> next;
      auto fits = [&](const Tab& t) { return t.group != group && t.pane == s.focus; };
      for (std::size_t k = a + 1; k < s.tabs.size() && !next; ++k)
        if (fits(s.tabs[k])) next = s.tabs[k].id;
      for (std::size_t k = a; k-- > 0 && !next;)
        if (fits(s.tabs[k])) next = s.tabs[k].id;
      if (!next) return fail("every tab is in this group; open another tab before folding it");
      s.active = next;
    }
  }
  if (name) g->name = clip_name(*name, 40);
  if (colour) g->color = *colour;
  if (fold != Fold::unchanged) g->collapsed = fold == Fold::fold;
  return {};
}

// Gathers each group at the place of its first tab and keeps the order otherwise: A (group 1), B,
// C (group 1) becomes A, C, B.
void keep_groups_together(BrowserState& s) {
  std::vector<Tab> old = std::move(s.tabs);
  s.tabs.clear();
  std::vector<bool> taken(old.size(), false);
  for (std::size_t i = 0; i < old.size(); ++i) {
    // Already moved out with its group; taking it again would add an emptied tab.
    if (taken[i]) continue;
    if (!old[i].group) {
      s.tabs.push_back(std::move(old[i]));
      continue;
    }
    const std::uint32_t g = *old[i].group;
    for (std::size_t k = i; k < old.size(); ++k)
      if (!taken[k] && old[k].group == g) {
        taken[k] = true;
        s.tabs.push_back(std::move(old[k]));
      }
  }
}

Result<std::string> browser_group(const GroupArgs& a) {
  const std::string& action = a.action;
  if (action == "close") {
    if (!a.group) return fail("close needs a tab group");
    // The ids are collected before the first close, since closing changes the tabs. A failed close
    // ends the call, and the tabs closed before it stay closed.
    std::vector<std::uint32_t> ids;
    for (const Tab& t : browser_snapshot().tabs)
      if (t.group == *a.group) ids.push_back(t.id);
    for (std::uint32_t id : ids) TAMLIX_TRY(close_drawer_tab(id));
    return groups_state_answer();
  }
  auto changed = with_state([&](BrowserState& s) -> Result<void> {
    auto need_tab = [&]() -> Result<std::uint32_t> {
      if (!a.tab) return fail(fmt::format("{} needs a tab", action));
      return *a.tab;
    };
    auto need_group = [&]() -> Result<std::uint32_t> {
      if (!a.group) return fail(fmt::format("{} needs a tab group", action));
      return *a.group;
    };
    if (action == "new") {
      TAMLIX_TRY(group_tab_action(s, TAMLIX_TRY(need_tab()), false, 0));
    } else if (action == "add") {
      // Read on a line of its own so that a missing tab is reported before a missing group.
      const std::uint32_t tab = TAMLIX_TRY(need_tab());
      TAMLIX_TRY(group_tab_action(s, tab, true, TAMLIX_TRY(need_group())));
    } else if (action == "remove") {
      const std::uint32_t tab = TAMLIX_TRY(need_tab());
      const std::size_t i = index_of(s, tab);
      if (i == s.tabs.size()) return fail(fmt::format("there is no tab {}", tab));
      // A tab without a group is left where it is, and the action still succeeds.
      if (auto g = s.tabs[i].group) {
        Tab moved = std::move(s.tabs[i]);
        s.tabs.erase(s.tabs.begin() + static_cast<std::ptrdiff_t>(i));
        moved.group.reset();
        // Goes behind the group's remaining tabs, so they stay side by side: removing A from A, B,
        // C gives B, C, A. If it was the only one, it returns to its old place.
        insert_after_group(s, std::move(moved), *g, i);
      }
    } else if (action == "rename") {
      TAMLIX_TRY(group_colour_set(s, TAMLIX_TRY(need_group()), a.name.value_or(""), std::nullopt, Fold::unchanged));
    } else if (action == "color") {
      TAMLIX_TRY(group_colour_set(s, TAMLIX_TRY(need_group()), std::nullopt, a.color.value_or(""), Fold::unchanged));
    } else if (action == "expand") {
      TAMLIX_TRY(group_colour_set(s, TAMLIX_TRY(need_group()), std::nullopt, std::nullopt, Fold::unfold));
    } else if (action == "collapse") {
      TAMLIX_TRY(group_colour_set(s, TAMLIX_TRY(need_group()), std::nullopt, std::nullopt, Fold::fold));
    } else if (action == "ungroup") {
      const std::uint32_t g = TAMLIX_TRY(need_group());
      for (Tab& t : s.tabs)
        if (t.group == g) t.group.reset();
    } else if (action == "move") {
      const std::uint32_t tab = TAMLIX_TRY(need_tab());
      const std::size_t i = index_of(s, tab);
      if (i == s.tabs.size()) return fail(fmt::format("there is no tab {}", tab));
      if (a.group && !find_group(s, *a.group)) return fail(fmt::format("there is no tab group {}", *a.group));
      // Placed before itself, the tab does not move by itself; only its group changes. This case
      // has to be handled here, because after the tab is taken out below it could not be found as
      // the target.
      if (a.before && *a.before == tab) {
        s.tabs[i].group = a.group;
        keep_groups_together(s);
        return {};
      }
      const std::uint8_t pane = s.tabs[i].pane;
      if (a.before) {
        const std::size_t b = index_of(s, *a.before);
        if (b == s.tabs.size()) return fail(fmt::format("there is no tab {}", *a.before));
        if (s.tabs[b].pane != pane) return fail("tabs move along their own side of split view");
      }
      if (a.group && std::any_of(s.tabs.begin(), s.tabs.end(), [&](const Tab& t) {
            return t.id != tab && t.group == a.group && t.pane != pane;
          }))
        return fail("that tab group is on the other side of split view");
      Tab moved = std::move(s.tabs[i]);
      s.tabs.erase(s.tabs.begin() + static_cast<std::ptrdiff_t>(i));
      // Looked up after the removal, so the position fits the shorter list. Without a target the
      // tab goes to the end.
      std::size_t landing = a.before ? index_of(s, *a.before) : s.tabs.size();
      // Landing between two tabs of one group joins that group, whatever group was asked for. In
      // A, B (both in group 1), C, moving C before B gives landing 1 with A and B around it, so C
      // joins group 1.
      const bool inside = landing > 0 && landing < s.tabs.size() && s.tabs[landing - 1].group &&
                          s.tabs[landing - 1].group == s.tabs[landing].group;
      moved.group = inside ? s.tabs[landing].group : a.group;
      s.tabs.insert(s.tabs.begin() + static_cast<std::ptrdiff_t>(landing), std::move(moved));
      // Needed when the tab was given a group but landed away from it: the group is gathered again
      // at its first tab, which may be the moved one.
      keep_groups_together(s);
    } else {
      return fail(fmt::format("unknown tab group action {}", escaped(action)));
    }
    return {};
  });
  // A refused action returns before the views are touched or an event goes out.
  if (!changed) return fail(changed.error());
  sync_tab_views();
  emit_browser_state();
  return groups_state_answer();
}

}  // namespace tamlix::browser

#pragma once
// What the page watch keeps for each drawer tab: two time marks of its
// answers, whether the tab's page died while it was off screen, and whether
// the page it showed came from a form post (so reloading would post again).
// One record per tab id, behind one lock.
#include <chrono>
#include <cstdint>
#include <optional>

namespace tamlix::page_tools {

struct PageWatchRecord {
  std::optional<std::chrono::steady_clock::time_point> first_mark;
  std::optional<std::chrono::steady_clock::time_point> second_mark;
  bool died_while_away = false;
  bool posted = false;
};

// The owner's "Wait": the tab's first mark cleared, or a fresh record.
void reset_page_watch(std::uint32_t tab);

// A tab coming on screen: whether its page died while it was away (the flag
// is cleared) and whether its page came from a post. A missing record is made.
struct CameBack {
  bool died_while_away = false;
  bool posted = false;
};
CameBack take_came_back(std::uint32_t tab);

// The tab's main-frame navigation was (not) a form post.
void note_page_posted(std::uint32_t tab, bool posted);
// The tab's web content ended while its view was off screen.
void note_died_while_away(std::uint32_t tab);
// A closed tab's record goes.
void forget_page_watch(std::uint32_t tab);

// A copy of the tab's record, if it has one.
std::optional<PageWatchRecord> page_watch_record(std::uint32_t tab);

}  // namespace tamlix::page_tools

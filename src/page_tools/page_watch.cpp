/*
 * Keeps one small record per tab id in a map shared by the whole process, and each exported
 * function holds the same lock while it works. Form posts and pages that died are noted as flags;
 * a tab coming back reads both and clears only the second, and forgetting a tab drops its record.
 */
#include "page_tools/page_watch.hpp"

#include <map>
#include <mutex>

namespace tamlix::page_tools {
namespace {

struct Records {
  std::mutex lock;
  std::map<std::uint32_t, PageWatchRecord> by_tab;
};

Records& records() {
  // Never deleted, so it stays usable while the process's statics are being destroyed.
  static auto* r = new Records();
  return *r;
}

}  // namespace

void reset_page_watch(std::uint32_t tab) {
  auto& r = records();
  std::lock_guard lock(r.lock);
  auto it = r.by_tab.find(tab);
  // The second mark and both flags outlive a reset.
  if (it != r.by_tab.end()) it->second.first_mark.reset();
  else r.by_tab.emplace(tab, PageWatchRecord{});
}

CameBack take_came_back(std::uint32_t tab) {
  auto& r = records();
  std::lock_guard lock(r.lock);
  PageWatchRecord& record = r.by_tab[tab];
  CameBack back{record.died_while_away, record.posted};
  record.died_while_away = false;
  return back;
}

void note_page_posted(std::uint32_t tab, bool posted) {
  auto& r = records();
  std::lock_guard lock(r.lock);
  r.by_tab[tab].posted = posted;
}

void note_died_while_away(std::uint32_t tab) {
  auto& r = records();
  std::lock_guard lock(r.lock);
  r.by_tab[tab].died_while_away = true;
}

void forget_page_watch(std::uint32_t tab) {
  auto& r = records();
  std::lock_guard lock(r.lock);
  r.by_tab.erase(tab);
}

std::optional<PageWatchRecord> page_watch_record(std::uint32_t tab) {
  auto& r = records();
  std::lock_guard lock(r.lock);
  auto it = r.by_tab.find(tab);
  if (it == r.by_tab.end()) return std::nullopt;
  return it->second;
}

}  // namespace tamlix::page_tools

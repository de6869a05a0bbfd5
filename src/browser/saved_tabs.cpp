/*
 * Turns the drawer's live state into a session, writes it to disk when it changed, and rebuilds
 * the state from it at launch. restore_saved_tabs has to run first: it sets the folder, and until
 * then save_tabs does nothing. Each save is compared as compact text with the newest one asked
 * for, gets a rising number, and is written by a thread of its own when asked for on the main
 * thread. The write checks number and text again, so a late older save cannot replace a newer one.
 */
#include "browser/saved_tabs.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "browser/browser_guard.hpp"
#include "browser/browser_state.hpp"
#include "browser/file_pages.hpp"
#include "browser/navigation.hpp"
#include "browser/tab_groups.hpp"
#include "browser_tools/page_read.hpp"
#include "site_server/site_server.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/web_url.hpp"
#include "guards/brain_deny.hpp"

namespace tamlix::browser {

namespace fs = std::filesystem;

namespace {

// Where two of these locks are held at once, saved_lock is taken before asked_lock; the other
// order could lock two threads against each other.
struct SaveRecords {
  std::mutex folder_lock;
  std::optional<fs::path> folder;  // unset until the restore has run
  std::mutex saved_lock;
  std::string last_saved;  // compact text of the last session written, saved_at 0
  std::atomic<std::uint64_t> newest{0};  // the number of the newest save asked for
  std::mutex asked_lock;
  std::string last_asked;  // compact text of the newest session asked for
};

SaveRecords& save_records() {
  // Made with new and not deleted, so a save thread still running while the program's statics are
  // destroyed finds it intact.
  static auto* r = new SaveRecords();
  return *r;
}

bool is_protected_host(std::string_view host) { return protected_hosts(host); }

}  // namespace

// Ids do not outlive a run, so the session refers to tabs and groups by their position in its own
// lists. Empty and about:blank tabs are left out first, and positions are counted after that.
Session session_of(const BrowserState& s) {
  std::vector<const Tab*> kept;
  for (const Tab& t : s.tabs)
    if (!t.url.empty() && t.url != "about:blank") kept.push_back(&t);
  std::vector<std::uint32_t> group_ids;
  for (const Tab* t : kept) {
    // Groups are listed in the order in which kept tabs first use them. A group without a kept tab
    // is not saved, and a tab's link to a group that no longer exists is dropped.
    if (!t->group || std::find(group_ids.begin(), group_ids.end(), *t->group) != group_ids.end()) continue;
    if (std::any_of(s.groups.begin(), s.groups.end(), [&](const TabGroup& g) { return g.id == *t->group; }))
      group_ids.push_back(*t->group);
  }
  Session out;
  for (std::uint32_t id : group_ids)
    for (const TabGroup& g : s.groups)
      if (g.id == id) out.groups.push_back({g.name, g.color, g.collapsed});
  // With tabs 7 (blank), 9 and 12, the id 12 becomes position 1. An id whose tab was left out
  // gives none.
  auto index_of = [&](const std::optional<std::uint32_t>& id) -> std::optional<core::Usize> {
    if (!id) return std::nullopt;
    for (std::size_t i = 0; i < kept.size(); ++i)
      if (kept[i]->id == *id) return core::Usize{i};
    return std::nullopt;
  };
  out.active = index_of(s.active);
  out.split = s.split;
  if (s.split) out.other = index_of(s.other);
  for (const Tab* t : kept) {
    core::SavedTab saved;
    if (browser_tools::sign_in_host(t->protected_tab, t->url, is_protected_host)) {
      // A sign-in or protected page keeps only its site: never its path, query or title.
      auto url = core::parse_web_url(t->url);
      // When this fails the address stays empty, but the tab is still added below, so the
      // positions already worked out for the active and other tab keep pointing at the right
      // entries.
      if (url && !url->host.empty()) {
        saved.url = fmt::format("{}://{}/", url->scheme, url->host);
        saved.title = url->host;
      }
    } else {
      saved.url = site_server::address_for_display(t->url);
      saved.title = t->title;
    }
    saved.name = t->name;
    if (t->group) {
      auto it = std::find(group_ids.begin(), group_ids.end(), *t->group);
      if (it != group_ids.end()) saved.group = core::Usize{static_cast<std::size_t>(it - group_ids.begin())};
    }
    // Outside split view the side is written as 0, so a leftover side number does not make the
    // saved text differ.
    saved.pane = s.split ? t->pane : 0;
    out.tabs.push_back(std::move(saved));
  }
  return out;
}

namespace {

// Holding the lock through the write lets one save at a time reach the file. If A is on disk and B
// then A again are asked for before B is written, B falls out by its number and A by its text, and
// the disk is not touched.
void write_session(const fs::path& folder, Session session, const std::string& compact, std::uint64_t number) {
  auto& r = save_records();
  std::lock_guard lock(r.saved_lock);
  // A later state was asked for meanwhile: its own write carries it.
  if (number != r.newest.load() || compact == r.last_saved) return;
  // Set after the comparison, since the compact text was made with 0; a time in it would make
  // every save look new. The lower bound keeps a clock set before 1970 from turning into a huge
  // unsigned number.
  session.saved_at = static_cast<std::uint64_t>(std::max<std::int64_t>(core::unix_now_secs(), 0));
  auto written = core::write_file_atomic(folder / "browser-tabs.json", core::json::write_pretty(session));
  if (!written) {
    core::debug_linef("browser: tabs not saved ({})", written.error());
    std::lock_guard asked(r.asked_lock);
    // Without this, save_tabs would take the same session for one already asked for and skip it.
    r.last_asked.clear();  // the next change tries again
    return;
  }
  r.last_saved = compact;
  (void)guards::lock_down_protected_files(folder, core::home_dir());
}

}  // namespace

void save_tabs(const BrowserState& snapshot) {
  auto& r = save_records();
  std::optional<fs::path> folder;
  {
    std::lock_guard lock(r.folder_lock);
    folder = r.folder;
  }
  // No folder means the restore has not run yet; a save now could overwrite the old tabs before
  // they are read.
  if (!folder) return;
  Session session = session_of(snapshot);
  std::string compact = core::json::write_compact(session);
  std::uint64_t number = 0;
  {
    // Comparing the text and drawing the number under one lock keeps the numbers in the order in
    // which the sessions were asked for.
    std::lock_guard lock(r.asked_lock);
    if (compact == r.last_asked) return;
    r.last_asked = compact;
    number = r.newest.fetch_add(1) + 1;
  }
  // The window's thread never waits for the disk (a page's title or address
  // changing saves the tabs); the run's end waits for that thread.
  if (core::current_thread_name() == "main") {
    auto started = core::start_detached(
        "browser-tabs-save", [folder = *folder, session = std::move(session), compact, number]() mutable {
          write_session(folder, std::move(session), compact, number);
        });
    if (started) return;
    core::debug_linef("browser: saving the tabs on the window's thread ({})", started.error());
  }
  write_session(*folder, std::move(session), compact, number);
}

std::optional<Session> read_saved_tabs(const fs::path& file) {
  auto text = core::read_file_or_empty(file);
  if (!text || text->empty()) return std::nullopt;
  auto session = core::json::read_text<Session>(*text);
  // A session without tabs counts as none, which lets the restore fall back on the previous file.
  if (!session || session->tabs.empty()) return std::nullopt;
  return std::move(*session);
}

void restore_saved_tabs(const fs::path& data_folder) {
  const fs::path previous_file = data_folder / "browser-tabs-previous.json";
  auto previous = read_saved_tabs(previous_file);
  std::error_code ec;
  // The previous file is removed after one reading, whether it is used or not. symlink_status
  // looks at the link itself, so a link whose target is gone is removed too.
  if (fs::exists(fs::symlink_status(previous_file, ec))) fs::remove(previous_file, ec);
  auto session = read_saved_tabs(data_folder / "browser-tabs.json");
  if (!session) session = std::move(previous);
  if (session) {
    const fs::path home = core::home_dir();
    auto restored = with_state([&](BrowserState& s) -> Result<void> {
      // The saved sides are used only in a drawer that is still empty and unsplit; otherwise the
      // restored tabs go to side 0.
      const bool restore_split = session->split && s.tabs.empty() && !s.split;
      // Maps a saved group's position to its new id. A group is made when its first tab comes
      // back, so one whose tabs were all skipped does not return empty.
      std::map<std::size_t, std::uint32_t> groups;
      std::optional<std::uint32_t> screen, other;
      for (std::size_t k = 0; k < session->tabs.size(); ++k) {
        const core::SavedTab& saved = session->tabs[k];
        auto url = core::parse_web_url(saved.url);
        if (!url) continue;
        std::string address;
        if (url->scheme == "file") {
          auto local = local_url(saved.url, home);
          if (!local || !*local) continue;
          address = **local;
        } else {
          if (!tab_may_load(*url)) continue;
          address = url->text();
        }
        auto id = add_tab_record(s, false);
        // A refused record ends the loop, but the tabs already added stay.
        if (!id) break;
        Tab& t = *find_tab(s, *id);
        t.url = address;
        t.title = saved.title;
        t.name = clip_name(saved.name, 60);
        t.opener.reset();
        t.pane = restore_split && saved.pane != 0 ? 1 : 0;
        if (saved.group && saved.group->value < session->groups.size()) {
          const std::size_t index = saved.group->value;
          if (!groups.contains(index)) {
            const core::SavedGroup& g = session->groups[index];
            const std::uint32_t gid = new_tab_group(s);
            TabGroup& made = s.groups.back();
            made.name = clip_name(g.name, 40);
            // A colour not in the list is ignored, and the group keeps the one new_tab_group
            // picked.
            if (std::find(kGroupColors.begin(), kGroupColors.end(), g.color) != kGroupColors.end()) made.color = g.color;
            made.collapsed = g.collapsed;
            groups[index] = gid;
          }
          (void)group_tab_action(s, *id, true, groups[index]);
        }
        // Grouping may have moved the tab within the list, so from here on it is named by id and
        // not by the reference above. The first restored tab is the choice until the saved active
        // one turns up; k counts skipped entries too, so it matches the saved positions.
        if (!screen) screen = *id;
        if (session->active && session->active->value == k) screen = *id;
        if (session->other && session->other->value == k) other = *id;
      }
      if (screen) {
        const std::uint8_t side = find_tab(s, *screen)->pane;
        // Split view comes back only if a tab was restored on each side. Otherwise the tabs are
        // all put on side 0, so none is left on a side that is not shown.
        const bool two_sides = restore_split && std::any_of(s.tabs.begin(), s.tabs.end(), [&](const Tab& t) {
                                 return t.pane != side;
                               });
        if (two_sides) {
          s.split = true;
          s.focus = side;
          const Tab* o = other ? find_tab(s, *other) : nullptr;
          // The saved second tab counts only if it really is on the other side; failing that, the
          // first tab there takes its place.
          if (o && o->pane != side) {
            s.other = o->id;
          } else {
            for (const Tab& t : s.tabs)
              if (t.pane != side) {
                s.other = t.id;
                break;
              }
          }
        } else {
          for (Tab& t : s.tabs) t.pane = 0;
        }
      }
      s.active = screen;
      return {};
    });
    (void)restored;  // a poisoned state restores nothing; the line still tells
    const BrowserState now = browser_snapshot();
    core::debug_linef("browser: {} of {} tabs from last time back in the drawer, on screen {}", now.tabs.size(),
                      session->tabs.size(), debug_tab(now.active));
  }
  auto& r = save_records();
  std::lock_guard lock(r.folder_lock);
  // Set last, and also when no session was found: from here on save_tabs writes.
  r.folder = data_folder;
}

// Clears both remembered texts, so the first save after the next restore is not taken for a
// repeat. The locks are nested in the same order as in write_session.
void reset_saved_tabs() {
  auto& r = save_records();
  {
    std::lock_guard lock(r.folder_lock);
    r.folder.reset();
  }
  std::lock_guard lock(r.saved_lock);
  r.last_saved.clear();
  {
    std::lock_guard asked(r.asked_lock);
    r.last_asked.clear();
  }
}

}  // namespace tamlix::browser

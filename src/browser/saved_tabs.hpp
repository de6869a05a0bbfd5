#pragma once
// The drawer's tabs across launches: saved to browser-tabs.json whenever the
// state event goes out and what the file would hold has changed, and read
// back once at launch, before anything else touches the drawer. Restored tabs
// get records only; each gets its view when it first comes on screen.
#include <filesystem>
#include <optional>
#include <vector>

#include "core/json.hpp"
#include "core/records_browser.hpp"

namespace tamlix::browser {

struct BrowserState;

struct Session {
  std::vector<core::SavedTab> tabs;
  std::optional<core::Usize> active;
  std::uint64_t saved_at = 0;
  std::vector<core::SavedGroup> groups;
  bool split = false;
  std::optional<core::Usize> other;
};
TAMLIX_RECORD(Session, (tabs), (active, opt), (saved_at), (groups, def | omit_empty), (split, def | omit_empty),
              (other, opt | omit_empty));

// The saved form of a snapshot (with `saved_at` 0).
Session session_of(const BrowserState& snapshot);
// Writes browser-tabs.json when the saved form changed; only after the restore.
void save_tabs(const BrowserState& snapshot);
// The file's session, or none when it cannot be read, is no session or has no tab.
std::optional<Session> read_saved_tabs(const std::filesystem::path& file);
// The launch step: the saved tabs back in the state, then saving begins.
void restore_saved_tabs(const std::filesystem::path& data_folder);
// Forgets the folder and the last text saved (a new run; tests).
void reset_saved_tabs();

}  // namespace tamlix::browser

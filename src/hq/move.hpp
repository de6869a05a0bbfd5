#pragma once
// Moving HQ to another folder or disk: one rename on the same volume, else a
// checked copy; then the settings, the registry and the record of the move.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/handoff.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::hq {

struct MoveProgress {
  std::string phase;
  std::uint64_t files = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes = 0;
  std::uint64_t bytes_total = 0;
  std::string message;
  std::optional<std::string> old;
  std::vector<std::string> unreadable;
  std::string to;
};
TAMLIX_RECORD(MoveProgress, (phase), (files), (files_total), (bytes), (bytes_total), (message), (old, opt),
              (unreadable), (to));

struct MovePlan {
  std::string from;
  std::string to;
  bool rename = false;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> free;
  std::vector<std::string> unreadable;
  std::uint64_t unreadable_count = 0;
  bool leave_out = false;
  bool started = false;
};
TAMLIX_RECORD(MovePlan, (from), (to), (rename), (files), (bytes), (free, opt), (unreadable), (unreadable_count),
              (leave_out), (started));

struct Moved {
  std::string from;
  std::string to;
  std::uint64_t at = 0;
  bool old_left = false;
  std::vector<std::string> left;
};
TAMLIX_RECORD(Moved, (from, req), (to, req), (at, req), (old_left, req), (left, def | omit_empty));

struct TreeScan {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<std::pair<std::string, std::string>> unreadable;  // folder, error text
};

struct MoveJob {
  std::filesystem::path from;
  std::filesystem::path to;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> free;
  bool rename = false;
  bool leave_out = false;
  std::filesystem::path data_dir;
  std::filesystem::path home;
};

inline constexpr std::uint64_t kMoveHeadroom = 1'073'741'824;

TreeScan scan_tree(const std::filesystem::path& folder);
bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b);
std::optional<std::string> move_blocker(const std::filesystem::path& data_dir, const std::filesystem::path& hq);
std::optional<Moved> read_hq_moved(const std::filesystem::path& data_dir);
// "the system's text" of an error, without its " (os error n)" and final full stops.
std::string error_text(int errnum);
// The same for the system's reason at the end of a sentence of core::sys.
std::string error_text_of(std::string_view sentence);
// The sentence that refuses a copy for want of room, if the room is short.
std::optional<std::string> short_of_room(const std::filesystem::path& parent, std::optional<std::uint64_t> free,
                                         std::uint64_t bytes);

// The registry's text with Path cells naming folders inside `from` naming the
// same folders inside `to` (the registry's own rewrite), and the changed
// (old, new) paths.
struct RegistryRewrite {
  std::string text;
  std::vector<std::pair<std::string, std::string>> changed;
};
RegistryRewrite rewrite_registry(std::string_view text, const std::filesystem::path& from, const std::filesystem::path& to);
// One project path of the registry that now names the moved folder.
struct RegistryRowMove {
  std::string from;
  std::string to;
};

// What the registry rewrite changed, and where the file as it was is kept.
struct RegistryFollowed {
  std::string kept_copy;
  std::vector<RegistryRowMove> rows;
};

// No rows when there was nothing to do; the file as it was is kept beside it.
Result<RegistryFollowed> rewrite_registry_paths(const std::filesystem::path& from, const std::filesystem::path& to,
                                                const std::filesystem::path& root);

// The thread "hq-move-registry": unless a move runs now, applies the last
// recorded move to the registry's project paths and logs what changed.
Result<void> start_rewrite_registry_after_move(std::string hq_root);
void rewrite_registry_after_move(const std::string& hq_root);

// The debug lines of a registry rewrite; nothing when no row changed.
void log_registry_rewrite(const Result<RegistryFollowed>& outcome);

// The commands' bodies.
Result<MovePlan> hq_move_start(const std::string& to, bool leave_out);
std::optional<MoveProgress> hq_move_now();
Result<std::optional<Moved>> hq_move_last();
Result<std::string> hq_move_remove_old();
// The move thread's body; always ends with a done or failed record.
void move_hq_folder(const MoveJob& job);

}  // namespace tamlix::hq

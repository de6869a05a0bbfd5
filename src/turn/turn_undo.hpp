#pragma once
// Which files a turn created or changed, and putting them back. Nothing is
// recorded while the turn runs: the writes are read back from the tool
// results in the streams of the turn's brain runs. All or nothing against a
// check made before anything is touched.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::turn {

inline constexpr std::size_t kUndoMaxBytes = 4 * 1024 * 1024;

// One file as the turn's stream shows it.
struct FileWrite {
  std::string path;
  std::optional<std::string> before;  // none: the turn created the file
  std::string after;
  bool chained = true;  // every later write started from what the previous one left
};

struct ParsedWrites {
  std::vector<FileWrite> files;
  std::uint64_t commands = 0;
};

struct ChangedFile {
  std::string path;
  std::string kind;  // "created", "changed"
  std::optional<std::string> kept;
};
TAMLIX_RECORD(ChangedFile,
  (path, req),
  (kind, req),
  (kept, opt | omit_empty));

struct TurnChanges {
  std::uint64_t turn_id = 0;
  std::string brain;
  std::vector<ChangedFile> files;
  std::uint64_t commands = 0;
  bool can_undo = false;
  std::optional<std::string> no_undo;
  bool undone = false;
  bool running = false;
};
TAMLIX_RECORD(TurnChanges,
  (turn_id, req),
  (brain, req),
  (files, req),
  (commands, req),
  (can_undo, req),
  (no_undo, opt | omit_empty),
  (undone, req),
  (running, req));

struct TurnRunStreams {
  std::vector<std::string> streams;  // in run order
  std::string brain;                 // of the latest run
  bool running = false;
  bool any = false;
};

// The folders a turn's paths are judged against.
struct UndoFolders {
  std::filesystem::path data_dir;
  std::filesystem::path home;
  std::string hq_root;
};

// The replacement, or none when `old_text` is empty or not found.
std::optional<std::string> apply_edit(std::string_view text, std::string_view old_text, std::string_view new_text,
                                      bool replace_all);
ParsedWrites parse_file_writes(std::string_view stream_text);
TurnRunStreams gather_turn_runs(const std::filesystem::path& data_dir, std::uint64_t turn_id);
// The reason a file is left as it is, or none when it can be put back.
std::optional<std::string> kept_reason(const FileWrite& write, const UndoFolders& folders);
TurnChanges classify_turn_files(std::uint64_t turn_id, const TurnRunStreams& runs, const UndoFolders& folders, bool undone);
std::filesystem::path turn_undo_dir(const std::filesystem::path& data_dir, std::uint64_t turn_id);
std::string undo_summary(std::size_t put_back, std::size_t taken_out, std::size_t kept, std::uint64_t commands);

Result<TurnChanges> turn_changes(const UndoFolders& folders, std::uint64_t turn_id);
// `at`: Unix seconds when the undo was asked.
Result<std::string> turn_undo(const UndoFolders& folders, std::uint64_t turn_id, std::int64_t at);

// The folders of this run (data folder, home folder, HQ from the settings).
Result<UndoFolders> undo_folders();
// The command: only the main window and the popup may undo.
Result<std::string> turn_undo_from(const std::string& window_label, std::uint64_t turn_id);

}  // namespace tamlix::turn

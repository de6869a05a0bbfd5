#pragma once
// transcript.jsonl in the data folder: the conversation's only record. Every
// writer goes through one locked append (read, de-duplicate by origin, cap at
// 2000 lines, atomic rewrite), so no line is lost or doubled. Each line is
// decoded on its own: a damaged one costs that line, never the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records_replies.hpp"
#include "core/result.hpp"

namespace tamlix::lists {

inline constexpr std::size_t kMaxTextBytes = 32768;
inline constexpr std::size_t kTranscriptCap = 2000;

// What a line answers for: it sets fields of the line and decides when a
// stored line counts as the same one.
struct LineOrigin {
  enum class Kind { none, report, quiet_report, turn } kind = Kind::none;
  std::string report_path;
  std::uint64_t turn_id = 0;

  static LineOrigin none() { return {}; }
  static LineOrigin report(std::string path) { return {Kind::report, std::move(path), 0}; }
  static LineOrigin quiet_report(std::string path) { return {Kind::quiet_report, std::move(path), 0}; }
  static LineOrigin turn(std::uint64_t id) { return {Kind::turn, {}, id}; }
};

// The decision a line belongs to, and whether her line answered it.
struct AskLink {
  std::string id;
  bool answered = false;
};

struct AppendOutcome {
  bool appended = false;  // false: the same origin was already stored
  core::Turn turn;        // the new line, or the one already stored
};

struct TurnLineInput {
  std::string role;
  std::string text;
  LineOrigin origin;
  std::optional<AskLink> ask;
  std::vector<std::string> action_items;
  std::vector<std::string> action_items_done;
  std::vector<core::LedgerRef> ledger;
  std::int64_t ts = 0;
};

// The one append.
Result<AppendOutcome> append_transcript_turn(const std::filesystem::path& path, TurnLineInput input);
// A plain line now, no origin: transcript.jsonl in the data folder.
Result<AppendOutcome> append_turn_now(const std::filesystem::path& data_folder, std::string_view role,
                                      std::string_view text);

// A role in double quotes, quotes, backslashes and control characters escaped.
std::string quoted_role(std::string_view role);

// Trimmed ids of 1 to 64 bytes without white space; at most 20 kept.
std::vector<std::string> clean_ref_ids(const std::vector<std::string>& ids);

// The last stored line that counts as the same as `origin` (for a turn
// origin, of the same role).
std::optional<core::Turn> find_stored_line(std::string_view file_text, const LineOrigin& origin,
                                           std::string_view role);

// The same over the file at `path` (one that cannot be read holds no line).
std::optional<core::Turn> find_stored_line_in(const std::filesystem::path& path, const LineOrigin& origin,
                                              std::string_view role);

// The lines that read, quiet ones left out, oldest first: the newest `limit`
// (0 or 2000 and more: 2000).
Result<std::vector<core::Turn>> read_transcript_lines(const std::filesystem::path& path, std::uint64_t limit);
// Every line that reads, quiet ones included.
Result<std::vector<core::Turn>> read_every_transcript_line(const std::filesystem::path& path);
// Every line of transcript text already read (whole lines) whose stored text
// holds one of the words (given in lower case, compared without regard to
// ASCII case); the other lines are not decoded.
std::vector<core::Turn> transcript_lines_holding(std::string_view text, const std::vector<std::string_view>& lowered_words);
// Of every line, the ones the windows show.
std::vector<core::Turn> shown_lines(const std::vector<core::Turn>& every);

// The ledger passages behind the newest line with this id (empty when none).
Result<std::vector<core::LedgerRef>> find_transcript_turn(const std::filesystem::path& path, std::string_view id);

// Whether the notice of this report is a quiet one.
bool report_notice_quiet(const std::filesystem::path& data_folder, std::string_view report_path);

// The largest turn id a line of the transcript carries (0 when none).
std::uint64_t largest_transcript_turn_id(const std::filesystem::path& path);

}  // namespace tamlix::lists

#pragma once
// The context of one turn: the standing instructions written to
// append-system-prompt.md in the data folder, and the per-turn block read off
// disk (the time, what is running, the queue, his Decisions and Action Items,
// the conversation, the live sections) wrapped in <tamlix-turn-context>.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/live_sections.hpp"
#include "context/queue_section.hpp"
#include "context/standing_instructions.hpp"
#include "context/turn_record.hpp"
#include "core/records_todo.hpp"

namespace tamlix::context {

inline constexpr std::string_view QUOTED_HEADING = "# For this message: Tamlix's own how-to";
inline constexpr std::string_view QUOTED_HEADING_REPLACEMENT = "# (quoted) For this message";
inline constexpr std::string_view PROMPT_FILE = "append-system-prompt.md";

// One row of the work board as the status line reads it.
struct WorkBatch {
  std::string key;
  std::uint32_t n = 0;
  std::uint32_t of = 0;
  bool current = false;
};
struct WorkRow {
  std::string team;
  std::string task;
  std::optional<std::string> project;
  core::CardState state = core::CardState::working;
  std::optional<std::int64_t> since_start;
  std::optional<std::int64_t> quiet_secs;
  std::optional<std::string> last_report;  // UTC stamp
  std::optional<std::uint32_t> pid;
  std::optional<WorkBatch> batch;
  std::optional<std::string> state_words;
};
struct LiveTeam {
  bool working = false;
  std::string task;
};
struct WorkView {
  std::vector<WorkRow> rows;
  std::map<std::string, LiveTeam> live;
};

// Everything the turn takes from subsystems that keep their own state.
struct TurnSources {
  std::function<WorkView(const std::filesystem::path& hq, std::int64_t now)> work_at;
  std::function<std::vector<BoardRow>(const std::filesystem::path& hq)> work_board;
  std::function<std::vector<std::string>(const ProgressAsk& ask)> run_progress;
  // Fills the installed apps, card types, stores and guides of the instructions.
  std::function<void(StandingInputs& in)> standing;
  LiveSources live;
};

struct TurnContextBuilt {
  std::filesystem::path instructions_file;
  std::string block;
};

struct TurnContextError {
  enum class Kind { voice, instructions_file };
  Kind kind = Kind::voice;
  std::string text;
};

std::expected<TurnContextBuilt, TurnContextError> build_turn_context(
    const std::filesystem::path& data_dir, const std::filesystem::path& hq_root, std::int64_t now,
    std::string_view message_sections, std::string_view fallback_note, std::string_view conversation,
    std::string_view browser_section, std::string_view for_this_message, const std::optional<MessageCheck>& message_check,
    const TurnSources& sources = {});

// "Right now it is {weekday} {day} {month} {year}, {HH}:{MM} local time."
std::string date_line(std::int64_t now);

// "under a minute", "5 minutes", "2 hours 5 minutes".
std::string human_duration(std::int64_t secs);

// The STATUS.json line of the block.
std::string status_line(const std::filesystem::path& hq_root, std::int64_t now, const WorkView& work);

// Every quoted how-to heading made harmless.
std::string neutralise_heading(std::string_view text);

}  // namespace tamlix::context

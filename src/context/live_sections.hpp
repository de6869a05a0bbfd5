#pragma once
// The live sections of the per-turn block: his calendar, her own research,
// builds and updates, the design programs, each only when his message is
// about it, and the timers every turn carries.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "context/builds_section.hpp"
#include "context/context_lines.hpp"

namespace tamlix::context {

// On an owner turn: his message and his recent lines ("him: ", "you: ").
struct MessageCheck {
  std::string message;
  std::string recent;
};

struct CalendarEvent {
  std::string title;
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool all_day = false;
};
struct CalendarView {
  std::string text;
  std::string dated_items;
  std::optional<std::vector<CalendarEvent>> events;
};

struct UpdateView {
  std::string channel = "stable";
  std::string version;
  std::optional<std::int64_t> last_look;
  std::optional<std::string> newer;
  std::optional<std::string> error;
  std::string state_word;
  bool ready = false;  // downloaded and checked
  std::optional<std::string> cannot_install;  // why this copy cannot replace itself
};

enum class ConnectorState { ready, not_set_up, no_project, not_installed };
enum class Registration { registered, not_registered, no_mcp_client };
struct DesignEntry {
  core::DesignTool tool = core::DesignTool::blender;
  ConnectorState state = ConnectorState::ready;
  Registration registration = Registration::registered;
  std::optional<std::filesystem::path> project;
  // Why this build cannot install the connector at all; then the work is
  // done with scripts.
  std::optional<std::string> blocked = std::nullopt;
};

struct WentOff {
  std::int64_t at = 0;
  std::string name;  // "the tea timer", ...
  std::string when;  // the time in day words
};
struct TimersView {
  std::vector<std::string> running;  // timer lines
  std::vector<WentOff> went_off;
};

// The neighbours' readers; any may be left empty.
struct LiveSources {
  std::function<std::optional<CalendarView>(const std::filesystem::path& data_dir, std::int64_t now)> calendar;
  std::function<std::string(std::int64_t start, std::int64_t end, bool all_day)> event_time_range;
  std::function<std::optional<CuriosityView>(const std::filesystem::path& data_dir)> curiosity;
  std::function<UpdateView()> updates;
  std::function<std::vector<DesignEntry>(std::string_view message)> design;
  int brain_kind = 0;  // the chosen brain's kind index
  std::filesystem::path program;  // this program's full path; empty: unknown
  std::function<TimersView(const std::filesystem::path& data_dir)> timers;
  BuildsInputs builds;
};

std::string live_sections(const std::filesystem::path& data_dir, const std::filesystem::path& hq, std::int64_t now,
                          const std::optional<MessageCheck>& check, const LiveSources& sources);

// The pieces, for the table tests.
std::string timers_section(const TimersView& timers, std::int64_t now);
std::string updates_line(const std::filesystem::path& data_dir, const UpdateView& u);
std::string design_section(const std::vector<DesignEntry>& entries, int brain_kind, const std::filesystem::path& program);

}  // namespace tamlix::context

#pragma once
// What every kind of turn carries from its start to its end: the guard that
// promises one turn-ended for every turn-started, and the result a turn's
// body hands back.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/turn_outcome.hpp"
#include "core/json.hpp"
#include "core/records_ledger.hpp"
#include "core/settings.hpp"

namespace tamlix::turn {

using Outcome = context::TurnOutcome;
using Clock = std::chrono::steady_clock;

// Speeds by index: 0 "reflex", 1 "conversation", 2 "delegation".
enum class Speed : std::uint8_t { reflex, conversation, delegation };
TAMLIX_WORDS(Speed, {Speed::reflex, "reflex"}, {Speed::conversation, "conversation"},
             {Speed::delegation, "delegation"});
std::string_view speed_word(Speed speed);

// What the reply's action block did to Action Items.
struct ActionItemsReport {
  std::vector<std::string> completed;
  std::vector<std::string> unsure;
  std::vector<std::string> added;
  std::vector<std::string> ignored;
  std::optional<std::string> error;
};
TAMLIX_RECORD(ActionItemsReport,
  (completed, def),
  (unsure, def),
  (added, def),
  (ignored, def),
  (error, opt));
bool action_items_worth_sending(const ActionItemsReport& report);

// What happened to the decision a turn was about.
struct AskReport {
  std::optional<std::string> ask_id;
  bool answered = false;
  std::string answer;
  std::optional<std::string> error;
};
TAMLIX_RECORD(AskReport,
  (ask_id, opt),
  (answered, def),
  (answer, def),
  (error, opt | omit_empty));

// What produced a reply: "reflex", "app", "viviro" (any brain run), or a
// word of another kind of turn.
struct TurnResult {
  std::optional<double> cost_usd;
  std::optional<std::uint64_t> num_turns;
  std::string text;
  ActionItemsReport action_items;
  std::vector<core::LedgerRef> ledger;
  std::optional<std::string> session_id;
  std::optional<std::string> detail;
  std::optional<AskReport> ask;
  Clock::time_point started = Clock::now();
  std::string source = "app";
  std::optional<std::string> ledger_state;
  bool confirmed = false;
  bool retried_fresh = false;
  Speed speed = Speed::conversation;
  core::Brain brain = core::Brain::viviro;
  Outcome outcome = Outcome::ok;
  // The program quit in the middle of the brain's run: nothing is filed, the
  // next launch picks the run up.
  bool left_running = false;
};

// Carried by a turn's worker from its start to its end. Move-only; when it
// goes out of use it ends an announced turn that was never finished (one
// turn-ended "app-error", its running run record marked) and always
// releases its busy flag.
class TurnGuard {
 public:
  TurnGuard(std::atomic<bool>& busy, std::uint64_t turn_id, bool pop_for_reply, core::Brain brain, Speed speed);
  TurnGuard(TurnGuard&& other) noexcept;
  TurnGuard(const TurnGuard&) = delete;
  TurnGuard& operator=(const TurnGuard&) = delete;
  TurnGuard& operator=(TurnGuard&&) = delete;
  ~TurnGuard();

  // The data folder (an abandoned turn marks its run record there) and
  // whether the guard serves a reattached run.
  void set_guard_prompt(std::optional<std::filesystem::path> data_folder, bool reattach);

  std::uint64_t turn_id() const { return turn_id_; }
  // One sequence for the turn's delta and activity events, from 0.
  std::uint64_t next_seq() { return seq_->fetch_add(1); }
  bool pop_for_reply() const { return pop_for_reply_; }
  bool reattach() const { return reattach_; }
  const std::optional<std::filesystem::path>& data_folder() const { return data_folder_; }
  Clock::time_point started() const { return started_; }
  void arm() { armed_ = true; }
  bool armed() const { return armed_; }
  bool finished() const { return finished_; }
  // The turn has ended; what is left is sending that and letting go.
  void mark_finished();
  // Ends an announced, unfinished turn now, as its drop would; for a worker
  // that caught its body's exception ("the turn's worker thread panicked").
  void abandon(const std::string& reason);
  Speed speed = Speed::conversation;
  core::Brain brain = core::Brain::viviro;

 private:

  std::uint64_t turn_id_ = 0;
  std::unique_ptr<std::atomic<std::uint64_t>> seq_;
  bool pop_for_reply_ = false;
  std::optional<std::filesystem::path> data_folder_;
  bool reattach_ = false;
  Clock::time_point started_;
  std::atomic<bool>* busy_ = nullptr;
  bool armed_ = false;
  bool finished_ = false;
  int uncaught_at_start_ = 0;
};

// The two transcript lines of a turn need these.
struct TurnLineContext {
  std::filesystem::path data_folder;
  std::filesystem::path hq_root;
  std::optional<std::string> ask_id;
  std::uint64_t turn_id = 0;
};

// "whole seconds × 1000 + whole milliseconds of the rest" since `started`.
std::uint64_t duration_ms_since(Clock::time_point started, Clock::time_point now = Clock::now());

}  // namespace tamlix::turn

#pragma once
// The permission gate: the one place where a question waits for the owner's
// own click. Every open question sits in one table in the order it was put;
// the first is on show (a card in the main window and the popup, a chime, the
// popup brought up, a note to his phone). Only his Allow, Always or Don't
// settles a question; a time limit or the end of the asking turn withdraws
// it, and every asker takes that as a refusal.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::guards {

struct GatePurchase {
  std::string app_id;
  std::string app_name;
  std::string item;
  std::string price;
  std::string description;
  std::string note;
  std::optional<std::string> icon;
};
TAMLIX_RECORD(GatePurchase, (app_id), (app_name), (item), (price), (description), (note), (icon, opt | omit_empty));

struct GateQuestion {
  std::uint64_t id = 0;
  std::uint64_t turn_id = 0;
  std::string tool;
  std::string action;
  std::string target;
  std::string detail;
  std::optional<std::string> folder;  // what Always would allow, "~" for the home folder
  bool guarded = false;
  std::uint64_t asked_at = 0;
  std::optional<std::string> fine;
  std::optional<GatePurchase> purchase;
  std::optional<std::string> always;
  // The asker's own value, read back after an answer; never shown or sent.
  std::optional<core::json::Json> asker_value;
};
TAMLIX_RECORD(GateQuestion, (id), (turn_id), (tool), (action), (target), (detail), (folder, opt), (guarded),
              (asked_at), (fine, opt | omit_empty), (purchase, opt | omit_empty),
              (always, opt | omit_empty));

enum class GateAnswer { allow = 0, always = 1, deny = 2 };

enum class GateOutcome { allowed, allowed_always, not_allowed, no_answer_in_time, withdrawn };

// "allowed", "allowed always", "not allowed", "no answer in time", "withdrawn: her turn ended".
std::string_view gate_outcome_word(GateOutcome outcome);
bool gate_outcome_allows(GateOutcome outcome);

// The longest waits of the askers.
inline constexpr std::chrono::seconds gate_wait_tool_call{600};
inline constexpr std::chrono::seconds gate_wait_app_submission{600};
inline constexpr std::chrono::seconds gate_wait_calendar{300};
inline constexpr std::chrono::seconds gate_wait_support_ticket{300};
inline constexpr std::chrono::seconds gate_wait_company_copy{180};
inline constexpr std::chrono::seconds gate_wait_phone_app{55};

inline constexpr std::string_view gate_question_event = "dovrin://permission-gate";
inline constexpr std::string_view gate_settled_event = "dovrin://permission-gate-settled";

// What the gate does besides its table when a question comes on show; each
// member may be empty. Filled once by the program's start.
struct GateNeighbours {
  // The main window on the assistant's page when the owner is there, else the popup.
  std::function<void()> bring_up_for_question;
  std::function<void()> play_chime;
  // A one-line note of at most 160 characters to the paired phone.
  std::function<void(const std::filesystem::path& data_folder, const std::string& text)> phone_gate_push;
  // The data folder, when it is known.
  std::function<std::optional<std::filesystem::path>()> data_folder;
};
void set_gate_neighbours(GateNeighbours neighbours);
// A copy of them, for the browser tools' Allow card, which rings and calls alike.
GateNeighbours gate_neighbours();

// Puts the question (its id and asked_at are set here) and blocks until the
// owner answers, the wait runs out or the question's turn ends.
GateOutcome tamlix_gate_ask(GateQuestion question, std::chrono::seconds wait);

// Adds a folder for good to what agents may use: the folders it added, or why not.
using FolderGrant = std::function<Result<std::vector<std::string>>(
    const std::filesystem::path& hq, const std::filesystem::path& home, const std::filesystem::path& folder)>;

// The owner's answer to question `id`: a short text for him (possibly none) or an error.
Result<std::optional<std::string>> decide_gate(std::uint64_t id, GateAnswer answer, const std::filesystem::path& hq,
                                               const std::filesystem::path& home, const FolderGrant& grant);

// Removes every question of the turn (none for turn 0); gives how many.
std::size_t withdraw_turn_gates(std::uint64_t turn_id);

bool gate_request_pending();
std::optional<GateQuestion> first_gate_question();
bool turn_asked_at_gate(std::uint64_t turn_id);

void announce_gate_question(const GateQuestion& question);
void emit_gate_settled(std::uint64_t id);

// The question's JSON form (the event's payload).
core::json::Json gate_question_json(const GateQuestion& question);

// ---- Brain tool calls put to the gate ----

// What the gate needs to word a tool call: the home folder ("/" when it
// cannot be found), the folders agents may already use (HQ first), the data
// folder and the projects' folders (either may be empty).
struct GateCallContext {
  std::filesystem::path home = "/";
  std::vector<std::filesystem::path> allowed_folders;
  std::filesystem::path data_folder;
  std::vector<std::filesystem::path> project_folders;
};

// How a question is asked: the gate's own ask with the tool calls' wait.
using GateAsker = std::function<GateOutcome(GateQuestion question)>;
GateOutcome ask_owner_at_gate(GateQuestion question);

// The permission-prompt reply for one call of the gate's `ask` tool:
// {"behavior":"allow","updatedInput":...} or {"behavior":"deny","message":...}.
std::string describe_gate_request(const core::json::Json& call, std::uint64_t turn_id, const GateCallContext& context,
                                  const GateAsker& ask);

// The question describe_gate_request puts for a call (exposed for tests).
GateQuestion gate_question_for_call(const core::json::Json& call, std::uint64_t turn_id,
                                    const GateCallContext& context);

// The reply texts.
std::string gate_reply(GateOutcome outcome, const core::json::Json& call);

// The folder Always would allow for an input path: the project holding it,
// else the file's folder (the path itself when it has no extension); never
// the root, the home folder or one holding it, a folder under a dot-folder,
// or the data folder or one holding or inside it. None when the path lies in
// an allowed folder already.
std::optional<std::filesystem::path> gate_folder_offer(std::string_view input_path, const GateCallContext& context);
// Whether the folder may be allowed for good at all (the same limits).
bool gate_folder_grantable(const std::filesystem::path& folder, const std::filesystem::path& home,
                           const std::filesystem::path& data_folder);

// Whether the path is one Viviro Code always asks about.
bool gate_protected_dirs(std::string_view path);
// The first string among file_path, notebook_path and path.
std::optional<std::string> input_path(const core::json::Json& input);
std::string clip_to_chars(std::string_view text, std::size_t n);
std::string clip_lines(std::string_view text, std::size_t max_lines, std::size_t max_chars);

// Empties the table and the asked turns, and starts the ids at 1 again (tests).
void reset_gate_for_tests();

}  // namespace tamlix::guards

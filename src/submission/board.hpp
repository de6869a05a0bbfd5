#pragma once
// The submissions board: the intake's submissions and hosted uploads merged
// with what the saved board remembers, newest first, saved in
// apps/submissions.json; and the status check that says each decision once.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "submission/status.hpp"

namespace tamlix::submission {

std::filesystem::path submissions_path(const std::filesystem::path& data_dir);

// Every writer of apps/submissions.json holds this from its read to its write.
std::mutex& submissions_lock();

// The saved board's entries as written (objects only), newest first.
std::vector<core::json::Json> saved_board(const std::filesystem::path& data_dir);
// Writes {at, submissions} privately; a failed write is dropped. The caller
// holds submissions_lock().
void write_submissions(const std::filesystem::path& data_dir, const std::vector<core::json::Json>& entries);

// Drops the developer's token and its end, keeping the rest of the record.
void forget_sign_in(const std::filesystem::path& data_dir);

// The intake the owner set in his developer record, if any.
std::optional<std::string> own_intake(const core::json::Json& developer);

struct IntakeSession {
  std::string address;
  std::string token;
};
// The intake and the developer's token, or the sentence why none.
Result<IntakeSession> intake_session(const std::filesystem::path& data_dir);

// The board entry for one hosted upload, completed from its saved entry.
core::json::Json upload_entry(const core::json::Json& upload, const core::json::Json* saved);

struct Board {
  std::vector<core::json::Json> entries;
  std::vector<StatusChange> changes;
};
Result<Board> submissions_board(const std::filesystem::path& data_dir);

// Where a status check's words go: `say` styles and appends one line of
// hers (answering a failure text or none), `changed` tells the pages.
struct StatusVoice {
  std::function<std::optional<std::string>(const std::string&)> say;
  std::function<void()> changed;
};

// The voice the commands' status checks speak with: the one the window run
// gave, else one that says nothing.
void use_status_voice(StatusVoice voice);
StatusVoice status_voice();

// One status check. Checks run one at a time, so that two at once never
// both find, and both say, the same decision.
Result<std::vector<core::json::Json>> check_submission_status(const std::filesystem::path& data_dir, const StatusVoice& voice);

}  // namespace tamlix::submission

namespace tamlix::submission {

// One pass of the watch: nothing asked without a signed-in developer, an
// intake, and a submission still open; true when a check ran.
bool watch_submissions_pass(const std::filesystem::path& data_dir, const StatusVoice& voice, std::int64_t now_ms);

// The body of the "submissions" thread: a pass every five minutes, the
// first five minutes after launch, until the run ends.
void watch_submissions(const std::filesystem::path& data_dir, const StatusVoice& voice);

}  // namespace tamlix::submission

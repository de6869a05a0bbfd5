#pragma once
// The first-run walkthrough's record (setup.json in the data folder): one
// entry per settled step, so a quit halfway resumes where it stopped, and the
// rule that decides whether the window opens on the walkthrough.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/records_replies.hpp"
#include "core/result.hpp"

namespace tamlix::hq {

using StepEntry = core::SetupStepView;
using SetupView = core::SetupRecordReply;

struct SetupRecord {
  std::uint32_t schema = 1;
  std::optional<std::string> started_at;
  bool completed = false;
  std::optional<std::string> completed_at;
  std::map<std::string, StepEntry> steps;
};
TAMLIX_RECORD(SetupRecord, (schema, req), (started_at, opt), (completed, def), (completed_at, opt), (steps, def));

// The order in which the walkthrough settles its steps.
extern const std::array<std::string_view, 9> ORDER;

struct LaunchState {
  std::optional<std::string> done;
  bool opens_on_launch = false;
  // The time of the Morning Review when this finish turned it on, so the page
  // can say so: he never turned it on himself.
  std::optional<std::string> morning_review;
};
TAMLIX_RECORD(LaunchState, (done, opt), (opens_on_launch, "opensOnLaunch"), (morning_review, "morningReview", opt));

std::filesystem::path setup_record_path(const std::filesystem::path& data_dir);
Result<std::optional<SetupRecord>> read_setup_record(const std::filesystem::path& data_dir);
Result<void> write_setup_record(const std::filesystem::path& data_dir, const SetupRecord& record);
void record_setup_step(SetupRecord& record, std::string_view id, std::string_view status, core::json::Json result);
std::optional<std::string> setup_step_field(const std::map<std::string, StepEntry>& steps, std::string_view id,
                                            std::string_view key);
void reopen_setup_steps(std::map<std::string, StepEntry>& steps, std::initializer_list<std::string_view> ids);
Result<SetupView> setup_step_topics(const std::filesystem::path& data_dir);

// Read, change and write setup.json under its lock; the change may refuse.
Result<void> change_setup_record(const std::filesystem::path& data_dir,
                                 const std::function<Result<void>(std::optional<SetupRecord>&)>& change);

Result<SetupView> setup_begin(const std::filesystem::path& data_dir, bool rerun);
Result<SetupView> setup_record_step(const std::filesystem::path& data_dir, std::string_view step,
                                    std::string_view status, const std::optional<core::json::Json>& result);

// What the brain step's check says of the hello turn.
struct RoundTrip {
  std::int64_t turn_id = 0;
  bool passed = false;
  std::optional<std::string> provider;
  std::optional<std::string> outcome;
};
struct TrustVerdict {
  std::string chosen;
  bool done = false;
  std::optional<RoundTrip> round_trip;
};
Result<SetupView> setup_record_hello(const std::filesystem::path& data_dir, const TrustVerdict& verdict);

// settings.json's setup_done, and an error when the file is there but does
// not read as settings.
Result<std::optional<std::string>> read_setup_flags(const std::filesystem::path& data_dir);
Result<LaunchState> opens_on_launch(const std::filesystem::path& data_dir);
// Turns the Morning Review on at the first finish; the routine's own writer.
using RoutineTime = std::function<Result<void>(const std::filesystem::path& data_dir)>;
Result<LaunchState> setup_finish(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                 const RoutineTime& morning_review);

}  // namespace tamlix::hq

/*
 * Binds command names for HQ's set-up, move, leaving, welcome and hiring to their handlers.
 * Handlers that need folders or settings resolve them through TAMLIX_TRY, so a failed lookup
 * becomes the command's own error, and then pass them to the hq function that does the work. Each
 * argument struct is paired with a TAMLIX_ARGS line that marks its fields as required, defaulted
 * or optional. Runs::main or Runs::pool is chosen for each command at registration. hire_team is
 * registered apart from the rest because it needs a queue callback from the caller.
 */
#include "hq/commands.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/state_words.hpp"
#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "core/settings_commands.hpp"
#include "core/window_port.hpp"
#include "hq/hq_place.hpp"
#include "hq/hire.hpp"
#include "hq/hq_setup.hpp"
#include "hq/leave_hq.hpp"
#include "hq/move.hpp"
#include "hq/onboarding.hpp"
#include "hq/seed.hpp"
#include "hq/setup_record.hpp"
#include "hq/welcome.hpp"
#include "timers/routines.hpp"

namespace tamlix::hq {
namespace {

using core::NoArgs;
using core::Runs;

// rerun is marked as defaulted, so a call that omits it counts as false.
struct BeginArgs {
  bool rerun = false;
};
TAMLIX_ARGS(BeginArgs, (rerun, def));

// step and status are passed on to setup_record_step as plain text; nothing at this level checks
// them against a list of known words.
struct StepArgs {
  std::string step;
  std::string status;
  std::optional<core::json::Json> result;
};
TAMLIX_ARGS(StepArgs, (step, req), (status, req), (result, opt));

struct HireArgs {
  std::string name;
  std::string purpose;
  bool sensitive = false;
};
TAMLIX_ARGS(HireArgs, (name, req), (purpose, def), (sensitive, def));

// The handler reads a missing leave_out as false, so leaving it out and sending false lead to the
// same hq_move_start call.
struct MoveArgs {
  std::string to;
  std::optional<bool> leave_out;
};
TAMLIX_ARGS(MoveArgs, (to, req), (leave_out, opt));

// Both fields are required, so the 0 given here does not stand in for an id the caller forgot.
struct DecideArgs {
  std::uint64_t id = 0;
  std::string decision;
};
TAMLIX_ARGS(DecideArgs, (id, req), (decision, req));

// The word is parsed before any folder is looked up, so an unknown decision is refused without
// touching the request. Settings, home and data folder come next, and a failure in any of them
// also returns before decide_leave_hq runs.
Result<LeaveHqDecision> leave_hq_decide(const DecideArgs& a) {
  auto choice = parse_leave_hq_choice(a.decision);
  if (!choice) return fail(fmt::format("not a decision: {}", core::quoted_state_text(a.decision)));
  auto folders = TAMLIX_TRY(core::app_settings());
  auto home = TAMLIX_TRY(core::owner_home_dir());
  auto data = TAMLIX_TRY(core::app_config_dir());
  auto reply = TAMLIX_TRY(decide_leave_hq(a.id, *choice, folders.hq_root, home, data));
  // The request is settled by now, so a failed event is only logged and the reply still goes back.
  // Returning the error would report a decision that took effect as a failure.
  if (auto sent = core::emit_leave_hq_settled(a.id); !sent)
    core::debug_linef("could not emit {}: {}", "dovrin://leave-hq-settled", sent.error());
  return reply;
}

void register_leave_hq_commands(core::CommandTable& table) {
  table.add<NoArgs>(
      "leave_hq_pending", [](const NoArgs&) -> Result<std::optional<LeaveHqRequest>> { return peek_leave_hq_request(); },
      Runs::main);
  // On the pool: "always" reads and rewrites HQ's settings. The slot's lock
  // still lets only one window settle a request.
  table.add<DecideArgs>("leave_hq_decide", leave_hq_decide, Runs::pool);
}

// The HQ folder he picks; a new one may be made in the chooser.
Result<std::optional<std::string>> setup_pick_root(const NoArgs&) {
  // Looked up before the chooser opens, so a missing home folder fails without first asking for a
  // choice that could not be used.
  auto home = TAMLIX_TRY(core::owner_home_dir());
  auto path = TAMLIX_TRY(core::choose_path({std::string(kPickerMessage), core::ChooseWhat::new_folder}));
  // Choosing nothing is a success with an empty value, which the caller can tell apart from an
  // error.
  if (!path) return path;
  return std::optional<std::string>(picked_hq_root(*path, home));
}

Result<SeedOutcome> setup_seed(const core::PathArgs& a) {
  auto dirs = TAMLIX_TRY(core::command_home_dir());
  // Single items that could not be made are listed in out.failed and do not turn the command into
  // an error; the caller has to look at the outcome.
  auto out = TAMLIX_TRY(set_up_hq_folder(a.path, dirs.home, dirs.data_dir));
  // The running app takes up the new root only when the outcome says it was saved.
  if (out.hq_root_saved) core::apply_saved_hq_root();
  core::debug_linef("setup seed {}: mode={} created={} left_alone={} failed={}", out.path, out.mode, out.created.size(),
                    out.left_alone.size(), out.failed.size());
  return out;
}

}  // namespace

// The lookups sit inside the handlers and run at each call, not here, so a folder that cannot be
// found fails one command and not the registration.
void register_hq_commands(core::CommandTable& table) {
  table.add<NoArgs>("setup_pick_root", setup_pick_root, Runs::pool);
  register_leave_hq_commands(table);
  table.add<NoArgs>(
      "seed_hq",
      [](const NoArgs&) -> Result<std::string> {
        auto folders = TAMLIX_TRY(core::app_settings());
        // True from create_hq_folder becomes "created" and false "existing"; an error skips both
        // words.
        return TAMLIX_TRY(create_hq_folder(folders.hq_root)) ? std::string("created") : std::string("existing");
      },
      Runs::pool);
  table.add<NoArgs>(
      "setup_state", [](const NoArgs&) -> Result<LaunchState> { return opens_on_launch(TAMLIX_TRY(core::app_config_dir())); }, Runs::pool);
  table.add<BeginArgs>(
      "setup_begin", [](const BeginArgs& a) -> Result<SetupView> { return setup_begin(TAMLIX_TRY(core::app_config_dir()), a.rerun); },
      Runs::pool);
  // Takes no arguments and records nothing by name or status; that is setup_record_step's part,
  // just below.
  table.add<NoArgs>(
      "setup_record", [](const NoArgs&) -> Result<SetupView> { return setup_step_topics(TAMLIX_TRY(core::app_config_dir())); }, Runs::pool);
  table.add<StepArgs>(
      "setup_record_step",
      [](const StepArgs& a) -> Result<SetupView> { return setup_record_step(TAMLIX_TRY(core::app_config_dir()), a.step, a.status, a.result); },
      Runs::pool);
  table.add<NoArgs>(
      "setup_finish",
      [](const NoArgs&) -> Result<LaunchState> {
        auto dirs = TAMLIX_TRY(core::command_home_dir());
        // The routine step is handed over as a callback that receives the data folder, so the call
        // into timers stays here. It passes the "review" routine with "09:00" and "daily".
        return hq::setup_finish(dirs.data_dir, dirs.home, [](const std::filesystem::path& data) {
          return timers::keep_app_routine_time(data, timers::built_in_app, "review", {"09:00", "daily"});
        });
      },
      Runs::pool);
  table.add<core::PathArgs>(
      "setup_classify_root",
      [](const core::PathArgs& a) -> Result<HqFolderCheck> {
        auto dirs = TAMLIX_TRY(core::command_home_dir());
        return classify_hq_folder(a.path, dirs.home);
      },
      Runs::pool);
  table.add<core::PathArgs>("setup_seed", setup_seed, Runs::pool);
  table.add<MoveArgs>(
      "hq_move_start", [](const MoveArgs& a) { return hq_move_start(a.to, a.leave_out.value_or(false)); }, Runs::pool);
  // Registered for main, unlike the other three move commands, which go to the pool.
  table.add<NoArgs>("hq_move_now", [](const NoArgs&) { return hq_move_now(); }, Runs::main);
  table.add<NoArgs>("hq_move_last", [](const NoArgs&) { return hq_move_last(); }, Runs::pool);
  table.add<NoArgs>("hq_move_remove_old", [](const NoArgs&) { return hq_move_remove_old(); }, Runs::pool);
  table.add<NoArgs>(
      "setup_drives",
      [](const NoArgs&) -> Result<std::vector<HqDrive>> { return hq_volume_info(TAMLIX_TRY(core::owner_home_dir())); },
      Runs::pool);
  table.add<NoArgs>(
      "welcome_state",
      [](const NoArgs&) -> Result<WelcomeState> { return read_welcome_state(TAMLIX_TRY(core::app_config_dir()), welcome_folder()); },
      Runs::pool);
  // Needs only the welcome folder, so unlike welcome_state and welcome_done it does not depend on
  // the config folder being found.
  table.add<NoArgs>("welcome_deck", [](const NoArgs&) { return welcome_deck(welcome_folder()); }, Runs::pool);
  table.add<NoArgs>(
      "welcome_done",
      [](const NoArgs&) -> Result<WelcomeState> { return welcome_done(TAMLIX_TRY(core::app_config_dir()), welcome_folder()); },
      Runs::pool);
  table.add<NoArgs>(
      "splash_seen",
      [](const NoArgs&) -> Result<std::optional<std::string>> { return splash_seen(TAMLIX_TRY(core::app_config_dir())); },
      Runs::pool);
  table.add<NoArgs>(
      "splash_mark", [](const NoArgs&) -> Result<void> { return splash_mark(TAMLIX_TRY(core::app_config_dir())); }, Runs::pool);
}

// The handler owns the moved-in queue and lends it to hire_team by reference, so one callback
// serves every hire. An empty callback is accepted here and only refused when a hire reaches the
// queue step.
void register_hire_command(core::CommandTable& table, QueueRequest queue) {
  table.add<HireArgs>(
      "hire_team",
      [queue = std::move(queue)](const HireArgs& a) -> Result<HireReply> {
        auto dirs = TAMLIX_TRY(core::command_home_dir());
        return hire_team(dirs.data_dir, dirs.home, a.name, a.purpose, a.sensitive, queue);
      },
      Runs::pool);
}

}  // namespace tamlix::hq

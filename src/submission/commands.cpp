#include "submission/commands.hpp"

#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/hq_folders.hpp"
#include "submission/account.hpp"
#include "submission/appeal.hpp"
#include "submission/board.hpp"
#include "submission/developer.hpp"
#include "submission/standing.hpp"
#include "submission/state.hpp"
#include "submission/stopped.hpp"
#include "submission/submissions.hpp"

namespace tamlix::submission {
namespace {

struct StandingArgs {
  std::string token;
  bool on = false;
};
TAMLIX_ARGS(StandingArgs, (token, req), (on, req));

struct StateArgs {
  std::optional<bool> refresh;
};
TAMLIX_ARGS(StateArgs, (refresh, opt));

struct SignInArgs {
  std::string email;
  std::string password;
};
TAMLIX_ARGS(SignInArgs, (email, req), (password, req));

struct SignUpArgs {
  std::string email;
  std::string name;
  std::string publisher;
  std::string password;
  bool agreed = false;
  std::optional<std::string> agreement;
};
TAMLIX_ARGS(SignUpArgs, (email, req), (name, req), (publisher, req), (password, req), (agreed, req), (agreement, opt));

struct AddressArgs {
  std::string address;
};
TAMLIX_ARGS(AddressArgs, (address, req));

struct IdArgs {
  std::string id;
};
TAMLIX_ARGS(IdArgs, (id, req));

struct AppealArgs {
  std::string id;
  std::string reason;
};
TAMLIX_ARGS(AppealArgs, (id, req), (reason, req));

void submissions_changed() { (void)core::emit("dovrin://submissions-changed", Json::object()); }

// The state after a change: the pages hear of it first.
Result<Json> changed_state(const core::DataAndHome& dirs, const std::optional<std::string>& error = std::nullopt) {
  submissions_changed();
  return build_submit_state(dirs.data_dir, dirs.home, error);
}

// A status check whose failure the state carries instead of the command.
std::optional<std::string> synced(const std::filesystem::path& data) {
  auto checked = check_submission_status(data, status_voice());
  if (!checked) return checked.error();
  return std::nullopt;
}

Result<Json> submit_state(const StateArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  std::optional<std::string> error;
  if (a.refresh.value_or(false) && intake_session(dirs.data_dir)) error = synced(dirs.data_dir);
  return build_submit_state(dirs.data_dir, dirs.home, error);
}

Result<Json> submit_sign_in(const SignInArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  TAMLIX_TRY(developer_sign_in(dirs.data_dir, a.email, a.password));
  return build_submit_state(dirs.data_dir, dirs.home, synced(dirs.data_dir));
}

Result<Json> submit_sign_up(const SignUpArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  TAMLIX_TRY(sign_up(dirs.data_dir, a.email, a.name, a.publisher, a.password, a.agreed, a.agreement));
  return changed_state(dirs, synced(dirs.data_dir));
}

Result<Json> submit_sign_out(const core::NoArgs&) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  TAMLIX_TRY(sign_out_developer(dirs.data_dir));
  return changed_state(dirs);
}

Result<Json> submit_set_intake(const AddressArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  TAMLIX_TRY(set_developer_intake(dirs.data_dir, a.address));
  return changed_state(dirs);
}

Result<Json> submit_agreement(const core::NoArgs&) {
  return fetch_agreement(TAMLIX_TRY(core::app_config_dir()));
}

Result<Json> submit_content_questions(const core::NoArgs&) {
  auto doc = TAMLIX_TRY(content_questions(TAMLIX_TRY(core::app_config_dir())));
  return doc ? std::move(*doc) : Json();
}

Result<Json> submit_appeal(const AppealArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  TAMLIX_TRY(appeal_submission(dirs.data_dir, a.id, a.reason));
  return changed_state(dirs);
}

Result<Json> submit_withdraw(const IdArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  TAMLIX_TRY(withdraw_submission(dirs.data_dir, a.id));
  return changed_state(dirs);
}

Result<Json> submit_forget_stopped(const IdArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  forget_stopped(dirs.data_dir, a.id);
  return changed_state(dirs);
}

}  // namespace

void register_submission_commands(core::CommandTable& table) {
  using core::Runs;
  table.add<StandingArgs>(
      "submit_set_standing",
      [](const StandingArgs& a) -> Result<bool> {
        TAMLIX_TRY(set_standing(TAMLIX_TRY(core::app_config_dir()), a.token, a.on));
        return a.on;
      },
      Runs::pool);
  table.add<StateArgs>("submit_state", submit_state, Runs::pool);
  table.add<SignInArgs>("submit_sign_in", submit_sign_in, Runs::pool);
  table.add<SignUpArgs>("submit_sign_up", submit_sign_up, Runs::pool);
  table.add<core::NoArgs>("submit_sign_out", submit_sign_out, Runs::pool);
  table.add<AddressArgs>("submit_set_intake", submit_set_intake, Runs::pool);
  table.add<core::NoArgs>("submit_agreement", submit_agreement, Runs::pool);
  table.add<core::NoArgs>("submit_content_questions", submit_content_questions, Runs::pool);
  table.add<AppealArgs>("submit_appeal", submit_appeal, Runs::pool);
  table.add<IdArgs>("submit_withdraw", submit_withdraw, Runs::pool);
  table.add<IdArgs>("submit_forget_stopped", submit_forget_stopped, Runs::pool);
}

}  // namespace tamlix::submission

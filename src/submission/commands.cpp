#include "submission/commands.hpp"

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/hq_folders.hpp"
#include "submission/account.hpp"
#include "submission/appeal.hpp"
#include "submission/board.hpp"
#include "submission/developer.hpp"
#include "submission/held.hpp"
#include "submission/prepare.hpp"
#include "submission/send.hpp"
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

struct PrepareArgs {
  std::string id;
  std::optional<std::string> store;
  std::optional<std::string> whatsNew;
  std::optional<std::string> tags;
  std::optional<std::string> genre;
};
TAMLIX_ARGS(PrepareArgs, (id, req), (store, opt), (whatsNew, opt), (tags, opt), (genre, opt));

struct TokenArgs {
  std::string token;
};
TAMLIX_ARGS(TokenArgs, (token, req));

struct SendArgs {
  std::string token;
  Json listing;
};
TAMLIX_ARGS(SendArgs, (token, req), (listing, req));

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


Result<Listing> read_listing(const Json& given) {
  if (!given.is_object()) return fail("invalid args `listing` for command `submit_send`: expected an object");
  Listing out;
  for (auto [key, into] : {std::pair{"notes", &out.notes}, std::pair{"testing", &out.testing},
                           std::pair{"contact", &out.contact}}) {
    const Json v = member(given, key);
    if (v.is_null()) continue;
    if (!v.is_string()) return fail(fmt::format("invalid args `listing.{}` for command `submit_send`: expected a text", key));
    *into = v.get<std::string>();
  }
  if (const Json c = member(given, "content"); !c.is_null()) out.content = c;
  return out;
}

Result<Json> submit_send(const SendArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  auto outcome = [&]() -> Result<Json> {
    const Listing listing = TAMLIX_TRY(read_listing(a.listing));
    const std::string token = a.token;
    return send_and_note(data, token, listing, [token](std::uint64_t sent, std::uint64_t bytes) {
      (void)core::emit("dovrin://submit-progress", Json{{"token", token}, {"sent", sent}, {"bytes", bytes}});
    });
  }();
  // Whatever the outcome, the Apps page reads the stopped tries again.
  submissions_changed();
  return outcome;
}

}  // namespace

void register_submission_commands(core::CommandTable& table, OriginCheck origin) {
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
  table.add<PrepareArgs>(
      "submit_prepare",
      [origin](const PrepareArgs& a) -> Result<Json> {
        const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
        if (a.whatsNew || a.tags || a.genre)
          return fail("changing What's new, the tags or the genre on this sheet isn't possible yet: change them in "
                      "the app's manifest.json");
        const auto route = TAMLIX_TRY(intake_route_words(intake_stores(), a.store));
        return prepare_submission(dirs.data_dir, dirs.home, AppSource{AppSource::Kind::installed, a.id}, route,
                                  origin);
      },
      Runs::pool);
  table.add<TokenArgs>(
      "submit_cancel",
      [](const TokenArgs& a) -> Json {
        cancel_held(a.token);
        return Json();
      },
      Runs::pool);
  table.add<SendArgs>("submit_send", submit_send, Runs::pool);
}

}  // namespace tamlix::submission

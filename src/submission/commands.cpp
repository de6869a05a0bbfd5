/*
 * Connects the window's submit_* commands to the submission code. register_submission_commands
 * puts each name in the table with its argument type and a handler, and these handlers run on the
 * pool. A typical handler finds the data and home folders, makes one call that does the work, and
 * answers with the rebuilt submission state or the media list; TAMLIX_TRY ends it at the first
 * failure. Changes to the account or to a submission also emit an event so that open pages can
 * read again. Media changes instead pass through a check that packs the app's folder.
 */
#include "submission/commands.hpp"

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "submission/account.hpp"
#include "submission/agent_send.hpp"
#include "submission/appeal.hpp"
#include "submission/board.hpp"
#include "submission/developer.hpp"
#include "submission/held.hpp"
#include "submission/listing_edits.hpp"
#include "submission/media.hpp"
#include "store/store_media.hpp"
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
// In these lists `opt` goes with a std::optional field, so a handler can tell an argument left out
// from an empty one.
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
  // Left as raw JSON so that read_listing can name the exact field that has the wrong type.
  core::json::Json listing;
};
TAMLIX_ARGS(SendArgs, (token, req), (listing, req));

struct MediaArgs {
  std::string id;
};
TAMLIX_ARGS(MediaArgs, (id, req));

struct MediaAtArgs {
  std::string id;
  std::string at;
};
TAMLIX_ARGS(MediaAtArgs, (id, req), (at, req));

struct MediaMoveArgs {
  std::string id;
  std::string at;
  std::uint64_t place = 0;
};
TAMLIX_ARGS(MediaMoveArgs, (id, req), (at, req), (place, req));

// A `kind` other than "video" is handled as a screenshot, and `poster` has an effect only for a
// video.
struct MediaAddArgs {
  std::string id;
  std::string kind;
  std::string caption;
  bool phone = false;
  bool poster = false;
};
TAMLIX_ARGS(MediaAddArgs, (id, req), (kind, req), (caption, req), (phone, req), (poster, req));

// 100 MiB (100 × 1024 × 1024), the largest media file submit_media_file hands to a page.
constexpr std::uint64_t kMostShownBytes = 104'857'600;

// Reads the folder anew, so an answer given after a change shows what is now on disk.
Result<core::json::Json> media_of(const core::DataAndHome& dirs, const MediaFolder& folder) {
  return store::read_store_media(folder.path, dirs.home, folder.source);
}

// A change of the app's own folder, kept only when the packer finds no
// problem the app lacked before it.
Result<MediaFolder> own_media_folder(const core::DataAndHome& dirs, std::string_view id) {
  const MediaFolder folder = TAMLIX_TRY(media_folder(dirs.data_dir, id));
  // Stops changes to an app installed from a package. Looking at its media is still possible,
  // since submit_media and submit_media_file use media_folder directly.
  if (!folder.source)
    return fail("this copy was installed from a package: change its videos and screenshots in its folder");
  return folder;
}

store::AppCheck app_check(const core::DataAndHome& dirs) {
  // The check refers to the caller's `dirs` and must not outlive it; both users call it while
  // their own `dirs` is in scope.
  return [&dirs](const std::filesystem::path& f) { return pack_folder(dirs.data_dir, dirs.home, f); };
}

// Shared path of moving and removing: `change` gets the media folder and the check and answers a
// Result. A failure is returned at once, and the list is read again only after success.
template <class Change>
Result<core::json::Json> change_media(std::string_view id, Change change) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  const MediaFolder folder = TAMLIX_TRY(own_media_folder(dirs, id));
  TAMLIX_TRY(change(folder.path, app_check(dirs)));
  return media_of(dirs, folder);
}

// One new video or screenshot: the caption first, then the owner's files
// through the window's chooser, or the rig's picks (a cancel changes nothing
// and answers null).
Result<core::json::Json> submit_media_add(const MediaAddArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  const MediaFolder folder = TAMLIX_TRY(own_media_folder(dirs, a.id));
  // Checked before a chooser opens, so nobody picks files only to be refused over the caption.
  const auto caption = media_caption(a.caption);
  if (!caption) return fail("Give it a caption first (up to 80 characters).");
  const bool video = a.kind == "video";
  const auto file = TAMLIX_TRY(pick_media_file(dirs.data_dir, video ? "video" : "screenshot"));
  if (!file) return core::json::Json();
  std::optional<std::filesystem::path> poster;
  if (video && a.poster) {
    poster = TAMLIX_TRY(pick_media_file(dirs.data_dir, "poster"));
    // Cancelling the poster drops the chosen video as well; nothing has been added to the folder
    // yet.
    if (!poster) return core::json::Json();
  }
  const MediaAddition add{*file, poster, *caption, a.phone};
  TAMLIX_TRY(add_store_media(folder.path, add, app_check(dirs)));
  return media_of(dirs, folder);
}

// The event carries no data, so a page that hears it has to ask for the state itself. Failing to
// emit it doesn't fail the command.
void submissions_changed() { (void)core::emit("dovrin://submissions-changed", core::json::Json::object()); }

// The state after a change: the pages hear of it first.
Result<core::json::Json> changed_state(const core::DataAndHome& dirs, const std::optional<std::string>& error = std::nullopt) {
  submissions_changed();
  return build_submit_state(dirs.data_dir, dirs.home, error);
}

// A status check whose failure the state carries instead of the command.
std::optional<std::string> synced(const std::filesystem::path& data) {
  // On success the board is already saved and the voice has spoken, so the entries themselves
  // aren't needed here.
  auto checked = check_submission_status(data, status_voice());
  if (!checked) return checked.error();
  return std::nullopt;
}

Result<core::json::Json> submit_state(const StateArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  std::optional<std::string> error;
  // Without a session the check is skipped quietly, so someone not signed in gets the plain state
  // rather than an error.
  if (a.refresh.value_or(false) && intake_session(dirs.data_dir)) error = synced(dirs.data_dir);
  return build_submit_state(dirs.data_dir, dirs.home, error);
}

Result<core::json::Json> submit_sign_in(const SignInArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  TAMLIX_TRY(developer_sign_in(dirs.data_dir, a.email, a.password));
  // A failed check doesn't undo the sign-in: the command succeeds and the state carries the
  // failure text.
  return build_submit_state(dirs.data_dir, dirs.home, synced(dirs.data_dir));
}

Result<core::json::Json> submit_sign_up(const SignUpArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  TAMLIX_TRY(sign_up(dirs.data_dir, a.email, a.name, a.publisher, a.password, a.agreed, a.agreement));
  // The check is an argument, so it finishes before changed_state emits its event, and pages
  // reading again find the new board.
  return changed_state(dirs, synced(dirs.data_dir));
}

Result<core::json::Json> submit_sign_out(const core::NoArgs&) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  TAMLIX_TRY(sign_out_developer(dirs.data_dir));
  return changed_state(dirs);
}

Result<core::json::Json> submit_set_intake(const AddressArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  TAMLIX_TRY(set_developer_intake(dirs.data_dir, a.address));
  return changed_state(dirs);
}

Result<core::json::Json> submit_agreement(const core::NoArgs&) {
  return fetch_agreement(TAMLIX_TRY(core::app_config_dir()));
}

Result<core::json::Json> submit_content_questions(const core::NoArgs&) {
  // The inner lookup finds the data folder and the outer call fetches; a failure of either ends
  // the command.
  auto doc = TAMLIX_TRY(content_questions(TAMLIX_TRY(core::app_config_dir())));
  // Null tells the page that the intake asks no questions, as distinct from a failed fetch.
  return doc ? std::move(*doc) : core::json::Json();
}

Result<core::json::Json> submit_appeal(const AppealArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  // The record it returns isn't used here, because appeal_submission has already put it on the
  // saved board.
  TAMLIX_TRY(appeal_submission(dirs.data_dir, a.id, a.reason));
  return changed_state(dirs);
}

Result<core::json::Json> submit_withdraw(const core::IdArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  TAMLIX_TRY(withdraw_submission(dirs.data_dir, a.id));
  return changed_state(dirs);
}

Result<core::json::Json> submit_forget_stopped(const core::IdArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  forget_stopped(dirs.data_dir, a.id);
  return changed_state(dirs);
}


Result<Listing> read_listing(const core::json::Json& given) {
  if (!given.is_object()) return fail("invalid args `listing` for command `submit_send`: expected an object");
  Listing out;
  // Pairs each key with the field it fills, so the three texts share one rule: absent or null
  // leaves the field alone, and another type stops the command. {"notes": 5} fails with a sentence
  // naming `listing.notes`.
  for (auto [key, into] : {std::pair{"notes", &out.notes}, std::pair{"testing", &out.testing},
                           std::pair{"contact", &out.contact}}) {
    const core::json::Json v = member(given, key);
    if (v.is_null()) continue;
    if (!v.is_string()) return fail(fmt::format("invalid args `listing.{}` for command `submit_send`: expected a text", key));
    *into = v.get<std::string>();
  }
  // Passed on in whatever form it came; nothing here looks inside it.
  if (const core::json::Json c = member(given, "content"); !c.is_null()) out.content = c;
  return out;
}

Result<core::json::Json> submit_send(const SendArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  const std::string token = a.token;
  // The callback owns a copy of the token and sends it with each progress event, so a page can
  // tell which send the numbers belong to.
  return send_sheet_listing(data, token, a.listing, [token](std::uint64_t sent, std::uint64_t bytes) {
    (void)core::emit("dovrin://submit-progress", core::json::Json{{"token", token}, {"sent", sent}, {"bytes", bytes}});
  });
}

}  // namespace

Result<core::json::Json> send_sheet_listing(const std::filesystem::path& data_dir, const std::string& token,
                                            const core::json::Json& listing, const UploadProgress& progress) {
  // Run inside a lambda because TAMLIX_TRY returns from the function around it. Here a bad listing
  // leaves only the lambda, and the event below is still sent.
  auto outcome = [&]() -> Result<core::json::Json> {
    const Listing read = TAMLIX_TRY(read_listing(listing));
    return send_and_note(data_dir, token, read, progress);
  }();
  // Whatever the outcome, the Apps page reads the stopped tries again.
  submissions_changed();
  return outcome;
}

// `origin` is handed on to prepare_for_sheet by submit_prepare, the one command here that uses it.
void register_submission_commands(core::CommandTable& table, OriginCheck origin) {
  using core::Runs;
  table.add<StandingArgs>(
      "submit_set_standing",
      [](const StandingArgs& a) -> Result<bool> { return set_standing_for_check(TAMLIX_TRY(core::app_config_dir()), a.token, a.on); },
      Runs::pool);
  table.add<StateArgs>("submit_state", submit_state, Runs::pool);
  table.add<SignInArgs>("submit_sign_in", submit_sign_in, Runs::pool);
  table.add<SignUpArgs>("submit_sign_up", submit_sign_up, Runs::pool);
  table.add<core::NoArgs>("submit_sign_out", submit_sign_out, Runs::pool);
  table.add<AddressArgs>("submit_set_intake", submit_set_intake, Runs::pool);
  table.add<core::NoArgs>("submit_agreement", submit_agreement, Runs::pool);
  table.add<core::NoArgs>("submit_content_questions", submit_content_questions, Runs::pool);
  table.add<AppealArgs>("submit_appeal", submit_appeal, Runs::pool);
  table.add<core::IdArgs>("submit_withdraw", submit_withdraw, Runs::pool);
  table.add<core::IdArgs>("submit_forget_stopped", submit_forget_stopped, Runs::pool);
  table.add<PrepareArgs>(
      "submit_prepare",
      [origin](const PrepareArgs& a) -> Result<core::json::Json> {
        const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
        // The store words are settled into a route first, so an unusable choice fails before any
        // preparing starts.
        const auto route = TAMLIX_TRY(intake_route_words(intake_stores(), a.store));
        return prepare_for_sheet(dirs.data_dir, dirs.home, a.id, route, ListingEdits{a.whatsNew, a.tags, a.genre}, origin);
      },
      Runs::pool);
  table.add<TokenArgs>(
      "submit_cancel",
      [](const TokenArgs& a) -> core::json::Json {
        cancel_held(a.token);
        return core::json::Json();
      },
      Runs::pool);
  table.add<SendArgs>("submit_send", submit_send, Runs::pool);
  table.add<MediaArgs>(
      "submit_media",
      [](const MediaArgs& a) -> Result<core::json::Json> {
        const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
        // Uses media_folder without the own-folder rule, so an installed package's media can be
        // listed too.
        return media_of(dirs, TAMLIX_TRY(media_folder(dirs.data_dir, a.id)));
      },
      Runs::pool);
  // The bytes go straight to the caller through the responder, which is why the handler itself
  // answers no value.
  table.add<MediaAtArgs>(
      "submit_media_file",
      [](const MediaAtArgs& a, const core::Call& call) -> Result<void> {
        const auto data = TAMLIX_TRY(core::app_config_dir());
        const MediaFolder folder = TAMLIX_TRY(media_folder(data, a.id));
        const auto file = TAMLIX_TRY(store::store_media_file(folder.path, a.at));
        core::ReadLimits limits;
        limits.max_bytes = kMostShownBytes;
        auto bytes = core::read_regular(file, limits);
        if (!bytes) {
          std::error_code ec;
          if (std::filesystem::file_size(file, ec) > kMostShownBytes) return fail("that file is too big to show here");
          return fail(bytes.error());
        }
        // Two layers: the outer Result failed above if reading went wrong, and an empty optional
        // inside it means there is no such file. The double dereference below relies on both
        // checks.
        if (!*bytes) return fail(fmt::format("{} isn't there", file.filename().string()));
        call.responder.resolve_bytes(std::move(**bytes));
        return {};
      },
      Runs::pool);
  table.add<MediaAddArgs>("submit_media_add", submit_media_add, Runs::pool);
  table.add<MediaMoveArgs>(
      "submit_media_move",
      [](const MediaMoveArgs& a) {
        // Capturing by reference is enough here, because change_media calls this before it returns
        // and `a` outlives that call.
        return change_media(a.id, [&](const std::filesystem::path& f, const store::AppCheck& check) {
          return store::move_store_media(f, a.at, a.place, check);
        });
      },
      Runs::pool);
  table.add<MediaAtArgs>(
      "submit_media_remove",
      [](const MediaAtArgs& a) {
        // The removal gets the same pack check as a move, and the answer is the list that is left.
        return change_media(a.id, [&](const std::filesystem::path& f, const store::AppCheck& check) {
          return store::remove_store_media(f, a.at, check);
        });
      },
      Runs::pool);
}

}  // namespace tamlix::submission

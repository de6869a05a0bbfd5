/*
 * Carries a prepared package from the user's Allow to the intake and records what came of it.
 * send_submission finds the preparation by its token, checks the listing, the sign-in, the intake
 * and the account, and only then starts the send. It tries an upload in parts first and may fall
 * back to one POST with the whole package. A success is put at the top of the saved board and
 * recorded for later sends. send_and_note wraps all this and keeps or clears the note about a
 * stopped send.
 */
#include "submission/send.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/json_writer.hpp"
#include "core/records_apps.hpp"
#include "core/text.hpp"
#include "submission/account.hpp"
#include "submission/board.hpp"
#include "submission/facts.hpp"
#include "submission/held.hpp"
#include "submission/intake.hpp"
#include "submission/publisher.hpp"
#include "submission/routes.hpp"
#include "submission/rules.hpp"
#include "submission/standing.hpp"
#include "submission/status.hpp"
#include "submission/stopped.hpp"
#include "submission/submissions.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {

// Has the same members as sent_outcome, so a caller can read either without knowing which it got.
// Lists that are no arrays become empty ones.
core::json::Json not_sent(std::string message, const core::json::Json& problems = core::json::Json::array(), const core::json::Json& warnings = core::json::Json::array()) {
  core::json::Json o = core::json::Json::object();
  o["sent"] = false;
  o["submission"] = nullptr;
  o["problems"] = problems.is_array() ? problems : core::json::Json::array();
  o["warnings"] = warnings.is_array() ? warnings : core::json::Json::array();
  o["message"] = std::move(message);
  o["content_hold"] = false;
  return o;
}

core::json::Json string_list(const core::json::Json& answer, const char* key) {
  const core::json::Json v = member(answer, key);
  return core::json::Json(core::json_string_list(v.is_array() ? &v : nullptr));
}

bool has_white_space(std::string_view text) {
  // The loop has no step of its own: next_utf8_char moves i past the character it reads.
  for (std::size_t i = 0; i < text.size();)
    if (core::is_unicode_space(core::next_utf8_char(text, i))) return true;
  return false;
}

}  // namespace

// Blank fields are left out. Long notes and testing texts are shortened, while a bad contact or
// oversized answers refuse the whole listing, since cutting those would change what they say.
Result<std::string> listing_body(const Listing& listing) {
  core::json::Json body = core::json::Json::object();
  const std::string notes(core::trim_text(listing.notes));
  if (!notes.empty()) body["notes"] = core::first_chars(notes, 4000);
  const std::string testing(core::trim_text(listing.testing));
  if (!testing.empty()) body["testing"] = core::first_chars(testing, 2000);
  const std::string contact(core::trim_text(listing.contact));
  if (!contact.empty()) {
    // A rough test, not a full check of an address: at most 200 bytes, an @ somewhere and no white
    // space inside.
    if (contact.size() > 200 || contact.find('@') == std::string::npos || has_white_space(contact))
      return fail("the contact must be an email address");
    body["contact"] = contact;
  }
  if (listing.content && !listing.content->is_null()) {
    if (!listing.content->is_object()) return fail("the answers to the content questions must be an object");
    // The limit is on the bytes of the compact JSON, the form in which the answers are sent;
    // exactly 16384 still passes.
    if (core::json::dump_compact(*listing.content).size() > 16384)
      return fail("the answers to the content questions are too long");
    body["content"] = *listing.content;
  }
  return core::json::dump_compact(body);
}

// The reason's closing periods are removed because the sentence adds its own: "busy." becomes "(it
// says: busy.)", and an empty reason leaves just a period. The second trim handles "busy .", which
// would otherwise keep its space.
std::string uploads_not_ready_text(std::uint64_t bytes, std::string_view reason) {
  std::string said(core::trim_text(reason));
  while (said.ends_with('.')) said.pop_back();
  said = std::string(core::trim_text(said));
  return fmt::format("The App Store isn't taking uploads yet{}{} Nothing was sent. Press Allow again later; this sheet "
                     "sends it once the App Store takes it.",
                     said.empty() ? std::string(".") : fmt::format(" (it says: {}.)", said),
                     bytes > 100'000'000 ? fmt::format(" A package of {} needs it.", human_size(bytes)) : std::string());
}

namespace {

constexpr char kOutOfDate[] = "that check is out of date: press Submit to App Store again";

// The new entry goes first; an older entry of the same id goes.
void put_first(const fs::path& data_dir, const core::json::Json& entry, const core::json::Json& supersedes) {
  // Held from the read to the write, so that another change to the saved list made under this lock
  // isn't overwritten.
  std::lock_guard hold(submissions_lock());
  std::vector<core::json::Json> board = saved_board(data_dir);
  for (core::json::Json& e : board)
    if (supersedes.is_string() && member(e, "id") == supersedes) e["state"] = "superseded";
  // Comes before the insert, so sending the same id again moves its entry to the top and leaves no
  // double. A superseded entry stays on the board with its new state.
  std::erase_if(board, [&](const core::json::Json& e) { return member(e, "id") == member(entry, "id"); });
  if (entry.is_object()) board.insert(board.begin(), entry);
  write_submissions(data_dir, board);
}

// What this computer keeps of a send the intake took.
void record_send(const fs::path& data_dir, const core::json::Json& p, const Listing& listing) {
  // Kept so that claim_folder_publisher can later tell that the app went out under another
  // publisher than the account now has.
  record_sent_as(data_dir, member_text(p, "id"), member_text(p, "publisher_id"));
  const core::json::Json build = member(p, "build");
  record_sent(data_dir, member_text(p, "id"), member_text(p, "version"),
              build.is_number_unsigned() ? build.get<std::uint64_t>() : 0, route_word(member(p, "route")),
              member(p, "facts"), listing);
}

core::json::Json sent_outcome(const core::json::Json& submission, core::json::Json warnings, std::string message, bool content_hold) {
  core::json::Json o = core::json::Json::object();
  o["sent"] = true;
  o["submission"] = submission;
  o["problems"] = core::json::Json::array();
  o["warnings"] = warnings.is_array() ? std::move(warnings) : core::json::Json::array();
  o["message"] = std::move(message);
  o["content_hold"] = content_hold;
  return o;
}

// The submission as this computer describes it, for the board entry of its upload.
core::json::Json local_submission(const core::json::Json& p) {
  core::json::Json local = core::json::Json::object();
  local["app"] = core::json::Json{{"id", member(p, "id")}, {"name", member(p, "name")}, {"version", member(p, "version")},
                      {"build", member(p, "build")}, {"kind", member(p, "kind")}};
  local["package"] = core::json::Json{{"name", member(p, "file_name")}, {"bytes", member(p, "bytes")}, {"sha256", member(p, "sha256")}};
  const core::json::Json route = member(p, "route");
  // Only an internal send names its store in this description; for the App Store the member is
  // left out.
  if (member_text(route, "kind") == "internal")
    local["store"] = core::json::Json{{"id", member(route, "org")}, {"name", member(route, "store")}};
  return local;
}

}  // namespace

// An error and a result with sent false both mean that nothing was accepted, but the second can
// carry problems and warnings for the sheet to show. Everything that can be refused without the
// package is checked before begin_send. After it, each return goes through end_send once, with
// true only when the intake took the package; a new return path has to do the same.
Result<core::json::Json> send_submission(const fs::path& data_dir, std::string_view token, const Listing& listing,
                             const UploadProgress& progress) {
  auto held = held_prepared(token);
  if (!held) return fail(kOutOfDate);
  const core::json::Json& p = *held;
  // The member test comes first because indexing a constant object by a name it lacks isn't
  // allowed.
  if (member(p, "problems").is_array() && !p["problems"].empty())
    return not_sent("It didn't pass the checks, so nothing was sent.", p["problems"], member(p, "warnings"));
  const std::string body = TAMLIX_TRY(listing_body(listing));
  // A failed renewal is only logged, as the present sign-in may still work; intake_session decides
  // whether the send can go on.
  if (auto renewed = renew_sign_in(data_dir); !renewed)
    core::debug_line(fmt::format("submit: renewing the sign-in before a send: {}", renewed.error()));
  const IntakeSession session = TAMLIX_TRY(intake_session(data_dir));
  // A remembered yes can be up to a minute old, so it is dropped and the intake is asked afresh
  // just before the package goes out.
  clear_intake_probe();
  if (!intake_answering(session.address)) return not_sent(down_line(session.address));

  const Route route = route_from_json(member(p, "route"));
  // Comes from app_store_by_name and stays false for an internal route. It is passed to the upload
  // and decides whether the POST names the store in its query.
  bool by_name = false;
  std::string store_label = "the App Store";
  if (route.kind == "internal") {
    if (!account_sends_to(data_dir, session.address, session.token, route.org.value_or("")))
      return not_sent(not_for_account_line(route));
    store_label = route.store;
  } else {
    auto named = app_store_by_name(data_dir, session.address, session.token);
    if (!named) return not_sent(named.error());
    by_name = *named;
  }

  auto copy = begin_send(token);
  if (!copy) return fail(copy.error());
  const std::uint64_t bytes = member(p, "bytes").is_number_unsigned() ? p["bytes"].get<std::uint64_t>() : 0;
  // The listing was built as text for the single POST; the upload wants an object, so it is parsed
  // back here.
  const UploadOutcome up =
      upload_in_parts(data_dir, session.address, session.token, {copy->package, bytes, member_text(p, "sha256")},
                      route, core::json::parse_text(body).value_or(core::json::Json::object()), by_name, progress);
  // Outlives the switch so that a POST refused later can still be explained by the reason the
  // uploads gave.
  std::optional<std::string> not_ready;
  using Kind = UploadOutcome::Kind;
  switch (up.kind) {
    case Kind::stopped:
      end_send(token, false);
      return fail(up.text);
    case Kind::refused:
      end_send(token, false);
      return not_sent(up.text, core::json::Json(up.problems));
    case Kind::not_ready:
      core::debug_line(fmt::format("submit: uploads not ready ({}); {} bytes", up.text, bytes));
      // Larger packages have no second way and stop here: 150,000,000 bytes ends the send, while
      // 40,000,000, or exactly the limit, goes on to the single POST.
      if (bytes > 100'000'000) {
        end_send(token, false);
        return not_sent(uploads_not_ready_text(bytes, up.text));
      }
      not_ready = up.text;
      break;
    // Leaves not_ready empty, so a later 404, 405 or 413 is reported in the intake's own words.
    case Kind::no_uploads:
      break;
    case Kind::uploaded: {
      end_send(token, true);
      const core::json::Json local = local_submission(p);
      const core::json::Json entry = upload_entry(up.upload, &local);
      // The null says that no older entry is superseded on this path; the POST below takes that id
      // from the intake's answer.
      put_first(data_dir, entry, core::json::Json());
      record_send(data_dir, p, listing);
      const core::json::Json eid = member(entry, "id");
      core::debug_line(fmt::format("submit: uploaded {} {} (build {}), upload {}", member_text(p, "id"),
                                   member_text(p, "version"), member(p, "build").dump(),
                                   eid.is_string() ? eid.get<std::string>() : "?"));
      return sent_outcome(entry, member(p, "warnings"),
                          fmt::format("{} {} is uploaded to {} ({}). The App Store checks it, then it's in review.",
                                      member_text(p, "name"), member_text(p, "version"), store_label,
                                      human_size(bytes)),
                          false);
    }
  }

  // Reached when uploads are missing or not ready. The POST is only for the App Store, so an
  // internal send ends here.
  if (route.kind == "internal") {
    end_send(token, false);
    return not_sent(fmt::format("{}'s intake takes {} apps only as uploads, and it isn't taking uploads right now. "
                                "Nothing was sent.",
                                core::address_host(session.address), route.store));
  }
  auto answer = intake_curl(session.address, "POST", by_name ? "submissions?store=app-store" : "submissions",
                            session.token, std::nullopt,
                            PackageBody{copy->package, member_text(p, "file_name"), body});
  if (!answer) {
    end_send(token, false);
    return fail(answer.error());
  }
  const std::uint16_t status = answer->status;
  // Only 201 counts as accepted; another status, 200 included, ends the send as not taken.
  if (status != 201) {
    end_send(token, false);
    if (status == 401) {
      // The stored sign-in is dropped because the intake no longer accepts its token; the user has
      // to sign in before pressing Allow again.
      forget_sign_in(data_dir);
      return fail(kSignedOutAllow);
    }
    // These statuses, after uploads that weren't ready, are explained as a wait for uploads and
    // not as a fault of the package.
    if (not_ready && (status == 404 || status == 405 || status == 413))
      return not_sent(uploads_not_ready_text(bytes, *not_ready));
    // The intake's verdict on the package itself: its problems and warnings go back to the sheet,
    // where the statuses below give only an error text.
    if (status == 422)
      return not_sent(intake_error_text(status, answer->body), string_list(answer->body, "problems"),
                      string_list(answer->body, "warnings"));
    return fail(intake_error_text(status, answer->body));
  }
  end_send(token, true);
  const core::json::Json submission = member(answer->body, "submission");
  put_first(data_dir, submission, member(submission, "supersedes"));
  record_send(data_dir, p, listing);
  const core::json::Json sid = member(submission, "id");
  core::debug_line(fmt::format("submit: sent {} {} (build {}), submission {}", member_text(p, "id"), member_text(p, "version"),
                               member(p, "build").dump(), sid.is_string() ? sid.get<std::string>() : "?"));
  // Sets both the extra sentence in the message and the content_hold flag, so the two agree.
  const bool held_for_review = content_hold_waiting(submission);
  return sent_outcome(submission, string_list(answer->body, "warnings"),
                      fmt::format("{} {} is with the App Store, waiting for review.{}", member_text(p, "name"),
                                  member_text(p, "version"),
                                  held_for_review ? " Content review: a person looks first, so it takes longer." : ""),
                      held_for_review);
}

Result<core::json::Json> send_and_note(const fs::path& data_dir, std::string_view token, const Listing& listing,
                           const UploadProgress& progress) {
  // Read before the send, so that the app can still be named in the note whatever end_send does
  // with the token. Without a preparation there is no app to name, and the outcome is returned
  // with nothing noted.
  const auto prepared = held_prepared(token);
  auto outcome = send_submission(data_dir, token, listing, progress);
  if (!prepared) return outcome;
  const core::json::Json app = {{"id", member(*prepared, "id")}, {"name", member(*prepared, "name")},
                    {"version", member(*prepared, "version")}, {"build", member(*prepared, "build")}};
  const std::string id = member_text(*prepared, "id");
  if (!outcome) {
    note_stopped(data_dir, app, outcome.error(), false);
  } else if ((*outcome)["sent"] == true) {
    // A send that went through clears what was noted of an earlier stop for this app.
    forget_stopped(data_dir, id);
  } else {
    const auto problems = core::json_string_list(&(*outcome)["problems"]);
    const std::string message = member_text(*outcome, "message");
    bool content = false;
    // The stop counts as one about content when a problem starts with "content" in lower case or,
    // failing that, when the message mentions the content questions.
    for (const auto& pr : problems) content = content || pr.starts_with("content");
    if (!content) content = message.find("content questions") != std::string::npos;
    // Problems take the place of the general message, joined in one line: "a" and "b" are noted as
    // "a; b".
    note_stopped(data_dir, app, problems.empty() ? message : fmt::format("{}", fmt::join(problems, "; ")), content);
  }
  return outcome;
}

}  // namespace tamlix::submission

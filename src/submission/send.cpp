#include "submission/send.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app_log.hpp"
#include "core/json_writer.hpp"
#include "core/records_apps.hpp"
#include "core/text.hpp"
#include "submission/account.hpp"
#include "submission/board.hpp"
#include "submission/held.hpp"
#include "submission/intake.hpp"
#include "submission/routes.hpp"
#include "submission/rules.hpp"
#include "submission/status.hpp"
#include "submission/stopped.hpp"
#include "submission/submissions.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {

Json not_sent(std::string message, const Json& problems = Json::array(), const Json& warnings = Json::array()) {
  Json o = Json::object();
  o["sent"] = false;
  o["submission"] = nullptr;
  o["problems"] = problems.is_array() ? problems : Json::array();
  o["warnings"] = warnings.is_array() ? warnings : Json::array();
  o["message"] = std::move(message);
  o["content_hold"] = false;
  return o;
}

Json string_list(const Json& answer, const char* key) {
  const Json v = member(answer, key);
  return Json(core::json_string_list(v.is_array() ? &v : nullptr));
}

bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (core::is_unicode_space(core::next_utf8_char(text, i))) return true;
  return false;
}

std::string stores_unknown(const std::string& why) {
  return fmt::format("The App Store's intake didn't say which stores your account sends to ({}), so nothing was sent. "
                     "Try again in a minute.",
                     why);
}

// The store ids of the account, each shown by its store's name where this copy knows it.
std::vector<std::string> account_stores(const Json& body) {
  std::vector<std::string> out;
  const Json stores = member(body, "stores");
  if (!stores.is_array()) return out;
  for (const Json& s : stores) {
    const Json id = s.is_object() ? member(s, "id") : s;
    if (!id.is_string() || !core::is_valid_app_id(id.get<std::string>())) continue;
    std::string shown = id.get<std::string>();
    for (const Route& r : intake_stores())
      if (r.org == shown) shown = r.store;
    out.push_back(shown);
  }
  return out;
}

}  // namespace

Result<std::string> listing_body(const Listing& listing) {
  Json body = Json::object();
  const std::string notes(core::trim_text(listing.notes));
  if (!notes.empty()) body["notes"] = core::first_chars(notes, 4000);
  const std::string testing(core::trim_text(listing.testing));
  if (!testing.empty()) body["testing"] = core::first_chars(testing, 2000);
  const std::string contact(core::trim_text(listing.contact));
  if (!contact.empty()) {
    if (contact.size() > 200 || contact.find('@') == std::string::npos || has_white_space(contact))
      return fail("the contact must be an email address");
    body["contact"] = contact;
  }
  if (listing.content && !listing.content->is_null()) {
    if (!listing.content->is_object()) return fail("the answers to the content questions must be an object");
    if (core::json::dump_compact(*listing.content).size() > 16384)
      return fail("the answers to the content questions are too long");
    body["content"] = *listing.content;
  }
  return core::json::dump_compact(body);
}

Result<Json> send_submission(const fs::path& data_dir, std::string_view token, const Listing& listing,
                             const UploadProgress&) {
  auto held = held_prepared(token);
  if (!held) return fail("that check is out of date: press Submit to App Store again");
  const Json& p = *held;
  if (member(p, "problems").is_array() && !p["problems"].empty())
    return not_sent("It didn't pass the checks, so nothing was sent.", p["problems"], member(p, "warnings"));
  const std::string body = TAMLIX_TRY(listing_body(listing));
  if (auto renewed = renew_sign_in(data_dir); !renewed)
    core::debug_line(fmt::format("submit: renewing the sign-in before a send: {}", renewed.error()));
  const IntakeSession session = TAMLIX_TRY(intake_session(data_dir));
  clear_intake_probe();
  if (!intake_answering(data_dir, session.address)) return not_sent(down_line(session.address));
  const Json route = member(p, "route");
  if (member_text(route, "kind") == "internal")
    return not_sent(fmt::format("{}'s intake takes {} apps only as uploads, and it isn't taking uploads right now. "
                                "Nothing was sent.",
                                core::address_host(session.address), member_text(route, "store")));

  // The intake files an app into the App Store only when the request names it.
  const auto me = intake_curl(data_dir, session.address, "GET", "me", session.token, std::nullopt);
  if (!me) return not_sent(stores_unknown(me.error()));
  bool by_name = false;
  if (me->status == 401) {
    forget_sign_in(data_dir);
    return not_sent("the App Store signed you out: sign in again, then send it");
  }
  if (me->status != 200) return not_sent(stores_unknown(intake_error_text(me->status, me->body)));
  if (member(me->body, "appStoreByName") == true) {
    by_name = true;
  } else if (const auto stores = account_stores(me->body); !stores.empty()) {
    const std::string named = fmt::format("{}", fmt::join(stores, ", "));
    return not_sent(fmt::format(
        "The App Store's intake files apps from {0}'s people into {0} unless Tamlix names the App Store, and it can't "
        "be told that yet, so this checks your app and sends nothing: it would land in {0}, not the public App Store. "
        "Try again once the App Store's intake is updated, or ask the App Store's owner to move it to the App Store "
        "for you.",
        named));
  }

  auto copy = begin_send(token);
  if (!copy) return fail("that check is out of date: press Submit to App Store again");
  auto answer = intake_curl(data_dir, session.address, "POST", by_name ? "submissions?store=app-store" : "submissions",
                            session.token, std::nullopt,
                            PackageBody{copy->package, member_text(p, "file_name"), body});
  if (!answer) {
    end_send(token, false);
    return fail(answer.error());
  }
  const std::uint16_t status = answer->status;
  if (status != 201) {
    end_send(token, false);
    if (status == 401) {
      forget_sign_in(data_dir);
      return fail("the App Store signed you out: sign in again, then press Allow");
    }
    if (status == 422)
      return not_sent(intake_error_text(status, answer->body), string_list(answer->body, "problems"),
                      string_list(answer->body, "warnings"));
    return fail(intake_error_text(status, answer->body));
  }
  end_send(token, true);
  const Json submission = member(answer->body, "submission");
  {
    std::lock_guard hold(submissions_lock());
    std::vector<Json> board = saved_board(data_dir);
    const Json supersedes = member(submission, "supersedes");
    for (Json& e : board)
      if (supersedes.is_string() && member(e, "id") == supersedes) e["state"] = "superseded";
    std::erase_if(board, [&](const Json& e) { return member(e, "id") == member(submission, "id"); });
    if (submission.is_object()) board.insert(board.begin(), submission);
    write_submissions(data_dir, board);
  }
  const Json sid = member(submission, "id");
  core::debug_line(fmt::format("submit: sent {} {} (build {}), submission {}", member_text(p, "id"), member_text(p, "version"),
                               member(p, "build").dump(), sid.is_string() ? sid.get<std::string>() : "?"));
  const bool held_for_review = content_hold_waiting(submission);
  Json o = Json::object();
  o["sent"] = true;
  o["submission"] = submission;
  o["problems"] = Json::array();
  o["warnings"] = string_list(answer->body, "warnings");
  o["message"] = fmt::format("{} {} is with the App Store, waiting for review.{}", member_text(p, "name"),
                             member_text(p, "version"),
                             held_for_review ? " Content review: a person looks first, so it takes longer." : "");
  o["content_hold"] = held_for_review;
  return o;
}

Result<Json> send_and_note(const fs::path& data_dir, std::string_view token, const Listing& listing,
                           const UploadProgress& progress) {
  const auto prepared = held_prepared(token);
  auto outcome = send_submission(data_dir, token, listing, progress);
  if (!prepared) return outcome;
  const Json app = {{"id", member(*prepared, "id")}, {"name", member(*prepared, "name")},
                    {"version", member(*prepared, "version")}, {"build", member(*prepared, "build")}};
  const std::string id = member_text(*prepared, "id");
  if (!outcome) {
    note_stopped(data_dir, app, outcome.error(), false);
  } else if ((*outcome)["sent"] == true) {
    forget_stopped(data_dir, id);
  } else {
    const auto problems = core::json_string_list(&(*outcome)["problems"]);
    const std::string message = member_text(*outcome, "message");
    bool content = false;
    for (const auto& pr : problems) content = content || pr.starts_with("content");
    if (!content) content = message.find("content questions") != std::string::npos;
    note_stopped(data_dir, app, problems.empty() ? message : fmt::format("{}", fmt::join(problems, "; ")), content);
  }
  return outcome;
}

}  // namespace tamlix::submission

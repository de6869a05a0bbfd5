/*
 * Serves an app's Submit sheet to the phone and runs its commands on this computer.
 * handle_api_submit checks the app and makes a grant; the phone then opens the address it returns,
 * and submit_sheet_page turns the grant in that address back into the app. From there a request is
 * either a page file from a fixed table or the "api" call, which sheet_call passes to
 * run_sheet_command. The app's id comes from the grant, not from the call's arguments, so a sheet
 * stays bound to the app it was opened for. The grants live in memory, shared by all requests
 * behind one lock.
 */
#include "phone/sheet.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>

#include "core/crypto.hpp"
#include "core/records_apps.hpp"
#include "frontend/asset_table.hpp"
#include "phone/test_requests.hpp"
#include "phone_submit/pass_through.hpp"
#include "submission/held.hpp"
#include "submission/stopped.hpp"
#include "submission/submissions.hpp"

namespace tamlix::phone {
namespace {

// One opened sheet. The token is the grant's part of the address, and `made` is a steady clock
// time, so changing the computer's date doesn't lengthen or shorten a grant.
struct SheetGrant {
  std::string token;
  std::string app_id;
  Monotonic made;
};

// Hold `lock` for any use of `grants`. The list stays oldest first because new grants go on the
// back, and trimming from the front relies on that.
struct SheetGrants {
  std::mutex lock;
  std::deque<SheetGrant> grants;  // oldest first
};

// The one list, built on the first call; the language makes that first construction happen once
// even when threads race for it.
SheetGrants& sheet_grants() {
  static SheetGrants grants;
  return grants;
}

constexpr std::string_view kSheetGone = "that sheet isn't open any more: tap Finish on its card again";
constexpr std::string_view kNotOwnCall = "not this sheet's own call";
constexpr std::string_view kCannot = "the phone's sheet can't do that";
constexpr std::string_view kOutOfDate = "that check is out of date: close the sheet and open it again";

// The sheet's page files: what follows the grant, and the embedded file.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kSheetFiles = {{
    {"", "phone/submit.html"},
    {"index.html", "phone/submit.html"},
    {"submit.css", "phone/submit.css"},
    {"submit.js", "phone/submit.js"},
    {"submit-sheet.js", "submit-sheet.js"},
    {"lib.js", "lib.js"},
    {"icons.js", "icons.js"},
    // The sheet script's own imports and the window's styles of the sheet.
    {"submit-queue.js", "submit-queue.js"},
    {"submit-text.js", "submit-text.js"},
    {"share-sheet.css", "share-sheet.css"},
    {"submit-sheet.css", "submit-sheet.css"},
}};

// Checks the shape alone, before any lock is taken. Capital digits pass here but match no grant,
// since tokens are made in lowercase and compared exactly.
bool is_grant_token(std::string_view token) {
  return token.size() == 32 && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The link's policy with blob: media, which the sheet's video previews use.
std::string sheet_policy() {
  std::string policy(link_policy());
  constexpr std::string_view media = "media-src 'self'";
  // Turns "media-src 'self'" into "media-src 'self' blob:". A policy without that exact text is
  // returned unchanged.
  if (const std::size_t at = policy.find(media); at != std::string::npos) policy.insert(at + media.size(), " blob:");
  return policy;
}

// The name from the address is only compared with the table and never used as a path. The empty
// name, for "/send/<grant>/" itself, gives the same page as index.html.
void sheet_file_reply(PhoneReply& reply, const PhoneRequest& request, std::string_view name) {
  const bool read = request.method == "GET" || request.method == "HEAD";
  if (!read) return not_found_reply(reply);
  const auto* file = std::find_if(kSheetFiles.begin(), kSheetFiles.end(), [&](const auto& f) { return f.first == name; });
  std::optional<std::string> body;
  if (file != kSheetFiles.end()) body = frontend::embedded_file(file->second);
  if (!body) {
    not_found_reply(reply);
  } else {
    reply = PhoneReply{};
    reply.status = 200;
    reply.body = std::move(*body);
    reply.content_type = page_content_type(file->second);
  }
  // Set after the reply is built, because both branches above fill the reply anew; the sheet's
  // policy so covers found and not found files alike.
  reply.csp = sheet_policy();
  if (request.method == "HEAD") reply.head_only = true;
}

// The pointer points into `object` and is good only while that lives. Null means no such key, or
// not an object at all; a key holding JSON null still gives a pointer, so callers check the type
// too.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Only a JSON true counts: "true", 1 and an absent key all read as false.
bool true_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

// The prepared submission the token names must still be held, and be this app's.
Result<void> check_sheet_token(const Json& args, std::string_view app_id) {
  const auto token = string_member(args, "token");
  // No token, a token that is no longer held and one held for another app all end in the same out
  // of date sentence. `id` points into `prepared`, so both stay in this scope.
  const auto prepared = token ? submission::held_prepared(*token) : std::nullopt;
  const Json* id = prepared ? member(*prepared, "id") : nullptr;
  if (!id || !id->is_string() || *id != app_id) return fail(std::string(kOutOfDate));
  return {};
}

// The sheet's answers in the shape this computer's send reads; nothing else passes.
bool listing_reads(const Json& args) {
  const Json* listing = member(args, "listing");
  if (!listing || !listing->is_object()) return false;
  // Only these three are checked, and each may be absent or null: {"notes": "x", "contact": null}
  // passes, {"contact": 5} doesn't.
  for (const char* key : {"notes", "testing", "contact"}) {
    const Json* value = member(*listing, key);
    if (value && !value->is_null() && !value->is_string()) return false;
  }
  return true;
}

// Holds references, one of them possibly to a temporary made in sheet_call, so it must not be kept
// beyond that call.
struct SheetCall {
  const PhoneContext& context;
  const std::string& app_id;
  const Json& args;
};

// The host's command hook may be unset; the caller then gets the not ready sentence as an ordinary
// error.
Result<SheetAnswer> run_on_computer(const SheetCall& call, const std::string& command, Json args) {
  if (!call.context.host->run_command) return fail(std::string(kNotReadySentence));
  return call.context.host->run_command(command, args);
}

// Answered here from the stopped submissions, without the host's command hook. The first row of
// this app decides; with no such row, or a row without a preset, the preset is null.
Result<SheetAnswer> phone_preset(const SheetCall& call) {
  Json preset = nullptr;
  for (const Json& row : submission::stopped(call.context.config_dir)) {
    const Json* app = member(row, "app");
    const Json* id = app ? member(*app, "id") : nullptr;
    if (!id || *id != call.app_id) continue;
    if (const Json* given = member(row, "preset")) preset = *given;
    break;
  }
  return SheetAnswer{Json{{"id", call.app_id}, {"preset", preset}}};
}

// Picks the command by name and builds its arguments from chosen members, so other members the
// phone sends are dropped. A command that isn't listed falls through to the refusal at the end.
Result<SheetAnswer> run_sheet_command(const SheetCall& call, const std::string& command) {
  const Json& args = call.args;
  const Json app_only = Json{{"id", call.app_id}};
  // Copies "at" only when it is a string; otherwise the command gets the app's id alone.
  auto with_at = [&](Json out) {
    if (auto at = string_member(args, "at")) out["at"] = *at;
    return out;
  };
  if (command == "phone_preset") return phone_preset(call);
  if (command == "submit_state") return run_on_computer(call, command, Json{{"refresh", false}});
  if (command == "submit_media") return run_on_computer(call, command, app_only);
  if (command == "submit_media_file") return run_on_computer(call, command, with_at(app_only));
  if (command == "submit_media_remove") return run_on_computer(call, command, with_at(app_only));
  if (command == "submit_media_move") {
    Json out = with_at(app_only);
    const Json* place = member(args, "place");
    // A whole number from 0 up is passed on as it is. Anything else, such as -2, 1.5 or "3",
    // becomes 1.
    out["place"] = place && place->is_number_unsigned() ? place->get<std::uint64_t>() : 1;
    return run_on_computer(call, command, out);
  }
  if (command == "submit_media_add") return fail("add a screenshot or a video on the computer: its file panel is there");
  if (command == "submit_cancel") {
    // Unlike the other commands with a token, an out of date one is no error here: there is
    // nothing of this app's to cancel, so the answer is null as after a real cancel. A failed
    // cancel is still reported.
    if (check_sheet_token(args, call.app_id)) TAMLIX_TRY(run_on_computer(call, command, Json{{"token", *string_member(args, "token")}}));
    return SheetAnswer{Json(nullptr)};
  }
  if (command == "submit_appeal") {
    const std::string id = string_member(args, "id").value_or("");
    const auto rows = submission::read_submissions(call.context.config_dir);
    // The submission's id comes from the phone, so it must belong to a recorded submission of the
    // grant's app before the appeal goes on.
    const bool ours = std::any_of(rows.begin(), rows.end(), [&](const Json& row) {
      const Json* app = member(row, "app");
      const Json* app_id = app ? member(*app, "id") : nullptr;
      const Json* sub = member(row, "id");
      return sub && *sub == id && app_id && *app_id == call.app_id;
    });
    if (!ours) return fail("that submission isn't this app's");
    return run_on_computer(call, command, Json{{"id", id}, {"reason", string_member(args, "reason").value_or("")}});
  }
  if (command == "submit_prepare") {
    if (!core::is_valid_app_id(call.app_id) || !core::find_installed_app(call.context.config_dir, call.app_id))
      return fail("that app isn't installed");
    Json out = app_only;
    if (auto store = string_member(args, "store")) out["store"] = *store;
    // Either spelling is read and whatsNew wins when both are strings, even if it is empty; the
    // command gets it as whatsNew.
    if (auto words = string_member(args, "whatsNew"); words || (words = string_member(args, "whats_new"))) out["whatsNew"] = *words;
    for (const char* key : {"tags", "genre"})
      if (auto value = string_member(args, key)) out[key] = *value;
    return run_on_computer(call, command, out);
  }
  if (command == "submit_sign_in")
    return run_on_computer(call, command,
                           Json{{"email", string_member(args, "email").value_or("")},
                                {"password", string_member(args, "password").value_or("")}});
  if (command == "submit_sign_up") {
    Json out = Json{{"agreed", true_member(args, "agreed")}};
    // These four are always sent, as empty text when the phone gave none, while the agreement is
    // left out unless it is a string.
    for (const char* key : {"email", "name", "publisher", "password"}) out[key] = string_member(args, key).value_or("");
    if (auto agreement = string_member(args, "agreement")) out["agreement"] = *agreement;
    return run_on_computer(call, command, out);
  }
  if (command == "submit_set_standing") {
    TAMLIX_TRY(check_sheet_token(args, call.app_id));
    // The token can be read without a check because check_sheet_token has just failed every call
    // without one. An absent "on" means off.
    return run_on_computer(call, command, Json{{"token", *string_member(args, "token")}, {"on", true_member(args, "on")}});
  }
  if (command == "submit_agreement" || command == "submit_content_questions")
    return run_on_computer(call, command, Json::object());
  if (command == "submit_send") {
    TAMLIX_TRY(check_sheet_token(args, call.app_id));
    if (!listing_reads(args)) return fail("the sheet's answers didn't read");
    // The phone shows Sending until the answer: no progress goes to this computer's windows.
    if (!call.context.host->send_submission) return fail(std::string(kNotReadySentence));
    // Both checks above must come first: they prove that the token is a string and that "listing"
    // exists, which reading it from a const object requires.
    return SheetAnswer{TAMLIX_TRY(call.context.host->send_submission(*string_member(args, "token"), args["listing"]))};
  }
  if (command == "submit_forget_stopped") return run_on_computer(call, command, app_only);
  return fail(std::string(kCannot));
}

void sheet_call(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context, const std::string& app_id) {
  if (request.method != "POST" || !request_from_page(request.headers)) return error_reply(reply, 403, kNotOwnCall);
  // Unreadable JSON doesn't throw: it gives a discarded value, which `member` treats as no object,
  // so the command is empty and the arguments null.
  const Json body = Json::parse(request.body, nullptr, false);
  const Json* cmd = member(body, "cmd");
  const std::string command = cmd && cmd->is_string() ? cmd->get<std::string>() : "";
  const Json* given = member(body, "args");
  const Json args = given ? *given : Json(nullptr);
  // Decides two things below: whether a test post is stopped before the command runs, and whether
  // a success is announced to the computer's windows.
  const bool changes = !sheet_call_changes_nothing(command);
  if (changes) {
    if (auto why = request_source(request.headers, context.from_this_mac, body.is_discarded() ? Json(nullptr) : body)) {
      // The log gets a copy in which a password in the arguments is replaced by an ellipsis, so
      // sign-in and sign-up tests don't write it to disk.
      Json shown = body.is_discarded() ? Json(nullptr) : body;
      if (shown.is_object() && shown.contains("args") && shown["args"].is_object() && shown["args"].contains("password") &&
          shown["args"]["password"].is_string())
        shown["args"]["password"] = "\u2026";
      const Json test = log_test_request(context.config_dir, "send/api", shown.dump(), *why);
      return json_reply(reply, 409, Json{{"error", "a test post: nothing was sent or changed"}, {"test", test}});
    }
  }
  // Only asks whether the computer is ready; the folder isn't used. It comes after the test check,
  // so a test post is logged even when the computer isn't ready.
  const auto home = context.host->phone_home_folder ? context.host->phone_home_folder() : std::nullopt;
  if (!home) return error_reply(reply, 503, kNotReadySentence);
  auto answer = run_sheet_command(SheetCall{context, app_id, args.is_discarded() ? Json(nullptr) : args}, command);
  if (!answer) return error_reply(reply, 409, answer.error());
  if (changes && context.host->notify_apps_changed) context.host->notify_apps_changed();
  // A command answers with raw bytes or with JSON. Bytes go out as they are; JSON is wrapped as
  // {"ok": ...}, even when it is null.
  if (auto* bytes = std::get_if<CommandBytes>(&*answer)) {
    reply = PhoneReply{};
    reply.status = 200;
    reply.content_type = "application/octet-stream";
    reply.body = std::move(bytes->bytes);
    return;
  }
  json_reply(reply, 200, Json{{"ok", std::get<Json>(*answer)}});
}

}  // namespace

Result<std::string> make_sheet_grant(std::string_view app_id, Monotonic now) {
  const std::string bytes = TAMLIX_TRY(core::random_bytes(16));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    // Each byte gives two digits, high half first: 0x3f becomes "3f", so 16 bytes make 32 digits.
    token += kDigits[b >> 4];
    token += kDigits[b & 15];
  }
  SheetGrants& all = sheet_grants();
  std::lock_guard held(all.lock);
  // Expired grants go first, so they don't count towards the limit. With 16 still live, the new
  // one makes 17 and the oldest is dropped, which ends that sheet early.
  std::erase_if(all.grants, [&](const SheetGrant& g) { return now - g.made >= kGrantLife; });
  all.grants.push_back(SheetGrant{token, std::string(app_id), now});
  while (all.grants.size() > kMostGrants) all.grants.pop_front();
  return token;
}

std::optional<std::string> sheet_grant_app(std::string_view token, Monotonic now) {
  if (!is_grant_token(token)) return std::nullopt;
  SheetGrants& all = sheet_grants();
  std::lock_guard held(all.lock);
  // At exactly 7200 seconds a grant is refused, matching the removal test in make_sheet_grant. An
  // expired one is only skipped here, and the id is returned as a copy because the list may change
  // once the lock is released.
  for (const SheetGrant& g : all.grants)
    if (g.token == token && now - g.made < kGrantLife) return g.app_id;
  return std::nullopt;
}

void clear_sheet_grants() {
  SheetGrants& all = sheet_grants();
  std::lock_guard held(all.lock);
  all.grants.clear();
}

void handle_api_submit(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  if (!request_from_page(request.headers)) return error_reply(reply, 403, kNotFromPageSentence);
  const Json body = Json::parse(request.body, nullptr, false);
  const Json* op = member(body, "op");
  if (!op || *op != "open") return error_reply(reply, 400, R"(send {"op": "open", "id": "<app id>"})");
  const std::string id = string_member(body, "id").value_or("");
  if (!core::is_valid_app_id(id) || !core::find_installed_app(context.config_dir, id))
    return error_reply(reply, 404, "that app isn't on this computer");
  auto token = make_sheet_grant(id, std::chrono::steady_clock::now());
  if (!token) return error_reply(reply, 500, kFailedSentence);
  // The closing slash matters: with it a browser resolves a relative name such as submit.css to
  // "/send/<grant>/submit.css", which carries the grant along.
  json_reply(reply, 200, Json{{"url", "/send/" + *token + "/"}});
}

void submit_sheet_page(PhoneReply& reply, const PhoneRequest& request, std::string_view rest,
                       const PhoneContext& context) {
  // "<grant>/submit.js?v=2" loses its query, then splits into the grant and "submit.js". Without a
  // slash the name is empty, which serves the page.
  rest = rest.substr(0, rest.find('?'));
  const std::size_t slash = rest.find('/');
  const std::string_view token = rest.substr(0, slash);
  const std::string_view below = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  const auto app_id = sheet_grant_app(token, std::chrono::steady_clock::now());
  if (!app_id && below == "api") return error_reply(reply, 404, kSheetGone);
  if (!app_id) {
    // The page itself, opened again after its grant ended: the browser shows the sentence alone.
    reply = PhoneReply{};
    reply.status = 404;
    reply.content_type = "text/plain; charset=utf-8";
    reply.body = std::string(kSheetGone);
    reply.csp = sheet_policy();
    if (request.method == "HEAD") reply.head_only = true;
    return;
  }
  if (below == "api") return sheet_call(reply, request, context, *app_id);
  sheet_file_reply(reply, request, below);
}

bool sheet_call_changes_nothing(std::string_view command) {
  return phone_submit::submit_sheet_command_allowed(command);
}

}  // namespace tamlix::phone

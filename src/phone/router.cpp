/*
 * Picks the handler for a phone request and builds a few answers itself. route_phone_request
 * checks that the host is ready, matches /send/, /v/ and /hello, then the address under the token,
 * and last offers the request to the app view and store handlers. Under the token,
 * route_under_token checks where a POST comes from before a handler runs, settles the paths in
 * kPostOnly and walks the rest in order, ending in not found. No state is kept here between
 * requests; state_reply gathers its parts anew on each call.
 */
#include "phone/router.hpp"

#include <array>

#include "browser_tools/browser_confirm.hpp"
#include "core/computer.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "frontend/asset_table.hpp"
#include "guards/permission_gate.hpp"
#include "phone/actions.hpp"
#include "phone/app_routes.hpp"
#include "phone/ask.hpp"
#include "phone/bug.hpp"
#include "phone/cards.hpp"
#include "phone/face.hpp"
#include "phone/file_page.hpp"
#include "phone/gate.hpp"
#include "phone/intake.hpp"
#include "phone/outbox.hpp"
#include "phone_outbox/phone_outbox.hpp"
#include "reports/read_marks.hpp"
#include "submission/stopped.hpp"
#include "timers/timer_store.hpp"
#include "timers/timer_views.hpp"
#include "phone/push_routes.hpp"
#include "phone/sheet.hpp"
#include "phone/timer_stop.hpp"
#include "phone/queue_view.hpp"
#include "phone/tessmoor.hpp"
#include "keeper/phone_tessmoor.hpp"
#include "phone/transcript.hpp"
#include "phone/wallpaper.hpp"

namespace tamlix::phone {
namespace {

// The API paths only a POST may reach; another method is told so.
constexpr std::array<std::string_view, 15> kPostOnly = {
    "api/ask",         "api/bug",          "api/gate",       "api/page",     "api/submit",   "api/outbox-done",
    "api/timer-alarms", "api/card-check",  "api/timer-stop", "api/tessmoor", "api/action",   "api/shortcut",
    "api/dictate",     "api/read",         "api/island",
};

// The sends of his apps that stopped before anything left, for the phone's
// Not sent card and its Finish sending.
Json stopped_sends(const std::filesystem::path& data_dir, std::int64_t now) {
  // The file is the computer's own, yet read as anything may stand in it.
  const auto text = [](const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Json out = Json::array();
  for (const Json& row : submission::stopped(data_dir, now)) {
    // A row that is not an object or has no app object is passed over, so one odd row does not
    // cost the phone the rest of the list.
    if (!row.is_object() || !row.contains("app") || !row["app"].is_object()) continue;
    const Json& app = row["app"];
    const std::string id = text(app, "id");
    // The id is what the phone has to name the app by, so a row without one is left out; a missing
    // name merely falls back to the id.
    if (id.empty()) continue;
    const std::string name = text(app, "name");
    const auto content = row.find("content");
    Json one = Json::object();
    one["id"] = id;
    one["name"] = name.empty() ? id : name;
    one["version"] = text(app, "version");
    one["why"] = submission::store_words(text(row, "why"));
    // True only for a JSON true: a missing member, a null or the text "true" all give false.
    one["content"] = content != row.end() && content->is_boolean() && content->get<bool>();
    out.push_back(std::move(one));
  }
  return out;
}

void state_reply(PhoneReply& reply, const PhoneContext& context) {
  Json state = Json::object();
  state["workspace"] = workspace_id(context.token);
  state["computer"] = core::computer_name();
  // The host's hook may be empty; the phone then sees the same null as when no turn is mirrored.
  state["turn"] = context.host->phone_turn_json ? context.host->phone_turn_json() : Json(nullptr);
  state["queue"] = phone_state_queue(context.hq_root, context.config_dir);
  // One reading of the clock serves the outbox, the timers and the stopped sends, so a timer that
  // falls due while the reply is built is judged by the same second in both timer lists.
  const std::int64_t now = core::unix_now_secs();
  state["outbox"] = phone_outbox::outbox_state_json(context.config_dir, now);
  // What rings gets the phone's ring card with its Stop; what counts down, its line.
  const auto timer_list = timers::load_timers(context.config_dir).timers;
  state["timers"] = Json{{"ringing", timers::timer_ui_json(timers::ringing_timers(timer_list, now))},
                         {"running", timers::timer_ui_json(timers::pending_timers(timer_list, now))}};
  const auto mark = reports::read_marks(context.config_dir);
  // The mark goes through core's own writer and is parsed back, so the phone gets the same member
  // names as that writer gives.
  state["mark"] = mark ? Json::parse(core::write_read_mark_json(*mark), nullptr, false) : Json(nullptr);
  // What waits for his click on this computer, answered from here by api/gate.
  const auto question = guards::first_gate_question();
  state["gate"] = question ? guards::gate_question_json(*question) : Json(nullptr);
  state["browser_confirm"] = browser_tools::browser_confirm_pending();
  state["stopped"] = stopped_sends(context.config_dir, now);
  json_reply(reply, 200, state);
}

// The phone's own page and its files, from the program's embedded pages.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kPageFiles = {{
    {"", "phone/index.html"},
    {"lib.js", "lib.js"},
    // The window's card strip and its question cards, drawn the same way on the phone.
    {"question-cards.js", "question-cards.js"},
    {"card-view.js", "card-view.js"},
    {"card-view.css", "card-view.css"},
    {"copy-text.js", "copy-text.js"},
    {"index.html", "phone/index.html"},
    {"app.js", "phone/app.js"},
    {"app.css", "phone/app.css"},
    {"pair.html", "phone/pair.html"},
    {"pair.js", "phone/pair.js"},
    {"sw.js", "phone/sw.js"},
}};

// Matches the whole path, so nothing outside the table can be asked for; the empty path is the
// phone's main page. False leaves the reply untouched and lets the caller try its other routes.
bool page_file_reply(PhoneReply& reply, std::string_view path) {
  for (const auto& [below, asset] : kPageFiles) {
    if (path != below) continue;
    auto body = frontend::embedded_file(asset);
    if (!body) return false;
    reply = PhoneReply{};
    reply.status = 200;
    reply.body = std::move(*body);
    reply.content_type = page_content_type(asset);
    return true;
  }
  return false;
}

// The link answering from its root, for a phone that checks it found this
// computer before it knows the link's address; it tells nothing else.
void hello_reply(PhoneReply& reply, const PhoneRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return not_found_reply(reply);
  json_reply(reply, 200, Json{{"app", "Tamlix"}, {"link", true}});
}

// "api/apps?x=1" gives "x=1", and a path without a question mark gives an empty view. The result
// points into the caller's text and must not outlive it.
std::string_view query_of(std::string_view below) {
  const std::size_t question = below.find('?');
  return question == std::string_view::npos ? std::string_view{} : below.substr(question + 1);
}

void tessmoor_logins_reply(PhoneReply& reply, const PhoneContext& context, std::string_view below) {
  const auto home = context.host->phone_home_folder ? context.host->phone_home_folder() : std::nullopt;
  // Without a home folder there is nowhere to read logins from, so the phone is told the computer
  // is not ready instead of getting an empty list.
  if (!home) return error_reply(reply, 503, kNotReadySentence);
  json_reply(reply, 200, keeper::phone_tessmoor_logins(*home, query_of(below)));
}

void route_under_token(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context,
                       std::string_view below) {
  const std::string_view path = below.substr(0, below.find('?'));
  // HEAD is routed exactly like GET; route_phone_request marks the reply as head only at the end.
  const bool read = request.method == "GET" || request.method == "HEAD";
  // Every POST comes from the phone's own page, or from no page at all.
  if (request.method == "POST" && !request_from_page(request.headers))
    return error_reply(reply, 403, kNotFromPageSentence);
  // A POST-only path needs both an entry in kPostOnly and a line below. With the entry alone a
  // POST ends in not found; with the line alone it is never reached.
  for (std::string_view post_only : kPostOnly) {
    if (path != post_only) continue;
    // The password keeper's path is matched by POST alone: any other method finds nothing there.
    if (request.method != "POST") {
      // The keeper's path answers a read with the logins it offers for the page.
      if (post_only == "api/tessmoor" && read) return tessmoor_logins_reply(reply, context, below);
      if (post_only == "api/tessmoor") return not_found_reply(reply);
      return error_reply(reply, 405, "POST only");
    }
    if (path == "api/ask") return handle_api_ask(reply, request, context);
    if (path == "api/bug") return handle_api_bug(reply, request, context);
    if (path == "api/card-check") return handle_api_card_check(reply, request, context);
    if (path == "api/gate") return handle_api_gate(reply, request, context);
    if (path == "api/page") return handle_api_page(reply, request.body, context);
    if (path == "api/submit") return handle_api_submit(reply, request, context);
    if (path == "api/outbox-done") return handle_api_outbox_done(reply, request, context);
    if (path == "api/timer-stop") return handle_api_timer_stop(reply, request, context);
    if (path == "api/timer-alarms") return handle_api_timer_alarms(reply, request, context);
    if (path == "api/tessmoor") return handle_api_tessmoor(reply, request.body, *context.host);
    if (path == "api/action") return handle_api_action(reply, request, context);
    if (path == "api/shortcut") return handle_api_shortcut(reply, request, context);
    if (path == "api/dictate") return handle_api_dictate(reply, request, context);
    if (path == "api/read") return handle_api_read(reply, request, context);
    if (path == "api/island") return handle_api_island(reply, request, context);
    return not_found_reply(reply);
  }
  // Not in kPostOnly, so another method on this path ends in not found, not in the 405 that most
  // POST-only paths give.
  if (request.method == "POST" && path == "api/upload") return handle_api_upload(reply, request, context);
  // Serves both directions on one path, reading the key and registering, so it answers its own 405
  // for other methods.
  if (path == "api/push") {
    if (read) return push_key_page(reply, context);
    if (request.method == "POST") return register_push(reply, request, context);
    return error_reply(reply, 405, "GET or POST only");
  }
  if (request.method == "POST" && path == "api/apps") {
    if (!request_from_page(request.headers)) return error_reply(reply, 403, kNotFromPageSentence);
    return handle_api_apps(reply, request, context);
  }
  // Takes below and not path, so the query travels along, and lets any method through. 10 is the
  // length of "intake/v1/": "intake/v1/items?x=1" is relayed as "items?x=1".
  if (below.starts_with("intake/v1/")) return relay_intake_call(reply, request, below.substr(10), intake_port());
  // Page files come before the read-only API paths; a path the table does not hold falls through
  // to them.
  if (read && page_file_reply(reply, path)) return;
  if (read && path == "api/state") return state_reply(reply, context);
  const std::string_view query = query_of(below);
  if (read && path == "api/transcript")
    return json_reply(reply, 200, handle_api_transcript(context.config_dir, query, context.host->push_event_text));
  if (read && path == "api/card-image") return serve_card_image(reply, context.config_dir, query);
  if (read && path == "api/wallpaper") return handle_api_wallpaper(reply, context);
  if (read && path == "api/outbox-file") return serve_outbox_file(reply, context.config_dir, query);
  if (read && path.starts_with("face/")) return serve_face_video(reply, request.headers, path);
  if (read && path == "api/apps") return apps_page_for_phone(reply, context, query);
  if (read && path == "api/overview") return handle_api_overview(reply, context, query, core::unix_now_secs());
  not_found_reply(reply);
}

}  // namespace

// With token "abc", "/p/abc/api/state?x=1" gives "api/state?x=1" and "/p/abc/" gives an empty
// path, the main page. "/p/abc" without the closing slash gives none.
std::optional<std::string> path_under_token(std::string_view target, std::string_view token) {
  constexpr std::string_view prefix = "/p/";
  // An empty token is refused first; otherwise "/p//" would match it and open the routes before a
  // token is set.
  if (token.empty() || !target.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = target.substr(prefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (!core::same_token(rest.substr(0, slash), token)) return std::nullopt;
  return std::string(rest.substr(slash + 1));
}

// The same token gives the same id, and a new token gives the phone a new workspace. Only the
// first 16 hex digits (64 bits) of the hash are kept, so the state can name the workspace without
// carrying the token.
std::string workspace_id(std::string_view token) {
  const std::string hex = core::sha256_hex(std::string("tamlix-workspace:") + std::string(token));
  return hex.substr(0, 16);
}

// The first branch that matches answers. The last three handlers return true once they have taken
// the request, so their order matters and not found is reached only when all of them decline.
void route_phone_request(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  // Until the application has lent the link its hook there is nothing to answer with.
  if (!context.host || !context.host->ready) return error_reply(reply, 503, kNotReadySentence);
  const std::string_view target = request.path;
  if (target.starts_with("/send/"))
    submit_sheet_page(reply, request, target.substr(6), context);
  else if (target.starts_with("/v/"))
    serve_phone_preview(reply, request, target.substr(3));
  else if (target.substr(0, target.find('?')) == "/hello")
    hello_reply(reply, request);
  else if (auto below = path_under_token(target, context.token)) {
    // Noted only after the token has matched, and before routing, so a request that ends in not
    // found still counts as use.
    note_phone_use(request, context, core::unix_now_secs());
    route_under_token(reply, request, context, *below);
  }
  else if (!serve_app_view(reply, request, context) && !serve_store_frame(reply, request, context) &&
           !serve_store_intake(reply, request, context))
    not_found_reply(reply);
  // Set last, because handlers may replace the whole reply with a fresh PhoneReply, which would
  // wipe a flag set earlier.
  if (request.method == "HEAD") reply.head_only = true;
}

}  // namespace tamlix::phone

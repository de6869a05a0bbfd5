/*
 * Answers the phone's Overview, its changes to the Action Items and the Shortcut's spoken message.
 * An action's body goes through run_action, which picks the list change by op and yields an
 * Outcome, either the JSON to send or a refusal with status and sentence, and outcome_reply turns
 * that into the reply. The action and shortcut handlers share an order that matters: page check,
 * body check, then request_source, so that a request it marks is logged and answered without
 * reaching the list or the host. The shortcut handler hands its message to the host and then
 * blocks until the wait for that turn ends.
 */
#include "phone/actions.hpp"

#include <fmt/format.h>

#include "calendar/weather.hpp"
#include "core/app_log.hpp"
#include "curiosity/commands.hpp"
#include "lists/todo.hpp"
#include "lists/todo_commands.hpp"
#include "phone/pieces.hpp"
#include "phone/replies.hpp"
#include "phone/test_requests.hpp"

namespace tamlix::phone {
namespace {

Outcome refused(std::uint16_t status, std::string sentence) { return std::unexpected(PhoneRefusal{status, std::move(sentence)}); }

// A change that failed is the list's own sentence, as the window shows it.
template <class T>
Outcome shaped(const Result<T>& done, const std::function<ActionReply(const T&)>& shape, std::string_view op) {
  // A change the list turned down becomes a 409 and shape isn't called, so shape may count on
  // having a value.
  if (!done) return refused(409, done.error());
  // shape gives a pair: the first part is a range of words for the debug log, the second is the
  // JSON the phone gets.
  ActionReply out = shape(*done);
  core::debug_linef("phone action {}: {}", op, fmt::join(out.first, ", "));
  return std::move(out.second);
}

Outcome run_action(const Json& body, const std::filesystem::path& hq) {
  // A missing op, or one that isn't text, becomes the empty text and so ends in the refusal that
  // lists the ops.
  const std::string op = body.is_object() && body.contains("op") && body["op"].is_string() ? body["op"].get<std::string>() : "";
  const auto id = text_member(body, "id");
  // The reply's id is the item's own, else the one the phone sent, else empty. An add may come
  // without an id, so the last step is reachable. The lambda holds id by reference and must not
  // outlive this call.
  const auto item_shape = [&](const core::TodoItem& item) { return action_reply_item(item, item.id.value_or(id.value_or(""))); };
  if (op == "add") {
    const auto text = text_member(body, "text");
    if (!text) return refused(400, "send the item's words as text");
    return shaped<core::TodoItem>(lists::action_item_add_body(hq, *text, text_member(body, "project"), text_member(body, "due")),
                                  item_shape, op);
  }
  if (op == "clear") {
    std::optional<std::vector<std::string>> ids;
    // A null ids counts as absent. An empty array doesn't: all_of holds for it, so it reaches
    // action_item_clear as a list with nothing in it, which is a different value from no list.
    if (body.contains("ids") && !body["ids"].is_null()) {
      const Json& given = body["ids"];
      if (!given.is_array() || !std::all_of(given.begin(), given.end(), [](const Json& v) { return v.is_string(); }))
        return refused(400, "ids are the items' ids, as texts");
      ids = given.get<std::vector<std::string>>();
    } else {
      ids = one_id_list(id);
    }
    return shaped<lists::ClearedItems>(
        lists::action_item_clear(hq, ids),
        [](const lists::ClearedItems& c) { return action_reply_cleared(c.cleared, c.skipped); }, op);
  }
  // Tested before the id, so an unknown op is told which ops exist rather than asked for an id. It
  // also means that whatever passes set, edit and due below can be nothing but dismiss; a new op
  // has to be added here as well.
  if (op != "set" && op != "edit" && op != "due" && op != "dismiss")
    return refused(400, R"(send {"op": "add"|"set"|"edit"|"due"|"dismiss"|"clear", ...})");
  if (!id) return refused(400, "send the item's id");
  if (op == "set") {
    // A real JSON boolean is required: 1 or "true" gets the 400, and get<bool> below can't throw.
    if (!body.contains("checked") || !body["checked"].is_boolean()) return refused(400, "send checked as true or false");
    return shaped<core::TodoItem>(lists::action_item_set_body(hq, *id, body["checked"].get<bool>()), item_shape, op);
  }
  if (op == "edit") {
    const auto text = text_member(body, "text");
    if (!text) return refused(400, "send the item's words as text");
    return shaped<core::TodoItem>(lists::action_item_edit_body(hq, *id, *text), item_shape, op);
  }
  // A due left out isn't refused: the empty optional is passed on for the list to deal with.
  if (op == "due") return shaped<core::TodoItem>(lists::action_item_due_body(hq, *id, text_member(body, "due")), item_shape, op);
  return shaped<core::TodoItem>(
      lists::action_item_dismiss_body(hq, *id, text_member(body, "why")),
      [](const core::TodoItem& item) { return action_reply_dismissed(item.id.value_or("")); }, op);
}

}  // namespace

void handle_api_overview(PhoneReply& reply, const PhoneContext& context, std::string_view query, std::int64_t now) {
  auto items = lists::read_todo_items(context.hq_root);
  // Without the items there is no Overview, so this ends the request. Missing weather or recap
  // further down leaves a null in its place and the rest is still sent.
  if (!items) return outcome_reply(reply, refused(500, fmt::format("Couldn't read the Action Items: {}", items.error())));
  Json overview = Json::object();
  overview["items"] = action_items_by_checked(items->items, false);
  overview["done"] = action_items_by_checked(items->items, true);
  // The phone's own place first; this computer's weather otherwise.
  if (auto there = overview_weather(context.config_dir, query, now))
    overview["weather"] = std::move(*there);
  else if (auto own = calendar::read_weather_cache(context.config_dir))
    overview["weather"] = calendar::weather_value(*own);
  else
    overview["weather"] = nullptr;
  // Her written catch-up, as the Overview's recap card shows it; where HQ
  // keeps it is none of the phone's business.
  if (auto recap = curiosity::read_recap_json(context.hq_root)) {
    // Erasing by key throws on a JSON value that isn't an object, hence the test first.
    if (recap->is_object()) recap->erase("path");
    overview["recap"] = std::move(*recap);
  } else {
    overview["recap"] = nullptr;
    overview["recap_error"] = recap.error();
  }
  outcome_reply(reply, overview);
}

void handle_api_action(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  if (!request_from_page(request.headers)) return error_reply(reply, 403, kNotFromPageSentence);
  // With exceptions off, broken JSON gives a discarded value. That is not an object either, so the
  // next test covers both cases.
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return error_reply(reply, 400, R"(send {"op": "add"|"set"|"edit"|"due"|"dismiss"|"clear", ...})");
  if (auto why = request_source(request.headers, context.from_this_mac, body))
    return json_reply(reply, 200, log_test_request(context.config_dir, "api/action", body.dump(), *why));
  outcome_reply(reply, run_action(body, context.hq_root));
}

void handle_api_shortcut(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  // Parsed ahead of the page check because the body helps decide whether replies are JSON or plain
  // text, and the refusals have to come in that form too.
  const Json body = Json::parse(request.body, nullptr, false);
  const auto accept = header_value(request.headers, "accept");
  // Compared with the boolean true, so "json": 1 or "json": "true" doesn't count. The Accept
  // header can ask for JSON by itself, even when the body is broken.
  const bool json = (body.is_object() && body.contains("json") && body["json"] == true) ||
                    (accept && accept->find("application/json") != std::string::npos);
  if (!request_from_page(request.headers)) return shortcut_reply_json(reply, json, 403, kNotFromPageSentence);
  if (!body.is_object() || !text_member(body, "prompt"))
    return shortcut_reply_json(reply, json, 400, R"(send {"prompt": "what you want to say"})");
  if (auto why = request_source(request.headers, context.from_this_mac, body)) {
    const Json logged = log_test_request(context.config_dir, "api/shortcut", *text_member(body, "prompt"), *why);
    return shortcut_reply_json(reply, json, 200, logged["note"].get<std::string>());
  }
  if (!context.host->phone_message_intake) return shortcut_reply_json(reply, json, 503, kNotReadySentence);
  // Just these two members go on to the host; whatever else the body held stays behind. An absent
  // askId is sent as null.
  const Json passed = Json{{"prompt", body["prompt"]}, {"askId", body.contains("askId") ? body["askId"] : Json(nullptr)}};
  // The replace handler writes a replacement character for bytes that aren't UTF-8, where the
  // default one would throw.
  auto answer = context.host->phone_message_intake(passed.dump(-1, ' ', false, Json::error_handler_t::replace));
  if (!answer) return shortcut_reply_json(reply, json, answer.error().status, answer.error().sentence);
  const Json* started = answer->contains("turn_id") ? &(*answer)["turn_id"] : nullptr;
  // No turn_id means that no turn has started to wait for. A negative number is treated the same
  // way, since -1 read as unsigned would become 18446744073709551615 and the wait would be for
  // that turn.
  if (!started || !started->is_number_integer() || started->get<std::int64_t>() < 0)
    return shortcut_reply_json(reply, json, 200, kShortcutHeldSentence);
  const auto turn_id = started->get<std::uint64_t>();
  // Holds this request until the wait gives a result. A reply and a stop have their own answers;
  // what is left gets the sentence that her answer will come later.
  const ShortcutWait waited = wait_for_shortcut_reply(turn_id, request.connection, *context.host);
  if (const auto* said = std::get_if<ShortcutReply>(&waited)) return shortcut_reply_json(reply, json, 200, said->text);
  if (std::holds_alternative<ShortcutStopped>(waited)) return shortcut_reply_json(reply, json, 200, kShortcutStoppedSentence);
  shortcut_reply_json(reply, json, 200, kShortcutLaterSentence);
}

}  // namespace tamlix::phone

/*
 * Holds a tool's thread until the owner answers its card, the wait runs out or a newer card takes
 * its place. The waiting call and the deciding call meet in one slot, which pairs the card with
 * the channel its answer travels through; slot_lock guards it. A decision must name the id in the
 * slot, so a late click on an old card cannot settle a new one.
 */
#include "browser_tools/browser_confirm.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "browser_tools/tool_server.hpp"
#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/handoff.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "guards/permission_gate.hpp"

namespace tamlix::browser_tools {
namespace {

std::atomic<std::uint64_t> next_number{first_confirm_number};

using Reply = std::shared_ptr<core::AnswerChannel<ConfirmAnswer>>;

std::mutex slot_lock;
std::optional<std::pair<Reply, BrowserConfirm>> pending;

void emit_card_event(const char* name, const core::json::Json& payload) {
  (void)core::emit(name, payload, core::EventTarget::every_window);
}

}  // namespace

core::json::Json browser_confirm_json(const BrowserConfirm& card) {
  core::json::Json out = core::json::Json::object();
  out["id"] = card.id;
  out["action"] = card.request.action;
  out["control"] = card.request.control;
  out["site"] = card.request.site;
  out["url"] = card.request.url;
  out["why"] = card.request.why;
  out["reason"] = card.request.reason;
  return out;
}

ConfirmAnswer browser_confirm(const ConfirmRequest& request, std::chrono::milliseconds wait) {
  const BrowserConfirm card{request, next_number.fetch_add(1)};
  Reply reply = core::make_answer_channel<ConfirmAnswer>();
  std::optional<std::uint64_t> replaced;
  {
    std::lock_guard lock(slot_lock);
    if (pending) {
      // The older call is released before its place is taken; otherwise it would sit out its full
      // wait with no card left to answer.
      pending->first->send(ConfirmAnswer::replaced);
      replaced = pending->second.id;
    }
    pending = std::pair(reply, card);
  }
  // Events go out after the lock is released, the old card's end before the new card's start.
  if (replaced) emit_card_event("dovrin://browser-confirm-settled", core::json::Json(*replaced));
  core::debug_linef("browser confirm {}: {} “{}” on {} ({})", card.id, request.action, request.control, request.site,
                    request.reason);
  const guards::GateNeighbours around = guards::gate_neighbours();
  if (around.phone_gate_push && around.data_folder)
    if (auto data = around.data_folder()) {
      std::string text = core::first_chars(fmt::format("{} {} on {}", request.action, request.control, request.site), 160);
      (void)core::start_detached("confirm-phone-push", [push = around.phone_gate_push, data = *data,
                                                        text = std::move(text)] { push(data, text); });
    }
  emit_card_event("dovrin://browser-confirm", browser_confirm_json(card));
  if (around.bring_up_for_question) around.bring_up_for_question();
  if (around.play_chime) around.play_chime();

  // No answer within the wait counts as a refusal.
  const ConfirmAnswer answer = reply->wait_for(wait).value_or(ConfirmAnswer::refused);
  {
    std::lock_guard lock(slot_lock);
    // By now the slot may hold a newer card; clearing it without comparing ids would leave that
    // one impossible to answer.
    if (pending && pending->second.id == card.id) pending.reset();
  }
  emit_card_event("dovrin://browser-confirm-settled", core::json::Json(card.id));
  core::debug_linef("browser confirm {}: {}", card.id,
                    answer == ConfirmAnswer::allowed    ? "allowed"
                    : answer == ConfirmAnswer::replaced ? "replaced by a newer card"
                                                        : "not allowed");
  // An Allow that arrives once the request's token is no longer live does not count.
  if (answer == ConfirmAnswer::allowed && !request_token_live()) return ConfirmAnswer::refused;
  return answer;
}

core::json::Json browser_confirm_pending() {
  std::lock_guard lock(slot_lock);
  return pending ? browser_confirm_json(pending->second) : core::json::Json(nullptr);
}

Result<void> decide_browser_confirm(std::uint64_t id, bool allow) {
  std::optional<std::pair<Reply, BrowserConfirm>> taken;
  {
    std::lock_guard lock(slot_lock);
    if (!pending || pending->second.id != id) return fail("that question is no longer open");
    taken = std::move(pending);
    // Moving out of an optional leaves it engaged, so it must be emptied here. A second decision
    // on the same id then finds no card and fails.
    pending.reset();
  }
  taken->first->send(allow ? ConfirmAnswer::allowed : ConfirmAnswer::refused);
  return {};
}

}  // namespace tamlix::browser_tools

/*
 * Keeps two small pieces of shared state, the composers' draft flags and the record of the running
 * report turn, and guards the routes that may raise the main window. Pages set the flags through
 * dovrin_composer_draft, a sent message clears them, and draft_waiting weighs them against how the
 * windows look right now. The report record is written, cleared and copied under one mutex. The
 * two open functions check their input before they call raise_main_at.
 */
#include "turn/composer.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "core/text.hpp"
#include "core/window_port.hpp"
#include "lists/asks.hpp"
#include "page_watch/page_watch.hpp"
#include "popup_voice/focus_loss.hpp"
#include "upkeep/uploads.hpp"

namespace tamlix::turn {

namespace {

// Only the main window's flag lives here; the popup's is kept by popup_voice, so code that changes
// both must call there too.
std::atomic<bool> main_draft{false};

std::mutex report_turn_lock;
RunningReportTurn report_turn_now;

// `rest` is 1 to `max` bytes, each an ASCII letter, a digit or one of `extra`.
bool made_of(std::string_view rest, std::size_t max, std::string_view extra) {
  if (rest.empty() || rest.size() > max) return false;
  return std::all_of(rest.begin(), rest.end(),
                     [&](char c) { return core::is_ascii_alnum(c) || extra.find(c) != std::string_view::npos; });
}

}  // namespace

Result<void> dovrin_composer_draft(const std::string& window_label, bool has_draft) {
  if (window_label == "main") main_draft.store(has_draft);
  else if (window_label == "popup") popup_voice::note_popup_draft(has_draft);
  else return fail(fmt::format("window {} has no composer", quoted_text(window_label)));
  return {};
}

// Both flags go down whichever window sent the message, so a draft still standing in the other
// composer is no longer counted until its page reports it again.
void clear_composer_draft() {
  main_draft.store(false);
  popup_voice::note_popup_draft(false);
  // A sent message is no draft to hand back after a reload.
  page_watch::note_main_composer_text("");
}

DraftPresence window_presence() {
  return DraftPresence{
      [] { return core::read_main_window(std::chrono::milliseconds(750)); },
      []() -> std::optional<bool> { return std::nullopt; },
  };
}

bool draft_waiting(const DraftPresence& presence) {
  // The flags are read before any window is asked: with no draft the answer comes at once, without
  // the wait a window query can cost.
  const bool main_flag = main_draft.load();
  const bool popup_flag = popup_voice::popup_has_draft();
  if (!main_flag && !popup_flag) return false;
  if (main_flag && presence.main_window) {
    // Unknown counts as not visible, not minimised, not focused.
    if (auto w = presence.main_window(); w && w->exists && w->visible && !w->minimized && w->focused) return true;
  }
  if (popup_flag && presence.popup_focused) {
    if (auto focused = presence.popup_focused(); focused && *focused) return true;
  }
  return false;
}

void set_running_report_turn(const std::string& report_path, std::uint64_t turn_id, std::int64_t started) {
  std::lock_guard hold(report_turn_lock);
  report_turn_now = RunningReportTurn{report_path, turn_id, started};
}

void clear_running_report_turn(std::uint64_t turn_id) {
  std::lock_guard hold(report_turn_lock);
  // The id is compared under the same lock that set it. If turn 8 has already been recorded when
  // turn 7 clears, the ids differ and turn 8's path stays. After a match the id and start time
  // remain, so readers must go by report_path.
  if (report_turn_now.turn_id == turn_id) report_turn_now.report_path.reset();
}

RunningReportTurn running_report_turn() {
  std::lock_guard hold(report_turn_lock);
  return report_turn_now;
}

std::string dovrin_report_turn_json() {
  // Works on a copy, so the lock isn't held while the JSON is built.
  const RunningReportTurn now = running_report_turn();
  if (!now.report_path) return "null";
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["turn_id"] = now.turn_id;
  out["report_path"] = *now.report_path;
  out["at"] = now.started;
  // With the replace handler, bytes that aren't valid UTF-8 become the replacement character; the
  // default handler would throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string quoted_text(std::string_view text) {
  return nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool route_a_chip_opens(std::string_view route) {
  static constexpr std::string_view fixed[] = {"#/queue",           "#/overview/action-items", "#/overview/decisions",
                                                "#/overview/qa",     "#/appstore",              "#/settings/storage"};
  // Fixed routes must match whole; the others are a known prefix plus a checked tail.
  // "#/task/a%20b" passes because % is allowed, "#/task/a/b" fails on the second slash, and
  // "#/task/" fails because its tail is empty.
  if (std::find(std::begin(fixed), std::end(fixed), route) != std::end(fixed)) return true;
  constexpr std::string_view item = "#/overview/action-items/";
  constexpr std::string_view task = "#/task/";
  constexpr std::string_view preview = "#/dovrin/preview/";
  if (route.starts_with(item)) return core::is_plain_id(route.substr(item.size()));
  if (route.starts_with(task)) return made_of(route.substr(task.size()), 1024, "%._~-");
  if (route.starts_with(preview)) return made_of(route.substr(preview.size()), 4096, "%._~-!*'()");
  return false;
}

Result<void> open_ask_thread(const std::string& ask_id) {
  // The route is built from the cleaned id, while the error quotes the text as it was given.
  auto clean = lists::clean_id(ask_id);
  if (!clean) return fail(fmt::format("not an ask id: {}", quoted_text(ask_id)));
  return core::raise_main_at(fmt::format("#/dovrin/ask/{}", *clean));
}

Result<void> open_main_route(const std::string& route) {
  if (!route_a_chip_opens(route)) return fail(fmt::format("not a route a chip opens: {}", quoted_text(route)));
  return core::raise_main_at(route);
}

}  // namespace tamlix::turn

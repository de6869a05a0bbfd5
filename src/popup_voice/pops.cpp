/*
 * Decides whether an event may bring the popup up, and then carries out the pop. A reply or a
 * question first reads the main window and the popup's state; a report relies on its caller's
 * `pop`, and a notice always pops if there is a popup. The pop itself has a fixed order: place,
 * show, start the linger with the number from the placing, chime, arm Escape. Page events are sent
 * after the pop, and a failed send is only logged.
 */
#include "popup_voice/pops.hpp"

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/threads.hpp"
#include "popup_voice/keyboard.hpp"
#include "popup_voice/linger.hpp"
#include "popup_voice/placement.hpp"
#include "popup_voice/popup.hpp"

namespace tamlix::popup_voice {
namespace {

void emit_null(const std::string& name, core::EventTarget target) {
  if (auto sent = core::emit(name, nullptr, target); !sent) core::debug_linef("could not emit {}: {}", name, sent.error());
}

// Places the strip, shows it without the keyboard and chimes when asked.
void pop_the_popup(std::optional<std::string_view> chime) {
  const std::uint64_t seq = place_popup();
  show_popup();
  start_linger(seq);
  if (chime) popup_chime(*chime);
  arm_escape_if_unfocused();
}

}  // namespace

core::MainWindowState main_window_state() { return presence_of(core::read_main_window(MAIN_READ_WAIT)); }

bool owner_sees_her(const std::optional<core::MainWindowReading>& reading) {
  return presence_of(reading).her_page_shown;
}

bool pop_decision(bool popup_up, const core::MainWindowState& main, bool reply) {
  return !(popup_up || main.her_page_shown || (reply && main.setup_page_shown));
}

void pop_for_reply() {
  if (!popup_exists()) return;
  const bool up = popup_is_up();
  const core::MainWindowState main = main_window_state();
  const bool pop = pop_decision(up, main, true);
  core::debug_linef("reply ended: pop={} popup_visible={} setup_page={} main={}", pop, up, main.setup_page_shown,
                    core::state_text(main));
  if (!pop) return;
  pop_the_popup("reply");
  emit_null("dovrin://reply-popped", core::EventTarget::popup_window);
}

void announce(const PendingReport& report, bool pop) {
  // Stored before the popup is shown, and even when there is none, so the report is already in the
  // shared state when the page event goes out.
  if (pop) add_pending_report(popup_state(), report);
  if (pop && popup_exists()) {
    if (popup_is_up())
      core::debug_line("report landed on a popup already up: show kept");
    else
      pop_the_popup("report");
  }
  // Sent whether or not the popup came up, so listeners hear of every report.
  if (auto sent = core::emit("dovrin://report-landed", report.record); !sent)
    core::debug_linef("could not emit {}: {}", "dovrin://report-landed", sent.error());
}

void bring_up_for_question() {
  const core::MainWindowState main = main_window_state();
  if (!popup_exists()) {
    // Without a popup the question is shown in the main window, unless he already sees her page
    // there.
    if (!main.her_page_shown) (void)core::raise_main_at_from_any_thread("#/dovrin");
    return;
  }
  const bool up = popup_is_up();
  const bool pop = pop_decision(up, main);
  core::debug_linef("question: pop={} popup_visible={} main={}", pop, up, core::state_text(main));
  if (!pop) return;
  // Clears the height the page last asked for; place_popup reads 0 as the base height.
  set_wanted_height(popup_state(), 0);
  pop_the_popup(std::nullopt);
  emit_null("dovrin://question-popped", core::EventTarget::popup_window);
}

bool pop_for_notice(std::string_view reason, bool chime) {
  if (!popup_exists()) return false;
  pop_the_popup(chime ? std::optional(reason) : std::nullopt);
  return true;
}

void popup_chime(std::string_view reason) {
  const PopupNeeds needs = popup_needs();
  if (!needs.play_chime) return;
  if (auto played = needs.play_chime(); played)
    core::debug_linef("popup chime ({}): played={}", reason, *played);
  else
    core::debug_linef("popup chime ({}) failed: {}", reason, played.error());
}

}  // namespace tamlix::popup_voice

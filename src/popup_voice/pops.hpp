#pragma once
// She brings the popup up herself: her reply has ended, a report landed, a
// question needs him. None of these pops it while he sees her page.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/state_words.hpp"
#include "core/window_port.hpp"
#include "popup_voice/popup_state.hpp"

namespace tamlix::popup_voice {

// How long a reading of the main window may keep its caller waiting.
inline constexpr std::chrono::milliseconds MAIN_READ_WAIT{750};

// The main window as the pops see it, read through the main thread.
core::MainWindowState main_window_state();
// Whether he sees her page: the main window shows it and is on screen for
// him, focused or not. A reply, a report or a question pops only when not.
bool owner_sees_her(const std::optional<core::MainWindowReading>& reading);
// The pop decision of a reply (`reply`) or a question: not while the popup is
// up or he sees her page, nor for a reply while he sees set-up, which shows
// her replies too (her questions it does not).
bool pop_decision(bool popup_up, const core::MainWindowState& main, bool reply = false);

// Her reply to his message has ended.
void pop_for_reply();
// A report landed; `pop` says whether it may bring the popup up.
void announce(const PendingReport& report, bool pop);
// A question needs his answer.
void bring_up_for_question();
// A ringing timer or a site's notice shows in the popup: placed, shown
// without the keyboard and chimed when `chime`. False without a popup.
bool pop_for_notice(std::string_view reason, bool chime);
// The chime of a pop; `reason` goes to the log.
void popup_chime(std::string_view reason);

}  // namespace tamlix::popup_voice

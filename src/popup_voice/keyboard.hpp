#pragma once
// The popup holds the keyboard only when he means it to: after a summon once
// his held keys are up. While it is up without the keyboard it holds Escape
// for the whole desktop, so that Escape still puts her away. Putting it away
// gives the keyboard back to the window of ours that had it.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tamlix::popup_voice {

inline constexpr std::chrono::milliseconds KEYS_UP_POLL{15};
inline constexpr std::chrono::seconds KEYS_UP_LONGEST{30};
inline constexpr std::size_t MAX_READ_IDS = 64;
inline constexpr std::size_t MAX_READ_ID_BYTES = 80;

// Any thread: the popup takes the keyboard, at once or once his keys are up.
void give_popup_keyboard();

// Any thread: the popup has the keyboard; false when that cannot be read.
bool popup_has_keyboard();

// Main thread: which window of ours has the keyboard: "popup", another
// label, or none when another program has it.
std::optional<std::string> focused_window_label();

// Main thread: the web view that holds the page of a window: an installed
// app's own window ("vapp-…") its page, the main window the app view over it
// that he sees; none for any other window.
std::optional<std::string> page_view_for(const std::string& label);

// Main thread: gives the keyboard back to the window of ours of that label,
// taken from it at `taken_at`, asking its page to take a pointer lock again
// that the popup made it lose; false when there is no such window, or it is
// hidden or minimized.
bool relock_pointer(const std::optional<std::string>& label, std::chrono::steady_clock::time_point taken_at);

// Holds Escape while the popup is up without the keyboard.
void arm_escape_if_unfocused();
// Starts "popup-escape", which makes the hold follow the wish.
void arm_escape();
// The popup got the keyboard or went away: Escape is let go when it was held.
void let_escape_go();
bool escape_held();

// Forgets which window the popup took the keyboard from.
void forget_keyboard_owner();

// He put the popup away; `read` tells the main window he read her there.
void dismiss(bool read);
// Hides the popup and, when it had the keyboard, gives it back to the window
// it took it from; when it had not, a game's page that her held Escape
// reached keeps its pointer lock.
void put_away_giving_keyboard_back();

// The ids read in the popup: each 1 to 80 bytes with no control character,
// each once, at most 64.
std::vector<std::string> read_ids(const std::vector<std::string>& ids);
void popup_read(const std::vector<std::string>& ids);

// The popup's part of the walkthrough ended.
void tour_popup_done();

// Tests: the keyboard record and the Escape flags, empty.
void reset_keyboard_for_tests();

}  // namespace tamlix::popup_voice

#pragma once
// When the popup loses the keyboard while it is up, a watch decides, pass by
// pass, what the loss was: his own click elsewhere (she goes), a click or a
// drag still going on (wait for the release; a drop on her keeps her), her
// own file picker (she stays behind it), another program taking the focus
// with no hand of his (she takes the keyboard back, but not endlessly), or
// another of our windows while he types or talks to her (keyboard back).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tamlix::popup_voice {

inline constexpr std::chrono::milliseconds FOCUS_LOSS_PASS{40};
inline constexpr std::chrono::milliseconds FOCUS_PROBE_WAIT{500};
inline constexpr double HELD_BUTTON_LONGEST_SECS = 120;
inline constexpr double PICKER_LONGEST_SECS = 1800;
inline constexpr double NO_KEY_WINDOW_WAIT_SECS = 0.4;
inline constexpr std::size_t OTHER_PROGRAM_TAKEBACKS = 6;
inline constexpr std::chrono::seconds OTHER_PROGRAM_WINDOW{20};

enum class FocusLoss { Wait, Hide, KeepAndFocus, KeepUnfocused, Stop };
std::string_view focus_loss_name(FocusLoss decision);

// One look from the main thread.
struct FocusProbe {
  bool button = false;     // a mouse button is down
  bool over = false;       // the pointer is over the strip
  bool modal = false;      // her file picker is open
  bool active = false;     // a window of ours has the keyboard
  bool other_key = false;  // one that is not the popup
};

// What was true at the moment of the loss.
struct FocusLossStart {
  bool engaged = false;  // a draft in the popup's composer, or a take runs
  bool talking = false;  // a take runs
  bool hand = false;     // his hand did something just now
};

// One pass as the decision sees it.
struct FocusLossPass {
  bool first = true;
  bool picker_seen = false;
  bool pressed_seen = false;
  bool gone = false;                 // the show ended, or she has the keyboard again
  std::optional<FocusProbe> probe;   // none: unread
  double elapsed_secs = 0;           // since the watch began
};

// A held button or her picker, now or earlier in this watch.
bool focus_loss_pressed(const FocusLossPass& pass);
FocusLoss decide_focus_loss(const FocusLossStart& start, const FocusLossPass& pass);

// The popup lost the keyboard while up and no question is open: starts the
// watch on "popup-focus-loss" (or hides the popup when it cannot start).
void hide_on_focus_loss();

// The watch of the show `seq0`, on its own thread.
void focus_loss_step(std::uint64_t seq0, FocusLossStart start);

// The page asks on its own blur: true when the loss must not put her away now.
bool popup_focus_held();

// The popup's composer holds a draft (its page says so as he types).
void note_popup_draft(bool has_draft);
bool popup_has_draft();

// Whether his hand did something just now, and the pair of what he is doing with her.
bool input_recent();
FocusLossStart typing_or_talking();
bool question_open();

// Tests: forgets the take-backs counted so far.
void reset_focus_loss_for_tests();

}  // namespace tamlix::popup_voice

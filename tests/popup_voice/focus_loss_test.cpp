/*
 * Checks what becomes of a popup that has lost the keyboard, first as a plain decision and then as
 * a running watch. The table test hands decide_focus_loss a start state and one pass and compares
 * the answer. The fixture tests put a popup up, run focus_loss_step on a thread tied to that
 * show's pop_seq, and move the fake's pointer and button while the thread keeps probing. Results
 * are read from the calls and events the fake has recorded. A test that changes the button in
 * mid-watch first waits for a second probe, so the watch is known to be waiting by then.
 */
#include "popup_voice/focus_loss.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/hands.hpp"
#include "popup_voice/popup_fixture.hpp"
#include "popup_voice/keyboard.hpp"

using namespace tamlix::core;
using namespace tamlix::popup_voice;
using namespace std::chrono_literals;
using tamlix::test::eventually;
using tamlix::test::PopupFixture;

namespace {

TEST(PopupFocusLoss, EachPassDecidesByHisHandsAndWhatTheProbeSaw) {
  // A probe with nothing set is the base, and the others switch on just what their case needs.
  // other_window starts from ours_active, since another window of ours can hold the keyboard only
  // while the program is active.
  const FocusProbe away{};
  FocusProbe held = away;
  held.button = true;
  FocusProbe over = away;
  over.over = true;
  FocusProbe picker = away;
  picker.modal = true;
  FocusProbe ours_active = away;
  ours_active.active = true;
  FocusProbe other_window = ours_active;
  other_window.other_key = true;

  // The flags stand for typing, talking and a hand of his, in that order. talking_with_hand sets
  // typing as well, so its row shows that talking outweighs both others: the same pass hides her
  // for typing_with_hand but gives KeepUnfocused here.
  const FocusLossStart click{false, false, true};
  const FocusLossStart typing{true, false, false};
  const FocusLossStart typing_with_hand{true, false, true};
  const FocusLossStart talking_with_hand{true, true, true};
  const FocusLossStart nothing{false, false, false};

  // The arguments are not in the struct's order: the probe and the seconds come first so that most
  // rows can leave the rest at its default. A nullopt probe is a look that could not be read.
  auto pass = [](bool first, std::optional<FocusProbe> probe, double secs = 0, bool picker_seen = false,
                 bool pressed_seen = false, bool gone = false) {
    return FocusLossPass{first, picker_seen, pressed_seen, gone, probe, secs};
  };
  struct Case {
    const char* what;
    FocusLossStart start;
    FocusLossPass pass;
    FocusLoss decision;
  };
  // Several rows come in pairs on either side of a limit: a held button waits at 119 s and hides
  // at 120, an open picker waits at 1799 s and hides at 1800, and an active program with no keyed
  // window waits at 0.2 s and hides at 0.4. A show that is gone gives Stop whether or not the
  // probe was read. With no hand of his, the first look at an empty probe waits, and the same
  // probe on a later pass takes the focus back.
  const std::vector<Case> cases = {
      {"his click, the show gone", click, pass(false, std::nullopt, 0, false, false, true), FocusLoss::Stop},
      {"his click, unread", click, pass(true, std::nullopt), FocusLoss::Hide},
      {"his click already released", click, pass(true, away), FocusLoss::Hide},
      {"his button still down", click, pass(true, held), FocusLoss::Wait},
      {"held for a while", click, pass(false, held, 119), FocusLoss::Wait},
      {"held too long", click, pass(false, held, 120), FocusLoss::Hide},
      {"released over her", click, pass(false, over, 1, false, true), FocusLoss::KeepAndFocus},
      {"released elsewhere", click, pass(false, away, 1, false, true), FocusLoss::Hide},
      {"her picker opens", nothing, pass(true, picker), FocusLoss::Wait},
      {"her picker stays open", nothing, pass(false, picker, 1799, true, true), FocusLoss::Wait},
      {"her picker open too long", nothing, pass(false, picker, 1800, true, true), FocusLoss::Hide},
      {"her picker closed", nothing, pass(false, away, 5, true, true), FocusLoss::KeepAndFocus},
      {"no hand, first look", nothing, pass(true, away), FocusLoss::Wait},
      {"no hand, unread", nothing, pass(true, std::nullopt), FocusLoss::Hide},
      {"talking, unread", talking_with_hand, pass(true, std::nullopt), FocusLoss::KeepUnfocused},
      {"another program took it", nothing, pass(false, away, 0.1), FocusLoss::KeepAndFocus},
      {"another window of ours while typing", typing_with_hand, pass(false, other_window, 0.1), FocusLoss::KeepAndFocus},
      {"another program while typing, his hand", typing_with_hand, pass(false, away, 0.1), FocusLoss::Hide},
      {"another program mid-take, his hand", talking_with_hand, pass(false, away, 0.1), FocusLoss::KeepUnfocused},
      {"ours active, no window keyed yet", typing, pass(false, ours_active, 0.2), FocusLoss::Wait},
      {"ours active, none keyed after the wait", typing, pass(false, ours_active, 0.4), FocusLoss::Hide},
      {"typing, the show gone", typing, pass(false, away, 0.1, false, false, true), FocusLoss::Stop},
  };
  // Comparing names instead of enum values makes a failing row print the two decisions in words.
  for (const auto& c : cases) EXPECT_EQ(focus_loss_name(decide_focus_loss(c.start, c.pass)), focus_loss_name(c.decision)) << c.what;
}

// Take-backs are counted across separate watches, so the count has to start afresh for each test.
struct WatchFixture : PopupFixture {
  void SetUp() override {
    PopupFixture::SetUp();
    reset_focus_loss_for_tests();
  }
  // A watch of the show up now, on its own thread as the window hook starts it.
  std::thread watch(FocusLossStart start) {
    // The sequence is read on the calling thread, before the new one starts, so the watch belongs
    // to the show that was up at the call even if another follows at once.
    const std::uint64_t seq = popup_state().pop_seq.load();
    return std::thread([seq, start] { focus_loss_step(seq, start); });
  }
};

TEST_F(WatchFixture, AClickHeldAwayFromHerHidesHerOnReleaseAndADropOnHerKeepsHerWithTheKeyboard) {
  popped_reply();
  const Rect f = fake.frame_now();
  fake.point_at(f.x - 40, f.y - 40);
  fake.pressed = true;
  std::thread t = watch({false, false, true});
  // A second probe proves that the first pass answered Wait; releasing earlier would only test a
  // click that was already over.
  ASSERT_TRUE(eventually([&] { return fake.probes.load() >= 2; })) << "the watch did not wait for the release";
  EXPECT_EQ(fake.count("fade 0 120"), 0) << "hidden while his button was down";
  fake.pressed = false;
  t.join();
  EXPECT_EQ(fake.count("fade 0 120"), 1);
  EXPECT_EQ(fake.events_named("dovrin://popup-away", EventTarget::popup_window), 1);

  // The second half needs a show of its own. Its expectation of no fades relies on the first
  // show's fade no longer being in the record.
  hide_settled();
  popped_reply();
  fake.point_at(f.x + 40, f.y + 40);
  fake.pressed = true;
  t = watch({false, false, true});
  ASSERT_TRUE(eventually([&] { return fake.probes.load() >= 2; }));
  fake.pressed = false;
  t.join();
  EXPECT_EQ(fake.count("key"), 1) << "a drop on her did not give her the keyboard";
  EXPECT_EQ(fake.count("fade 0 120"), 0) << "a drop on her hid her";
}

TEST_F(WatchFixture, HisPlainClickAwayHidesAtOnceAndLeavesThePutAwayToThePage) {
  popped_reply();
  fake.point_at(-100, -100);
  watch({false, false, true}).join();
  EXPECT_EQ(fake.count("fade 0 120"), 1);
  // A click already released is decided on the first pass and sends no popup-away, whereas the
  // release after a hold in the test above sends one.
  EXPECT_EQ(fake.events_named("dovrin://popup-away", EventTarget::popup_window), 0);
}

TEST_F(WatchFixture, AProgramThatKeepsTakingTheFocusGetsItBackSixTimesIn20sThenSheStaysWithoutIt) {
  popped_reply();
  // The pop held Escape for her; each take-back gives her the keyboard, as a focus gained would let it go.
  ASSERT_TRUE(eventually([&] { return fake.count("escape held") == 1; }));
  // Letting Escape go first means that a later hold shows up as a second "escape held" in the
  // record.
  let_escape_go();
  ASSERT_TRUE(eventually([&] { return fake.count("escape let go") == 1; }));
  // Each watch is joined before the next begins, so the six losses come one after another and all
  // fall inside the 20 s window.
  for (int loss = 1; loss <= 6; ++loss) watch({false, false, false}).join();
  EXPECT_EQ(fake.count("key"), 6);
  EXPECT_EQ(fake.count("escape held"), 1) << "a take-back held Escape";
  watch({false, false, false}).join();
  EXPECT_EQ(fake.count("key"), 6) << "the seventh loss in 20 s took the keyboard back";
  EXPECT_TRUE(eventually([&] { return fake.count("escape held") == 2; })) << "the seventh loss did not hold Escape";
  EXPECT_EQ(fake.count("fade 0 120"), 0);
}

TEST_F(WatchFixture, ADismissWhileTheWatchWaitsEndsItWithoutTouchingThePopupAgain) {
  popped_reply();
  fake.pressed = true;
  std::thread t = watch({false, false, true});
  ASSERT_TRUE(eventually([&] { return fake.probes.load() >= 2; }));
  // The button stays down to the end, so it is the dismissed show that lets the join return, not a
  // release.
  dismiss(false);
  t.join();
  EXPECT_EQ(fake.count("key"), 0);
  EXPECT_EQ(fake.events_named("dovrin://popup-away", EventTarget::popup_window), 0);
  EXPECT_EQ(fake.count("fade 0 120"), 1) << "only the dismiss hid her";
}

TEST_F(WatchFixture, TheFocusIsHeldForADraftAQuestionOrNoHandOfHisAndForAButtonDown) {
  struct Case {
    const char* what;
    bool draft, question, hand, button, held;
  };
  const std::vector<Case> cases = {
      {"his click, released", false, false, true, false, false},
      {"his click, button still down", false, false, true, true, true},
      {"a draft in her composer", true, false, true, false, true},
      {"a question open", false, true, true, false, true},
  };
  for (const auto& c : cases) {
    note_popup_draft(c.draft);
    question = c.question;
    fake.pressed = c.button;
    // The click is noted anew in each row, which leaves the draft, the question and the button to
    // make the difference.
    if (c.hand) tamlix::platform::note_pointer(tamlix::platform::PointerMove::click);
    EXPECT_EQ(popup_focus_held(), c.held) << c.what;
  }
  // The draft note is not part of the fixture, so it would outlast this test if left set.
  note_popup_draft(false);
}

}  // namespace

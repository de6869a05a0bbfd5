#include "popup_voice/hotkey.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <map>
#include <mutex>
#include <set>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "support/fake_window.hpp"
#include "support/test_support.hpp"

using namespace tamlix::core;
using namespace tamlix::popup_voice;
using namespace std::chrono_literals;
using tamlix::test::eventually;
using tamlix::test::InlineWindow;

namespace {

TEST(Hotkeys, BindingsAreCheckedAndWrittenInTheirCanonicalForm) {
  struct Case {
    Shortcut which;
    const char* text;
    const char* result;  // the binding text, or the sentence
  };
  // Modifiers are put in a fixed order and aliases replaced, so "Shift+Cmd+Ctrl+k" becomes
  // "Control+Shift+Super+KeyK". A function key may stand alone or with Shift, but a letter needs
  // more than Shift. Refusals quote the text as typed, which is why "double:" gives a sentence
  // with two colons.
  const std::vector<Case> cases = {
      {Shortcut::popup, "  Alt+Space ", "Alt+Space"},
      {Shortcut::popup, "option+space", "Alt+Space"},
      {Shortcut::search, "Super+K", "Super+KeyK"},
      {Shortcut::search, "Shift+Cmd+Ctrl+k", "Control+Shift+Super+KeyK"},
      {Shortcut::popup, "Control+Digit1", "Control+Digit1"},
      {Shortcut::popup, "F5", "F5"},
      {Shortcut::popup, "Shift+F12", "Shift+F12"},
      {Shortcut::popup, "OFF", "off"},
      {Shortcut::dictation, "DOUBLE: Option", "double:Alt"},
      {Shortcut::dictation, "double:cmd", "double:Super"},
      {Shortcut::dictation, "double:hyper", "double:hyper: a double-tap is of Control, Option/Alt, Shift or Command"},
      {Shortcut::dictation, "double:", "double:: a double-tap is of Control, Option/Alt, Shift or Command"},
      {Shortcut::search, "double:alt", "The search needs a key combination; a double-tap is for dictation."},
      {Shortcut::popup, "double:ctrl", "The pop-up needs a key combination; a double-tap is for dictation."},
      {Shortcut::popup, "Shift+KeyA",
       "Add Control, Option or Command to it: a key without one would stop you typing it anywhere."},
      {Shortcut::popup, "Alt+K+J", "Alt+K+J is not a key combination Tamlix can claim"},
      {Shortcut::popup, "Alt+", "Alt+ is not a key combination Tamlix can claim"},
      {Shortcut::popup, "dóuble:alt", "dóuble:alt is not a key combination Tamlix can claim"},
  };
  for (const auto& c : cases) {
    auto b = check_binding(c.which, c.text);
    EXPECT_EQ(b ? hotkey_binding_text(*b) : b.error(), c.result) << c.text;
  }
  // accelerator_of takes the canonical form and turns it into GTK's notation: the Key, Digit and
  // Arrow prefixes go, and a letter becomes lower case.
  EXPECT_EQ(accelerator_of("Control+Alt+KeyK"), "<Control><Alt>k");
  EXPECT_EQ(accelerator_of("Alt+Space"), "<Alt>space");
  EXPECT_EQ(accelerator_of("Super+ArrowUp"), "<Super>Up");
  EXPECT_EQ(accelerator_of("Shift+F5"), "<Shift>F5");
  EXPECT_EQ(accelerator_of("Control+Digit1"), "<Control>1");
  // Labels are for reading, so they differ from the saved text: KeyK shows as K, Control as Ctrl
  // and Backslash as the character itself.
  EXPECT_EQ(binding_label(*check_binding(Shortcut::search, "Super+K")), "Super+K");
  EXPECT_EQ(binding_label(*check_binding(Shortcut::dictation, "double:alt")), "double-tap Alt");
  EXPECT_EQ(binding_label(*check_binding(Shortcut::popup, "Control+Backslash")), "Ctrl+\\");
}

TEST(Hotkeys, APlaceholderIsOneLineOfAtMost120Characters) {
  // Tabs, line breaks and control characters count as spaces, runs of them shrink to one, and the
  // ends are trimmed. Text made of nothing else gives no placeholder at all.
  EXPECT_EQ(clip_placeholder("  ask\tme\nabout\x01 it  "), "ask me about it");
  EXPECT_EQ(clip_placeholder("\t \x7f \n"), std::nullopt);
  const std::string long_text(200, 'a');
  auto clipped = clip_placeholder(long_text);
  ASSERT_TRUE(clipped);
  // The ellipsis counts towards the limit: 119 letters and the mark make 120.
  EXPECT_EQ(*clipped, std::string(119, 'a') + "…");
  std::string words;
  // Each word with its space is 4 characters but 5 bytes. The 119 characters kept are 29 whole
  // words with spaces (116) and one more "née" (3); counting bytes would stop after 23 words.
  for (int i = 0; i < 40; ++i) words += "née ";
  std::string kept;
  for (int i = 0; i < 29; ++i) kept += "née ";
  EXPECT_EQ(clip_placeholder(words), kept + "née…") << "cut by characters, not bytes";
  // The text has 130 characters, and the first 119 are the 118 b's and the space. That space is
  // dropped before the mark is added, so the result is 119 characters long.
  EXPECT_EQ(clip_placeholder(std::string(118, 'b') + " c" + std::string(10, 'd')), std::string(118, 'b') + "…")
      << "the space before the cut stays out";
}

// The desktop's grabs as a fake: what is grabbed, and what another client holds.
struct FakeDesktop {
  // Guards the grabs, which the thread that retries a refused key changes while the test looks at
  // them.
  std::mutex mutex;
  std::set<std::string> taken;
  std::map<std::string, std::function<void()>> grabbed;
  std::optional<TapModifier> tap;

  // The functions handed out point back at this object, so it must outlive the running shortcuts.
  KeyFacility facility() {
    KeyFacility f;
    f.bind = [this](const std::string& accel, std::function<void()> press) -> Result<void> {
      std::lock_guard hold(mutex);
      // An accelerator in taken is refused the way X11 refuses a key that another client has
      // grabbed.
      if (taken.contains(accel)) return fail("BadAccess");
      grabbed[accel] = std::move(press);
      return {};
    };
    f.unbind = [this](const std::string& accel) {
      std::lock_guard hold(mutex);
      grabbed.erase(accel);
    };
    f.set_dictation_tap = [this](std::optional<TapModifier> t) { tap = t; };
    f.tap_anywhere = [] { return true; };
    f.tap_native = [] { return false; };
    // These times are short so that tests can wait them out: the first ends a pause nobody ended,
    // the second spaces the attempts at a refused key.
    f.take_back_after = 100ms;
    f.retry_every = 50ms;
    return f;
  }
  bool has(const std::string& accel) {
    std::lock_guard hold(mutex);
    return grabbed.contains(accel);
  }
  void press(const std::string& accel) {
    std::function<void()> f;
    {
      std::lock_guard hold(mutex);
      // The callback is copied out and called after the lock is released. One that binds or
      // unbinds keys would otherwise lock the same mutex twice and hang.
      f = grabbed.at(accel);
    }
    f();
  }
};

// Members are destroyed in reverse order, so home goes last, and the window goes before the events
// its emit function writes to.
struct HotkeyFixture : ::testing::Test {
  tamlix::test::IsolatedHome home;
  FakeDesktop desk;
  std::mutex events_lock;
  std::vector<std::pair<std::string, std::string>> events;
  InlineWindow window{[this](WindowPort& p) {
    p.emit = [this](const std::string& name, const std::string& payload, EventTarget) -> Result<void> {
      std::lock_guard hold(events_lock);
      events.emplace_back(name, payload);
      return {};
    };
  }};
  std::filesystem::path folder() { return *app_config_dir(); }
  // TearDown runs before the members are destroyed, so no retry can reach a desk that is gone.
  void TearDown() override { stop_hotkeys_for_tests(); }
  int events_named(const std::string& name) {
    std::lock_guard hold(events_lock);
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](auto& e) { return e.first == name; }));
  }
};

TEST_F(HotkeyFixture, WithoutAFileTheDefaultsAreGrabbedAndTheMarkerTurnsTheSearchOff) {
  start_hotkeys(desk.facility());
  EXPECT_TRUE(desk.has("<Alt>space"));
  EXPECT_TRUE(desk.has("<Super>k"));
  EXPECT_EQ(desk.tap, TapModifier::alt) << "dictation's double-tap of Option was not handed to the watcher";
  const HotkeysView v = hotkeys_view();
  EXPECT_EQ(v.popup.binding, "Alt+Space");
  EXPECT_EQ(v.popup.label, "Alt+Space");
  EXPECT_EQ(v.popup.keys, (std::vector<std::string>{"Alt", "Space"}));
  EXPECT_EQ(v.dictation.keys, (std::vector<std::string>{"Alt", "Alt"})) << "a double-tap is its key twice";
  EXPECT_EQ(v.dictation.label, "double-tap Alt");
  EXPECT_TRUE(v.popup.held);
  EXPECT_EQ(v.dictation.binding, "double:Alt");
  EXPECT_EQ(v.dictation.tap, "Alt");
  EXPECT_EQ(v.search.binding, "Super+KeyK");
  EXPECT_EQ(v.search_inside, "Super+K");
  EXPECT_EQ(v.search.default_binding, "Super+KeyK");
  // Stopping and starting again makes the shortcuts read the files written below.
  stop_hotkeys_for_tests();

  // The marker works by being there; it has no content.
  tamlix::test::write_file(folder() / "search-hotkey.off", "");
  // "double:Alt" is a proper binding, but not one the popup may have, so the popup falls back to
  // its default. The number for the search counts as no setting, which lets the marker decide.
  tamlix::test::write_file(folder() / "hotkeys.json", R"({"popup": "double:Alt", "search": 3})");
  start_hotkeys(desk.facility());
  EXPECT_EQ(hotkeys_view().popup.binding, "Alt+Space") << "an unusable value falls back to the default";
  EXPECT_EQ(hotkeys_view().search.binding, "off") << "a value that is not text leaves it to the marker";
  EXPECT_FALSE(desk.has("<Super>k"));
}

TEST_F(HotkeyFixture, ASetIsSavedOnlyWhereItDiffersAndAKeyOfAnotherShortcutOrAnotherClientIsRefused) {
  start_hotkeys(desk.facility());
  // The marker is written after the start, so the running search is still on and the next save has
  // a marker to remove.
  tamlix::test::write_file(folder() / "search-hotkey.off", "");
  ASSERT_TRUE(hotkeys_set("search", "off"));
  EXPECT_FALSE(desk.has("<Super>k"));
  // Only the search is in the file, because the other two shortcuts are still at their defaults.
  EXPECT_EQ(*read_existing(folder() / "hotkeys.json"), "{\n  \"search\": \"off\"\n}\n");
  EXPECT_FALSE(std::filesystem::exists(folder() / "search-hotkey.off")) << "the marker outlived a save";
  // Going back to the default takes the entry out instead of writing the default's text, which
  // leaves an empty object.
  ASSERT_TRUE(hotkeys_set("search", "default"));
  EXPECT_EQ(*read_existing(folder() / "hotkeys.json"), "{}\n");
  EXPECT_EQ(events_named("dovrin://hotkeys-changed"), 2);

  // The typed "Super+K" and the search's "Super+KeyK" are the same key once both are in canonical
  // form, so this is refused as a clash between our own shortcuts.
  auto same = hotkeys_set("popup", "Super+K");
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "Super+K is already the search's key.");
  EXPECT_TRUE(desk.has("<Alt>space")) << "a refused change let go of the pop-up's key";

  // This key is held by another client, so the refusal comes from the grab and not from the check
  // of the text. The popup must then have its old key again and the file must be unchanged.
  desk.taken.insert("<Control><Alt>k");
  auto taken = hotkeys_set("popup", "Control+Alt+K");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(),
            "Ctrl+Alt+K is taken by another app (or the system). The pop-up stays on Alt+Space. Pick another, or free "
            "it there and try again.");
  EXPECT_TRUE(desk.has("<Alt>space")) << "the old key was not taken back";
  EXPECT_EQ(hotkeys_view().popup.binding, "Alt+Space");
  EXPECT_EQ(*read_existing(folder() / "hotkeys.json"), "{}\n") << "a refused key was saved";

  EXPECT_EQ(hotkeys_set("mail", "off").error(), "no shortcut called \"mail\"");
  EXPECT_EQ(hotkeys_set("dictation", "double:nope").error(),
            "double:nope: a double-tap is of Control, Option/Alt, Shift or Command");
  // A combination for dictation is grabbed like any other key, and the watcher for double-taps is
  // told to stop.
  ASSERT_TRUE(hotkeys_set("dictation", "Control+Alt+D"));
  EXPECT_EQ(desk.tap, std::nullopt) << "a dictation combination still asked for a double-tap";
  EXPECT_TRUE(desk.has("<Control><Alt>d"));
}

TEST_F(HotkeyFixture, APopupKeyAnotherClientHoldsIsTakenWhenItIsFreedAndItsPressSummons) {
  desk.taken.insert("<Alt>space");
  start_hotkeys(desk.facility());
  HotkeysView v = hotkeys_view();
  EXPECT_FALSE(v.popup.held);
  EXPECT_EQ(v.popup.problem, "Alt+Space is taken by another app (or the system); pick another.");
  {
    // The retrying thread may be reading taken at this moment, so it is cleared under the lock.
    std::lock_guard hold(desk.mutex);
    desk.taken.clear();
  }
  ASSERT_TRUE(eventually([&] { return desk.has("<Alt>space"); })) << "the freed key was never taken";
  // The grab is visible before the view says so, hence a second wait.
  EXPECT_TRUE(eventually([&] { return hotkeys_view().popup.held && !hotkeys_view().popup.problem; }));
  // The windows are told after the state changes, from the retrying thread.
  EXPECT_TRUE(eventually([&] { return events_named("dovrin://hotkeys-changed") >= 1; }));
  desk.press("<Alt>space");
  // The press runs on this thread and the window emits inline, so the event can be counted at
  // once.
  EXPECT_EQ(events_named("dovrin://summon"), 1) << "a press of the pop-up's key did not summon";
}

TEST_F(HotkeyFixture, APauseLetsEveryKeyGoButThePopupDefaultWhosePressGoesToSettingsAndOnlyItsOwnTimerTakesThemBack) {
  ASSERT_TRUE(hotkeys_set("popup", "Control+Alt+P").error().size() > 0) << "no state before start-up";
  start_hotkeys(desk.facility());
  // Moving the popup off its default first means that a grab of Alt+Space seen later can only come
  // from the pause.
  ASSERT_TRUE(hotkeys_set("popup", "Control+Alt+P"));
  hotkeys_pause(true);
  EXPECT_TRUE(reading_keys());
  EXPECT_FALSE(desk.has("<Control><Alt>p"));
  EXPECT_FALSE(desk.has("<Super>k"));
  ASSERT_TRUE(desk.has("<Alt>space")) << "the default pop-up key was not kept while Settings reads keys";
  EXPECT_TRUE(hotkeys_view().popup.held) << "a paused shortcut shows as held";
  desk.press("<Alt>space");
  EXPECT_EQ(events_named("dovrin://hotkey-read"), 1);
  EXPECT_EQ(events_named("dovrin://summon"), 0) << "a key read for Settings summoned her";
  // Nothing ends this pause by hand; it runs out after the facility's take_back_after, which is
  // 100 ms here.
  ASSERT_TRUE(eventually([&] { return !reading_keys(); }, 3s)) << "the keys never came back by themselves";
  EXPECT_TRUE(desk.has("<Control><Alt>p"));
  EXPECT_FALSE(desk.has("<Alt>space"));

  // Taken back by hand: every key is grabbed again and the kept default let go.
  hotkeys_pause(true);
  hotkeys_pause(false);
  EXPECT_FALSE(reading_keys());
  EXPECT_TRUE(desk.has("<Control><Alt>p"));
  EXPECT_TRUE(desk.has("<Super>k"));
  EXPECT_FALSE(desk.has("<Alt>space"));
}

}  // namespace

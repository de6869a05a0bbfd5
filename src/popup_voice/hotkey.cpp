/*
 * Turns the texts of the three shortcuts into bindings, claims their combinations through the
 * KeyFacility and routes presses to the popup, the search or dictation. A text passes
 * check_binding and canonical_combo to a fixed spelling, and accelerator_of turns that into the
 * grab's text. What is bound, held or refused lives in one HotkeyState under state_lock, which
 * start_hotkeys must fill before hotkeys_set will work. While Settings reads keys the grabs are
 * let go but the bindings kept, and resume claims them again when the reading ends, when a new
 * binding is set or when the wait runs out.
 */
#include "popup_voice/hotkey.hpp"

#include <glib.h>

#include <array>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/events_records.hpp"
#include "core/files.hpp"
#include "core/handoff.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/window_port.hpp"
#include "popup_voice/keyboard.hpp"
#include "popup_voice/popup.hpp"
#include "popup_voice/summon.hpp"

namespace tamlix::popup_voice {
namespace {

namespace fs = std::filesystem;
using core::HotkeyBinding;
using core::Shortcut;
using core::TapModifier;

// The arrays here, those in HotkeyState and the words in shortcut_key are all indexed by the
// enum's number through index_of, so a new shortcut has to be added to them together and in the
// same order.
constexpr std::array<Shortcut, 3> kShortcuts = {Shortcut::popup, Shortcut::dictation, Shortcut::search};
// default_hotkey dereferences check_binding's result without a test, so each text must be one that
// check_binding accepts for its own shortcut. A double-tap would be refused for the pop-up or the
// search.
constexpr std::string_view kDefaults[] = {"Alt+Space", "double:Alt", "Super+K"};
constexpr std::string_view kNames[] = {"the pop-up", "dictation", "the search"};
constexpr std::string_view kPossessives[] = {"the pop-up's", "dictation's", "the search's"};
constexpr std::string_view kIdleKey = "Alt+Space";  // kept while Settings reads keys

std::size_t index_of(Shortcut s) { return static_cast<std::size_t>(s); }

std::string capitalized(std::string_view text) {
  std::string s(text);
  if (!s.empty()) s[0] = static_cast<char>(g_ascii_toupper(s[0]));
  return s;
}

// g_utf8_strdown allocates its result, so it is copied into a string and freed here.
std::string lower(std::string_view text) {
  gchar* l = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string s(l);
  g_free(l);
  return s;
}

// g_strstrip works in place and ends the text with a new NUL while s keeps its old size. Building
// the result from the pointer stops at that NUL and leaves the stale tail behind.
std::string trimmed(std::string_view text) {
  std::string s(text);
  gchar* t = g_strstrip(s.data());
  return std::string(t);
}

struct KeyName {
  std::string_view code;
  std::string_view accel;
};
// Keys by their KeyboardEvent.code, with the X key symbol a grab names them by.
constexpr KeyName kKeys[] = {
    {"Space", "space"},         {"Enter", "Return"},         {"Tab", "Tab"},
    {"Escape", "Escape"},       {"Backspace", "BackSpace"},  {"Delete", "Delete"},
    {"Insert", "Insert"},       {"Home", "Home"},            {"End", "End"},
    {"PageUp", "Page_Up"},      {"PageDown", "Page_Down"},   {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},      {"ArrowLeft", "Left"},       {"ArrowRight", "Right"},
    {"Minus", "minus"},         {"Equal", "equal"},          {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"}, {"Backslash", "backslash"}, {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},    {"Backquote", "grave"},      {"Comma", "comma"},
    {"Period", "period"},       {"Slash", "slash"},
};

// The length test keeps a lone F out: the letter becomes KeyF and so needs a modifier in
// canonical_combo, while "F5" may stand alone.
bool function_key(std::string_view code) {
  if (code.size() < 2 || code[0] != 'F') return false;
  for (char c : code.substr(1))
    if (!core::is_ascii_digit(c)) return false;
  return true;
}

// The key's KeyboardEvent.code from a word of a combination: a code as it
// is, a letter or a digit alone, or a key's name in any letter case.
std::optional<std::string> key_code(std::string_view word) {
  // A single character is settled first: "k" gives KeyK, "7" gives Digit7, and "f" is the letter,
  // not the start of a function key.
  if (word.size() == 1 && g_ascii_isalpha(word[0])) return fmt::format("Key{}", static_cast<char>(g_ascii_toupper(word[0])));
  if (word.size() == 1 && core::is_ascii_digit(word[0])) return fmt::format("Digit{}", word[0]);
  // Full codes for letters and digits are taken in their exact spelling: "KeyK" passes, while
  // "keyk" matches nothing further down and is refused.
  if (word.size() == 4 && word.starts_with("Key") && g_ascii_isupper(word[3])) return std::string(word);
  if (word.size() == 6 && word.starts_with("Digit") && core::is_ascii_digit(word[5])) return std::string(word);
  const std::string l = lower(word);
  if (l.size() >= 2 && l[0] == 'f' && function_key("F" + l.substr(1))) return "F" + l.substr(1);
  // The code column alone is compared, so "pageup" gives PageUp but "page_up" is not taken. The
  // two words after the loop are other names for codes in the table.
  for (const auto& k : kKeys)
    if (lower(k.code) == l) return std::string(k.code);
  if (l == "return") return std::string("Enter");
  if (l == "esc") return std::string("Escape");
  return std::nullopt;
}

// The number returned indexes mods in canonical_combo and, through it, kModWords and kModAccel, so
// the three must keep the order Control, Alt, Shift, Super.
std::optional<int> modifier_of(std::string_view word) {
  const std::string l = lower(word);
  if (l == "control" || l == "ctrl") return 0;
  if (l == "alt" || l == "option" || l == "opt") return 1;
  if (l == "shift") return 2;
  if (l == "super" || l == "cmd" || l == "command" || l == "meta") return 3;
  return std::nullopt;
}

// The order here is the order in which canonical_combo writes the modifiers. These words also end
// up in hotkeys.json, and accelerator_of compares against them exactly.
constexpr std::string_view kModWords[] = {"Control", "Alt", "Shift", "Super"};
constexpr std::string_view kModAccel[] = {"<Control>", "<Alt>", "<Shift>", "<Super>"};

// Trimmed because the word is whatever follows "double:", so "double: Alt" works as well.
std::optional<TapModifier> tap_of(std::string_view word) {
  const std::string l = lower(trimmed(word));
  if (l == "ctrl" || l == "control") return TapModifier::control;
  if (l == "alt" || l == "option") return TapModifier::alt;
  if (l == "shift") return TapModifier::shift;
  if (l == "cmd" || l == "command" || l == "meta" || l == "super") return TapModifier::super;
  return std::nullopt;
}

// Compares the field that the kind uses and ignores the others, since check_binding puts a filler
// tap into a combination and an empty combo into a double-tap. Two bindings that are off are the
// same.
bool same_binding(const HotkeyBinding& a, const HotkeyBinding& b) {
  return a.kind == b.kind && (a.kind != HotkeyBinding::Kind::combo || a.combo == b.combo) &&
         (a.kind != HotkeyBinding::Kind::double_tap || a.tap == b.tap);
}

// ---- The run's record ----

struct HotkeyState {
  // Kept through a pause, when held and problem are cleared, because resume claims the keys again
  // from here.
  HotkeyBinding binding[3];
  // True for a combination that is grabbed now. A double-tap or an off binding stays false without
  // that being a failure.
  bool held[3] = {false, false, false};
  // The sentence shown for a combination that was refused at its last grab; none otherwise.
  std::optional<std::string> problem[3];
  bool paused = false;
  // Goes up with each pause, so a timer started by an earlier pause can tell that it no longer
  // applies.
  std::uint64_t pause_generation = 0;
};

// Guards state. It is not recursive, and hotkeys_view and hotkeys_pause take it themselves, so
// neither may be called while it is held; the helpers that take a HotkeyState& expect their caller
// to hold it once the record is shared.
std::mutex state_lock;
// Empty until start_hotkeys has finished: until then hotkeys_view reports the defaults,
// hotkeys_set fails and hotkeys_pause does nothing.
std::optional<HotkeyState> state;
KeyFacility facility;  // set once by start-up, before the state
// Atomic so that a key press and reading_keys can look at it without state_lock.
std::atomic<bool> reading{false};
// The retry whose number equals this one is the current one; raising it makes older retries stop
// at their next look.
std::atomic<std::uint64_t> retry_generation{0};

void on_shortcut_pressed(const std::string& text, Shortcut which);

// A shortcut's view in this computer's key words: its label as Settings
// writes it ("Alt+Space", "double-tap Alt"), a double-tap's keys as the
// modifier twice.
core::HotkeyView shortcut_view(Shortcut which, const HotkeyBinding& b, bool held, std::optional<std::string> problem) {
  core::HotkeyView v = core::hotkey_view_of(which, core::hotkey_binding_text(b), held, std::move(problem), key_cap);
  v.label = binding_label(b);
  if (b.kind == HotkeyBinding::Kind::double_tap) {
    const std::string word = key_cap(core::tap_modifier_word(b.tap));
    v.keys = {word, word};
  }
  v.default_binding = core::hotkey_binding_text(default_hotkey(which));
  v.default_label = binding_label(default_hotkey(which));
  return v;
}

// Serves both the pop-up's own key and the idle key grabbed during a pause. While Settings reads
// keys, the combination is sent there as a reading and the pop-up stays closed.
void popup_key_pressed(const std::string& combo) {
  if (reading.load()) {
    core::emit_or_log("dovrin://hotkey-read", nlohmann::ordered_json(combo));
    return;
  }
  on_shortcut_pressed(combo, Shortcut::popup);
}

// Claims one combination and leaves the record alone; callers store the outcome. For the pop-up
// the slot is filled before the bind, so that the first press already finds its text and handler.
Result<void> grab(const std::string& combo, Shortcut which) {
  if (!facility.bind) return fail("no global-shortcut facility");
  if (which == Shortcut::popup) {
    // The pop-up's key is the one native hot key: its text and handler live in
    // one slot, and a press reaches it through the one event handler.
    core::set_native_hotkey(combo, popup_key_pressed);
    return facility.bind(accelerator_of(combo), [] {
      (void)core::on_native_hotkey({core::HOTKEY_PRESSED, std::string(core::HOTKEY_SIGNATURE), core::HOTKEY_ID});
    });
  }
  return facility.bind(accelerator_of(combo), [combo, which] { on_shortcut_pressed(combo, which); });
}

// Held, or the facility's error.
Result<bool> claim_binding(Shortcut which, const HotkeyBinding& b) {
  // Off and a double-tap need no grab, so false is a success that holds nothing. Callers must test
  // the Result first and its value second.
  if (b.kind != HotkeyBinding::Kind::combo) return false;
  TAMLIX_TRY(grab(b.combo, which));
  return true;
}

// Turns a refused grab into a problem text instead of an error, so start-up and resume go on with
// the remaining shortcuts. hotkeys_set calls claim_binding directly for a new binding because
// there a refusal must undo the change.
std::pair<bool, std::optional<std::string>> register_binding(Shortcut which, const HotkeyBinding& b) {
  auto held = claim_binding(which, b);
  if (held) return {*held, std::nullopt};
  const std::string text = core::hotkey_binding_text(b);
  core::debug_linef(
      "could not register {} for {} ({}); something else on this machine holds it. The app runs without it; Settings "
      "→ Keyboard says so.",
      text, kNames[index_of(which)], held.error());
  return {false, fmt::format("{} is taken by another app (or the system); pick another.", binding_label(b))};
}

// The held test keeps a combination that was refused from being let go as if it were ours. The
// accelerator is worked out again from the combo, so it is the same text the grab used.
void unregister_binding(const HotkeyBinding& b, bool held) {
  if (held && b.kind == HotkeyBinding::Kind::combo && facility.unbind) facility.unbind(accelerator_of(b.combo));
}

void start_popup_key_retry();

// Claims a binding and stores the outcome over the old one. It does not release what was bound
// before, so the caller does that first.
void record(HotkeyState& s, Shortcut which, const HotkeyBinding& b) {
  const auto [held, problem] = register_binding(which, b);
  s.binding[index_of(which)] = b;
  s.held[index_of(which)] = held;
  s.problem[index_of(which)] = problem;
  // The pop-up's combination alone is retried in the background; a refused dictation or search key
  // waits until it is recorded or set again.
  if (which == Shortcut::popup && !held && b.kind == HotkeyBinding::Kind::combo) start_popup_key_retry();
}

// A combination or an off binding passes none, which clears a modifier told earlier, so the
// watcher must be told at each change of dictation's binding.
void tell_dictation_tap(const HotkeyBinding& b) {
  if (!facility.set_dictation_tap) return;
  facility.set_dictation_tap(b.kind == HotkeyBinding::Kind::double_tap ? std::optional(b.tap) : std::nullopt);
}

// Ends a pause; the caller holds state_lock. Without a pause it does nothing, so hotkeys_set and a
// late timer can call it freely.
void resume(HotkeyState& s) {
  if (!s.paused) return;
  s.paused = false;
  // The idle key goes first because the pop-up's own binding may be the same Alt+Space: released
  // after the loop, it would take the fresh grab away with it.
  if (facility.unbind) facility.unbind(accelerator_of(*canonical_combo(kIdleKey)));
  // The outcome is worked out anew: a combination that another client took during the pause comes
  // back as not held, with its problem text.
  for (Shortcut which : kShortcuts) record(s, which, s.binding[index_of(which)]);
  // Told last: a reader that sees the keys no longer read finds them ours again.
  reading = false;
  core::debug_line("hotkeys: Settings no longer reads keys");
}

// hotkeys_view takes state_lock, so this must be called after the lock has been released.
void emit_changed() {
  if (auto sent = core::emit_hotkeys_changed(hotkeys_view()); !sent)
    core::debug_linef("could not emit {}: {}", "dovrin://hotkeys-changed", sent.error());
}

// Settings never finished: after the wait the keys come back, on the main
// thread, for this pause only. Nothing waits on the main thread under the lock.
void take_keys_back(std::uint64_t generation, std::chrono::milliseconds after) {
  if (!core::sleep_unless_quitting(after)) return;
  (void)core::post_to_main_thread([generation] {
    std::lock_guard hold(state_lock);
    // An example with the 30 s wait: pause 1 ends after 5 s and pause 2 starts at 20 s. At 30 s
    // the first timer finds generation 2 instead of 1 and leaves pause 2 its full time.
    if (!state || !state->paused || state->pause_generation != generation) return;
    core::debug_line("hotkeys: Settings never finished reading keys; taking them back");
    resume(*state);
  });
}

// Another client holds the pop-up's combination: it is asked for again every
// 30 s, on the main thread, until the grab succeeds or the binding changes.
void start_popup_key_retry() {
  // Taking a new number retires a retry that is already running, so a second refusal does not
  // leave two of them asking for the key.
  const std::uint64_t g = ++retry_generation;
  (void)core::start_detached("popup-key-retry", [g, every = facility.retry_every] {
    while (core::sleep_unless_quitting(every)) {
      if (retry_generation.load() != g) return;
      // Shared with the posted step, which may still be waiting for the main thread when this
      // round of the loop is over.
      auto done = std::make_shared<std::atomic<bool>>(false);
      (void)core::post_to_main_thread([g, done] {
        bool changed = false;
        {
          std::lock_guard hold(state_lock);
          const std::size_t i = index_of(Shortcut::popup);
          // Looked at again under the lock, since the binding may have changed after the thread
          // woke. A pause also leaves the key alone: resume records the binding again, and that
          // starts a new retry if the grab is refused.
          if (!state || retry_generation.load() != g || state->held[i] || state->paused ||
              state->binding[i].kind != HotkeyBinding::Kind::combo) {
            *done = true;
            return;
          }
          // A grab that fails again changes nothing, so the problem text stays and no event goes
          // out.
          if (grab(state->binding[i].combo, Shortcut::popup)) {
            core::debug_linef("hotkeys: {} is free again; the pop-up holds it", state->binding[i].combo);
            state->held[i] = true;
            state->problem[i].reset();
            *done = changed = true;
          }
        }
        if (changed) emit_changed();
      });
      if (done->load()) return;
    }
  });
}

// Decides what a press does. The pop-up's key summons the popup, the search's key toggles the
// search in the main window, and dictation's key goes to whichever window of ours has the focus.
void on_shortcut_pressed(const std::string& text, Shortcut which) {
  if (which == Shortcut::popup) {
    on_popup_key(text);
    return;
  }
  if (which == Shortcut::search) {
    core::debug_line("search_hotkey pressed: raising the main window with the search");
    // The popup is put away before the main window is raised, and its page is told before it is
    // hidden.
    if (popup_is_up()) {
      (void)core::emit("dovrin://popup-away", nullptr, core::EventTarget::popup_window);
      hide_popup();
    }
    if (core::window_is_open("main")) (void)core::open_window(core::WindowRequest{"main", "", "", 900, 700});
    core::emit_or_log("dovrin://quick-open", nlohmann::ordered_json{{"toggle", true}, {"source", "hotkey"}});
    return;
  }
  // With neither window focused, he is in another program or on the desktop, and the press brings
  // the popup up with a voice summon.
  if (core::window_has_focus("main")) {
    (void)core::emit("dovrin://control-control", nullptr, core::EventTarget::main_window);
  } else if (core::window_has_focus("popup")) {
    (void)core::emit("dovrin://dictation-key", nullptr, core::EventTarget::popup_window);
  } else {
    show_for_summon(core::new_voice_summon());
  }
}

}  // namespace

// These words are the keys in hotkeys.json as well as the names hotkeys_set accepts. Changing one
// would leave saved bindings unread.
std::string_view shortcut_key(Shortcut which) {
  constexpr std::string_view keys[] = {"popup", "dictation", "search"};
  return keys[index_of(which)];
}

// Gives one spelling for a combination however it was typed: " ctrl + k" becomes "Control+KeyK".
// Words are split at '+', trimmed, and read as modifiers until the key is found.
Result<std::string> canonical_combo(std::string_view text) {
  const std::string whole = trimmed(text);
  bool mods[4] = {false, false, false, false};
  std::optional<std::string> key;
  std::size_t start = 0;
  // The test is <= so that a trailing plus still yields a last, empty word, which is refused. With
  // < the text "Ctrl+K+" would pass as "Ctrl+K".
  while (start <= whole.size()) {
    const std::size_t plus = whole.find('+', start);
    const std::string word = trimmed(std::string_view(whole).substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    // Modifiers count before the key and nothing may follow it: "K+Ctrl" and "A+B" are refused. A
    // modifier given twice just sets its flag again.
    if (auto m = modifier_of(word); m && !key) {
      mods[*m] = true;
    } else if (auto k = key_code(word); k && !key) {
      key = *k;
    } else {
      return fail(fmt::format("{} is not a key combination Tamlix can claim", whole));
    }
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  if (!key) return fail(fmt::format("{} is not a key combination Tamlix can claim", whole));
  // Shift, at index 2, is left out on purpose of the test: "Shift+K" is an ordinary capital letter
  // and is refused. A function key may stand alone or with Shift.
  if (!function_key(*key) && !mods[0] && !mods[1] && !mods[3])
    return fail("Add Control, Option or Command to it: a key without one would stop you typing it anywhere.");
  std::string out;
  // Written in the fixed order of kModWords, so "shift+ctrl+k" and "Ctrl+Shift+K" both give
  // "Control+Shift+KeyK". same_binding and the clash test in hotkeys_set compare these texts as
  // they are.
  for (int i = 0; i < 4; ++i)
    if (mods[i]) out += fmt::format("{}+", kModWords[i]);
  return out + *key;
}

// Reads a binding's text in three steps: "off", then "double:" and a modifier, then a combination.
// Nothing is claimed here, so it can be called at any time; an empty text is refused as a
// combination, not read as off.
Result<HotkeyBinding> check_binding(Shortcut which, std::string_view text) {
  const std::string t = trimmed(text);
  if (lower(t) == "off") return HotkeyBinding{};
  // Compared by characters, so a text of other scripts is never cut inside a character.
  if (g_utf8_validate(t.data(), static_cast<gssize>(t.size()), nullptr) && lower(t).starts_with("double:")) {
    // 7 is the length of "double:". The prefix is matched in any letter case, and tap_of ignores
    // spaces after it.
    auto tap = tap_of(std::string_view(t).substr(7));
    if (!tap) return fail(fmt::format("{}: a double-tap is of Control, Option/Alt, Shift or Command", t));
    if (which != Shortcut::dictation)
      return fail(fmt::format("{} needs a key combination; a double-tap is for dictation.",
                              capitalized(kNames[index_of(which)])));
    return HotkeyBinding{HotkeyBinding::Kind::double_tap, "", *tap};
  }
  // The tap is a filler that has no meaning for a combination.
  return HotkeyBinding{HotkeyBinding::Kind::combo, TAMLIX_TRY(canonical_combo(t)), TapModifier::control};
}

HotkeyBinding default_hotkey(Shortcut which) { return *check_binding(which, kDefaults[index_of(which)]); }

// Expects canonical_combo's spelling: "Control+Shift+Digit7" becomes "<Control><Shift>7". The
// parts before the last plus are modifiers and the last part is the key.
std::string accelerator_of(std::string_view combo) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = combo.find('+', start);
    const std::string_view part = combo.substr(start, plus == std::string_view::npos ? plus : plus - start);
    if (plus == std::string_view::npos) {
      if (part.starts_with("Key")) return out + lower(part.substr(3));
      if (part.starts_with("Digit")) return out + std::string(part.substr(5));
      for (const auto& k : kKeys)
        if (k.code == part) return out + std::string(k.accel);
      // Function keys arrive here; their code and their X key symbol are the same, as with F5.
      return out + std::string(part);
    }
    for (int i = 0; i < 4; ++i)
      if (kModWords[i] == part) out += kModAccel[i];
    start = plus + 1;
  }
}

std::string key_cap(std::string_view part) {
  // The words on this computer's keys, not another system's symbols.
  static const std::pair<std::string_view, std::string_view> caps[] = {
      {"Control", "Ctrl"}, {"Alt", "Alt"},   {"Shift", "Shift"},    {"Super", "Super"},    {"Minus", "-"},
      {"Equal", "="},   {"Quote", "'"},      {"Comma", ","},        {"Slash", "/"},        {"Period", "."},
      {"Escape", "Esc"}, {"ArrowUp", "↑"},   {"ArrowDown", "↓"},    {"ArrowLeft", "←"},    {"ArrowRight", "→"},
      {"Backquote", "`"}, {"Backslash", "\\"}, {"Semicolon", ";"},  {"BracketLeft", "["},  {"BracketRight", "]"},
  };
  // Names without an entry fall through: KeyK becomes K, Digit7 becomes 7, and words such as Space
  // or F5 stay as they are.
  for (const auto& [name, cap] : caps)
    if (part == name) return std::string(cap);
  if (part.size() == 4 && part.starts_with("Key")) return std::string(part.substr(3));
  if (part.size() == 6 && part.starts_with("Digit")) return std::string(part.substr(5));
  return std::string(part);
}

// Writes a binding for people: "Super+KeyK" becomes "Super+K" and "Control+Minus" becomes
// "Ctrl+-". The result is for display; what is saved comes from core::hotkey_binding_text.
std::string binding_label(const HotkeyBinding& b) {
  if (b.kind == HotkeyBinding::Kind::off) return "off";
  if (b.kind == HotkeyBinding::Kind::double_tap) return "double-tap " + key_cap(core::tap_modifier_word(b.tap));
  std::string label;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = b.combo.find('+', start);
    label += key_cap(std::string_view(b.combo).substr(start, plus == std::string::npos ? plus : plus - start));
    if (plus == std::string::npos) return label;
    label += '+';
    start = plus + 1;
  }
}

// Makes a text fit for one line in three passes: control characters become spaces, runs of white
// space shrink to one space, and what is too long is cut. Returns none when nothing visible is
// left.
std::optional<std::string> clip_placeholder(std::string_view text) {
  std::string spaced;
  for (const char* c = text.data(); c < text.data() + text.size();) {
    const char* next = g_utf8_find_next_char(c, text.data() + text.size());
    // g_utf8_find_next_char gives null at the end of the text, so the last character ends where
    // the text does.
    if (next == nullptr) next = text.data() + text.size();
    const gunichar u = g_utf8_get_char_validated(c, next - c);
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) spaced += ' ';
    else spaced.append(c, next);
    c = next;
  }
  std::string joined;
  for (const char* c = spaced.c_str(); *c != '\0';) {
    const gunichar u = g_utf8_get_char(c);
    const char* next = g_utf8_next_char(c);
    if (g_unichar_isspace(u)) {
      // A space goes in just after something that is not a space, which drops leading ones at
      // once; a trailing one is removed after the loop. "a", two line breaks and "b" become "a b".
      if (!joined.empty() && joined.back() != ' ') joined += ' ';
    } else {
      joined.append(c, next);
    }
    c = next;
  }
  while (!joined.empty() && joined.back() == ' ') joined.pop_back();
  if (joined.empty()) return std::nullopt;
  if (g_utf8_strlen(joined.c_str(), -1) <= static_cast<glong>(MAX_PLACEHOLDER_CHARS)) return joined;
  // Counted in characters, not bytes, so the cut never splits one. Of 121 characters the first 119
  // are kept, and the ellipsis makes 120; spaces left before the ellipsis are dropped.
  const char* cut = g_utf8_offset_to_pointer(joined.c_str(), static_cast<glong>(MAX_PLACEHOLDER_CHARS - 1));
  std::string kept(joined.c_str(), cut);
  while (!kept.empty() && kept.back() == ' ') kept.pop_back();
  return kept + "…";
}

HotkeyBinding read_hotkeys_file(const nlohmann::ordered_json* file, const fs::path& folder, Shortcut which) {
  const std::string key(shortcut_key(which));
  if (file != nullptr && file->is_object() && file->contains(key) && (*file)[key].is_string()) {
    const std::string text = (*file)[key].get<std::string>();
    auto checked = check_binding(which, text);
    if (checked) return *checked;
    core::debug_linef("hotkeys: {} {} in {} unusable ({}); the default", key, text, "hotkeys.json", checked.error());
    return default_hotkey(which);
  }
  std::error_code ec;
  if (which == Shortcut::search && fs::exists(folder / "search-hotkey.off", ec)) return HotkeyBinding{};
  return default_hotkey(which);
}

Result<void> save_hotkeys(const fs::path& folder, const HotkeyBinding (&bindings)[3]) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // A binding equal to its default is left out, so it follows kDefaults if that changes. A
  // shortcut turned off differs from its default and is written as such.
  for (Shortcut which : kShortcuts)
    if (!same_binding(bindings[index_of(which)], default_hotkey(which)))
      out[std::string(shortcut_key(which))] = core::hotkey_binding_text(bindings[index_of(which)]);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  // Written before the marker is removed, so a failed write leaves the earlier choice in place.
  TAMLIX_TRY(core::write_file_atomic(folder / "hotkeys.json", out.dump(2) + "\n"));
  // The marker has to go: a search set back to its default is not in the file, and
  // read_hotkeys_file would then take the marker and turn it off.
  fs::remove(folder / "search-hotkey.off", ec);
  return {};
}

void start_hotkeys(KeyFacility f) {
  // Set before the loop, because record grabs through it.
  facility = std::move(f);
  HotkeyState s;
  auto folder = core::app_config_dir();
  std::optional<nlohmann::ordered_json> file;
  if (folder) {
    if (auto text = core::read_existing(*folder / "hotkeys.json"))
      file = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (file && file->is_discarded()) file.reset();
  }
  for (Shortcut which : kShortcuts) {
    const HotkeyBinding b =
        folder ? read_hotkeys_file(file ? &*file : nullptr, *folder, which) : default_hotkey(which);
    // Fills a local record that no other thread can see yet, so the lock is needed just for
    // handing it over below. A retry started here sleeps first.
    record(s, which, b);
  }
  tell_dictation_tap(s.binding[index_of(Shortcut::dictation)]);
  core::debug_linef("hotkeys popup={} held={} dictation={} held={} search={} held={}",
                    core::hotkey_binding_text(s.binding[0]), s.held[0], core::hotkey_binding_text(s.binding[1]),
                    s.held[1], core::hotkey_binding_text(s.binding[2]), s.held[2]);
  // Read before s is moved into state.
  const bool popup_held = s.held[0];
  {
    std::lock_guard hold(state_lock);
    state = std::move(s);
  }
  core::debug_linef("summon_hotkey registered={}", popup_held);
}

void stop_hotkeys_for_tests() {
  ++retry_generation;
  std::lock_guard hold(state_lock);
  if (state)
    for (Shortcut which : kShortcuts) unregister_binding(state->binding[index_of(which)], state->held[index_of(which)]);
  // During a pause the held flags are false, so the loop above released nothing and the idle key
  // is the one still grabbed.
  if (state && state->paused && facility.unbind) facility.unbind(accelerator_of(*canonical_combo(kIdleKey)));
  state.reset();
  reading = false;
  facility = {};
}

core::HotkeysView hotkeys_view() {
  core::HotkeysView v;
  core::HotkeyView* views[] = {&v.popup, &v.dictation, &v.search};
  {
    std::lock_guard hold(state_lock);
    for (Shortcut which : kShortcuts) {
      // A pause counts as held in the view: the flags were cleared when the keys were let go for
      // Settings, and nobody refused them.
      const std::size_t i = index_of(which);
      const HotkeyBinding b = state ? state->binding[i] : default_hotkey(which);
      *views[i] = shortcut_view(which, b, state && (state->held[i] || state->paused),
                                state ? state->problem[i] : std::nullopt);
    }
  }
  // Does not follow the binding he chose for the search; it is Super+K whatever the system-wide
  // key is.
  v.search_inside = binding_label(*check_binding(Shortcut::search, "Super+K"));
  v.tap_anywhere = facility.tap_anywhere && facility.tap_anywhere();
  v.tap_native = facility.tap_native && facility.tap_native();
  return v;
}

// Replaces one binding: checks the text, ends a pause, looks for a clash with the other two
// shortcuts, then swaps the grabs and saves. A refused grab puts the old binding back.
Result<core::HotkeysView> hotkeys_set(const std::string& which_name, const std::string& text) {
  std::optional<Shortcut> found;
  for (Shortcut s : kShortcuts)
    if (shortcut_key(s) == which_name) found = s;
  if (!found) return fail(fmt::format("no shortcut called {}", nlohmann::ordered_json(which_name).dump()));
  const Shortcut which = *found;
  const std::size_t i = index_of(which);
  // The text and the folder are checked before anything is touched, so an error here leaves the
  // grabs and a running pause as they were. "default" is matched in exactly this spelling.
  const HotkeyBinding wanted = text == "default" ? default_hotkey(which) : TAMLIX_TRY(check_binding(which, text));
  const fs::path folder = TAMLIX_TRY(core::app_config_dir());
  std::optional<std::string> refusal;
  {
    std::lock_guard hold(state_lock);
    if (!state) return fail("system-wide keys are not available in this copy of Tamlix");
    resume(*state);
    // Two of our own shortcuts may not share a combination. Off and a double-tap cannot clash, so
    // combinations alone are compared.
    for (Shortcut other : kShortcuts)
      if (other != which && wanted.kind == HotkeyBinding::Kind::combo &&
          state->binding[index_of(other)].kind == HotkeyBinding::Kind::combo &&
          state->binding[index_of(other)].combo == wanted.combo)
        refusal = fmt::format("{} is already {} key.", binding_label(wanted), kPossessives[index_of(other)]);
    if (!refusal) {
      const HotkeyBinding old = state->binding[i];
      if (which == Shortcut::popup) ++retry_generation;  // a retry of the old key ends
      // Released before the new claim, since the wanted combination may be the old one; released
      // afterwards, it would take the new grab along.
      unregister_binding(old, state->held[i]);
      if (auto held = claim_binding(which, wanted)) {
        state->binding[i] = wanted;
        state->held[i] = *held;
        state->problem[i].reset();
        if (which == Shortcut::dictation) tell_dictation_tap(wanted);
        // The new binding is already in force for this run; a save that fails is reported to the
        // caller as the refusal.
        if (auto saved = save_hotkeys(folder, state->binding); !saved)
          refusal = saved.error();
        else
          core::debug_linef("hotkeys: {} is now {} (held={})", kNames[i], core::hotkey_binding_text(wanted), *held);
      } else {
        core::debug_linef("hotkeys: {} refused for {} ({})", core::hotkey_binding_text(wanted), kNames[i], held.error());
        // Claims the old binding again, which may itself have been taken meanwhile; record then
        // notes the problem and, for the pop-up, starts the retry.
        record(*state, which, old);
        const std::string stays = old.kind == HotkeyBinding::Kind::off
                                      ? fmt::format("{} stays off", capitalized(kNames[i]))
                                      : fmt::format("{} stays on {}", capitalized(kNames[i]), binding_label(old));
        refusal = fmt::format("{} is taken by another app (or the system). {}. Pick another, or free it there and try again.",
                              binding_label(wanted), stays);
      }
    }
  }
  // Sent after a refusal too, because resume or record may have changed what is held.
  emit_changed();
  if (refusal) return fail(*refusal);
  return hotkeys_view();
}

void hotkeys_pause(bool on) {
  std::lock_guard hold(state_lock);
  if (!state) return;
  if (!on) {
    resume(*state);
    return;
  }
  // A second request during a pause changes nothing, so it neither lets keys go twice nor
  // lengthens the first one's wait.
  if (state->paused) return;
  state->paused = true;
  reading = true;
  const std::uint64_t generation = ++state->pause_generation;
  // Released before the idle key is grabbed below, since one of these may be that same Alt+Space.
  for (Shortcut which : kShortcuts) {
    unregister_binding(state->binding[index_of(which)], state->held[index_of(which)]);
    state->held[index_of(which)] = false;
    state->problem[index_of(which)].reset();
  }
  // The default pop-up key stays ours while he picks: its presses reach Settings.
  if (auto kept = grab(*canonical_combo(kIdleKey), Shortcut::popup); !kept)
    core::debug_linef("hotkeys: could not keep {} while reading ({})", kIdleKey, kept.error());
  core::debug_line("hotkeys: Settings reads keys");
  // The wait runs off the main thread and never holds the lock.
  std::thread([generation, after = facility.take_back_after] { take_keys_back(generation, after); }).detach();
}

bool reading_keys() { return reading.load(); }

void on_popup_key(const std::string& text) {
  core::SummonRequest r;
  r.source = "hotkey";
  r.accelerator = text;
  r.at = core::unix_now_secs();
  show_for_summon(r);
}

}  // namespace tamlix::popup_voice

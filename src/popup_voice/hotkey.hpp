#pragma once
// The three system-wide shortcuts: the pop-up's key, dictation's key and the
// search's key. Their bindings live in hotkeys.json (only those that differ
// from their defaults); key combinations are grabbed for the whole X desktop,
// where a grab another client holds is refused and shown as taken. A
// dictation double-tap is not grabbed: the double-tap watcher hears it.
// Every grab, and every command here, runs on the main thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/records_keeper.hpp"
#include "core/records_views.hpp"
#include "core/result.hpp"
#include "core/summon.hpp"

namespace tamlix::popup_voice {

inline constexpr std::size_t MAX_PLACEHOLDER_CHARS = 120;
inline constexpr std::chrono::seconds KEYS_TAKEN_BACK_AFTER{30};
inline constexpr std::chrono::seconds POPUP_KEY_RETRY{30};

// What the desktop offers: grabs by GTK accelerator text ("<Alt>space").
struct KeyFacility {
  std::function<Result<void>(const std::string& accelerator, std::function<void()> on_press)> bind;
  std::function<void(const std::string& accelerator)> unbind;
  // The modifier the double-tap watcher is to hear (none: no double-tap).
  std::function<void(std::optional<core::TapModifier>)> set_dictation_tap;
  std::function<bool()> tap_anywhere;
  std::function<bool()> tap_native;
  std::chrono::milliseconds take_back_after = KEYS_TAKEN_BACK_AFTER;
  std::chrono::milliseconds retry_every = POPUP_KEY_RETRY;
};

// ---- Bindings ----
std::string_view shortcut_key(core::Shortcut which);
Result<core::HotkeyBinding> check_binding(core::Shortcut which, std::string_view text);
Result<std::string> canonical_combo(std::string_view text);
core::HotkeyBinding default_hotkey(core::Shortcut which);
// The grab's text for a canonical combination ("Super+KeyK" -> "<Super>k").
std::string accelerator_of(std::string_view combo);
std::string key_cap(std::string_view part);
std::string binding_label(const core::HotkeyBinding& binding);
std::optional<std::string> clip_placeholder(std::string_view text);

// ---- The file ----
core::HotkeyBinding read_hotkeys_file(const nlohmann::ordered_json* file, const std::filesystem::path& folder,
                                      core::Shortcut which);
Result<void> save_hotkeys(const std::filesystem::path& folder, const core::HotkeyBinding (&bindings)[3]);

// ---- The run's keys ----
// Start-up's step, on the main thread: reads the bindings and grabs them.
void start_hotkeys(KeyFacility facility);
// Forgets the state (tests).
void stop_hotkeys_for_tests();

core::HotkeysView hotkeys_view();
Result<core::HotkeysView> hotkeys_set(const std::string& which, const std::string& binding);
void hotkeys_pause(bool on);
// While Settings reads keys.
bool reading_keys();

// What a press of the pop-up's key does.
void on_popup_key(const std::string& text);

}  // namespace tamlix::popup_voice

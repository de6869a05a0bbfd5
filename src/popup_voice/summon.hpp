#pragma once
// Calling the popup up: for a summon (a hot key, a link, a Decision) and for
// dictation (a double tap, a listen link). One key press that arrives twice
// by two ways within 800 ms is carried out once.
// Without a popup window a summon brings the main window forward instead,
// its event sent to every window.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/summon.hpp"

namespace tamlix::popup_voice {

// The popup as a summon finds it.
struct PopupFacts {
  bool exists = false;
  bool visible = false;
  bool up = false;  // shown for the owner, not only mapped
};

// What a summon finds and does.
struct SummonWindow {
  std::function<PopupFacts()> popup;
  // Places the popup, gives it the keyboard and sends it the request.
  std::function<void(const core::SummonRequest& request)> show_popup;
  // Brings the main window forward and sends the request's event to every window.
  std::function<void(const core::SummonRequest& request)> raise_main;
  // Wall-clock milliseconds.
  std::function<std::uint64_t()> now_ms;
};

// The window run's: the popup placed and given the keyboard, else the main window.
SummonWindow window_summon();

// Calls the popup up for the request, or the main window when there is no popup.
void show_for_summon(const core::SummonRequest& request, const SummonWindow& window = window_summon());

// A voice summon from a dictation gesture or link (`path`: "url", "control-tap");
// false when it was ignored as the same gesture arriving the other way.
bool summon_for_listen(std::string_view path, const SummonWindow& window = window_summon());

// Wall-clock milliseconds of the latest summon of any kind; 0 before the first.
std::uint64_t last_summon_ms();

// Forgets every summon (tests).
void forget_summons_for_tests();

}  // namespace tamlix::popup_voice

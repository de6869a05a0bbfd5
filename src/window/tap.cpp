#include "window/tap.hpp"

#include <atomic>

#include <fmt/format.h>

namespace tamlix::window {
namespace {

std::atomic<std::uint8_t> chosen_key{0};
std::atomic<bool> native_flag{false};

constexpr std::int64_t longest_tap_ms = 600;
constexpr std::int64_t pair_within_ms = 450;

}  // namespace

void set_tap_key(std::uint8_t key) { chosen_key.store(key); }

TapKey tap_key() {
  std::uint8_t key = chosen_key.load();
  return key <= 4 ? static_cast<TapKey>(key) : TapKey::none;
}

bool set_tap_native() { return native_flag.exchange(true); }
bool tap_native() { return native_flag.load(); }

bool feed_tap(TapState& s, TapInput input, std::int64_t now) {
  switch (input) {
    case TapInput::other:
      s.clean = false;
      s.one_tap = false;
      return false;
    case TapInput::press:
      if (!s.down) {
        s.down = true;
        s.down_at = now;
        s.clean = true;
      }
      return false;
    case TapInput::release: {
      if (!s.down) return false;
      std::int64_t held = now - s.down_at;
      if (held < 0) held = 0;
      if (!s.clean || held > longest_tap_ms) {
        s.down = false;
        s.one_tap = false;
        return false;
      }
      if (s.one_tap && s.down_at >= s.first_at && s.down_at - s.first_at <= pair_within_ms) {
        s.down = false;
        s.one_tap = false;
        return true;
      }
      s.first_at = s.down_at;
      s.down = false;
      s.one_tap = true;
      return false;
    }
  }
  return false;
}

core::TapTarget double_tap_target(bool heard_inside, bool main_focused, bool popup_focused) {
  if (!heard_inside) return core::TapTarget::summon;
  if (main_focused) return core::TapTarget::main_page;
  if (popup_focused) return core::TapTarget::popup;
  return core::TapTarget::summon;
}

std::string double_tap_line(bool heard_inside, bool main_focused, bool popup_focused, core::TapTarget target) {
  return fmt::format("double-tap: {} (main={} popup={}) -> {}",
                     core::state_text(heard_inside ? core::AppPlace::inside : core::AppPlace::elsewhere), main_focused,
                     popup_focused, core::state_text(target));
}

}  // namespace tamlix::window

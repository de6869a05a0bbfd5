#include "popup_voice/drawer_open.hpp"

#include "core/handoff.hpp"

namespace tamlix::popup_voice {

Result<void> open_in_drawer(const std::string& address, bool card_link) {
  // A card's link opens in a tab of its own, whatever tab is in front.
  TAMLIX_TRY(core::open_in_drawer(address, card_link));
  return {};
}

}  // namespace tamlix::popup_voice

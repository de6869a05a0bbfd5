#include "popup_voice/hands.hpp"

#include "platform/hands.hpp"
#include "platform/x_desktop.hpp"

namespace tamlix::popup_voice {

KeyReading read_keys() {
  return {platform::any_key_down(), platform::seconds_since_key(platform::KeyMove::down),
          platform::seconds_since_key(platform::KeyMove::up)};
}

bool keys_held(const KeyReading& k) {
  // The server's key map is the truth; the heard keys stand in only where it cannot be read,
  // since an up heard by no watcher of ours would otherwise hold a key down for good.
  if (k.any_down) return *k.any_down;
  return k.since_down && (!k.since_up || *k.since_up > *k.since_down);
}
bool keys_held() { return keys_held(read_keys()); }

bool he_is_typing(const KeyReading& k) { return (k.since_down && *k.since_down < TYPING_RECENT) || keys_held(k); }
bool he_is_typing() { return he_is_typing(read_keys()); }

}  // namespace tamlix::popup_voice

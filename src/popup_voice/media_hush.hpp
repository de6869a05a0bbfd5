#pragma once
// While he dictates, whatever other programs are playing is paused, and
// afterwards exactly that is played again. The players are told on the
// thread "media-hush", one message at a time in the order sent, so the start
// of a take never waits for them.
#include <string>

namespace tamlix::popup_voice {

// Pauses what plays (unless Settings keeps it playing), and plays again what the last hush paused.
void hush_media();
void resume_hushed_media();

// The bus the players are looked for on (empty: the session bus); tests give their own.
void set_hush_bus(std::string address);

}  // namespace tamlix::popup_voice

#pragma once
// The sidecars' scripts, carried compressed: her ears' (resources/speech/server.py).
#include "packages/packer_script.hpp"

namespace tamlix::popup_voice {

extern const packages::EmbeddedBlob kSpeechServer;
// Her voice's (resources/speech/voice.py).
extern const packages::EmbeddedBlob kVoiceServer;

}  // namespace tamlix::popup_voice

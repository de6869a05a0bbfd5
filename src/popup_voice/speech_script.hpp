#pragma once
// The speech sidecar's script (resources/speech/server.py), carried compressed.
#include "packages/packer_script.hpp"

namespace tamlix::popup_voice {

extern const packages::EmbeddedBlob kSpeechServer;

}  // namespace tamlix::popup_voice

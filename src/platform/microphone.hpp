#pragma once
// The default microphone through the sound server (PulseAudio, or PipeWire's
// PulseAudio service): mono 32-bit float samples at the rate asked for, the
// server converting from whatever the device gives. libpulse-simple is
// loaded on first use, so the program starts without it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/result.hpp"

namespace tamlix::platform {

struct MicStream;
struct MicStreamClose {
  void operator()(MicStream* stream) const;
};
using MicHandle = std::unique_ptr<MicStream, MicStreamClose>;

// Opens a recording stream on the server's default source. Errors: "no
// microphone found" without the sound library or server, "the microphone
// would not open: {}" with the server's words.
Result<MicHandle> open_microphone(std::uint32_t rate);

// Blocks until `count` samples are read into `into`.
Result<void> read_microphone(MicStream& stream, float* into, std::size_t count);

}  // namespace tamlix::platform

#pragma once
// The demo copy's scripted brain: no model, the same stream-json lines as a
// real brain, answered from fixed words in the demo's own HQ only.
#include <chrono>
#include <string>
#include <string_view>

#include "brains/stream_json.hpp"

namespace tamlix::brains {

// Reads the message on standard input and writes its scripted turn to
// standard output; 0 after a reply, 1 when `cwd` is not the demo's HQ.
int demo_brain(const std::string& cwd);

// Whether the lower-cased message asks for the sample request (its piece or
// its business), which the brain hands to the demo team.
bool is_demo_hand_off(std::string_view lower_message);

// The reply the lower-cased message gets: the status reply for a status
// question, else the fallback.
std::string_view demo_reply_for(std::string_view lower_message);

// The text as deltas of three words each, the given pause after each full one.
void stream_demo_words(StreamJsonEmitter& e, std::string_view text, std::chrono::milliseconds pause);

}  // namespace tamlix::brains

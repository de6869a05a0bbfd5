/*
 * Turns a phone push into one line of log text, and answers an attempt to send one with the reason
 * it did not go out.
 */
#include "popup_voice/phone_push.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app_log.hpp"
#include "core/state_words.hpp"

namespace tamlix::popup_voice {

std::string push_debug_text(const TimerPush& job) {
  if (const auto* ring = std::get_if<TimerRing>(&job))
    return fmt::format("TimerRing {{ id: {}, title: {}, body: {} }}", ring->id, core::quoted_state_text(ring->title),
                       core::quoted_state_text(ring->body));
  if (const auto* stop = std::get_if<TimerStop>(&job)) return fmt::format("TimerStop {{ ids: [{}] }}", fmt::join(stop->ids, ", "));
  // std::get throws when the variant holds another kind, so a new kind of push needs its own
  // branch above this line.
  const auto& sync = std::get<TimerSync>(job);
  std::vector<std::string> briefs;
  // The countdown borrows the wording of core::Ringing, whose id is text, hence to_string.
  for (const auto& t : sync.timers)
    briefs.push_back(core::state_text(core::Ringing{std::to_string(t.id), t.label, t.name, t.fires_at}));
  return fmt::format("TimerSync {{ timers: [{}], ringing: [{}] }}", fmt::join(briefs, ", "), fmt::join(sync.ringing, ", "));
}

std::vector<std::string> timer_phone_push(const std::filesystem::path&, const TimerPush&, std::int64_t) {
  // No phone can be paired with this build: nothing leaves the computer.
  return {"no phone is paired: the phone link is not in this build"};
}

}  // namespace tamlix::popup_voice

/*
 * Styles the text for the current tone, writes it to the transcript as "dovrin" and announces the
 * written turn.
 */
#include "turn/mail_line.hpp"

#include "context/personality.hpp"
#include "core/app_log.hpp"
#include "turn/transcript_view.hpp"
#include "turn/turn_events.hpp"

namespace tamlix::turn {

void mail_line(const std::filesystem::path& data_dir, std::string_view text) {
  const std::string line = context::styled(context::current_tone(), text);
  auto appended = append_turn_now(data_dir, "dovrin", line);
  // Without a written turn there is nothing to announce, so the failure is only logged.
  if (!appended) {
    core::debug_linef("mail: could not write her line: {}", appended.error());
    return;
  }
  emit_transcript_appended(appended->turn);
}

}  // namespace tamlix::turn

/*
 * Declares the summary record that the mail commands send to the page, the function that fills it
 * from the stored state, and the registration of the commands.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command_table.hpp"
#include "mail/mail_triage.hpp"

namespace tamlix::mail {

// What the mail commands answer: the schedule, the last check and what waits on him.
struct MailTriageSummary {
  bool enabled = false;
  bool decided = false;
  std::uint32_t every_min = default_every_min;
  std::int64_t last_check = 0;
  std::optional<std::string> last_error;
  std::optional<std::uint32_t> unread;
  std::optional<std::uint32_t> primary_unread;
  std::vector<Item> items;
  std::uint32_t skipped = 0;
  std::uint32_t snoozed = 0;
};
TAMLIX_RECORD(MailTriageSummary,
  (enabled),
  (decided),
  (every_min),
  (last_check),
  (last_error, opt),
  (unread, opt),
  (primary_unread, opt),
  (items),
  (skipped),
  (snoozed));

// `now` is in Unix seconds and decides both the pending items and which snoozes still run.
MailTriageSummary mail_triage_summary(const Kept& kept, std::int64_t now);

void register_mail_commands(core::CommandTable& table);

}  // namespace tamlix::mail

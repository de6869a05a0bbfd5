#pragma once
// The `mail-triage` thread: in the daytime it checks Gmail on the owner's
// schedule and says what is new; at any hour it brings back emails whose
// snooze just ended. It speaks through `say`, one line of hers each.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "mail/mail_triage.hpp"

namespace tamlix::mail {

using MailSay = std::function<void(const std::string& text)>;

// What one pass keeps for the next: whether "not signed in" was logged.
struct SchedulePass {
  bool signed_out_logged = false;
};

// Whether a scheduled check is due: on, in the daytime (07:00 to 22:00
// local) and a whole interval after the last check.
bool scheduled_check_due(const Kept& kept, std::int64_t now, std::int64_t offset);

void mail_schedule_pass(const std::filesystem::path& data_dir, std::int64_t now, std::int64_t offset,
                        const MailSay& say, SchedulePass& pass);

// Runs until the program quits: a first pass after 45 seconds, then one a minute.
void mail_schedule_thread(const std::filesystem::path& data_dir, const MailSay& say);

}  // namespace tamlix::mail

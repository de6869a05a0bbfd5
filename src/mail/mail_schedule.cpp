/*
 * Each pass works from one reading of the kept state: it first says the emails whose snooze just
 * ended, whatever the hour, then runs a Gmail check if one is due and says what it found. A pass
 * that finds nothing to tell says nothing, and failures go to the debug log only. The loop sleeps
 * between passes in a way that ends when the program quits, and one SchedulePass lives as long as
 * the loop.
 */
#include "mail/mail_schedule.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "mail/mail_card.hpp"
#include "mail/mail_check.hpp"

namespace tamlix::mail {

namespace {

// A snooze that ended at 1000 is said from 1000 up to 1599; from 1600 on it is too old to
// announce.
constexpr std::int64_t kBackWindowSecs = 600;
constexpr std::int64_t kDayStart = 25200;
constexpr std::int64_t kDayEnd = 79200;

void bring_back_snoozed(const std::filesystem::path& data_dir, const Kept& kept, std::int64_t now,
                        std::int64_t offset, const MailSay& say) {
  std::vector<Item> back;
  for (Item& it : pending_mail_items(kept, now)) {
    auto s = kept.snoozed.find(it.id);
    if (s != kept.snoozed.end() && s->second <= now && now - s->second < kBackWindowSecs) back.push_back(std::move(it));
  }
  if (back.empty()) return;
  // The lambda gives TAMLIX_TRY a Result to return into, so a failed lock or read ends up in
  // `cleared`. The state is read again under the lock because writing the older `kept` would undo
  // changes made since.
  auto cleared = [&]() -> Result<void> {
    const MailTriageHold hold = TAMLIX_TRY(take_mail_triage_lock());
    Kept fresh = TAMLIX_TRY(read_mail_triage_to_change(hold, data_dir));
    for (const Item& it : back) fresh.snoozed.erase(it.id);
    return write_mail_triage(data_dir, fresh);
  }();
  // The card goes out anyway; the entries then stay, and the next pass says them again.
  if (!cleared) core::debug_linef("mail: could not clear the snoozes that ended: {}", cleared.error());
  say(fmt::format("back from snooze:\n\n{}", mail_card(back, now, offset, "Email · snoozed")));
}

}  // namespace

bool scheduled_check_due(const Kept& kept, std::int64_t now, std::int64_t offset) {
  // The second modulo keeps a negative sum in range: -3600 stays -3600 after the first and becomes
  // 82800, which is 23:00.
  const std::int64_t s = (((now + offset) % 86400) + 86400) % 86400;
  return kept.enabled && s >= kDayStart && s < kDayEnd &&
         now - kept.last_check >= static_cast<std::int64_t>(kept.every_min) * 60;
}

void mail_schedule_pass(const std::filesystem::path& data_dir, std::int64_t now, std::int64_t offset,
                        const MailSay& say, SchedulePass& pass) {
  if (core::is_demo_instance()) return;
  const Kept kept = read_mail_triage(data_dir);
  bring_back_snoozed(data_dir, kept, now, offset, say);
  if (!scheduled_check_due(kept, now, offset)) return;
  auto check = check_gmail(data_dir, false);
  if (!check) {
    core::debug_linef("mail: scheduled check failed: {}", check.error());
    return;
  }
  if (check->signed_out) {
    // Logged once, not every minute, until a check finds Gmail signed in again.
    if (!pass.signed_out_logged) core::debug_line("mail: scheduled check: not signed in to Gmail in the drawer");
    pass.signed_out_logged = true;
    return;
  }
  pass.signed_out_logged = false;
  const std::size_t c = check->new_items.size();
  if (c == 0) return;
  say(fmt::format("{} new {} in your inbox.\n\n{}", c, c == 1 ? "email needs you" : "emails need you",
                  mail_card(check->new_items, now, offset, "Email · new")));
}

void mail_schedule_thread(const std::filesystem::path& data_dir, const MailSay& say) {
  SchedulePass pass;
  if (!core::sleep_unless_quitting(std::chrono::seconds(45))) return;
  do {
    const std::int64_t now = core::unix_now_secs();
    mail_schedule_pass(data_dir, now, core::local_utc_offset(now), say, pass);
  } while (core::sleep_unless_quitting(std::chrono::seconds(60)));
}

}  // namespace tamlix::mail

/*
 * Answers the page's mail commands: read the stored state, change the schedule, act on one item,
 * or check Gmail now. Each handler finds the app's config directory first and returns that error
 * if there is none. Except for acting on an item, which answers with a text, they all reply with
 * the same summary, built from the stored state and the current time.
 */
#include "mail/commands.hpp"

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/handoff.hpp"
#include "core/text.hpp"
#include "mail/mail_actions.hpp"
#include "mail/mail_card.hpp"
#include "mail/mail_check.hpp"

namespace tamlix::mail {

namespace {

struct SetArgs {
  bool enabled = false;
  std::optional<std::uint32_t> every_min;
};
TAMLIX_ARGS(SetArgs, (enabled, req), (every_min, opt));

struct ActArgs {
  std::uint32_t n = 0;
  std::string op;
  std::optional<std::string> until;
};
TAMLIX_ARGS(ActArgs, (n, req), (op, req), (until, opt));

Result<MailTriageSummary> mail_triage_state() {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  return mail_triage_summary(read_mail_triage(data), core::unix_now_secs());
}

Result<MailTriageSummary> mail_triage_set(const SetArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  // The summary comes from the state this call returns, so the file isn't read a second time.
  const Kept kept = TAMLIX_TRY(set_mail_triage(data, a.enabled, a.every_min));
  return mail_triage_summary(kept, core::unix_now_secs());
}

Result<std::string> mail_triage_act(const ActArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  // A request without `until` passes "tomorrow", whatever its `op` is.
  return mail_action(data, a.n, a.op, a.until.value_or("tomorrow"));
}

Result<MailTriageSummary> mail_triage_check() {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  const MailCheck check = TAMLIX_TRY(check_gmail(data, true));
  // Signed out isn't an error: Gmail is opened in the drawer, and a failure to open it is only
  // logged.
  if (check.signed_out) {
    if (auto opened = core::open_in_drawer(std::string(gmail_address), true); !opened)
      core::debug_linef("mail: Gmail did not open in the drawer: {}", opened.error());
  }
  // Read after the check, so the answer carries what is now stored.
  return mail_triage_summary(read_mail_triage(data), core::unix_now_secs());
}

}  // namespace

MailTriageSummary mail_triage_summary(const Kept& kept, std::int64_t now) {
  MailTriageSummary s;
  s.enabled = kept.enabled;
  s.decided = kept.decided;
  s.every_min = kept.every_min;
  s.last_check = kept.last_check;
  s.last_error = kept.last_error;
  s.unread = kept.unread;
  s.primary_unread = kept.primary_unread;
  s.items = pending_mail_items(kept, now);
  // This adds up the counts stored per key, while snoozed counts entries, and only those whose
  // time is still ahead; one due exactly at `now` no longer counts.
  for (const auto& [_, n] : kept.skipped) s.skipped += n;
  for (const auto& [_, t] : kept.snoozed)
    if (t > now) ++s.snoozed;
  return s;
}

void register_mail_commands(core::CommandTable& table) {
  // All four on the pool: a check holds the store's lock while the main thread carries its page work.
  table.add<core::NoArgs>("mail_triage_state", [](const core::NoArgs&) { return mail_triage_state(); }, core::Runs::pool);
  table.add<SetArgs>("mail_triage_set", mail_triage_set, core::Runs::pool);
  table.add<ActArgs>("mail_triage_act", mail_triage_act, core::Runs::pool);
  table.add<core::NoArgs>("mail_triage_check", [](const core::NoArgs&) { return mail_triage_check(); }, core::Runs::pool);
}

}  // namespace tamlix::mail

#pragma once
// mail-triage.json: the whole state of mail triage (the scheduled check, the
// numbers she gives to emails, the emails the last check listed, his snoozes,
// "not urgent" marks and pins, and what she already showed him). Read whole
// without a lock; changed whole under the one in-process lock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::mail {

// Why an email needs the owner, in the mail card's kind order.
enum class MailKind { security, bill, deadline, reply, direct };
TAMLIX_WORDS(MailKind, {MailKind::security, "security"}, {MailKind::bill, "bill"}, {MailKind::deadline, "deadline"},
             {MailKind::reply, "reply"}, {MailKind::direct, "direct"});

// One entry of Gmail's unread feed, as the feed reader makes it.
struct FeedEntry {
  std::string id;
  std::string from_name;
  std::string from_email;  // lower case
  std::string subject;
  std::string snippet;
  std::int64_t when = 0;  // 0 when the feed gave no readable time
  std::string link;
  bool primary = false;  // from the Primary category's feed
};
// The entry's keys, which an Item writes inline as well.
#define TAMLIX_MAIL_FEED_ENTRY_FIELDS \
  (id, req), (from_name, req), (from_email, req), (subject, req), (snippet, req), (when, req), (link, req), (primary)
TAMLIX_RECORD(FeedEntry, TAMLIX_MAIL_FEED_ENTRY_FIELDS);

// One listed email: its feed entry with its number and how the check sorted
// it. The entry's keys are written inline, between `n` and `kind`.
struct Item : FeedEntry {
  std::uint32_t n = 0;
  std::optional<MailKind> kind;  // none for an email the check passed over
  std::string why;
  bool can_reply = false;
  bool read = false;  // carried over as pinned, no longer unread
};
TAMLIX_RECORD(Item,
  (n, req),
  TAMLIX_MAIL_FEED_ENTRY_FIELDS,
  (kind, opt),
  (why, req),
  (can_reply),
  (read));

inline constexpr std::uint32_t default_every_min = 60;

struct Kept {
  bool enabled = false;
  bool decided = false;
  std::uint32_t every_min = default_every_min;
  std::uint32_t account = 0;
  std::map<std::string, std::uint32_t> numbers;
  std::uint32_t next = 0;
  std::map<std::string, std::int64_t> snoozed;
  std::map<std::string, std::int64_t> quiet;
  std::map<std::string, std::int64_t> pinned;
  std::map<std::string, std::int64_t> posted;
  std::int64_t last_check = 0;
  std::optional<std::string> last_error;
  std::optional<std::uint32_t> unread;
  std::optional<std::uint32_t> primary_unread;
  std::vector<Item> seen;
  std::map<std::string, std::uint32_t> skipped;
};
TAMLIX_RECORD(Kept,
  (enabled),
  (decided),
  (every_min),
  (account),
  (numbers),
  (next),
  (snoozed),
  (quiet),
  (pinned),
  (posted),
  (last_check),
  (last_error, opt),
  (unread, opt),
  (primary_unread, opt),
  (seen),
  (skipped));

std::filesystem::path mail_triage_path(const std::filesystem::path& data_dir);

// The held process-wide lock of the store. A holder that leaves by an
// exception spoils the lock: later takers are told "busy".
class MailTriageHold {
 public:
  MailTriageHold(MailTriageHold&& other) noexcept;
  MailTriageHold& operator=(MailTriageHold&&) = delete;
  MailTriageHold(const MailTriageHold&) = delete;
  ~MailTriageHold();

 private:
  friend Result<MailTriageHold> take_mail_triage_lock();
  MailTriageHold();
  bool held_ = false;
  int exceptions_at_start_ = 0;
};

// Waits for the lock; "busy" when an earlier holder failed inside it.
Result<MailTriageHold> take_mail_triage_lock();

// Never fails: no file or one that does not read is the default record.
Kept read_mail_triage(const std::filesystem::path& data_dir);

// The read of a read-change-write, under the held lock: a file that is there
// but does not read is moved aside (and logged) before the default record
// that stands in for it can be written over it.
Result<Kept> read_mail_triage_to_change(const MailTriageHold& hold, const std::filesystem::path& data_dir);

// The file form, written whole with the bits 0600 (it names his mail).
std::string mail_triage_text(const Kept& kept);
Result<void> write_mail_triage(const std::filesystem::path& data_dir, const Kept& kept);

// Turns the scheduled check on or off (and marks the choice made); an
// interval given is kept within 15 to 1440 minutes.
Result<Kept> set_mail_triage(const std::filesystem::path& data_dir, bool enabled,
                             std::optional<std::uint32_t> every_min);

// "hour", "2 hours", "15 minutes".
std::string every_words(std::uint32_t minutes);

Item clone_mail_item(const Item& item);

}  // namespace tamlix::mail

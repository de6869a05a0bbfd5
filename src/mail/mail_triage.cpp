/*
 * Keeps the mail triage record in one JSON file and guards changes to it with one mutex for the
 * process. A change takes the hold, reads the record under it, edits it and writes the whole file
 * back before the hold ends, as set_mail_triage does. Plain reads take no lock and rely on the
 * atomic write to find a whole file, old or new.
 */
#include "mail/mail_triage.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::mail {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMinEvery = 15;
constexpr std::uint32_t kMaxEvery = 1440;

struct TriageLock {
  std::mutex mutex;
  bool spoiled = false;  // read and written only while `mutex` is held
};
TriageLock& triage_lock() {
  static TriageLock lock;
  return lock;
}

std::optional<Kept> parse_kept(std::string_view text) {
  auto read = core::json::read_text<Kept>(text);
  if (!read) return std::nullopt;
  // A stored interval of 0 counts as not set, so callers never get 0 from a parsed file.
  if (read->every_min == 0) read->every_min = default_every_min;
  return std::move(*read);
}

}  // namespace

fs::path mail_triage_path(const fs::path& data_dir) { return data_dir / "mail-triage.json"; }

MailTriageHold::MailTriageHold() : held_(true), exceptions_at_start_(std::uncaught_exceptions()) {}

// The source gives up `held_`, so the mutex is unlocked once, by the last hold in the chain.
MailTriageHold::MailTriageHold(MailTriageHold&& other) noexcept
    : held_(std::exchange(other.held_, false)), exceptions_at_start_(other.exceptions_at_start_) {}

MailTriageHold::~MailTriageHold() {
  if (!held_) return;
  TriageLock& lock = triage_lock();
  // Comparing counts, not testing for any exception, lets a hold taken during another unwinding
  // end normally. An error returned as a Result does not spoil the lock.
  if (std::uncaught_exceptions() > exceptions_at_start_) lock.spoiled = true;
  lock.mutex.unlock();
}

Result<MailTriageHold> take_mail_triage_lock() {
  TriageLock& lock = triage_lock();
  lock.mutex.lock();
  if (lock.spoiled) {
    lock.mutex.unlock();
    return fail("busy");
  }
  return MailTriageHold();
}

Kept read_mail_triage(const fs::path& data_dir) {
  auto text = core::read_text_or_error(mail_triage_path(data_dir));
  if (!text) return {};
  return parse_kept(*text).value_or(Kept{});
}

Result<Kept> read_mail_triage_to_change(const MailTriageHold&, const fs::path& data_dir) {
  const fs::path path = mail_triage_path(data_dir);
  auto text = core::read_text_or_error(path);
  if (text) {
    if (auto kept = parse_kept(*text)) return std::move(*kept);
    if (core::trim_text(*text).empty()) return Kept{};
  } else if (!fs::exists(fs::symlink_status(path))) {
    // symlink_status does not follow links, so a dangling link counts as present and is moved
    // aside below.
    return Kept{};
  }
  // What the owner had stays beside the file instead of being written over.
  auto aside = TAMLIX_TRY(core::keep_aside(path));
  core::debug_linef("mail: mail-triage.json did not read; it was kept as {}", aside.filename().string());
  return Kept{};
}

std::string mail_triage_text(const Kept& kept) { return core::json::write_pretty(kept); }

Result<void> write_mail_triage(const fs::path& data_dir, const Kept& kept) {
  return core::write_file_atomic(mail_triage_path(data_dir), mail_triage_text(kept), 0600);
}

Result<Kept> set_mail_triage(const fs::path& data_dir, bool enabled, std::optional<std::uint32_t> every_min) {
  const MailTriageHold hold = TAMLIX_TRY(take_mail_triage_lock());
  Kept kept = TAMLIX_TRY(read_mail_triage_to_change(hold, data_dir));
  kept.enabled = enabled;
  kept.decided = true;
  // A given 5 becomes 15 and 2000 becomes 1440; with none given the stored interval stays.
  if (every_min) kept.every_min = std::clamp(*every_min, kMinEvery, kMaxEvery);
  TAMLIX_TRY(write_mail_triage(data_dir, kept));
  return kept;
}

std::string every_words(std::uint32_t minutes) {
  if (minutes == 60) return "hour";
  // 120 gives "2 hours" and 90 gives "90 minutes"; the zero test keeps 0 from reading "0 hours".
  if (minutes != 0 && minutes % 60 == 0) return fmt::format("{} hours", minutes / 60);
  return fmt::format("{} minutes", minutes);
}

Item clone_mail_item(const Item& item) { return item; }

}  // namespace tamlix::mail

/*
 * Keeps prepared submissions in one table for the whole process, guarded by its lock. An entry is
 * idle until begin_send marks it as sending, and end_send must follow on success and failure
 * alike, or it stays marked. Closing the sheet drops an idle entry at once but just flags a
 * sending one, so the package isn't deleted during its upload.
 */
#include "submission/held.hpp"

#include <iterator>
#include <map>
#include <mutex>
#include <system_error>

namespace tamlix::submission {

namespace {

struct Entry {
  HeldSubmission held;
  bool sending = false;
  // Set by cancel_held while a send is under way; end_send then drops the entry even if the send
  // failed.
  bool cancelled = false;
};

struct Table {
  std::mutex lock;
  std::map<std::string, Entry, std::less<>> entries;
};

Table& table() {
  static Table t;
  return t;
}

// Under the lock.
void erase_and_drop(Table& t, std::map<std::string, Entry, std::less<>>::iterator it) {
  // The folder goes first, since the iterator is invalid after the erase.
  drop_held(it->second.held);
  t.entries.erase(it);
}

}  // namespace

// HeldSubmission doesn't clean up after itself, so an erased entry must pass through here. A
// folder that can't be removed is no error.
void drop_held(const HeldSubmission& held) {
  if (!held.temp_dir) return;
  std::error_code ignored;
  std::filesystem::remove_all(*held.temp_dir, ignored);
}

void hold_submission(const std::string& token, HeldSubmission held) {
  Table& t = table();
  std::lock_guard hold(t.lock);
  // At the limit the table is emptied, but for the entries whose send is
  // under way: they leave when their sends end.
  if (t.entries.size() >= kHeldLimit)
    for (auto it = t.entries.begin(); it != t.entries.end();) {
      // Taken before the erase, which invalidates `it` but no other iterator of the map.
      auto next = std::next(it);
      if (!it->second.sending) erase_and_drop(t, it);
      it = next;
    }
  // emplace leaves an existing key alone, so the old entry has to go first.
  if (auto it = t.entries.find(token); it != t.entries.end()) erase_and_drop(t, it);
  t.entries.emplace(token, Entry{std::move(held), false, false});
}

Result<HeldSubmission> begin_send(std::string_view token) {
  Table& t = table();
  std::lock_guard hold(t.lock);
  auto it = t.entries.find(token);
  if (it == t.entries.end() || it->second.cancelled) return fail("that check is out of date: press Submit to App Store again");
  if (it->second.sending) return fail("it's being sent already: wait for that send to finish");
  it->second.sending = true;
  return it->second.held;
}

void end_send(std::string_view token, bool sent) {
  Table& t = table();
  std::lock_guard hold(t.lock);
  auto it = t.entries.find(token);
  if (it == t.entries.end()) return;
  if (sent || it->second.cancelled) return erase_and_drop(t, it);
  // Idle again, so the same token can be sent once more.
  it->second.sending = false;
}

void cancel_held(std::string_view token) {
  Table& t = table();
  std::lock_guard hold(t.lock);
  auto it = t.entries.find(token);
  if (it == t.entries.end()) return;
  if (it->second.sending) it->second.cancelled = true;
  else erase_and_drop(t, it);
}

std::size_t held_count() {
  std::lock_guard hold(table().lock);
  return table().entries.size();
}

}  // namespace tamlix::submission

namespace tamlix::submission {
// An entry being sent still answers; one whose sheet was closed doesn't.
std::optional<core::json::Json> held_prepared(std::string_view token) {
  std::lock_guard hold(table().lock);
  auto it = table().entries.find(token);
  if (it == table().entries.end() || it->second.cancelled) return std::nullopt;
  return it->second.held.prepared;
}
}  // namespace tamlix::submission

/*
 * Compares two lists of submission records and words the differences for the owner. status_changes
 * pairs each fresh record with its former copy and keeps those that moved; announce_changes then
 * gets a sentence for each from status_line and hands it to the caller's say function. Apart from
 * that path, submission_open tells whether a record can still change, measured against a clock the
 * caller passes in. The code keeps no state between calls and reads no files, so its answers rest
 * on the arguments alone.
 */
#include "submission/status.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "submission/rules.hpp"

namespace tamlix::submission {

namespace {

constexpr std::int64_t kApprovedWatchMs = 1'209'600'000;  // 14 days

bool is_live(const core::json::Json& record) { return record.contains("live") && record["live"].is_object(); }

std::string hold_state(const core::json::Json& record) {
  return record.contains("contentHold") ? member_text(record["contentHold"], "state") : std::string();
}

// An upload and the submission it becomes can carry different ids, so the link is tried from both
// sides. With a former id "a1", a fresh record matches by id "a1" or by upload "a1"; a former
// record whose submission is "s9" matches the fresh id "s9". Each test rules out empty text first,
// or two records without ids would pass for the same one.
bool same_submission(const core::json::Json& former, const core::json::Json& fresh) {
  const std::string fresh_id = member_text(fresh, "id");
  const std::string former_id = member_text(former, "id");
  if (!fresh_id.empty() && fresh_id == former_id) return true;
  const std::string upload = member_text(fresh, "upload");
  if (!upload.empty() && upload == former_id) return true;
  const std::string sent_as = member_text(former, "submission");
  return !sent_as.empty() && sent_as == fresh_id;
}

std::string label_of(const core::json::Json& record) {
  const core::json::Json app = record.contains("app") ? record["app"] : core::json::Json();
  std::string name = app.is_object() && app.contains("name") && app["name"].is_string()
                         ? app["name"].get<std::string>()
                         : std::string("your app");
  // The trim drops the space left over when the version text is empty.
  return std::string(core::trim_text(name + " " + member_text(app, "version")));
}

// The sentences in status_line add their own full stop, so trailing dots and spaces go first:
// "Crashes on launch. " becomes ": Crashes on launch". A message of dots alone gives no text, not
// even the colon.
std::string note_of(const core::json::Json& record) {
  std::string message(core::trim_text(member_text(record, "message")));
  while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
  return message.empty() ? std::string() : ": " + message;
}

}  // namespace

bool content_hold_waiting(const core::json::Json& record) { return hold_state(record) == "waiting"; }

bool submission_open(const core::json::Json& record, std::int64_t now_ms) {
  const std::string state = member_text(record, "state");
  if (state == "checking" || state == "appealed" || state == "in-review" || state == "changes-requested") return true;
  if (state != "approved" || is_live(record)) return false;
  // The 14 days run from submittedAt, not from the approval. At exactly 1'209'600'000 ms the
  // record is closed, and so is one whose submittedAt doesn't parse.
  auto sent = core::parse_rfc3339_ms(member_text(record, "submittedAt"));
  return sent && now_ms - *sent < kApprovedWatchMs;
}

bool any_submission_open(const std::vector<core::json::Json>& records, std::int64_t now_ms) {
  for (const core::json::Json& record : records)
    if (submission_open(record, now_ms)) return true;
  return false;
}

std::vector<StatusChange> status_changes(const std::vector<core::json::Json>& former, const std::vector<core::json::Json>& fresh) {
  std::vector<StatusChange> changes;
  for (const core::json::Json& record : fresh) {
    if (!record.is_object()) continue;
    for (const core::json::Json& old : former) {
      if (!old.is_object() || !same_submission(old, record)) continue;
      // The first former record that matches decides; without a state in text there is nothing to
      // compare, so no change is made.
      if (!old.contains("state") || !old["state"].is_string()) break;
      const std::string was = old["state"].get<std::string>();
      // Going live and a cleared content hold can both happen while the state text stays the same,
      // so each is tested on its own. Other moves of the hold alone don't count.
      const bool moved = member_text(record, "state") != was || (is_live(record) && !is_live(old)) ||
                         (hold_state(old) == "waiting" && hold_state(record) == "cleared");
      if (moved) changes.push_back({record, was});
      break;
    }
  }
  return changes;
}

// The order of the tests matters: the live case comes before plain approval, and a cleared hold
// before the general in-review line, which would otherwise take those records. An in-review record
// with neither a cleared hold nor an upload gets no line.
std::optional<std::string> status_line(const StatusChange& change) {
  const core::json::Json& r = change.record;
  const std::string state = member_text(r, "state");
  const std::string label = label_of(r);
  if (state == "approved" && is_live(r)) return fmt::format("{} is live on the App Store.", label);
  if (state == "approved")
    return fmt::format("the App Store approved {}. it goes live with the store's next publish.", label);
  if (state == "rejected") return fmt::format("the App Store turned down {}{}.", label, note_of(r));
  if (state == "refused") {
    std::string match;
    if (r.contains("refusal") && r["refusal"].is_object() && r["refusal"].contains("match"))
      match = member_text(r["refusal"]["match"], "name");
    const bool appealable = r.contains("appealable") && r["appealable"].is_boolean() && r["appealable"].get<bool>();
    return fmt::format("the App Store refused {} as a near-copy{}.{}", label, match.empty() ? "" : " of " + match,
                       appealable ? " if it's your own app, you can appeal it once: its Submit sheet or the developer "
                                    "portal, Appeal to a person."
                                  : "");
  }
  if (state == "in-review" && hold_state(r) == "cleared")
    return fmt::format("a person at the App Store looked at {}'s content: it can go in, and the review goes on.", label);
  if (state == "in-review" && r.contains("upload") && !r["upload"].is_null())
    return fmt::format("{} passed the App Store's checks and is in review.{}", label,
                       content_hold_waiting(r) ? " Content review: a person looks first, so it takes longer." : "");
  if (state == "checks-failed")
    return fmt::format("{} didn't pass the App Store's checks{}. fix it and submit it again.", label, note_of(r));
  if (state == "changes-requested")
    return fmt::format("the App Store's reviewer wants changes to {}{}. fix it, raise the build, and submit it again.",
                       label, note_of(r));
  return std::nullopt;
}

void announce_changes(const std::vector<StatusChange>& changes,
                      const std::function<std::optional<std::string>(const std::string&)>& say,
                      const std::function<void(const std::string&)>& on_failure) {
  for (const StatusChange& change : changes) {
    auto line = status_line(change);
    if (!line) continue;
    if (auto failure = say(*line)) on_failure(*failure);
  }
}

}  // namespace tamlix::submission

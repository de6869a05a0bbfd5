/*
 * Keeps the walkthrough's progress in setup.json and works out from it which step is next and
 * whether the window opens on the walkthrough. The functions that settle steps pass a callback to
 * change_setup_record, which locks, reads, applies and writes; most then read the file again to
 * build the page's view. setup_begin has to come before setup_record_step and setup_record_hello,
 * which refuse without a record, while setup_finish makes one if needed. Finishing also stamps
 * setup_done in settings.json, and that stamp alone keeps the walkthrough from opening again.
 */
#include "hq/setup_record.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::hq {

namespace fs = std::filesystem;
using core::json::Json;

// view_of takes the first of these that is neither done nor skipped as the next step. With S0, S1
// and S2 done and S4 pending, next is S4. Known steps not listed here, such as S1a or S3, can be
// recorded but are never offered as next.
const std::array<std::string_view, 9> ORDER = {"S0", "S1", "S4", "S2", "S5", "memory", "work", "tour", "S6"};

namespace {

struct StepKeys {
  std::string_view id;
  std::vector<std::string_view> keys;
};

// Every step the record knows, with the result keys the page may give it.
const std::vector<StepKeys>& known_steps() {
  // setup_record_step refuses a result key that is not listed for its step, so a new key from the
  // page has to be added here first. An empty list accepts just an empty result.
  static const std::vector<StepKeys> steps = {
      {"S0", {}},
      {"S1", {"hqRoot", "detected"}},
      {"S1a", {"markersFound", "missingCore"}},
      {"S2", {"provider"}},
      {"S2a", {"installed", "signedIn", "canRequest", "binary"}},
      {"S2b", {"installed", "signedIn", "canRequest", "binary"}},
      {"S2c", {"installed", "signedIn", "canRequest", "binary"}},
      {"S2d", {"disclosureAcceptedAt", "runtime", "sha256Expected", "bytesDone"}},
      {"S2e", {}},
      {"S3", {"choice"}},
      {"S4", {"mode", "created", "left_alone", "failed"}},
      {"S5", {"attempts"}},
      {"memory", {"enabled", "acknowledged"}},
      {"work", {"staged"}},
      {"tour", {"stop", "of", "filedRequest"}},
      {"S6", {}},
  };
  return steps;
}

// setup_record_step turns these ids away from the page; S0 is settled by setup_begin, S5 by
// setup_record_hello and S6 by setup_finish.
bool app_only(std::string_view id) { return id == "S0" || id == "S4" || id == "S5" || id == "S6"; }

std::string now_stamp() { return core::utc_stamp(core::unix_now_secs()); }

SetupRecord fresh_record() {
  SetupRecord r;
  r.started_at = now_stamp();
  return r;
}

// The text under `key` of a result object, or none.
std::optional<std::string> text_at(const Json& result, std::string_view key) {
  if (!result.is_object()) return std::nullopt;
  auto it = result.find(std::string(key));
  if (it == result.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

SetupView view_of(const std::optional<SetupRecord>& record) {
  SetupView v;
  v.exists = record.has_value();
  v.schema = 1;
  if (!record) {
    v.next = "S0";
    return v;
  }
  v.completed = record->completed;
  v.schema = record->schema;
  v.started_at = record->started_at;
  v.completed_at = record->completed_at;
  v.hq_root = setup_step_field(record->steps, "S1", "hqRoot");
  v.provider = setup_step_field(record->steps, "S2", "provider");
  v.steps = record->steps;
  // A completed record has no next step. In an open one, a step that is absent, pending or failed
  // counts as unsettled, so a failed step is offered again.
  if (!record->completed) {
    for (std::string_view id : ORDER) {
      auto it = record->steps.find(std::string(id));
      if (it == record->steps.end() || (it->second.status != "done" && it->second.status != "skipped")) {
        v.next = std::string(id);
        break;
      }
    }
  }
  return v;
}

constexpr std::string_view kNoRecord = "no setup record yet (setup_begin first); nothing written";

}  // namespace

fs::path setup_record_path(const fs::path& data_dir) { return data_dir / "setup.json"; }

Result<std::optional<SetupRecord>> read_setup_record(const fs::path& data_dir) {
  fs::path file = setup_record_path(data_dir);
  std::error_code ec;
  // Only a missing file means "no record". One that cannot be read or parsed is an error, which
  // stops change_setup_record before it could write a fresh record over the old progress.
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return std::optional<SetupRecord>();
  auto text = core::read_text_or_error(file);
  if (!text) return fail(fmt::format("{}: {}", file.string(), text.error()));
  auto record = core::json::read_text<SetupRecord>(*text);
  if (!record) return fail(fmt::format("{}: {}", file.string(), record.error()));
  return std::optional<SetupRecord>(std::move(*record));
}

// Takes no lock of its own; change_setup_record calls it while holding one, and a direct caller
// could overwrite a change made since its own read.
Result<void> write_setup_record(const fs::path& data_dir, const SetupRecord& record) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", data_dir.string(), core::os_error_text(ec.value())));
  return core::write_file_atomic(setup_record_path(data_dir), core::json::write_pretty(record) + "\n");
}

// Replaces the whole entry with a new time. Keys of an earlier result are not merged in, so a
// caller that wants to keep them must pass them again.
void record_setup_step(SetupRecord& record, std::string_view id, std::string_view status, Json result) {
  record.steps[std::string(id)] = StepEntry{std::string(status), now_stamp(), std::move(result)};
}

std::optional<std::string> setup_step_field(const std::map<std::string, StepEntry>& steps, std::string_view id,
                                            std::string_view key) {
  auto it = steps.find(std::string(id));
  if (it == steps.end()) return std::nullopt;
  return text_at(it->second.result, key);
}

// Only the status changes: the old result and time stay, so setup_step_field still finds the
// former answer. Steps without an entry are not added.
void reopen_setup_steps(std::map<std::string, StepEntry>& steps, std::initializer_list<std::string_view> ids) {
  for (std::string_view id : ids)
    if (auto it = steps.find(std::string(id)); it != steps.end()) it->second.status = "pending";
}

Result<SetupView> setup_step_topics(const fs::path& data_dir) {
  return view_of(TAMLIX_TRY(read_setup_record(data_dir)));
}

Result<void> change_setup_record(const fs::path& data_dir,
                                 const std::function<Result<void>(std::optional<SetupRecord>&)>& change) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", data_dir.string(), core::os_error_text(ec.value())));
  // The lock is taken before the read and held past the write, so two changes cannot both start
  // from the same old record and lose one of them.
  auto lock = TAMLIX_TRY(core::with_file_lock(setup_record_path(data_dir)));
  auto record = TAMLIX_TRY(read_setup_record(data_dir));
  // The text from before the change is kept to compare with the text after it, so a callback that
  // alters nothing causes no write.
  auto before = record ? std::optional<std::string>(core::json::write_compact(*record)) : std::nullopt;
  TAMLIX_TRY(change(record));
  // A callback that leaves the record empty writes nothing, and a file already on disk is not
  // removed.
  if (!record) return {};
  if (before && *before == core::json::write_compact(*record)) return {};
  return write_setup_record(data_dir, *record);
}

Result<SetupView> setup_begin(const fs::path& data_dir, bool rerun) {
  TAMLIX_TRY(change_setup_record(data_dir, [&](std::optional<SetupRecord>& record) -> Result<void> {
    if (!record) {
      record = fresh_record();
    } else if (rerun) {
      // A rerun keeps the results and resets just the statuses, so the view can still show the
      // folder and provider chosen last time.
      record->completed = false;
      record->completed_at.reset();
      for (auto& [id, step] : record->steps) step.status = "pending";
    } else {
      return {};
    }
    // Has to follow the reset above, which would put S0 back to pending; after a rerun the next
    // step is therefore S1. A plain call on an existing record has already returned, leaving its
    // progress as it was.
    record_setup_step(*record, "S0", "done", Json::object());
    return {};
  }));
  return setup_step_topics(data_dir);
}

Result<SetupView> setup_record_step(const fs::path& data_dir, std::string_view step, std::string_view status,
                                    const std::optional<Json>& result) {
  // Every check of the arguments comes before the lock and the file are touched, so a refused step
  // leaves setup.json unchanged.
  auto known = std::ranges::find(known_steps(), step, &StepKeys::id);
  if (known == known_steps().end()) return fail(fmt::format("unknown setup step {}; nothing written", step));
  if (app_only(step)) return fail(fmt::format("step {} is the app's to record, not the page's; nothing written", step));
  static constexpr std::array<std::string_view, 4> statuses = {"done", "failed", "pending", "skipped"};
  if (std::ranges::find(statuses, status) == statuses.end())
    return fail(fmt::format("unknown status {}; nothing written", status));
  // A missing or null result becomes an empty object, so the key check below and later lookups
  // have an object to work on.
  Json value = result && !result->is_null() ? *result : Json::object();
  if (!value.is_object()) return fail("a step's result is an object; nothing written");
  for (const auto& [key, v] : value.items())
    if (std::ranges::find(known->keys, key) == known->keys.end())
      return fail(fmt::format("step {} does not take {}; nothing written", step, key));

  TAMLIX_TRY(change_setup_record(data_dir, [&](std::optional<SetupRecord>& record) -> Result<void> {
    if (!record) return fail(std::string(kNoRecord));
    // A changed folder or brain undoes what was settled for the old one.
    auto changed = [&](std::string_view key) {
      auto old = setup_step_field(record->steps, step, key);
      return old && text_at(value, key) != old;
    };
    // Must run before the new result is recorded, which would overwrite the old value. Going from
    // "/a" to "/b" puts S1a, S4 and S5 back to pending where they have entries; sending "/a" again
    // reopens none.
    if (step == "S1" && changed("hqRoot")) reopen_setup_steps(record->steps, {"S1a", "S4", "S5"});
    if (step == "S2" && changed("provider")) reopen_setup_steps(record->steps, {"S2a", "S2b", "S2c", "S2d", "S2e", "S5"});
    record_setup_step(*record, step, status, value);
    return {};
  }));
  return setup_step_topics(data_dir);
}

Result<SetupView> setup_record_hello(const fs::path& data_dir, const TrustVerdict& verdict) {
  TAMLIX_TRY(change_setup_record(data_dir, [&](std::optional<SetupRecord>& record) -> Result<void> {
    if (!record) return fail(std::string(kNoRecord));
    // Recording S5 replaces its result, so the earlier attempts are copied out first and written
    // back with the new one.
    Json attempts = Json::array();
    if (auto it = record->steps.find("S5"); it != record->steps.end() && it->second.result.is_object()) {
      auto list = it->second.result.find("attempts");
      if (list != it->second.result.end() && list->is_array()) attempts = *list;
    }
    if (verdict.round_trip) {
      const RoundTrip& rt = *verdict.round_trip;
      Json attempt = {{"turnId", rt.turn_id},
                      {"passed", rt.passed},
                      {"provider", rt.provider ? Json(*rt.provider) : Json(nullptr)},
                      {"outcome", rt.outcome ? Json(*rt.outcome) : Json(nullptr)}};
      // The whole attempt is compared, so the same verdict reported twice is listed once, while
      // the same turn with another outcome gets its own entry.
      if (std::ranges::find(attempts, attempt) == attempts.end()) attempts.push_back(attempt);
    }
    // A check that did not pass leaves S2 as it stands and marks only S5 as failed.
    if (verdict.done) record_setup_step(*record, "S2", "done", Json{{"provider", verdict.chosen}});
    record_setup_step(*record, "S5", verdict.done ? "done" : "failed", Json{{"attempts", attempts}});
    return {};
  }));
  return setup_step_topics(data_dir);
}

Result<std::optional<std::string>> read_setup_flags(const fs::path& data_dir) {
  std::error_code ec;
  if (fs::symlink_status(core::settings_path(data_dir), ec).type() == fs::file_type::not_found)
    return std::optional<std::string>();
  auto text = TAMLIX_TRY(core::read_settings_file(data_dir));
  auto settings = core::json::read_text<core::Settings>(text);
  if (!settings) return fail(fmt::format("{}: {}", core::settings_path(data_dir).string(), settings.error()));
  return settings->setup_done;
}

Result<LaunchState> opens_on_launch(const fs::path& data_dir) {
  LaunchState state;
  state.done = TAMLIX_TRY(read_setup_flags(data_dir));
  auto text = core::read_settings_file(data_dir);
  bool acknowledged = false;
  if (text) {
    if (auto s = core::json::read_text<core::Settings>(*text)) acknowledged = s->memory.setup_ack.has_value();
  }
  auto record = read_setup_record(data_dir);
  // A record that is missing or cannot be read counts as closed here, so on its own it does not
  // force the walkthrough open.
  bool record_closed = !record || !*record || (*record)->completed;
  std::error_code ec;
  auto size = fs::file_size(data_dir / "transcript.jsonl", ec);
  bool used_before = (!ec && size > 0) || acknowledged;
  // A new install has no record and no transcript, so it opens. Without a record but with a
  // non-empty transcript it stays shut. A walkthrough left halfway has an open record and opens
  // even if there is a transcript.
  state.opens_on_launch = !state.done && !(record_closed && used_before);
  return state;
}

Result<LaunchState> setup_finish(const fs::path& data_dir, const fs::path& home, const RoutineTime& morning_review) {
  // Read before the new stamp is saved; afterwards setup_done would be set every time and no
  // finish would look like the first.
  auto was_done = TAMLIX_TRY(read_setup_flags(data_dir));
  {
    std::lock_guard guard(core::settings_write_lock());
    TAMLIX_TRY(read_setup_flags(data_dir));  // refuse before writing anything when settings.json is unreadable
    core::Settings settings = core::load_settings(data_dir, home);
    settings.setup_done = now_stamp();
    TAMLIX_TRY(core::save_settings(data_dir, settings));
  }
  std::optional<std::string> review_on;
  if (!was_done && morning_review) {
    std::error_code ec;
    // An existing routines.json means routines were already set up, so the Morning Review is not
    // switched on over them.
    if (fs::symlink_status(data_dir / "routines.json", ec).type() == fs::file_type::not_found) {
      // A failure here is only logged: review_on stays empty, so the page does not claim a review
      // that is not on, and the finish goes ahead.
      if (auto on = morning_review(data_dir); on) {
        core::debug_linef("setup: Morning Review on, every day at {}", "09:00");
        review_on = "09:00";
      } else {
        core::debug_linef("setup: could not turn Morning Review on: {}", on.error());
      }
    }
  }
  auto marked = change_setup_record(data_dir, [&](std::optional<SetupRecord>& record) -> Result<void> {
    if (!record) record = fresh_record();
    record_setup_step(*record, "S6", "done", Json::object());
    record->completed = true;
    record->completed_at = now_stamp();
    return {};
  });
  // Not returned as an error, because setup_done is already saved and opens_on_launch answers
  // false from that stamp whatever the record says.
  if (!marked) core::debug_linef("setup record: could not mark finished: {}", marked.error());
  LaunchState state = TAMLIX_TRY(opens_on_launch(data_dir));
  state.morning_review = std::move(review_on);
  return state;
}

}  // namespace tamlix::hq

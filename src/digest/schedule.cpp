/*
 * Decides when digests and app routines go out, and sends them. digest_thread calls run_digests
 * repeatedly; each pass rereads the rows, the app routines and the saved slots, so little state
 * lives between passes beyond digests.json. A schedule text becomes a Schedule, slot_due or
 * slot_missed compares today's slot with the clock and the last recorded slot, and the message is
 * then built and delivered. The slot is saved before anything is sent: a crash or a failed save
 * may lose a message but does not repeat it.
 */
#include "digest/schedule.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps/installed.hpp"
#include "apps/routines.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "digest/compose.hpp"
#include "curiosity/maker_apps.hpp"
#include "lists/routines.hpp"

namespace tamlix::digest {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The index is the weekday number used in Schedule::days, with Monday as 0, so the order matters.
constexpr std::string_view kWeekdays[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

// from_chars does not accept a leading plus, so it is removed first. The whole text must be digits
// after an optional sign: "5x" and "" give nothing. Negative numbers pass, and the caller checks
// the range.
std::optional<int> small_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Uses JSON string escaping, so quotes and control characters in a schedule stay visible on one
// log line.
std::string debug_quoted(std::string_view s) { return ordered_json(std::string(s)).dump(); }

// Rounds down for times before 1970 too, where plain division would round toward zero.
std::int64_t floor_day(std::int64_t secs) { return secs >= 0 ? secs / 86400 : (secs - 86399) / 86400; }

// Today's slot, or none when the schedule skips today.
std::optional<std::int64_t> today_slot(const Schedule& s, std::int64_t now) {
  const std::int64_t day = floor_day(now + core::local_utc_offset(now));
  // Day 0, 1 January 1970, was a Thursday: (0 + 3) % 7 = 3, which is Thursday counted from Monday.
  // The extra + 7 keeps the result non-negative for earlier days.
  const int weekday = static_cast<int>(((day + 3) % 7 + 7) % 7);
  if (!s.days.empty() && std::find(s.days.begin(), s.days.end(), weekday) == s.days.end()) return std::nullopt;
  return core::local_wall_to_unix(day * 86400 + s.minute_of_day * 60);
}

// One digest line of ROUTINES.md. The every text stays unparsed until the row is known to be
// active and not covered by an app routine.
struct DigestRow {
  std::string name;
  std::string every;
  bool active = true;
  std::optional<std::string> view;
};

// One routine of an installed app. days and at are joined as "daily 07:30" so that parse_schedule
// reads them like a ROUTINES.md row.
struct Routine {
  std::string app, app_name, id, title, kind, page;
  std::optional<std::string> card;
  std::string at, days;
  // Shares the map in digests.json with the row names; the "app:" prefix keeps the two kinds of
  // key apart.
  std::string key() const { return fmt::format("app:{}/{}", app, id); }
};

// A routine whose at is not a string has no time to run and is dropped. Days that are not a string
// mean daily, and a missing path means the app's index page.
std::vector<Routine> kept_routines(const fs::path& data) {
  std::vector<Routine> out;
  for (const auto& r : apps::list_app_routines(data)) {
    if (!r.at.is_string()) continue;
    Routine k{r.app, r.app_name, r.id, r.title, r.does, r.path.value_or("app/index.html"), r.card,
              r.at.get<std::string>(), r.days.is_string() ? r.days.get<std::string>() : std::string("daily")};
    out.push_back(std::move(k));
  }
  return out;
}

// The file's presence is the whole request; its content is not read. It is removed before the
// message is built.
bool take_fire_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return false;
  fs::remove(file, ec);
  return true;
}

// The checks run before the hook, so the window is raised only for an installed app and a page
// under "app/" without "..".
Result<void> open_app_page(const Routine& r, const DigestHooks& hooks) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  if (!apps::find_installed_app(data, r.app)) return fail(fmt::format("{} isn't installed", r.app));
  if (!r.page.starts_with("app/") || r.page.find("..") != std::string::npos) return fail("not one of its pages");
  if (!hooks.raise_main_at) return fail("the main window is not open");
  return hooks.raise_main_at(fmt::format("#/app/{}/{}", r.app, r.page));
}

// Returns the delivered message, or nothing when the routine's kind or card is not one handled
// here. The caller has already recorded a scheduled slot, so an unsupported card is not tried
// again for that slot.
std::optional<std::string> run_routine(const fs::path& data, const fs::path& hq, std::int64_t now, const Routine& r,
                                       std::int64_t late, const DigestHooks& hooks) {
  const std::int64_t offset = core::local_utc_offset(now);
  std::string message;
  if (r.kind == "card" && r.card == "morning") {
    message = compose_card(data, hq, now, offset, late, true);
  } else if (r.kind == "open") {
    std::optional<std::string> edition_line;
    // The edition is written before the page opens, so that the news app has today's edition to
    // show.
    if (r.app == curiosity::NEWS_APP_ID) edition_line = news_facts(calendar::write_news_edition(data, hq, now, offset)).edition_line;
    if (auto opened = open_app_page(r, hooks); !opened)
      core::debug_linef("routine: {} didn't open: {}", r.app, opened.error());
    const std::string late_note = late > 600 ? fmt::format(" (late: the computer was asleep at {})", r.at) : "";
    message = fmt::format("{}: {} is here{}. It's open in the drawer; tap {} to open it on your phone.", r.app_name,
                          r.title, late_note, r.app_name);
    if (edition_line) message += "\n\n" + *edition_line;
  } else {
    log_once(r.key() + "-card", fmt::format("routine {}: Tamlix can't fill a {} card; nothing sent", r.key(),
                                            r.card ? fmt::format("Some({})", debug_quoted(*r.card)) : std::string("None")));
    return std::nullopt;
  }
  deliver_digest(data, message, hooks);
  core::debug_linef("routine {}: ran at {} ({} s late)", r.key(), r.at, late);
  return message;
}

}  // namespace

// Splits at the last space, so "every day 07:30" yields the days "every day" and the time "07:30".
// "Mondays 9:05" is lowercased and loses its s, giving days {0} and minute 9 * 60 + 5 = 545. A
// text without a space fails, as there is nothing to split.
Result<Schedule> parse_schedule(std::string_view text) {
  const std::string lower = core::lower_text(core::trim_text(text));
  const std::size_t space = lower.rfind(' ');
  if (space == std::string::npos) return fail(fmt::format("no days in {}", debug_quoted(text)));
  const std::string days = std::string(core::trim_text(std::string_view(lower).substr(0, space)));
  const std::string_view time = std::string_view(lower).substr(space + 1);
  Schedule s;
  // Left empty on purpose: no listed days means every day.
  if (days == "daily" || days == "every day") {
  } else if (days == "weekdays") {
    s.days = {0, 1, 2, 3, 4};
  } else if (days == "weekends") {
    s.days = {5, 6};
  } else {
    // Accepts the three-letter form or a word that starts with it and ends in "day", so "wed" and
    // "wednesdays" work but "thurs" does not: it becomes "thur", which matches neither test.
    std::string_view word = core::drop_trailing(days, "s");
    std::optional<int> found;
    for (int i = 0; i < 7; ++i)
      if (word == kWeekdays[i] || (word.starts_with(kWeekdays[i]) && word.ends_with("day"))) found = i;
    if (!found) return fail(fmt::format("{} names no days", debug_quoted(days)));
    s.days = {*found};
  }
  const std::size_t colon = time.find(':');
  if (colon == std::string_view::npos) return fail(fmt::format("{} is not a time", debug_quoted(time)));
  auto h = small_number(time.substr(0, colon));
  auto m = small_number(time.substr(colon + 1));
  if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return fail(fmt::format("{} is not a time", debug_quoted(time)));
  s.minute_of_day = *h * 60 + *m;
  return s;
}

// Due from the slot until four hours after it, both ends included, unless that slot or a later one
// is recorded. For 07:30, a start at 09:00 sends it 5400 s late, and 11:30:00 is the last second.
// Moving a schedule to a later time on the same day makes a new slot, which can send again.
SlotCheck slot_due(const Schedule& schedule, std::int64_t now, std::optional<std::int64_t> last) {
  auto slot = today_slot(schedule, now);
  if (!slot) return {};
  const bool yes = now >= *slot && now - *slot <= SLOT_WINDOW_SECS && (!last || *last < *slot);
  return {yes, *slot};
}

// Takes over one second after slot_due's window ends, so the two are never both true for the same
// inputs.
SlotCheck slot_missed(const Schedule& schedule, std::int64_t now, std::optional<std::int64_t> last) {
  auto slot = today_slot(schedule, now);
  if (!slot) return {};
  return {now - *slot > SLOT_WINDOW_SECS && (!last || *last < *slot), *slot};
}

// Uses the offset in force at the slot itself, not the present one. 27000 seconds into the local
// day prints as 07:30.
std::string slot_clock(std::int64_t slot) {
  const std::int64_t local = slot + core::local_utc_offset(slot);
  const std::int64_t secs = local - floor_day(local) * 86400;
  return fmt::format("{:02}:{:02}", secs / 3600, secs % 3600 / 60);
}

// An absent, unreadable or malformed file gives an empty map, and entries that are not integers
// are skipped. A name without an entry counts as not yet sent.
std::map<std::string, std::int64_t> read_digests(const fs::path& data) {
  std::map<std::string, std::int64_t> out;
  auto text = core::read_regular_file(data / "digests.json");
  if (!text || !*text) return out;
  auto doc = ordered_json::parse(**text, nullptr, false);
  if (!doc.is_object()) return out;
  auto last = doc.find("last");
  if (last == doc.end() || !last->is_object()) return out;
  for (const auto& [k, v] : last->items())
    if (v.is_number_integer()) out[k] = v.get<std::int64_t>();
  return out;
}

// Replaces the whole file with the given map and does not merge, so callers must pass the full map
// they read, with their change in it.
Result<void> save_digests(const fs::path& data, const std::map<std::string, std::int64_t>& last) {
  ordered_json doc = {{"last", ordered_json::object()}};
  for (const auto& [k, v] : last) doc["last"][k] = v;
  // The named lock must live until the function returns; as an unnamed temporary it would be
  // released before the write.
  auto lock = TAMLIX_TRY(core::with_file_lock(data / "digests.json"));
  TAMLIX_TRY(core::write_file_atomic(data / "digests.json", doc.dump(2) + "\n"));
  (void)lock;
  return {};
}

// Handles the ROUTINES.md rows first, then the app routines, both against the same last map.
// Without an HQ folder there are no rows, but the app routines still run.
std::vector<std::string> run_digests(const fs::path& data, const fs::path& hq, std::int64_t now,
                                     const DigestHooks& hooks) {
  std::vector<std::string> sent;
  const std::int64_t offset = core::local_utc_offset(now);
  const std::string routines_text = hq.empty() ? std::string() : core::read_file_or_empty(core::below(hq) / "ROUTINES.md").value_or("");
  const std::vector<Routine> routines = kept_routines(data);
  auto last = read_digests(data);

  std::vector<DigestRow> rows;
  for (const auto& line : lists::read_routine_lines(routines_text))
    if (line.kind == "digest") rows.push_back({line.slug, line.every.value_or(""), line.state == "active", line.view});

  for (const auto& row : rows) {
    if (!row.active) continue;
    // An app routine can stand in for a row and keep the same digest from going out twice: a
    // morning card covers a row without a view, and opening the news app covers a "news" row. The
    // check comes before the fire file, so a covered row does not send on request either.
    const Routine* cover = nullptr;
    for (const auto& r : routines) {
      const bool morning = !row.view && r.kind == "card" && r.card == "morning";
      const bool news = row.view == "news" && r.kind == "open" && r.app == curiosity::NEWS_APP_ID;
      if (morning || news) {
        cover = &r;
        break;
      }
    }
    if (cover) {
      log_once(row.name + "-covered", fmt::format("digest {}: {}'s {} routine stands in for it; ROUTINES.md's line does "
                                                  "not send",
                                                  row.name, cover->app_name, cover->title));
      continue;
    }
    // A fire file sends at once and leaves last untouched, so the scheduled slot still goes out.
    // It is checked before the schedule is parsed and thus works for a row whose every text is
    // unreadable.
    if (take_fire_file(data / ("digest-now." + row.name))) {
      std::string message = digest_message(row.view, data, hq, now, offset, 0);
      deliver_digest(data, message, hooks);
      core::debug_linef("digest {}: sent now (test fire)", row.name);
      sent.push_back(std::move(message));
      continue;
    }
    auto schedule = parse_schedule(row.every);
    if (!schedule) {
      log_once(row.name + "-every",
               fmt::format("digest {}: can't read every:{}; it won't send", row.name, debug_quoted(row.every)));
      continue;
    }
    std::optional<std::int64_t> was;
    if (auto it = last.find(row.name); it != last.end()) was = it->second;
    // A row with no record passes slot_due at any point in the window, so a new "daily 07:30" row
    // first seen at 08:00 sends right away.
    if (auto due = slot_due(*schedule, now, was); due.yes) {
      last[row.name] = due.slot;
      // Saving must come before sending. In the other order, a failed save would send the same
      // slot again on the next pass.
      if (auto saved = save_digests(data, last); !saved) {
        core::debug_linef("digest {}: could not keep digests.json ({}); not sending, so it can't repeat", row.name,
                          saved.error());
        continue;
      }
      const std::int64_t late = now - due.slot;
      std::string message = digest_message(row.view, data, hq, now, offset, late);
      deliver_digest(data, message, hooks);
      core::debug_linef("digest {}: sent the {} slot, {} s late", row.name, slot_clock(due.slot), late);
      sent.push_back(std::move(message));
    } else if (auto missed = slot_missed(*schedule, now, was); missed.yes) {
      // The slot is part of the key, so each missed slot is logged once and not on every pass.
      log_once(fmt::format("{}-{}", row.name, missed.slot),
               fmt::format("digest {}: missed the {} slot by more than {} h (the app was closed or the computer "
                           "asleep); skipped",
                           row.name, slot_clock(missed.slot), 4));
    }
  }

  for (const auto& r : routines) {
    const std::string key = r.key();
    const std::string every = fmt::format("{} {}", r.days, r.at);
    // Unlike the rows above, the schedule is parsed before the fire file is looked at, so a
    // routine with unreadable times does not run on request.
    auto schedule = parse_schedule(every);
    if (!schedule) {
      log_once(key + "-every", fmt::format("routine {}: can't read {}; it won't run", key, debug_quoted(every)));
      continue;
    }
    if (take_fire_file(data / fmt::format("digest-now.app-{}-{}", r.app, r.id))) {
      if (auto m = run_routine(data, hq, now, r, 0, hooks)) sent.push_back(std::move(*m));
      continue;
    }
    std::optional<std::int64_t> was;
    if (auto it = last.find(key); it != last.end()) was = it->second;
    if (auto due = slot_due(*schedule, now, was); due.yes) {
      last[key] = due.slot;
      // The slot is recorded before the routine runs, for the same reason as with the rows.
      if (auto saved = save_digests(data, last); !saved) {
        core::debug_linef("routine {}: could not keep digests.json ({}); not running, so it can't repeat", key,
                          saved.error());
        continue;
      }
      if (auto m = run_routine(data, hq, now, r, now - due.slot, hooks)) sent.push_back(std::move(*m));
    } else if (auto missed = slot_missed(*schedule, now, was); missed.yes) {
      log_once(fmt::format("{}-{}", key, missed.slot),
               fmt::format("routine {}: missed the {} slot by more than {} h; skipped", key, slot_clock(missed.slot), 4));
    }
  }
  return sent;
}

// The first pass runs at once, without waiting. Settings are loaded again on each pass, so a
// changed HQ folder takes effect without a restart. The clock is clamped to 0 or later.
void digest_thread(const fs::path& data, const DigestHooks& hooks) {
  do {
    const core::Settings settings = core::load_settings(data, core::home_dir());
    (void)run_digests(data, settings.hq_root, std::max<std::int64_t>(core::unix_now_secs(), 0), hooks);
  } while (core::sleep_unless_quitting(std::chrono::seconds(20)));
}

}  // namespace tamlix::digest

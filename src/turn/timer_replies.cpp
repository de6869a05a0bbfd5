/*
 * Carries out timer requests against the timer file and words the results, along with the lines
 * for timers that go off. A chat message enters through timer_stop_reflex and a reply's action
 * fields through apply_timer_actions; change_timers then branches into set, check or cancel.
 * Sentences for a set or a ring come from phrase tables chosen by the timer's shape and filled by
 * fill_timer_template, while check and cancel build theirs directly. No state is held here between
 * calls: the timers live in the file, and `now` and the UTC offset are passed down so that one
 * answer rests on one clock reading.
 */
#include "turn/timer_replies.hpp"

#include <array>

#include <fmt/format.h>

#include "cards/chat_cards.hpp"
#include "context/personality.hpp"
#include "core/app_log.hpp"
#include "core/state_words.hpp"
#include "core/text.hpp"
#include "timers/timer_ops.hpp"
#include "timers/timer_words.hpp"
#include "turn/phrase_variant.hpp"
#include "turn/transcript_view.hpp"

namespace tamlix::turn {

namespace {

using timers::Timer;
using timers::TimerKind;
using timers::TimerRequest;

// Placeholders in braces are filled by fill_timer_template. {len} and {len1} may stand only in
// tables that by_shape picks when secs is set, because without secs they are filled with an empty
// string.
constexpr std::array<std::string_view, 3> set_reminder_label = {
    "noted. at {at} i'll remind you: {label}.", "fine. {at}: {label}. i'll come find you.",
    "reminder set for {at}: {label}."};
constexpr std::array<std::string_view, 3> set_reminder_label_styled = {
    "Noted. At {at} I'll remind you: {label}.", "Got it. {at}: {label}. I'll remind you then.",
    "Reminder set for {at}: {label}."};
constexpr std::array<std::string_view, 2> set_at_only = {
    "i'll ping you at {at}.", "reminder set for {at}. you didn't say what for, so i'll just show up."};
constexpr std::array<std::string_view, 2> set_at_only_styled = {"I'll remind you at {at}.", "Reminder set for {at}."};
constexpr std::array<std::string_view, 3> set_label_len = {
    "{len} for {label}. i'll come get you at {at}.", "timer set: {label}, {len}. goes off at {at}.",
    "fine. {label}, {len}. i'll pop up at {at}."};
constexpr std::array<std::string_view, 3> set_label_len_styled = {
    "{len} for {label}. I'll come get you at {at}.", "Timer set: {label}, {len}. It goes off at {at}.",
    "Got it: {label}, {len}. I'll pop up at {at}."};
constexpr std::array<std::string_view, 2> set_label_at = {"timer set for {at}: {label}.", "{label} at {at}. i'll be there."};
constexpr std::array<std::string_view, 2> set_label_at_styled = {"Timer set for {at}: {label}.",
                                                                 "{label} at {at}. I'll let you know."};
constexpr std::array<std::string_view, 3> set_len = {
    "{len}, starting now. i'll come get you at {at}.", "timer set. {len}, so {at}.", "{len}. i'll pop up at {at}."};

// Used for a timer of any shape, so it says {name} and not {label}, which can be empty.
constexpr std::array<std::string_view, 1> ring_closed = {"**{name}** went off at {at}, while the app was closed."};
constexpr std::array<std::string_view, 3> ring_reminder_label = {
    "reminder: **{label}**.", "you asked me to remind you: **{label}**.", "this is your reminder. **{label}**."};
constexpr std::array<std::string_view, 1> ring_at_only = {
    "it's {at}. you asked me to remind you of something. this is that."};
constexpr std::array<std::string_view, 1> ring_at_only_styled = {"It's {at}. This is the reminder you asked for."};
constexpr std::array<std::string_view, 3> ring_label_len = {
    "**{label}**: your {len1} timer is done.", "time's up on **{label}**. that was {len}.",
    "**{label}** timer's done. {len}, as promised."};
constexpr std::array<std::string_view, 3> ring_label_len_styled = {
    "**{label}**: your {len1} timer is done.", "Time's up on **{label}**. That was {len}.",
    "Your **{label}** timer is done ({len})."};
constexpr std::array<std::string_view, 2> ring_label_at = {"it's {at}. **{label}**.",
                                                           "**{label}**. you said {at}; it's {at}."};
constexpr std::array<std::string_view, 3> ring_len = {"**time's up.** that was {len}.", "your {len1} timer is done.",
                                                      "**{len}**, done."};

// The table of a timer by its kind, label and length, in the order both sets of tables share.
template <class Tables>
PhraseTable by_shape(const Timer& t, const Tables& tables) {
  // Slots: 0 labelled reminder, 1 a time and nothing else, 2 label and length, 3 label and clock
  // time, 4 length alone. A reminder's secs are not looked at, so its phrases can't use a length.
  if (t.kind == TimerKind::reminder) return t.label.empty() ? tables[1] : tables[0];
  // A timer with secs 300 and the label "tea" gets slot 2, and without the label slot 4. With
  // neither label nor secs it shares slot 1 with the unlabelled reminder.
  if (t.label.empty()) return t.secs ? tables[4] : tables[1];
  return t.secs ? tables[2] : tables[3];
}

// The rows must stay in the slot order by_shape indexes, here and in ring_tables; a swapped row
// would still compile and pick phrases with the wrong placeholders. An empty styled span makes
// fill_timer_template use the plain list for every tone.
const std::array<PhraseTable, 5> set_tables = {{
    {set_reminder_label, set_reminder_label_styled},
    {set_at_only, set_at_only_styled},
    {set_label_len, set_label_len_styled},
    {set_label_at, set_label_at_styled},
    {set_len, {}},
}};
const std::array<PhraseTable, 5> ring_tables = {{
    {ring_reminder_label, {}},
    {ring_at_only, ring_at_only_styled},
    {ring_label_len, ring_label_len_styled},
    {ring_label_at, {}},
    {ring_len, {}},
}};

// The separator is added only once `out` has text, so an empty list gives an empty string and two
// timers give "a, b".
std::string joined_names(const std::vector<const Timer*>& timers) {
  std::string out;
  for (const Timer* t : timers) out += (out.empty() ? "" : ", ") + timers::timer_name(*t);
  return out;
}

// Reads the file once and only reports, changing nothing. With nothing running it falls back to
// the timer that went off last; otherwise it lists the running ones that match the label.
std::string check_answer(const std::filesystem::path& data_dir, std::string_view label, std::int64_t now,
                         std::int64_t offset) {
  const timers::TimersFile file = timers::load_timers(data_dir);
  const auto running = timers::active_timers(file.timers);
  if (running.empty()) {
    const Timer* last = nullptr;
    // Rows that never fired, such as cancelled ones, don't count. The >= lets the later row win
    // when two fired in the same second.
    for (const Timer& t : file.timers)
      if (t.fired_at && (!last || *t.fired_at >= *last->fired_at)) last = &t;
    if (!last) return "nothing running. no timers, no reminders.";
    return fmt::format("nothing running. the last one, {}, went off at {}.", timers::timer_name(*last),
                       timers::day_words(*last->fired_at, now, offset));
  }
  std::vector<const Timer*> shown;
  for (const Timer* t : running)
    if (timers::label_matches(t->label, label)) shown.push_back(t);
  // A label that matches nothing widens the answer to all running timers instead of failing,
  // unlike a cancel, which must not guess.
  if (shown.empty()) shown = running;
  // A single timer is answered as one sentence; two or more become a counted list with one dash
  // line each.
  if (shown.size() == 1) return timer_line(*shown.front(), now, offset) + ".";
  std::string lines;
  for (const Timer* t : shown) lines += (lines.empty() ? "- " : "\n- ") + timer_line(*t, now, offset);
  return fmt::format("{} running:\n{}", shown.size(), lines);
}

// The whole choice is made inside the change callback, so it is based on the rows being changed
// and not on an earlier reading. The callback leaves its words in `answer`; returning {} without
// touching a row is still a success, which lets the "which one?" and "no timer called" answers
// through.
std::string cancel_answer(const std::filesystem::path& data_dir, const TimerRequest& request, std::int64_t now) {
  std::string answer;
  auto changed = timers::change_timer_file(data_dir, [&](timers::TimersFile& file) -> Result<void> {
    // Pointers into file.timers, valid because the callback neither adds nor removes rows. A
    // request without a kind takes timers and reminders alike.
    std::vector<Timer*> candidates;
    for (Timer& t : file.timers)
      if (timers::counting_down(t) && (!request.timer_kind || t.kind == *request.timer_kind)) candidates.push_back(&t);
    // With nothing left to count down, a cancel is taken to mean what is ringing now. Those rows
    // get stopped_at, not cancelled_at, and the requested kind is not checked for them.
    if (candidates.empty()) {
      std::vector<Timer> stopped;
      for (Timer& t : file.timers)
        if (timers::is_ringing(t, now)) {
          t.stopped_at = now;
          // Copied after the stamp, so the wording sees the row as stopped.
          stopped.push_back(t);
        }
      answer = stopped.empty() ? "nothing to cancel. no timers running." : timers::stopped_words(stopped, stopped.size());
      return {};
    }
    std::vector<Timer*> chosen;
    // The order of the tests matters: "all" wins over a label, and a label is checked even when
    // only one timer runs. With just "tea" running, cancelling "eggs" names tea and cancels
    // nothing, unless label_matches accepts the pair.
    if (request.all) {
      chosen = candidates;
    } else if (!request.label.empty()) {
      for (Timer* t : candidates)
        if (timers::label_matches(t->label, request.label)) chosen.push_back(t);
      if (chosen.empty()) {
        answer = fmt::format("no timer called \"{}\". running: {}.", request.label,
                             joined_names({candidates.begin(), candidates.end()}));
        return {};
      }
    } else if (candidates.size() == 1) {
      chosen = candidates;
    } else {
      answer = fmt::format("which one? {}. or say \"cancel all timers\".",
                           joined_names({candidates.begin(), candidates.end()}));
      return {};
    }
    // One label can match several rows, and all of them are cancelled; the count in the answer is
    // of those chosen, not of everything running.
    for (Timer* t : chosen) t->cancelled_at = now;
    if (chosen.size() == 1) {
      core::debug_linef("timer cancelled #{}", chosen.front()->id);
      answer = fmt::format("cancelled {}. it had {} left.", timers::timer_name(*chosen.front()),
                           timers::fmt_left(chosen.front()->fires_at - now));
    } else {
      answer = fmt::format("cancelled all {}.", chosen.size());
    }
    return {};
  });
  // A failed change replaces whatever the callback put in `answer`, so a cancellation that wasn't
  // saved is not reported as done.
  if (!changed) return fmt::format("i couldn't change the timers: {}", changed.error());
  return answer;
}

}  // namespace

// Picks a phrase list by tone, a variant by the timer's id and the recent turns, then replaces the
// placeholders one after another. The tone is read once, so the list and the final styling agree.
std::string fill_timer_template(const PhraseTable& table, const Timer& t, const std::vector<std::string>& recent,
                                std::int64_t now, std::int64_t offset) {
  const context::Tone tone = context::current_tone();
  const bool styling = tone != context::Tone::Deadpan;
  // Deadpan uses the plain list; another tone uses the styled one if the table has it. So set_len,
  // which has no styled list, starts from its plain words in every tone.
  const auto list = styling && !table.styled.empty() ? table.styled : table.plain;
  std::string text(fill_phrase_variant(list, static_cast<std::uint32_t>(t.id), recent));
  text = core::replace_all(std::move(text), "{label}", t.label);
  // "{len1}" and "{len}" can't be mistaken for each other, since the closing brace is part of the
  // search text. The singular form is for use before a noun, as in "your {len1} timer".
  text = core::replace_all(std::move(text), "{len1}", t.secs ? timers::timer_unit_words_singular(*t.secs) : "");
  text = core::replace_all(std::move(text), "{len}", t.secs ? timers::timer_unit_words(*t.secs) : "");
  text = core::replace_all(std::move(text), "{at}", timers::day_words(t.fires_at, now, offset));
  text = core::replace_all(std::move(text), "{name}", timers::timer_name(t));
  return context::styled(styling ? tone : context::Tone::Deadpan, text);
}

// The label comes first, then the word "reminder", then the length, and bare "timer" when there is
// nothing else to go by. A timer due 250 seconds from `now` has the 4m 10s left that the header's
// example shows.
std::string timer_line(const Timer& t, std::int64_t now, std::int64_t offset) {
  const std::string what = !t.label.empty()                 ? t.label
                           : t.kind == TimerKind::reminder  ? std::string("reminder")
                           : t.secs                         ? timers::timer_unit_words(*t.secs) + " timer"
                                                            : std::string("timer");
  return fmt::format("{}: **{}** left (at {})", what, timers::fmt_left(t.fires_at - now),
                     timers::day_words(t.fires_at, now, offset));
}

// A row with fired_at counts as gone off however old it is; no age limit is applied here. The
// offset is taken once at `now` and used for past times as well.
context::TimersView timers_view(const std::filesystem::path& data_dir, std::int64_t now) {
  const std::int64_t offset = core::local_utc_offset(now);
  const timers::TimersFile file = timers::load_timers(data_dir);
  context::TimersView view;
  for (const Timer* t : timers::active_timers(file.timers)) view.running.push_back(timer_line(*t, now, offset));
  for (const Timer& t : file.timers)
    if (t.fired_at)
      view.went_off.push_back({*t.fired_at, timers::timer_name(t), timers::day_words(*t.fired_at, now, offset)});
  return view;
}

// `recent` matters only for a set, where it goes to the choice of phrase. A failed set returns the
// store's error text as the answer itself.
std::string change_timers(const std::filesystem::path& data_dir, const TimerRequest& request, std::int64_t now,
                          std::int64_t offset, const std::vector<std::string>& recent) {
  switch (request.kind) {
    case TimerRequest::Kind::set: {
      auto made = timers::set_timer(data_dir, request.spec, now);
      if (!made) return made.error();
      return fill_timer_template(by_shape(*made, set_tables), *made, recent, now, offset);
    }
    case TimerRequest::Kind::check: return check_answer(data_dir, request.label, now, offset);
    case TimerRequest::Kind::cancel: return cancel_answer(data_dir, request, now);
  }
  return {};
}

// Stopping comes before parsing, so a stop phrase acts on what rings now. If nothing rings, the
// same words go on to timer_request and may still be a request; if they aren't, the empty result
// tells the caller that this message was not handled here.
std::optional<std::string> timer_stop_reflex(const std::filesystem::path& data_dir, std::string_view text) {
  const std::int64_t now = core::unix_now_secs();
  const std::int64_t offset = core::local_utc_offset(now);
  if (!timers::ringing_timers(data_dir, now).empty() && timers::is_stop_words(text)) {
    auto stopped = timers::stop_timer(data_dir, std::nullopt, "chat", now);
    // The stop reads the timers again after the check above, so an empty list means the ringing
    // ended in between.
    const std::string answer = !stopped          ? fmt::format("i couldn't stop it: {}", stopped.error())
                               : stopped->empty() ? std::string("it already stopped.")
                                                  : timers::stopped_words(*stopped, stopped->size());
    return context::styled(context::current_tone(), answer);
  }
  const auto request = timers::timer_request(text, now, offset);
  if (!request) return std::nullopt;
  core::debug_linef("timer reflex: {}", core::state_text(*request));
  return change_timers(data_dir, *request, now, offset, scan_recent_turns(data_dir));
}

// Runs the three fields in a fixed order, both sets before the cancel, and gathers one note for
// each field that has text. Blank fields add nothing, and with no notes at all there is no result.
std::optional<std::string> apply_timer_actions(const std::filesystem::path& data_dir,
                                               const std::optional<std::string>& timer,
                                               const std::optional<std::string>& remind,
                                               const std::optional<std::string>& cancel_timer) {
  const std::int64_t now = core::unix_now_secs();
  const std::int64_t offset = core::local_utc_offset(now);
  std::vector<std::string> notes;
  auto set_from = [&](const std::optional<std::string>& field, std::string_view lead) {
    if (!field) return;
    const std::string_view asked = core::trim_text(*field);
    if (asked.empty()) return;
    // The lead words turn a bare field into a full request for the parser: "10 minutes tea"
    // becomes "set a timer 10 minutes tea", and a remind field starts with "remind me".
    const auto spec = timers::parse_when(timers::split_timer_words(fmt::format("{} {}", lead, asked)), now, offset);
    if (!spec) {
      notes.push_back(fmt::format("that timer wasn't set: no time in \"{}\".", asked));
      return;
    }
    auto made = timers::set_timer(data_dir, *spec, now);
    if (!made) notes.push_back(fmt::format("that timer wasn't set: {}", made.error()));
    else
      notes.push_back(fmt::format("set: {}, goes off at {}.", timers::timer_name(*made),
                                  timers::day_words(made->fires_at, now, offset)));
  };
  set_from(timer, "set a timer");
  set_from(remind, "remind me");
  if (cancel_timer && !core::trim_text(*cancel_timer).empty()) {
    const std::string lowered = core::lower_text(core::trim_text(*cancel_timer));
    TimerRequest cancel;
    cancel.kind = TimerRequest::Kind::cancel;
    // These three words must match the whole trimmed field; "all eggs" is treated as a label.
    if (lowered == "everything" || lowered == "every" || lowered == "all") cancel.all = true;
    else cancel.label = lowered;
    // An empty `recent` is enough, because the cancel path doesn't use it.
    notes.push_back(change_timers(data_dir, cancel, now, offset, {}));
  }
  if (notes.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& n : notes) joined += (joined.empty() ? "" : " ") + n;
  return "(" + joined + ")";
}

// `closed` overrides the shape, so a late reminder and a late timer get the same sentence.
std::string ring_text(const Timer& t, bool closed, const std::vector<std::string>& recent, std::int64_t now,
                      std::int64_t offset) {
  if (closed) return fill_timer_template({ring_closed, {}}, t, recent, now, offset);
  return fill_timer_template(by_shape(t, ring_tables), t, recent, now, offset);
}

// Card fences are replaced by nothing, then the words are joined again with single spaces, which
// also removes line breaks. The marks go before the length is measured, so they don't use up the
// limit.
std::string push_body_text(std::string_view line) {
  const std::string bare = cards::find_card_fences(line, [](std::string_view, std::string_view) { return std::string(); });
  std::string text;
  for (std::string_view word : core::ascii_words(bare)) text += (text.empty() ? "" : " ") + std::string(word);
  text = core::replace_all(std::move(text), "**", "");
  text = core::replace_all(std::move(text), "`", "");
  // Text of exactly 240 characters stays whole; 241 become the first 240 followed by an ellipsis.
  if (core::char_count(text) > 240) text = core::first_chars(text, 240) + "…";
  return text;
}

phone_apns::TimerRing ring_push(std::uint64_t id, std::string_view line) {
  return phone_apns::TimerRing{id, "Timer", push_body_text(line)};
}

}  // namespace tamlix::turn

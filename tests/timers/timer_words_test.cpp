/*
 * Checks the timer language in both directions: sentences turned into set, cancel or check
 * requests, and timers, lengths and moments turned back into words. The moment and the offset from
 * UTC are passed in with each request, so the results do not depend on the clock or time zone of
 * the machine. Requests are mostly compared as the text state_text makes of them, with "none" for
 * a message that is no request. Expected times are built from kNow and at(), which share one fixed
 * Friday.
 */
#include "timers/timer_words.hpp"

#include <gtest/gtest.h>

#include "core/state_words.hpp"

using namespace tamlix::timers;

namespace {

// Friday 2 January 2026, 10:00 local time (UTC+1).
constexpr std::int64_t kOffset = 3600;
// 1767348000 is 10:00 on that day read as UTC; taking off the offset gives the Unix time at which
// local clocks show 10:00.
constexpr std::int64_t kNow = 1767348000 - kOffset;
constexpr std::int64_t kToday = 1767312000 - kOffset;  // local midnight that began the day

// Day 0 is the fixed Friday and negative days lie before it, so at(7, 9) is 9:00 a week later and
// at(-1, 0) is the midnight that began Thursday.
std::int64_t at(int day, int hour, int minute = 0) { return kToday + day * 86400 + hour * 3600 + minute * 60; }

std::string request_text(std::string_view message, std::int64_t now = kNow) {
  auto r = timer_request(message, now, kOffset);
  return r ? tamlix::core::state_text(*r) : "none";
}

// `secs` is set for a length and nullopt for a clock time, so comparing the text also checks which
// of the two a sentence was taken for.
std::string set_text(tamlix::core::TimerKind kind, std::string label, std::int64_t fires_at,
                     std::optional<std::int64_t> secs) {
  return tamlix::core::state_text(tamlix::core::TimerAction{tamlix::core::TimerAction::Kind::set,
                                                             {kind, std::move(label), fires_at, secs}, "", false, {}});
}

constexpr auto T = tamlix::core::TimerKind::timer;
constexpr auto R = tamlix::core::TimerKind::reminder;

}  // namespace

TEST(TimerWordHelpers, SplittingAndStopPhrases) {
  // Apostrophes and the dots in "p.m." are removed without splitting the word, and ellipses at the
  // edges fall away.
  EXPECT_EQ(split_timer_words("What's the TIME, o'clock 5 p.m. a.m. …done…"),
            (Words{"whats", "the", "time", "oclock", "5", "pm", "am", "done"}));
  // The curly apostrophe is treated like the straight one. The colon inside 10:30 stays, while the
  // final dot goes.
  EXPECT_EQ(split_timer_words("Don\u2019t 10:30."), (Words{"dont", "10:30"}));
  // The message as a whole has to mean stop, apart from a greeting or polite words around it:
  // "done" does, "done with it" does not. Naming a timer, as in "stop the tea timer", is no plain
  // stop either.
  const std::pair<const char*, bool> stops[] = {
      {"hey dovrin stop it please", true}, {"ok thanks", false},         {"done", true},
      {"done with it", false},             {"turn it off", true},        {"shut up", true},
      {"turn it down", false},             {"stop the timer now please", true}, {"stop the tea timer", false},
      {"stop the music", false},           {"silence the alarm", true},  {"turn off the timer", true},
      {"shut it off", true},               {"im up", true},              {"I got it", true},
      {"got it", true},                    {"snooze", true},             {"", false},
  };
  for (const auto& [text, stop] : stops) EXPECT_EQ(is_stop_words(text), stop) << text;
}

TEST(TimerWordHelpers, UnitsLabelsAndWeekdays) {
  EXPECT_EQ(unit_seconds("hrs").secs, 3600);
  EXPECT_EQ(unit_seconds("minute").secs, 60);
  EXPECT_EQ(unit_seconds("sec").secs, 1);
  // secs is 3600 even for a word that is no unit, so is_unit has to be looked at before secs is
  // used.
  EXPECT_FALSE(unit_seconds("day").is_unit);
  EXPECT_EQ(unit_seconds("day").secs, 3600);
  // Case is ignored, the start of a word is enough ("mo" for "Morning call"), and one shared word
  // is enough ("hot water" for "pasta water"). An empty text on either side matches nothing.
  const std::tuple<const char*, const char*, bool> labels[] = {
      {"Morning call", "call", true}, {"Morning call", "mo", true}, {"", "call", false},
      {"Tea", "tea", true},           {"green tea", "tea", true},   {"pasta water", "water", true},
      {"pasta", "", false},           {"pasta water", "hot water", true}, {"pasta", "pesto", false},
  };
  for (const auto& [label, wanted, yes] : labels) EXPECT_EQ(label_matches(label, wanted), yes) << label << "/" << wanted;
  const std::int64_t friday10 = kNow;
  // Weekdays count from Monday as 0, so 4 is Friday, which is today. At 10:00, 9:00 has passed and
  // moves a week on, while 11:00 is still today.
  EXPECT_EQ(next_weekday_at(4, false, 9, 0, true, friday10, kOffset), at(7, 9));
  EXPECT_EQ(next_weekday_at(4, false, 11, 0, true, friday10, kOffset), at(0, 11));
  // With the second argument true, today is skipped even though 11:00 is still ahead. The next
  // line shows that an hour already past does not add a second week.
  EXPECT_EQ(next_weekday_at(4, true, 11, 0, true, friday10, kOffset), at(7, 11));
  EXPECT_EQ(next_weekday_at(4, true, 9, 0, true, friday10, kOffset), at(7, 9));
  EXPECT_EQ(next_weekday_at(2, false, 9, 0, true, friday10, kOffset), at(5, 9));
  // With the fifth argument false the hour may be moved to the afternoon: 3:00 has passed, so
  // 15:00 today is taken.
  EXPECT_EQ(next_weekday_at(4, false, 3, 0, false, friday10, kOffset), at(0, 15));
  // Before 1970 the day still starts at local midnight.
  EXPECT_EQ(local_day(-1), -1);
}

TEST(TimerWords, NumbersAndLengths) {
  // Number words, fractions and joined units add up to seconds: an hour and a half is 3600 + 1800
  // = 5400, and two and a half minutes are 2.5 * 60 = 150.
  const std::pair<const char*, std::optional<std::int64_t>> lengths[] = {
      {"set a timer for an hour and a half", 5400}, {"set a timer for half an hour", 1800},
      {"set a timer for a couple of minutes", 120}, {"set a timer for twenty five minutes", 1500},
      {"timer 1h30m", 5400},                        {"set a timer for 90 seconds", 90},
      {"set a timer for seventy minutes", 4200},    {"set a timer for eighty seconds", 80},
      {"set a timer for 2 hours and 30 minutes", 9000}, {"set a timer for 1 hour 30 minutes", 5400},
      {"set a timer for two and a half minutes", 150}, {"set a timer for 1.5h", 5400},
      {"set a timer for 5min", 300},                {"set a timer for 2hrs", 7200},
  };
  for (const auto& [text, secs] : lengths) {
    auto r = timer_request(text, kNow, kOffset);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->spec.secs, secs) << text;
    EXPECT_EQ(r->spec.fires_at, kNow + secs.value_or(0)) << text;
  }
  // A compact length needs both a number and a known unit, so neither "10" nor "h" alone is one.
  EXPECT_FALSE(compact_duration("1x"));
  EXPECT_FALSE(compact_duration("10"));
  EXPECT_FALSE(compact_duration("h"));
  EXPECT_FALSE(compact_duration(""));
  EXPECT_EQ(compact_duration("1m30s"), 90);
  // A number too large for 64 bits gives the largest value and does not wrap round to a small or
  // negative length.
  EXPECT_EQ(compact_duration("99999999999999999999h"), std::numeric_limits<std::int64_t>::max());
}

TEST(TimerWords, RequestsReadAsTheOwnerMeantThem) {
  // A day without an hour means 9:00, so "on friday" said at 10:00 on a Friday lands a week on.
  // Where a sentence has both a length and a clock time, "a 10 minute timer at 5" goes by the
  // length, and "a timer at 5 take a 10 minute break" by the clock.
  const std::pair<const char*, std::string> cases[] = {
      {"Set a timer for 10 minutes", set_text(T, "", kNow + 600, 600)},
      {"set a pasta timer for 10 minutes", set_text(T, "pasta", kNow + 600, 600)},
      {"set a timer called pasta for 10 minutes", set_text(T, "pasta", kNow + 600, 600)},
      {"hey dovrin can you set a timer for 10 minutes please", set_text(T, "", kNow + 600, 600)},
      {"remind me in 10 minutes to stretch", set_text(R, "stretch", kNow + 600, 600)},
      {"remind me at 5pm to call mom", set_text(R, "call mom", at(0, 17), std::nullopt)},
      {"remind me that the oven is on at 11am", set_text(R, "that the oven is on", at(0, 11), std::nullopt)},
      {"remind me on friday to call the bank", set_text(R, "call the bank", at(7, 9), std::nullopt)},
      {"set a timer for next friday at 9", set_text(T, "", at(7, 9), std::nullopt)},
      {"set a timer for friday at 11", set_text(T, "", at(0, 11), std::nullopt)},
      {"set an alarm at 5 on monday", set_text(T, "", at(3, 17), std::nullopt)},
      {"set a 10 minute timer at 5", set_text(T, "", kNow + 600, 600)},
      {"set a timer at 5 take a 10 minute break", set_text(T, "", at(0, 17), std::nullopt)},
      {"10 minutes", "none"},
      {"why didn't my timer ring", "none"},
      {"stop the timer", R"(Cancel { label: "", all: false, kind: Some(Timer) })"},
      {"cancel all alarms", R"(Cancel { label: "", all: true, kind: None })"},
      {"turn off the pasta timer", R"(Cancel { label: "pasta", all: false, kind: Some(Timer) })"},
      {"cancel the timer for pasta", R"(Cancel { label: "pasta", all: false, kind: Some(Timer) })"},
      {"never mind the reminder", R"(Cancel { label: "", all: false, kind: Some(Reminder) })"},
      {"what timers are running", R"(Check { label: "" })"},
      {"how long is left on the pasta timer", R"(Check { label: "pasta" })"},
      {"what's running", "none"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(request_text(text), expected) << text;
  std::string long_words;
  for (int i = 0; i < 31; ++i) long_words += "timer ";
  EXPECT_EQ(request_text(long_words), "none");
  EXPECT_EQ(request_text("cancel the timer one two three four five six seven eight nine ten eleven twelve thirteen"),
            "none") << "15 words after a cancel verb are no cancel";
}

TEST(TimerWords, ClockTimes) {
  const std::int64_t at11 = at(0, 11);
  const std::int64_t at13 = at(0, 13);
  // A bare hour means its next turn on a 12-hour clock: 12 is noon when asked at 11:00 and
  // midnight when asked at 13:00, and 9 asked at 10:00 is 21:00. For tomorrow, 5 is taken as 17:00
  // but 9 stays in the morning. "for 5" sets nothing, while "for 5:30" is a clock time.
  const std::tuple<const char*, std::int64_t, std::optional<std::int64_t>> cases[] = {
      {"set a timer at 12", at11, at(0, 12)},
      {"set a timer at 12", at13, at(1, 0)},
      {"set a timer for 12am", at11, at(1, 0)},
      {"set a timer at 13:00", at11, at(0, 13)},
      {"set a timer for 5 pm", kNow, at(0, 17)},
      {"set a timer for 5", kNow, std::nullopt},
      {"set a timer for 5:30", kNow, at(0, 17, 30)},
      {"set a timer for 10:30:45", kNow, std::nullopt},
      {"set a timer at 9", kNow, at(0, 21)},
      {"set a timer tomorrow at 5", kNow, at(1, 17)},
      {"set a timer tomorrow at 9", kNow, at(1, 9)},
      {"set a timer at 5 oclock", at(0, 18), at(1, 5)},
      {"set a timer at noon", kNow, at(0, 12)},
      {"set a timer by midnight", kNow, at(1, 0)},
      {"set a timer at 24:00", kNow, std::nullopt},
      {"set a timer at 13pm", kNow, std::nullopt},
  };
  for (const auto& [text, now, fires] : cases) {
    auto r = timer_request(text, now, kOffset);
    if (!fires) {
      // Both no request at all and a request of another kind are fine here; only a timer being set
      // would be wrong.
      EXPECT_FALSE(r && r->kind == tamlix::core::TimerAction::Kind::set) << text;
      continue;
    }
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->spec.fires_at, *fires) << text << ": " << tamlix::core::state_text(*r);
    EXPECT_FALSE(r->spec.secs) << text;
  }
}

TEST(TimerWords, LabelsAreTrimmedAndCut) {
  std::string long_label;
  // 20 * 5 = 100 characters, well over the limit. The cut at 80 falls just after the 16th "abcd ",
  // so the label ends in a space, and trimming it leaves 79.
  for (int i = 0; i < 20; ++i) long_label += "abcd ";
  auto r = timer_request("set a timer called " + long_label + "x for 10 minutes", kNow, kOffset);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->spec.label.size(), 79u) << "cut to 80 characters, the trailing space trimmed";
  // Small words are dropped from both ends of a label, leaving the word that names it.
  EXPECT_EQ(clean_label({"the", "my", "tea", "please", "now"}), "tea");
}

TEST(TimerWords, WordsSaidBack) {
  // Seconds are said only below an hour: 125 is 2 * 60 + 5 and keeps them, 3605 becomes "1 hour",
  // and 90061 loses its last second. Zero and negative lengths both read as "0 seconds".
  const std::pair<std::int64_t, const char*> lengths[] = {
      {5400, "1 hour 30 minutes"}, {90061, "1 day 1 hour 1 minute"}, {125, "2 minutes 5 seconds"},
      {3605, "1 hour"},            {0, "0 seconds"},                 {-5, "0 seconds"},
      {86400, "1 day"},            {1, "1 second"},
  };
  for (const auto& [secs, words] : lengths) EXPECT_EQ(timer_unit_words(secs), words) << secs;
  // Only the last unit loses its plural, the form needed in front of a noun, as in "your 10 minute
  // timer" below.
  EXPECT_EQ(timer_unit_words_singular(5400), "1 hour 30 minute");
  // Today needs no day word, its neighbours are named, and other days get their weekday. A moment
  // a week ahead therefore reads "fri" although today is a Friday too.
  const std::pair<std::int64_t, const char*> moments[] = {
      {at(0, 15, 5), "3:05 pm"},          {at(1, 9), "tomorrow 9:00 am"}, {at(-1, 0), "yesterday 12:00 am"},
      {at(2, 12), "sun 12:00 pm"},        {at(7, 15), "fri 3:00 pm"},     {at(0, 0, 1), "12:01 am"},
  };
  for (const auto& [moment, words] : moments) EXPECT_EQ(day_words(moment, kNow, kOffset), words);
  // The sixth value is secs. An unnamed timer is called by its length, 600 s giving "10 minute",
  // or plainly "your timer" without one; an unnamed reminder ignores the length.
  const std::pair<Timer, const char*> names[] = {
      {Timer{1, R, "call mom", 0, 0, {}, {}, {}, {}, {}}, "the reminder \"call mom\""},
      {Timer{1, R, "", 0, 0, 600, {}, {}, {}, {}}, "your reminder"},
      {Timer{1, T, "pasta", 0, 0, 600, {}, {}, {}, {}}, "the pasta timer"},
      {Timer{1, T, "", 0, 0, 600, {}, {}, {}, {}}, "your 10 minute timer"},
      {Timer{1, T, "", 0, 0, {}, {}, {}, {}, {}}, "your timer"},
  };
  for (const auto& [timer, name] : names) EXPECT_EQ(timer_name(timer), name);
}

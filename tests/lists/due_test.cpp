#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "lists/due.hpp"
#include "lists/todo.hpp"
#include "support/json_text.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;

// Day 0 is 1970-01-01 and earlier days are negative. In 2000 the 29th of February is day 11016,
// which makes the 1st of March 11017.
TEST(DueDays, CalendarArithmetic) {
  EXPECT_EQ(civil_day(1970, 1, 1), 0);
  EXPECT_EQ(civil_day(1969, 12, 31), -1);
  EXPECT_EQ(civil_day(2000, 3, 1), 11017);
  EXPECT_EQ(civil_day(2026, 1, 31), 20484);
  CivilDay back = civil_date_of_day(-1);
  EXPECT_EQ(back.year, 1969);
  EXPECT_EQ(back.month, 12u);
  EXPECT_EQ(back.day, 31u);
  // A round trip must give the same number back, also for a day before year 0, for the leap day
  // 11016 and for the last day of 9999.
  for (std::int64_t n : {-800000, -1, 0, 59, 11016, 20484, 2932896})
    EXPECT_EQ(civil_day(civil_date_of_day(n).year, civil_date_of_day(n).month, civil_date_of_day(n).day), n);
  EXPECT_EQ(weekday_of(0), 4);  // a Thursday
  EXPECT_EQ(weekday_of(-1), 3);
  // 2100 can be divided by 100 but not by 400, so it has no 29th of February, while 2000 does.
  EXPECT_EQ(checked_civil_day(2100, 2, 29), std::nullopt);
  EXPECT_TRUE(checked_civil_day(2000, 2, 29));
  EXPECT_EQ(day_text(20484), "2026-01-31");
}

TEST(DueDays, WordsAndDaysAsATable) {
  struct Ymd {
    std::string text;
    bool ok;
  };
  // The form must be exact, with two digits for the month and hyphens between the parts, and the
  // date has to exist: 2024 is a leap year and 2026 is not.
  for (const auto& c : std::vector<Ymd>{{"2026-01-31", true}, {"2024-02-29", true}, {"2026-02-29", false}, {"2026-13-01", false},
                                        {"2026-00-10", false}, {"2026-04-31", false}, {"2026-2-28", false}, {"2026/01/31", false},
                                        {"20x6-01-31", false}})
    EXPECT_EQ(parse_ymd_day(c.text).has_value(), c.ok) << c.text;

  struct Word {
    std::string word;
    std::optional<unsigned> value;
  };
  // The ordinal ending and punctuation after it are dropped, and the number must lie between 1 and
  // 31.
  for (const auto& c : std::vector<Word>{{"3rd)", 3}, {"22nd", 22}, {"1st", 1}, {"15", 15}, {"5th,", 5}, {"first", {}}, {"32", {}}, {"0th", {}}})
    EXPECT_EQ(day_of_month_word(c.word), c.value) << c.word;
  // A month is matched by the start of its English name, in either case and with at least three
  // letters. So "janu" is January, but "septembre" and "mayday" go on past or away from the name,
  // and "ma" is too short.
  for (const auto& c : std::vector<Word>{{"Sept.", 9}, {"sep", 9}, {"septembre", {}}, {"mayday", {}}, {"jan", 1}, {"janu", 1},
                                         {"January", 1}, {"Dec.", 12}, {"janx", {}}, {"ma", {}}, {"march", 3}})
    EXPECT_EQ(month_number(c.word), c.value) << c.word;
  EXPECT_EQ(year_word("2027,"), 2027);
  EXPECT_EQ(year_word("1999"), std::nullopt);
  EXPECT_EQ(year_word("20270"), std::nullopt);

  const std::int64_t base_dec = civil_day(2026, 12, 15);
  // A month and day without a year normally mean the coming one: January 5 seen from December 15
  // is next year's. A date not long past stays in this year. January 1 is 55 days back on February
  // 25 and stays, but 73 days back on March 15 and moves to 2027. February 29 gives no value here,
  // as 2026 has none.
  EXPECT_EQ(next_month_day(base_dec, 1, 5), civil_day(2027, 1, 5));
  EXPECT_EQ(next_month_day(civil_day(2026, 3, 15), 3, 1), civil_day(2026, 3, 1));
  EXPECT_EQ(next_month_day(civil_day(2026, 3, 1), 12, 20), civil_day(2026, 12, 20));
  EXPECT_EQ(next_month_day(civil_day(2026, 2, 25), 1, 1), civil_day(2026, 1, 1));
  EXPECT_EQ(next_month_day(civil_day(2026, 3, 15), 1, 1), civil_day(2027, 1, 1));
  EXPECT_EQ(next_month_day(civil_day(2026, 3, 15), 2, 29), std::nullopt);
}

TEST(DueDays, PhrasesInAnItemsWordsWithAFixedToday) {
  const std::int64_t wednesday = civil_day(2026, 1, 28);
  const std::int64_t monday = civil_day(2026, 1, 26);
  const std::int64_t friday = civil_day(2026, 1, 30);
  struct Case {
    std::string line;
    std::int64_t today;
    std::optional<std::int64_t> day;
    std::string from;
  };
  // On a Friday "by Friday" means the same day, and a bare "Friday" is not a date. "Next friday"
  // is nine days off from a Wednesday, in the following week, but four days off from a Monday. A
  // valid !due mark beats the words, and an invalid one leaves them to decide. An added stamp with
  // a time replaces today, so "tomorrow" written on January 20 is the 21st; a stamp with only a
  // date is ignored.
  const std::vector<Case> cases = {
      {"- [ ] send the forms by Friday", wednesday, friday, "text"},
      {"- [ ] send the forms by Friday", friday, friday, "text"},
      {"- [ ] send the forms next friday", wednesday, wednesday + 9, "text"},
      {"- [ ] send the forms next friday", monday, monday + 4, "text"},
      {"- [ ] send the forms Friday", wednesday, std::nullopt, ""},
      {"- [ ] renew on march 3rd", wednesday, civil_day(2026, 3, 3), "text"},
      {"- [ ] renew on 3rd March, 2027", wednesday, civil_day(2027, 3, 3), "text"},
      {"- [ ] renew on Jan 5", civil_day(2026, 12, 15), civil_day(2027, 1, 5), "text"},
      {"- [ ] call tomorrow", wednesday, wednesday + 1, "text"},
      {"- [ ] call Tomorrow", wednesday, std::nullopt, ""},
      {"- [ ] call by Tomorrow", wednesday, wednesday + 1, "text"},
      {"- [ ] call (today)", wednesday, wednesday, "text"},
      {"- [ ] file on 2026-02-10.", wednesday, civil_day(2026, 2, 10), "text"},
      {"- [ ] file !due:2026-02-12 by friday", wednesday, civil_day(2026, 2, 12), "set"},
      {"- [ ] file !due:2026-02-30 by friday", wednesday, friday, "text"},
      {"- [ ] file !due:2026-02-30", wednesday, std::nullopt, ""},
      {"- [ ] call tomorrow  <!-- added:2026-01-20T10:00:00Z -->", wednesday, civil_day(2026, 1, 21), "text"},
      {"- [ ] call tomorrow  <!-- added:2026-01-20T10:00Z -->", wednesday, civil_day(2026, 1, 21), "text"},
      {"- [ ] call tomorrow  <!-- added:2026-01-20 -->", wednesday, wednesday + 1, "text"},
      {"- [ ] nothing here", wednesday, std::nullopt, ""},
  };
  // TZ has to be set before tzset, which makes the C library read it again. Local days are then
  // UTC days on whatever machine runs the test.
  test::ScopedEnv tz("TZ", "UTC");
  tzset();
  for (const auto& c : cases) {
    auto phrase = parse_due_phrase(parse_todo_line(c.line), c.today);
    // This stops the test on a mismatch, so the loop can skip rows without a date and read *c.day
    // for the others.
    ASSERT_EQ(phrase.has_value(), c.day.has_value()) << c.line;
    if (!phrase) continue;
    EXPECT_EQ(phrase->day, *c.day) << c.line << " gave " << day_text(phrase->day);
    EXPECT_EQ(phrase->from, c.from) << c.line;
  }
}

TEST(DueDays, DueItemsOfAWindowInDayOrder) {
  test::TempDir tmp;
  test::ScopedEnv tz("TZ", "UTC");
  tzset();
  // Noon on January 28, so the "tomorrow" in the last row means January 29 and puts a-6 first.
  const std::int64_t now = civil_day(2026, 1, 28) * 86400 + 12 * 3600;  // a Wednesday, noon
  test::write_all(tmp.path() / "TODO.md",
                  "- [ ] late one !due:2026-02-03  <!-- id:a-1 -->\n"
                  "- [x] ticked !due:2026-01-29  <!-- id:a-2 -->\n"
                  "- [ ] early @home by friday  <!-- id:a-3 by:dovrin -->\n"
                  "- [ ] same day as late !due:2026-02-03  <!-- id:a-4 -->\n"
                  "- [ ] broken !due:2026-02-30  <!-- id:a-5 -->\n"
                  "- [ ] " + std::string(250, 'x') + " tomorrow  <!-- id:a-6 -->\n");
  // Four of six items remain: a-2 is ticked, and a-5 has an impossible date and no phrase to fall
  // back on. The two items for February 3 keep their order from the file.
  auto due = due_items_today(tmp.path(), civil_day(2026, 1, 28), civil_day(2026, 2, 4), now);
  ASSERT_EQ(due.size(), 4u);
  EXPECT_EQ(due[0].id, "a-6");
  // The word "tomorrow" comes after 250 other characters, yet the item was dated. The phrase is
  // therefore read from the full words and only the title is cut to 200.
  EXPECT_EQ(due[0].title.size(), 200u);
  // The @home mark moves out of the title into project, while the words "by friday" stay in it. In
  // a-1 below, the !due mark is taken out too, the project key is left out because there is none,
  // and a missing by becomes owner.
  EXPECT_EQ(test::compact(due[1]), R"({"id":"a-3","title":"early by friday","date":"2026-01-30","from":"text","project":"home","by":"dovrin"})");
  EXPECT_EQ(due[2].id, "a-1");
  EXPECT_EQ(due[3].id, "a-4");
  EXPECT_EQ(test::compact(due[2]), R"({"id":"a-1","title":"late one","date":"2026-02-03","from":"set","by":"owner"})");
  // A window that ends before it starts is empty, and so is the result for a folder that does not
  // exist. Neither is an error.
  EXPECT_TRUE(due_items_today(tmp.path(), civil_day(2026, 2, 4), civil_day(2026, 1, 28), now).empty());
  EXPECT_TRUE(due_items_today(tmp.path() / "missing", 0, 99999, now).empty());
}

}  // namespace
}  // namespace tamlix::lists

/*
 * Checks the clock text, the validation of clock settings and the conversion of CSS font lists. A
 * face arrives as JSON and is read into ClockLayerArgs; check_clock_layer then decides whether it
 * can be drawn, and clock_face_text writes a time by walking its parts in order. Those parts carry
 * the locale's layout, so the cases differ in data alone.
 */
#include "window/clock_face.hpp"

#include <gtest/gtest.h>

#include <array>

using namespace tamlix;
using namespace tamlix::window;

namespace {

// A JSON error is recorded as a failure and the defaults are returned, so the test carries on.
// error() is read just when the parse has failed.
ClockLayerArgs face(std::string_view json) {
  auto read = core::json::read_text<ClockLayerArgs>(json);
  EXPECT_TRUE(read) << (read ? "" : read.error());
  return read ? *read : ClockLayerArgs{};
}

}  // namespace

// The faces are what the page sends for each locale; the texts are what the
// page itself writes at 00:00:00, 12:05:09 and 23:59:58.
TEST(WindowClockFace, WritesTheTimeAsThePageWouldInEachLocale) {
  struct Case {
    const char* locale;
    const char* json;
    std::array<const char*, 3> texts;
  };
  // The hour cycle decides how midnight and noon read. Hour 0 is 12 in h12, 00 in h11 and h23, and
  // 24 in h24; hour 12 is 00 in h11 and stays 12 in the others. The first day period word serves
  // hours before noon, the second the rest. An empty digits list leaves the ordinary digits, while
  // a list of ten is indexed by digit, so 5 becomes the sixth entry.
  const Case cases[] = {
      {"en-US",
       R"({"shown":true,"width":80,"height":18,"parts":[{"type":"hour"},{"type":"literal","value":":"},{"type":"minute"},{"type":"literal","value":":"},{"type":"second"},{"type":"literal","value":" "},{"type":"dayPeriod"}],"hourCycle":"h12","dayPeriods":["AM","PM"],"digits":[]})",
       {"12:00:00 AM", "12:05:09 PM", "11:59:58 PM"}},
      {"ko-KR",
       R"({"shown":true,"width":80,"height":18,"parts":[{"type":"dayPeriod"},{"type":"literal","value":" "},{"type":"hour"},{"type":"literal","value":":"},{"type":"minute"},{"type":"literal","value":":"},{"type":"second"}],"hourCycle":"h12","dayPeriods":["AM","PM"],"digits":[]})",
       {"AM 12:00:00", "PM 12:05:09", "PM 11:59:58"}},
      {"ar-EG",
       R"({"shown":true,"width":80,"height":18,"parts":[{"type":"hour"},{"type":"literal","value":":"},{"type":"minute"},{"type":"literal","value":":"},{"type":"second"},{"type":"literal","value":" "},{"type":"dayPeriod"}],"hourCycle":"h12","dayPeriods":["ص","م"],"digits":["٠","١","٢","٣","٤","٥","٦","٧","٨","٩"]})",
       {"١٢:٠٠:٠٠ ص", "١٢:٠٥:٠٩ م", "١١:٥٩:٥٨ م"}},
      {"ja-JP-u-hc-h11",
       R"({"shown":true,"width":80,"height":18,"parts":[{"type":"dayPeriod"},{"type":"hour"},{"type":"literal","value":":"},{"type":"minute"},{"type":"literal","value":":"},{"type":"second"}],"hourCycle":"h11","dayPeriods":["午前","午後"],"digits":[]})",
       {"午前00:00:00", "午後00:05:09", "午後11:59:58"}},
      {"fr-CA",
       R"({"shown":true,"width":80,"height":18,"parts":[{"type":"hour"},{"type":"literal","value":" h "},{"type":"minute"},{"type":"literal","value":" min "},{"type":"second"},{"type":"literal","value":" s"}],"hourCycle":"h23","dayPeriods":[],"digits":[]})",
       {"00 h 00 min 00 s", "12 h 05 min 09 s", "23 h 59 min 58 s"}},
      {"en-GB-u-hc-h24",
       R"({"shown":true,"width":80,"height":18,"parts":[{"type":"hour"},{"type":"literal","value":":"},{"type":"minute"},{"type":"literal","value":":"},{"type":"second"}],"hourCycle":"h24","dayPeriods":[],"digits":[]})",
       {"24:00:00", "12:05:09", "23:59:58"}},
  };
  const int times[3][3] = {{0, 0, 0}, {12, 5, 9}, {23, 59, 58}};
  for (const Case& c : cases) {
    ClockLayerArgs a = face(c.json);
    EXPECT_TRUE(check_clock_layer(a)) << c.locale;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(clock_face_text(a, times[i][0], times[i][1], times[i][2]), c.texts[static_cast<std::size_t>(i)])
          << c.locale;
  }
}

TEST(WindowClockFace, RefusesWhatItCannotDrawAndAlwaysTakesTheClockAway) {
  const char* good =
      R"({"shown":true,"width":80,"height":18,"parts":[{"type":"hour"},{"type":"literal","value":":"},{"type":"minute"}]})";
  EXPECT_TRUE(check_clock_layer(face(good)));
  struct Case {
    const char* json;
    const char* says;
  };
  // The text in says is a fragment of the error, so the wording around it can change. Two words
  // for the day period are required once a part uses them, though the good face above leaves them
  // out.
  const Case refused[] = {
      {R"({"shown":true,"width":0,"height":18,"parts":[{"type":"hour"}]})", "no size"},
      {R"({"shown":true,"width":80,"height":18,"parts":[]})", "no parts"},
      {R"({"shown":true,"width":80,"height":18,"parts":[{"type":"era"}]})", "cannot write a part \"era\""},
      {R"({"shown":true,"width":80,"height":18,"hourCycle":"h25","parts":[{"type":"hour"}]})", "hour cycle \"h25\""},
      {R"({"shown":true,"width":80,"height":18,"digits":["0","1"],"parts":[{"type":"hour"}]})", "digits must be ten"},
      {R"({"shown":true,"width":80,"height":18,"parts":[{"type":"dayPeriod"}]})", "without its two words"},
  };
  for (const Case& c : refused) {
    auto checked = check_clock_layer(face(c.json));
    ASSERT_FALSE(checked) << c.json;
    EXPECT_NE(checked.error().find(c.says), std::string::npos) << checked.error();
  }
  // Hiding needs neither size nor parts; if those were demanded here, a clock already on screen
  // couldn't be taken away.
  EXPECT_TRUE(check_clock_layer(face(R"({"shown":false})")));
}

TEST(WindowClockFace, CssFamiliesBecomePangosList) {
  // Quotes go, and the order stays because earlier families are preferred. ui-monospace becomes
  // monospace, while -apple-system, BlinkMacSystemFont and system-ui are dropped, which can leave
  // the list empty. A quoted name with a semicolon in it is dropped whole and the families after
  // it are still used.
  const std::pair<const char*, const char*> cases[] = {
      {R"("SF Mono", ui-monospace, Menlo, "JetBrains Mono", Monaco, Consolas, monospace)",
       "SF Mono,monospace,Menlo,JetBrains Mono,Monaco,Consolas,monospace"},
      {R"(-apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, 'Helvetica Neue', Arial, sans-serif)",
       "Segoe UI,Helvetica Neue,Arial,sans-serif"},
      {"system-ui", ""},
      {R"("Odd; name", serif)", "serif"},
  };
  for (const auto& [css, pango] : cases) EXPECT_EQ(pango_families(css), pango) << css;
}

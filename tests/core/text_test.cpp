/*
 * Pins the helpers for text and time: UTC stamps and calendar days, tokens and HMAC, Base64,
 * version parsing, trimming and slugs, HTML escaping and UTF-8 decoding. Many tests run a table of
 * inputs through one function, and the stamp, Base64 and version parsers answer an empty optional
 * for what they refuse. Where a pair of functions undoes each other, the tests go both ways.
 * Non-ASCII input is often written as hex bytes, so the exact encoding stays visible.
 */
#include "core/text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

using namespace tamlix::core;

namespace {

// Two digits for each byte, so 0x0b gives "0b" and 32 bytes give 64 characters.
std::string hex(const std::array<unsigned char, 32>& bytes) {
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

TEST(Stamps, UtcStampCountsBackForNegativeSeconds) {
  EXPECT_EQ(utc_stamp(0), "1970-01-01T00:00:00Z");
  // One second before the epoch is the last second of 1969, so the split into days must round
  // down, not toward zero.
  EXPECT_EQ(utc_stamp(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(utc_stamp(951'782'400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(utc_stamp(1'769'850'000), "2026-01-31T09:00:00Z");
}

TEST(Stamps, CivilDaysRoundTripAcrossEras) {
  // 800,000 days are about 2,190 years on either side of 1970, which crosses the 400-year cycle of
  // the calendar several times.
  for (std::int64_t d = -800'000; d <= 800'000; d += 37) {
    CivilDate c = civil_from_days(d);
    ASSERT_EQ(days_from_civil(c.year, c.month, c.day), d) << d;
  }
  CivilDate c = civil_from_days(-1);
  EXPECT_EQ(c.year, 1969);
  EXPECT_EQ(c.month, 12u);
  EXPECT_EQ(c.day, 31u);
}

TEST(Stamps, CivilDaysOfKnownDates) {
  struct Case {
    std::int64_t year;
    unsigned month, day;
    std::int64_t days;
  };
  // Fixed values are needed beside the round trip, which would still pass if both directions
  // shared one error. 1900 is no leap year, so 28 February and 1 March are neighbours, -25,509 and
  // -25,508; 2000 is one and has a 29th between them.
  const Case cases[] = {
      {1970, 1, 1, 0},           {1969, 12, 31, -1},        {1970, 3, 1, 59},     {2000, 2, 29, 11'016},
      {2000, 3, 1, 11'017},      {1900, 2, 28, -25'509},    {1900, 3, 1, -25'508}, {2100, 3, 1, 47'541},
      {1600, 2, 29, -135'081},   {2026, 9, 24, 20'720},     {1, 1, 1, -719'162},  {0, 3, 1, -719'468},
  };
  for (const auto& c : cases)
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
}

TEST(Stamps, StrictParse) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  const auto day = [](int y, unsigned m, unsigned d) { return days_from_civil(y, m, d) * 86'400; };
  // Month and day are held to 12 and 31, but the day is not held to the length of its month.
  // 2026-02-31 is three days past 28 February and so means 3 March; hour 25 of 31 January means
  // 01:00 on 1 February.
  const Case cases[] = {
      {"2026-01-31T09:00:00Z", 1'769'850'000},
      {"2026-01-31T09:00:00", std::nullopt},
      {"2026-01-31t09:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-00-01T00:00:00Z", std::nullopt},
      {"2026-01-32T00:00:00Z", std::nullopt},
      {"2026-01-3aT00:00:00Z", std::nullopt},
      {" 2026-01-31T09:00:00Z", std::nullopt},
      {"2026-01-31T25:00:00Z", day(2026, 2, 1) + 3600},          // hour runs on
      {"2026-02-31T00:00:00Z", day(2026, 3, 3)},                 // day runs on
      {"2024-02-31T00:00:00Z", day(2024, 3, 2)},                 // leap year
      {"0000-01-01T00:00:00Z", day(0, 1, 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_utc_stamp(c.text), c.want) << c.text;
}

TEST(Stamps, LooseParse) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // 09:00 is 1,769,850,000 and thirty minutes add 1,800, giving 1,769,851,800. What follows the
  // minutes is not counted, so 09:30:59+02:00 gives the same value. Hour 24 is refused here,
  // although the strict form lets hour 25 run on.
  const Case cases[] = {
      {"2026-01-31 09:30", 1'769'851'800},
      {"  2026-01-31T09:30:59+02:00\n", 1'769'851'800},  // to the minute, no offset applied
      {"2026-01-31T09:00:00Z", 1'769'850'000},
      {"2026-01-31 24:00", std::nullopt},
      {"2026-01-31 09:60", std::nullopt},
      {"2026-01-31 09:3", std::nullopt},
      {"2026-01-31", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_loose_stamp(c.text), c.want) << c.text;
}

TEST(Clock, NowIsAfter2020AndMillisecondsAgree) {
  auto secs = unix_now_secs();
  auto ms = now_unix_ms();
  EXPECT_GT(secs, 1'577'836'800);
  // secs was read first, so it should not be ahead of ms; the 1 leaves a second of slack.
  EXPECT_LE(static_cast<std::uint64_t>(secs), ms / 1000 + 1);
  using namespace std::chrono;
  // No time at all and a time before the epoch both give nothing. The third case keeps its half
  // second: 1,500 ms come back as 1,500,000,000 ns.
  EXPECT_EQ(secs_since_epoch(std::optional<system_clock::time_point>{}), std::nullopt);
  EXPECT_EQ(secs_since_epoch(std::optional(system_clock::time_point{} - seconds(1))), std::nullopt);
  EXPECT_EQ(secs_since_epoch(std::optional(system_clock::time_point{} + milliseconds(1500))),
            nanoseconds(1'500'000'000));
}

TEST(Tokens, RandomHexTokenIsSixtyFourLowerHexAndFresh) {
  auto a = random_hex_token(), b = random_hex_token();
  ASSERT_TRUE(a && b);
  // 64 hex digits stand for 32 bytes.
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(Tokens, HmacSha256MatchesRfc4231) {
  EXPECT_EQ(hex(hmac_sha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  // A key longer than the block is hashed first.
  EXPECT_EQ(hex(hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Tokens, SameTokenAndPlainIds) {
  // Two empty tokens count as the same, so a caller for whom an empty token means none must rule
  // that out first.
  EXPECT_TRUE(same_token("", ""));
  EXPECT_TRUE(same_token("abc", "abc"));
  EXPECT_FALSE(same_token("abc", "abd"));
  EXPECT_FALSE(same_token("abc", "abcd"));

  EXPECT_TRUE(is_plain_id("run-1_a.b:c"));
  // 80 characters is the longest plain id; 81 and the empty string are refused.
  EXPECT_TRUE(is_plain_id(std::string(80, 'x')));
  EXPECT_FALSE(is_plain_id(""));
  EXPECT_FALSE(is_plain_id(std::string(81, 'x')));
  EXPECT_FALSE(is_plain_id("a b"));
  EXPECT_FALSE(is_plain_id("a/b"));
  EXPECT_FALSE(is_plain_id("caf\xC3\xA9"));
}

TEST(Base64, StandardIsPaddedAndStrict) {
  const std::pair<std::string, std::string> pairs[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="}};
  for (const auto& [plain, coded] : pairs) {
    EXPECT_EQ(base64_encode(plain), coded);
    EXPECT_EQ(base64_decode(coded), plain) << coded;
  }
  // Zh== and Zm9= have the right length but leave set bits in the part that decoding drops.
  // Accepting Zh== would give "f" a second spelling beside Zg==. The others have wrong padding,
  // white space, text after the padding or the URL-safe alphabet.
  for (const char* bad : {"Zg=", "Zg", "Zh==", "Zm9=", "Zm9v\n", " Zm9v", "Zm8=Zm8=", "Z===", "====", "-_8="})
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

TEST(Base64, UrlSafeIsUnpaddedAndStrict) {
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters, with no padding
  // after them.
  EXPECT_EQ(base64url_encode(std::string(32, '\0')).size(), 43u);
  EXPECT_EQ(base64url_decode("-_8"), "\xfb\xff");
  EXPECT_EQ(base64url_decode("Zg"), "f");
  // A lone Z carries 6 bits, too few for one byte.
  for (const char* bad : {"-_8=", "+/8", "Zh", "Z", "Zg=="}) EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
}

TEST(SemVer, ReadByTheSemanticVersioningGrammar) {
  auto x = parse_semver("1.10.2-rc.1+build.5");
  ASSERT_TRUE(x);
  EXPECT_EQ(std::tie(x->major, x->minor, x->patch), std::make_tuple(std::uint64_t{1}, std::uint64_t{10}, std::uint64_t{2}));
  EXPECT_EQ(x->pre, "rc.1");
  EXPECT_EQ(x->build, "build.5");
  // 1.0.0-01 fails because a numeric part of the pre-release may not start with a zero, and a..b
  // because one of its parts is empty.
  for (const char* bad : {"1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "v1.0.0", "1.0.0-a..b", ""})
    EXPECT_EQ(parse_semver(bad), std::nullopt) << bad;
}

TEST(Text, TrimAndLowerAreUnicodeAware) {
  // The wide space U+3000 and the no-break space U+00A0 are trimmed like ASCII blanks.
  EXPECT_EQ(trim_text("\u3000 \t hi there\u00a0\n"), "hi there");
  EXPECT_EQ(trim_text("   "), "");
  // The literals are split because a hex escape takes in the hex digits that follow, and the C of
  // COLE is one.
  EXPECT_EQ(lower_text("\xC3\x89" "COLE ABC"), "\xC3\xA9" "cole abc");
}

// Only one mark at the very start goes; the rest of the text is as it was.
TEST(Text, WithoutAByteOrderMark) {
  // The last case has two of the mark's three bytes, which is not a mark, so they stay.
  const struct {
    std::string_view text, left;
  } cases[] = {{"\xEF\xBB\xBF{}", "{}"}, {"{}", "{}"}, {"", ""}, {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
               {" \xEF\xBB\xBF{}", " \xEF\xBB\xBF{}"}, {"\xEF\xBB", "\xEF\xBB"}};
  for (const auto& c : cases) EXPECT_EQ(without_bom(c.text), c.left) << c.text;
}

TEST(Text, Slugs) {
  EXPECT_EQ(title_slug(""), "-");
  // Each replaced character gives its own underscore, so a quote, a blank and a "<" in a row
  // become three.
  EXPECT_EQ(title_slug("Mix\tCase \"q\" <b>"), "Mix_Case__q___b_");
  EXPECT_EQ(title_slug("caf\xC3\xA9\u2003ok"), "caf\xC3\xA9_ok");
  // Here a run of other characters becomes one dash, and none is left at either end.
  EXPECT_EQ(lower_alnum_slug("  Hello, World!  "), "hello-world");
  EXPECT_EQ(lower_alnum_slug(std::string(60, 'A')), std::string(40, 'a'));
  EXPECT_EQ(lower_alnum_slug("--"), "");
  // This slug keeps ASCII only, so the accented letter turns into a dash, while title_slug above
  // keeps its own.
  EXPECT_EQ(lower_alnum_slug("n\xC3\xAF" "code"), "n-code");
  // The length stops at 40 even when a dash would be the last character.
  EXPECT_EQ(lower_alnum_slug(std::string(39, 'a') + " b"), std::string(39, 'a'));
}

TEST(Text, WordsOf) {
  // An apostrophe vanishes and joins its word, straight here and curly in the next case, while
  // other punctuation parts words with a single blank.
  EXPECT_EQ(words_of("Don't STOP\u2014now!"), "dont stop now");
  EXPECT_EQ(words_of("it\u2019s  \xC3\x89t\xC3\xA9 42\u00b2"), "its \xC3\xA9t\xC3\xA9 42\u00b2");
  EXPECT_EQ(words_of(" ... "), "");
}

TEST(Text, HtmlEscapingRoundTrips) {
  EXPECT_EQ(escape_html_text("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  EXPECT_EQ(unescape_html("&lt;b&gt; &quot;q&quot; &#39;s&#39; &amp;"), "<b> \"q\" 's' &");
  EXPECT_EQ(unescape_html("&amp;lt;"), "&lt;");  // the escaped form of an entity stays that entity
  // Entities are decoded in one pass, so &amp;mdash; ends as the text &mdash;. The &nbsp; and the
  // bare & stay as written.
  EXPECT_EQ(unescape_html("A &mdash; B &middot; it&apos;s &amp;mdash; &nbsp; &"), "A \u2014 B \u00B7 it's &mdash; &nbsp; &");
  // The text already holds an entity, so the round trip works only if escaping escapes its &
  // again.
  std::string s = "<&>\"'&amp;";
  EXPECT_EQ(unescape_html(escape_html_text(s)), s);
}

TEST(Text, JsonStringList) {
  auto arr = nlohmann::ordered_json::parse(R"([1, "a", null, "b", {"c": "d"}, ["e"]])");
  // Strings standing directly in the array are taken; numbers, null and nested values are skipped,
  // not converted or searched.
  EXPECT_EQ(json_string_list(&arr), (std::vector<std::string>{"a", "b"}));
  // A null pointer gives an empty list, and so does a value that is no array.
  EXPECT_TRUE(json_string_list(nullptr).empty());
  auto obj = nlohmann::ordered_json::parse(R"({"a": "b"})");
  EXPECT_TRUE(json_string_list(&obj).empty());
}


TEST(Text, GroupedNumbers) {
  EXPECT_EQ(grouped_number(0), "0");
  EXPECT_EQ(grouped_number(999), "999");
  EXPECT_EQ(grouped_number(2000), "2,000");
  EXPECT_EQ(grouped_number(60000), "60,000");
  EXPECT_EQ(grouped_number(1048576), "1,048,576");
}

// Every reader steps through text with the one decoder: a valid character
// whole, anything else (overlong forms, surrogates, a cut-off end, a NUL)
// one byte at a time as U+FFFD.
TEST(Text, CharactersAreReadOneWayEverywhere) {
  struct Case {
    std::string_view bytes;
    std::vector<char32_t> chars;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}},
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},          // overlong "/"
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // a surrogate
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // past U+10FFFF
      {"\xE2\x82", {0xFFFD, 0xFFFD}},          // cut off
      {std::string_view("a\0b", 3), {U'a', 0xFFFD, U'b'}},
  };
  for (const auto& c : cases) {
    std::vector<char32_t> got;
    // The decoder moves i forward itself, so the loop has no step of its own.
    for (std::size_t i = 0; i < c.bytes.size();) got.push_back(next_utf8_char(c.bytes, i));
    EXPECT_EQ(got, c.chars) << testing::PrintToString(std::string(c.bytes));
    // Counting must agree with decoding, also for broken bytes.
    EXPECT_EQ(char_count(c.bytes), c.chars.size());
  }
  // The limit counts characters: these two take three bytes.
  EXPECT_EQ(first_chars("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
  std::size_t bad = 0;
  EXPECT_EQ(utf8_char_length("\xE2\x82\xAC", bad), 3u);
  // A length of 0 marks invalid input, and bad then says how many bytes belong to the broken
  // start. E2 82 begins a valid three-byte character, so bad is 2, whereas next_utf8_char gives
  // one U+FFFD for each of the two.
  EXPECT_EQ(utf8_char_length("\xE2\x82x", bad), 0u);
  EXPECT_EQ(bad, 2u) << "the longest invalid start is replaced once";
}

/*
 * Gathers helpers for UTF-8 text, UTC stamps, tokens, Base64, semantic versions and HTML. The
 * character loops rest on next_utf8_char, which moves its index on at every call and turns
 * malformed bytes into U+FFFD, so broken input can neither stop a loop nor throw. The stamp
 * parsers and utc_stamp meet in days_from_civil and civil_from_days, which convert between dates
 * and day counts from 1970. Parsers answer none for input they refuse. Functions that return
 * string_view point into the caller's text, which must outlive the result.
 */
#include "core/text.hpp"

#include <glib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "core/files.hpp"

namespace tamlix::core {
namespace {

constexpr std::int64_t kSecsPerDay = 86'400;

char lower_ascii_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Digits at text[pos, pos + n) as a number; nothing when any is not a digit.
std::optional<unsigned> digits_at(std::string_view text, std::size_t pos, std::size_t n) {
  // There is no bounds check here: callers make sure of the length first. They ask for at most 4
  // digits, so v cannot overflow.
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!is_ascii_digit(text[i])) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return v;
}

}  // namespace

std::string grouped_number(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come, this one included, are a multiple of 3:
    // 1234567 gets one at i = 1 and i = 4, giving "1,234,567". Without i > 0, 123456 would start
    // with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// "a\r\n\nb\n" gives "a", "" and "b": empty lines are kept, but a newline at the very end opens no
// further line. Empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Takes off one carriage return only, so "\r\n" and "\n" endings give the same line.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A malformed byte counts as one character, because next_utf8_char steps over such bytes one at a
// time.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) next_utf8_char(text, i);
  return n;
}

std::string_view first_chars_view(std::string_view text, std::size_t n) {
  // A character takes at least one byte, so a text this short is whole.
  if (text.size() <= n) return text;
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) next_utf8_char(text, i);
  return text.substr(0, i);
}

std::string first_chars(std::string_view text, std::size_t n) { return std::string(first_chars_view(text, n)); }

std::string_view without_bom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// The first byte tells the length, and each later byte carries 6 bits under the mark 0x80. U+20AC
// takes the three-byte branch and becomes E2 82 AC. The caller must pass a real character:
// surrogates and values above 0x10FFFF are not refused.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length in bytes (1 to 4) of the character that starts `s`, or 0 when it is malformed, with `bad`
// set to the number of bytes that belong to the broken start. `s` must not be empty, and `bad` is
// left alone on success.
std::size_t utf8_char_length(std::string_view s, std::size_t& bad) {
  auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return 1;
  std::size_t need = 0;
  // The range allowed for the second byte. E0 and F0 raise the lower end to refuse overlong forms,
  // ED lowers the upper end to refuse surrogates, and F4 lowers it to stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) need = 1;
  else if (b == 0xE0) need = 2, lo = 0xA0;
  else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
  else if (b == 0xED) need = 2, hi = 0x9F;
  else if (b == 0xF0) need = 3, lo = 0x90;
  else if (b >= 0xF1 && b <= 0xF3) need = 3;
  else if (b == 0xF4) need = 3, hi = 0x8F;
  else {
    // Lands here for a continuation byte without a start, for C0 and C1, which could only begin
    // overlong forms, and for F5 and above, which lie past U+10FFFF.
    bad = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need && i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < lo || c > hi) break;
    // Only the second byte has a narrowed range; from the third on, any continuation byte will do.
    lo = 0x80, hi = 0xBF;
  }
  // Reached with i == need + 1 only when every continuation byte was there and in range. E2 82
  // followed by "A", or by the end of the text, leaves i at 2, which becomes `bad`.
  if (i == need + 1) return i;
  bad = i;
  return 0;
}

// Reads the character at `i` and moves `i` past it. A malformed sequence is passed one byte at a
// time, each as U+FFFD, and a NUL byte reads as U+FFFD too.
char32_t next_utf8_char(std::string_view s, std::size_t& i) {
  if (i >= s.size()) {
    // Moves on even past the end, so `i` may become s.size() + 1; loops should test i < size
    // rather than i != size.
    ++i;
    return 0xFFFD;
  }
  const auto b = static_cast<unsigned char>(s[i]);
  if (b != 0 && b < 0x80) {
    ++i;
    return b;
  }
  std::size_t bad = 0;
  const std::size_t len = b == 0 ? 0 : utf8_char_length(s.substr(i), bad);
  if (len == 0) {
    ++i;
    return 0xFFFD;
  }
  // The shift leaves just the data bits of the first byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four.
  char32_t cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

namespace {

constexpr char kB64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Differs from the standard alphabet only in its last two characters, so one encoder and one
// decoder serve both.
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string b64_encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of 3 bytes, so 4 bytes reserve 8 characters. Unpadded output may
  // need a little less.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char matter: where char is signed, a byte above 0x7F would spread its
    // sign over the other bits of v.
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                      (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One byte left over makes 2 characters and two make 3, with the unused low bits zero. "M"
  // (0x4D) splits into 19 and 16, so it becomes "TQ==" with padding and "TQ" without.
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Decodes unpadded groups; `text` holds only alphabet characters. A last group
// of 1 character, or one whose unused bits are not zero, is refused.
std::optional<std::string> b64_decode_body(std::string_view text, const char* alphabet) {
  std::array<int, 256> value;
  value.fill(-1);
  for (int k = 0; k < 64; ++k) value[static_cast<unsigned char>(alphabet[k])] = k;
  // A single character left over carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    int v = value[static_cast<unsigned char>(ch)];
    if (v < 0) return std::nullopt;
    // Old bits run off the top of acc harmlessly, since at most the low 14 are still to be read.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Keeps one spelling for each byte string: "TQ" decodes to "M", while "TR", which differs only
  // in the 4 unused bits, is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// A semantic-version number: digits without a leading zero.
std::optional<std::uint64_t> semver_number(std::string_view s) {
  // "0" alone is allowed, "01" is not.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_ascii_digit(c)) return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since v * 10 + d would wrap unnoticed. 18446744073709551615 still
    // fits; one more is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and empty text gives one empty part.
// valid_identifiers and parse_semver need this to notice misplaced dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Checks dot-separated identifiers of ASCII letters, digits and hyphens. With `numbers_checked` an
// all-digit one may not start with a zero: "rc.01" fails, while "rc.0" and "rc.0a" pass.
// Pre-release parts are checked that way, build parts are not.
bool valid_identifiers(std::string_view s, bool numbers_checked) {
  if (s.empty()) return false;
  for (auto id : split(s, '.')) {
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!is_ascii_alnum(c) && c != '-') return false;
      if (!is_ascii_digit(c)) all_digits = false;
    }
    if (numbers_checked && all_digits && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

}  // namespace

// ---- Clock ----

std::int64_t unix_now_secs() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 reads as 0 rather than a negative time.
  if (d.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

std::uint64_t now_unix_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  // Needed before the cast below, which would turn a negative count into a huge one.
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::optional<std::chrono::nanoseconds> secs_since_epoch(std::optional<std::chrono::system_clock::time_point> t) {
  if (!t) return std::nullopt;
  auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch());
  // A moment before 1970 is answered like a missing one; the epoch itself gives 0.
  if (d.count() < 0) return std::nullopt;
  return d;
}

std::optional<std::chrono::nanoseconds> secs_since_epoch(std::optional<std::filesystem::file_time_type> t) {
  if (!t) return std::nullopt;
  // The file clock may count from another epoch, so the time is converted to the system clock
  // first. The explicit optional below then picks the overload above.
  auto sys = std::chrono::file_clock::to_sys(*t);
  return secs_since_epoch(std::optional<std::chrono::system_clock::time_point>(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys)));
}

// ---- Civil dates and UTC stamps ----

// Eras of 400 years (146,097 days) counted from 0000-03-01.
CivilDate civil_from_days(std::int64_t days) {
  // 719'468 is the number of days from 0000-03-01 to 1970-01-01. Years run from March here, which
  // puts the leap day at the end of the year, where it shifts no other month.
  std::int64_t z = days + 719'468;
  // Division truncates toward zero, so negative days are moved down first: z = -1 must fall in era
  // -1, not 0.
  std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  std::int64_t doe = z - era * 146'097;
  // Year within the era, 0 to 399, after taking out the leap days. On the era's last day, 146,096,
  // plain division by 365 would give 400; with the corrections it is 145,999 / 365 = 399.
  std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0; five months in a row from there have 153 days. Day 0 arrives
  // with doy = 306, so mp is 10, d is 1 and m is 1. As January belongs to the March year before,
  // 1969 goes up to 1970.
  std::int64_t mp = (5 * doy + 2) / 153;
  auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{m <= 2 ? y + 1 : y, m, d};
}

// The reverse of civil_from_days: January and February count as months 10 and 11 of the year
// before. For 2000-03-01 era is 5 and doe is 0, so the answer is 730,485 - 719,468 = 11,017.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  std::int64_t y = month <= 2 ? year - 1 : year;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t m = month;
  std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

std::string utc_stamp(std::int64_t unix_secs) {
  std::int64_t days = unix_secs / kSecsPerDay;
  // Division rounds toward zero, so a time before 1970 that is not a whole day needs one day less.
  // For -1 this gives day -1 and second 86,399: "1969-12-31T23:59:59Z".
  if (unix_secs % kSecsPerDay < 0) --days;
  std::int64_t sod = unix_secs - days * kSecsPerDay;
  CivilDate date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day, sod / 3600,
                     (sod / 60) % 60, sod % 60);
}

// Seconds to add to UTC to get local time at the moment `at`, positive east of UTC. A moment
// localtime_r cannot convert counts as UTC.
std::int64_t local_utc_offset(std::int64_t at) {
  // tzset picks up a changed zone file; localtime_r alone may not.
  tzset();
  const std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<std::int64_t>(tm.tm_gmtoff);
}

// `wall` is a local clock reading counted in seconds as if it were UTC. With a steady offset of
// 3600, a wall of 7200 gives 3600 both times.
std::int64_t local_wall_to_unix(std::int64_t wall) {
  // The offset at the wall time read as UTC is at most a zone's width away
  // from the right moment; asking again at the moment it gives settles it
  // (a wall time that a spring change skips takes the offset before it).
  const std::int64_t guess = wall - local_utc_offset(wall);
  return wall - local_utc_offset(guess);
}

std::optional<std::int64_t> parse_utc_stamp(std::string_view text) {
  // The length is tested first, which makes the fixed positions here and in digits_at valid.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
  auto hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  // The int64 casts keep the sums out of unsigned arithmetic, where hour and the others would
  // otherwise be multiplied.
  return days_from_civil(*year, *month, *day) * kSecsPerDay + std::int64_t{*hour} * 3600 +
         std::int64_t{*minute} * 60 + std::int64_t{*second};
}

std::optional<std::int64_t> parse_loose_stamp(std::string_view text) {
  text = trim_text(text);
  // The strict form goes first because it keeps the seconds; the loose reading below drops them.
  if (auto strict = parse_utc_stamp(text)) return strict;
  if (text.size() < 16) return std::nullopt;
  // Reads only the digits of the first 16 characters, as UTC. The separators are not looked at and
  // what follows is ignored, so "2024-05-01 12:30:45" gives 12:30:00.
  auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
  auto hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2);
  if (!year || !month || !day || !hour || !minute) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59) return std::nullopt;
  return days_from_civil(*year, *month, *day) * kSecsPerDay + std::int64_t{*hour} * 3600 +
         std::int64_t{*minute} * 60;
}

// Milliseconds since 1970 for a stamp with a zone. "T", "t" or a space may stand before the time,
// a fraction is optional, and a zone must follow.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
  auto hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  // The month's range is tested before it indexes kMonthDays. The table allows February 29 days,
  // so the leap test is separate. Second 60 is let through for leap seconds and counts as the
  // first second of the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > kMonthDays[*month - 1] ||
      (*month == 2 && *day == 29 && !leap) || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && is_ascii_digit(text[at])) {
      // Past the milliseconds the digits are read and dropped.
      if (at - start < 3) millis = millis * 10 + (text[at] - '0');
      ++at;
    }
    // A dot needs at least one digit after it.
    if (at == start) return std::nullopt;
    // Scales short fractions up: ".5" reads as 5 and becomes 500, while ".1239" has already
    // stopped at 123.
    for (std::size_t n = at - start; n < 3; ++n) millis *= 10;
  }
  std::int64_t offset = 0;
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    auto oh = digits_at(zone, 1, 2), om = digits_at(zone, 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    // A zone ahead of UTC has a positive offset, which is subtracted below: 12:00+02:00 is 10:00
    // UTC.
    offset = (std::int64_t{*oh} * 3600 + std::int64_t{*om} * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const std::int64_t secs = days_from_civil(*year, *month, *day) * kSecsPerDay + std::int64_t{*hour} * 3600 +
                            std::int64_t{*minute} * 60 + std::int64_t{*second} - offset;
  // The milliseconds count forward even before 1970: half a second before the epoch is -1 * 1000 +
  // 500 = -500.
  return secs * 1000 + millis;
}

// ---- Tokens ----

Result<std::string> random_hex(std::size_t bytes) {
  // A request for more than 256 bytes is cut to 256 without an error, so the caller may get a
  // shorter text than it asked for.
  return hex_encode(TAMLIX_TRY(random_bytes(std::min<std::size_t>(bytes, 256))));
}

Result<std::string> random_hex_token() { return random_hex(32); }

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  // An empty string_view may hold a null pointer; this byte gives HMAC a real address to go with
  // the length 0.
  static const unsigned char empty = 0;
  HMAC(EVP_sha256(), key.empty() ? &empty : reinterpret_cast<const unsigned char*>(key.data()),
       static_cast<int>(key.size()),
       data.empty() ? &empty : reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
  return out;
}

// Gathers the differences of all bytes instead of stopping at the first, so the time taken does
// not tell how much of a token matched. `volatile` keeps the compiler from cutting the loop short.
// Different lengths are answered at once.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char acc = 0;
  for (std::size_t i = 0; i < a.size(); ++i) acc = acc | static_cast<unsigned char>(a[i] ^ b[i]);
  return acc == 0;
}

// Accepts 1 to 80 ASCII letters, digits and "-_.:" characters; a space, a slash or a byte beyond
// ASCII is refused.
bool is_plain_id(std::string_view text) {
  if (text.empty() || text.size() > 80) return false;
  for (char c : text)
    if (!is_ascii_alnum(c) && c != '-' && c != '_' && c != '.' && c != ':') return false;
  return true;
}

// ---- Base64 ----

std::string base64_encode(std::string_view bytes) { return b64_encode(bytes, kB64Std, true); }

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Counts at most two padding signs. A third stays in the body, where the decoder refuses it
  // because "=" is in neither alphabet.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string_view body = text.substr(0, text.size() - pad);
  // Padding only where the last group needs it: "xx==" or "xxx=".
  if (pad > 0 && body.size() % 4 != 4 - pad) return std::nullopt;
  return b64_decode_body(body, kB64Std);
}

std::string base64url_encode(std::string_view bytes) { return b64_encode(bytes, kB64Url, false); }

// Takes the unpadded form only, matching base64url_encode: "TQ" decodes, "TQ==" is refused.
std::optional<std::string> base64url_decode(std::string_view text) { return b64_decode_body(text, kB64Url); }

// ---- Semantic versions ----

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part is cut off first because it may hold hyphens itself: in "1.2.3+a-b" the hyphen
  // starts no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // The first hyphen starts the pre-release, which may hold more of them: "1.2.3-rc-1" has the
  // pre-release "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = text.substr(dash + 1);
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  auto major = semver_number(parts[0]), minor = semver_number(parts[1]), patch = semver_number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// ---- Text ----

std::string lower_text(std::string_view text) {
  // Plain ASCII lowers the same byte by byte, without glib's allocations.
  if (std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b != 0 && b < 0x80;
      }))
    return ascii_lower(text);
  std::string valid = lossy_utf8(text);
  // glib expects valid UTF-8, hence the lossy_utf8 step before. The result belongs to glib's
  // allocator, so it is copied and then released with g_free.
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out = lowered ? lowered : "";
  g_free(lowered);
  return out;
}

std::string upper_text(std::string_view text) {
  std::string valid = lossy_utf8(text);
  gchar* raised = g_utf8_strup(valid.data(), static_cast<gssize>(valid.size()));
  std::string out = raised ? raised : "";
  g_free(raised);
  return out;
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t i = 0;
  next_utf8_char(text, i);
  std::string out = upper_text(text.substr(0, i));
  out.append(text.substr(i));
  return out;
}

std::vector<std::string_view> split_runs(std::string_view text, const std::function<bool(char32_t)>& separates) {
  std::vector<std::string_view> runs;
  // npos means that no run is open. Runs are added only once they hold a character, so separators
  // side by side or at the ends give no empty pieces: "a,,b" split at commas gives "a" and "b".
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t here = i;
    if (separates(next_utf8_char(text, i))) {
      if (start != std::string_view::npos) runs.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) runs.push_back(text.substr(start));
  return runs;
}

// Covers the ASCII blanks and line breaks and the Unicode spaces, no-break ones included. The
// zero-width space U+200B is not among them.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_unicode_alnum(char32_t c) {
  // Answers ASCII without asking glib.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
    case G_UNICODE_SPACING_MARK:
      return true;
    // U+0345 lies inside the first excluded range, 0300 to 036F, so it has to be tested before the
    // ranges.
    case G_UNICODE_NON_SPACING_MARK:
      // Vowel signs and points of many scripts count as letters; the generic
      // combining accents do not.
      if (c == 0x0345) return true;
      return !((c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
               (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F));
    default:
      return false;
  }
}

// Splits at ASCII blanks only, so a no-break space stays inside its word. Going byte by byte is
// fine for UTF-8, whose longer characters contain no ASCII bytes.
std::vector<std::string_view> ascii_words(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::string_view trim_text_end(std::string_view text) {
  // Walks forward and remembers where the last character that is no space ended; text of nothing
  // but spaces leaves it at 0.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (!is_unicode_space(next_utf8_char(text, i))) end = i;
  }
  return text.substr(0, end);
}

std::string_view trim_text(std::string_view text) {
  // Leading: step forward over whole characters.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_unicode_space(next_utf8_char(text, next))) break;
    start = next;
  }
  // Trailing: step back to each character's first byte.
  std::size_t end = text.size();
  while (end > start) {
    // Steps back over continuation bytes (10xxxxxx) to a possible first byte, looking at 4 bytes
    // at most and never going before `start`.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    std::size_t probe = begin;
    char32_t c = next_utf8_char(text, probe);
    // If decoding from there does not end exactly at `end`, the bytes are no whole character. They
    // are kept as text and the trimming stops.
    if (probe != end || !is_unicode_space(c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position, so the loop below would never end.
  if (from.empty()) return text;
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again: "a" to "aa" turns "aba" into "aabaa".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string title_slug(std::string_view title) {
  if (title.empty()) return "-";
  std::string out;
  for (std::size_t i = 0; i < title.size();) {
    std::size_t start = i;
    char32_t c = next_utf8_char(title, i);
    // Every such character gets its own underscore, without merging: a, two spaces and a quoted b
    // become "a___b_". Other characters keep their original bytes, malformed ones too.
    if (is_unicode_space(c) || c == '"' || c == '\'' || c == '<' || c == '>') out += '_';
    else out.append(title.substr(start, i - start));
  }
  return out;
}

// "Hello, World!" becomes "hello-world": a stretch of other characters gives one hyphen, and none
// at the start or end. It stops at 40 characters, and text without ASCII letters or digits gives
// an empty slug.
std::string lower_alnum_slug(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() < 40;) {
    char32_t c = next_utf8_char(text, i);
    if (c < 0x80 && is_ascii_alnum(static_cast<char>(c))) out += lower_ascii_char(static_cast<char>(c));
    else if (!out.empty() && out.back() != '-') out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string split_words(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_utf8_char(text, i);
    if (is_unicode_space(c)) {
      // Notes a space only once something has been written, and it is written only when another
      // character follows. So the ends are trimmed and inner stretches shrink to one blank.
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

// `chars` is a set of single bytes, not a prefix: dropping "ab" from "baac" leaves "c". Text made
// only of such bytes gives an empty view.
std::string_view drop_leading(std::string_view s, std::string_view chars) {
  const std::size_t at = s.find_first_not_of(chars);
  return at == std::string_view::npos ? std::string_view() : s.substr(at);
}

std::string_view drop_trailing(std::string_view s, std::string_view chars) {
  const std::size_t at = s.find_last_not_of(chars);
  return at == std::string_view::npos ? std::string_view() : s.substr(0, at + 1);
}

std::string words_of(std::string_view text) {
  std::string lowered = lower_text(text);
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  for (std::size_t i = 0; i < lowered.size();) {
    std::size_t start = i;
    char32_t c = next_utf8_char(lowered, i);
    // Straight and curly apostrophes vanish without ending the word, so "Don't stop" becomes "dont
    // stop", while the hyphen in "e-mail" ends one and gives "e mail".
    if (c == U'\'' || c == U'\u2019') continue;
    if (is_unicode_alnum(c)) word.append(lowered, start, i - start);
    else flush();
  }
  flush();
  return out;
}

void append_escaped_html(std::string& out, std::string_view text) {
  // Start of the stretch not copied yet. Plain text is appended in whole pieces when an escape is
  // due, and the last piece after the loop.
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      default: continue;
    }
    out.append(text.substr(from, i - from));
    out.append(entity);
    from = i + 1;
  }
  out.append(text.substr(from));
}

std::string escape_html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped_html(out, text);
  return out;
}

std::string unescape_html(std::string_view text) {
  // One pass, so that "&amp;lt;" comes back as "&lt;" and not as "<".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> refs{{{"&amp;", "&"},
                                                                                    {"&lt;", "<"},
                                                                                    {"&gt;", ">"},
                                                                                    {"&quot;", "\""},
                                                                                    {"&#39;", "'"},
                                                                                    {"&apos;", "'"},
                                                                                    {"&mdash;", "\u2014"},
                                                                                    {"&middot;", "\u00B7"}}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool taken = false;
    if (text[i] == '&')
      for (const auto& [ref, to] : refs)
        if (text.substr(i, ref.size()) == ref) {
          out += to;
          i += ref.size();
          taken = true;
          break;
        }
    // An "&" that starts none of the listed references is copied as it stands, so "&nbsp;" comes
    // through unchanged.
    if (!taken) out += text[i++];
  }
  return out;
}

std::vector<std::string> json_string_list(const nlohmann::ordered_json* array) {
  std::vector<std::string> out;
  // A null pointer or a value that is no array gives an empty list. Items that are not strings are
  // skipped: ["a", 1, "b"] gives "a" and "b".
  if (!array || !array->is_array()) return out;
  for (const auto& item : *array)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string inject_script_tag(std::string_view page, std::string_view tag) {
  const std::string text = lossy_utf8(page);
  // Only ASCII letters are lowered in the copy, which keeps its length the same, so a position
  // found in `lower` is valid in `text`.
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto after_gt = [&](std::size_t from) -> std::size_t {
    const auto gt = lower.find('>', from);
    return gt == std::string::npos ? std::string::npos : gt + 1;
  };
  std::size_t at = std::string::npos;
  // Tries the places in order: after the head tag, the html tag, a leading doctype, else the very
  // start. A tag without its ">" gives npos and falls through to the next. In "<html><p>" the tag
  // goes in at position 6.
  if (auto head = lower.find("<head"); head != std::string::npos) at = after_gt(head);
  if (at == std::string::npos)
    if (auto html = lower.find("<html"); html != std::string::npos) at = after_gt(html);
  if (at == std::string::npos && lower.starts_with("<!doctype")) at = after_gt(0);
  if (at == std::string::npos) at = 0;
  return text.substr(0, at) + std::string(tag) + text.substr(at);
}

}  // namespace tamlix::core

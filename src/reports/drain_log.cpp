/*
 * Turns dated log lines of the form "stamp | words" into records that say why a dispatch waits or
 * how it died. The three line readers share marked(), which cuts a line into its time, its team
 * and the words after a marker; each reader then takes those words apart itself. Stamps pass
 * through parse_local_minute to civil_to_unix, and numbers through the two strict parsers. A line
 * that does not fit is skipped without an error, and nothing is kept between calls.
 */
#include "reports/drain_log.hpp"

#include <charconv>

#include "core/text.hpp"

namespace tamlix::reports {

std::optional<std::int64_t> signed_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes a minus of its own for a signed type, so a digit is demanded here; otherwise
  // "--5" would pass with its sign applied twice.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  // Only the digits are read, as a positive number, so the negation below cannot overflow; a
  // magnitude above 9223372036854775807 is none with either sign.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

std::optional<std::uint32_t> plus_u32(std::string_view text) {
  // from_chars does not take a plus sign, so one is cut by hand: "+7" gives 7, while "+" and "++7"
  // fail the check below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

std::string_view trim_right(std::string_view text) {
  const std::string_view t = core::trim_text(text);
  if (t.empty()) return {};
  // Measured from the start of the text, so leading blanks stay: in "  ab " the trimmed part
  // begins at 2 and is 2 long, which keeps 4 bytes, "  ab".
  return text.substr(0, static_cast<std::size_t>(t.data() - text.data()) + t.size());
}

bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (core::is_unicode_space(core::next_utf8_char(text, i))) return true;
  return false;
}

// The stamp, the team and the words after the marker of a line of that shape.
struct Marked {
  std::int64_t at = 0;
  std::string team;
  // A view into the caller's line, valid only as long as that line is.
  std::string_view after;
};

std::optional<Marked> marked(std::string_view line, std::string_view marker, std::optional<std::int64_t> offset) {
  const auto bar = line.find(" | ");
  if (bar == std::string_view::npos) return std::nullopt;
  const auto at = parse_local_minute(core::trim_text(line.substr(0, bar)), offset);
  if (!at) return std::nullopt;
  const std::string_view rest = line.substr(bar + 3);
  const auto m = rest.find(marker);
  if (m == std::string_view::npos) return std::nullopt;
  const std::string_view team = core::trim_text(rest.substr(0, m));
  // A team is a single word, so a sentence that merely has the marker further on is not taken for
  // a team's line.
  if (team.empty() || has_white_space(team)) return std::nullopt;
  return Marked{*at, std::string(team), rest.substr(m + marker.size())};
}

constexpr std::string_view kDiedMarker = " DISPATCH DIED (pid ";

}  // namespace

std::optional<std::int64_t> civil_to_unix(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                          std::int64_t minute, std::optional<std::int64_t> utc_offset) {
  // Checked before the casts to unsigned below, which would turn a negative month or day into a
  // huge one.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59)
    return std::nullopt;
  const std::int64_t wall = core::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                            hour * 3600 + minute * 60;
  // wall counts seconds as if the clock showed UTC, so an offset east is taken off: 10:00 with
  // 3600 is 09:00 UTC.
  return utc_offset ? wall - *utc_offset : core::local_wall_to_unix(wall);
}

std::optional<std::int64_t> parse_local_minute(std::string_view text, std::optional<std::int64_t> utc_offset) {
  if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':') return std::nullopt;
  const auto year = signed_decimal(text.substr(0, 4)), month = signed_decimal(text.substr(5, 2)),
             day = signed_decimal(text.substr(8, 2)), hour = signed_decimal(text.substr(11, 2)),
             minute = signed_decimal(text.substr(14, 2));
  if (!year || !month || !day || !hour || !minute) return std::nullopt;
  return civil_to_unix(*year, *month, *day, *hour, *minute, utc_offset);
}

std::vector<DrainCapacityWait> drain_waiting_line(const std::vector<std::string>& lines,
                                                  std::optional<std::int64_t> utc_offset) {
  constexpr std::string_view running = " dispatches already running (HQ_MAX_RUNS)";
  std::vector<DrainCapacityWait> out;
  for (const auto& line : lines) {
    const auto m = marked(line, " waiting: ", utc_offset);
    if (!m) continue;
    // In "4 dispatches already running (HQ_MAX_RUNS), later: Fix login" the phrase starts at 1, so
    // the cap is 4 and the title is what follows the first ": " after the phrase. A floor wait has
    // the same marker and is passed over for lack of this phrase.
    const auto at = m->after.find(running);
    if (at == std::string_view::npos) continue;
    const auto cap = plus_u32(core::trim_text(m->after.substr(0, at)));
    if (!cap) continue;
    const std::string_view tail = m->after.substr(at + running.size());
    const auto colon = tail.find(": ");
    const std::string_view title = colon == std::string_view::npos ? std::string_view() : trim_right(tail.substr(colon + 2));
    out.push_back({m->team, std::string(title), m->at, *cap});
  }
  return out;
}

std::vector<DrainFloorWait> drain_floor_line(const std::vector<std::string>& lines,
                                             std::optional<std::int64_t> utc_offset) {
  std::vector<DrainFloorWait> out;
  for (const auto& line : lines) {
    const auto m = marked(line, " waiting: ", utc_offset);
    if (!m || !m->after.starts_with("another floor holds")) continue;
    out.push_back({m->team, std::string(trim_right(m->after)), m->at});
  }
  return out;
}

std::vector<DrainDeath> drain_died_line(const std::vector<std::string>& lines, std::optional<std::int64_t> utc_offset) {
  std::vector<DrainDeath> out;
  for (const auto& line : lines) {
    const auto m = marked(line, kDiedMarker, utc_offset);
    if (!m) continue;
    DrainDeath d;
    d.team = m->team;
    d.at = m->at;
    d.line = std::string(trim_right(line));
    std::string_view head = m->after;
    // The first "): " ends the bracket and starts the task. Without one the task stays empty, and
    // closing brackets at the end are cut so that "4121)" still reads as a pid.
    if (const auto close = m->after.find("): "); close != std::string_view::npos) {
      head = m->after.substr(0, close);
      d.task = std::string(trim_right(m->after.substr(close + 3)));
    } else {
      while (head.ends_with(')')) head.remove_suffix(1);
    }
    const std::string_view t = core::trim_text(head);
    // The pid is the first word: "4121 gone, no report" gives 4121. A word that is not a plain
    // count leaves pid empty, but the death is still kept.
    d.pid = plus_u32(t.substr(0, t.find_first_of(" \t")));
    d.disk_full = head.find("DISK FULL") != std::string_view::npos;
    out.push_back(std::move(d));
  }
  return out;
}

std::string death_words(const DrainDeath& death) {
  const std::string_view line = death.line;
  // The marker's leading blank is left out so that the words begin at "DISPATCH"; a line without
  // the marker gives an empty string.
  const auto at = line.find(kDiedMarker.substr(1));
  if (at == std::string_view::npos) return {};
  std::string_view words = line.substr(at);
  // close + 1 keeps the bracket and drops the colon and the task.
  if (const auto close = words.find("): "); close != std::string_view::npos) words = words.substr(0, close + 1);
  return std::string(core::trim_text(words));
}

}  // namespace tamlix::reports

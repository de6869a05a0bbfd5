/*
 * Gathers activity from three places under an HQ folder, the status board, the dispatch log and
 * the report files, into one list of events. collect_feed_events checks the folder, then lets each
 * collector append its events to the same FeedEvents; a source that cannot be read adds nothing
 * and does not stop the others. The list is neither sorted nor merged across sources, so one piece
 * of work may show up more than once. File stamps at the end serve callers that keep an answer
 * until a file changes.
 */
#include "reports/feed.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/hq_text.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "reports/report_file.hpp"
#include "reports/report_paths.hpp"
#include "reports/status_file.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) { return core::ascii_lower(a) == core::ascii_lower(b); }

std::string_view rtrim(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' ||
                        s.back() == '\f' || s.back() == '\v'))
    s.remove_suffix(1);
  return s;
}

std::string_view ltrim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\f' || s.front() == '\v')) s.remove_prefix(1);
  return s;
}

// A brief's field line, "Context: ..." or "Assign to: ...": a capitalised
// label of at most three words, then a colon and a blank or the line's end.
bool is_brief_field(std::string_view line) {
  line = core::trim_text(line);
  const std::size_t colon = line.find(':');
  // The colon may stand at 24 at the latest, which keeps an ordinary sentence with a late colon
  // from passing as a label.
  if (colon == std::string_view::npos || colon == 0 || colon > 24) return false;
  if (colon + 1 < line.size() && line[colon + 1] != ' ' && line[colon + 1] != '\t') return false;
  if (line.front() < 'A' || line.front() > 'Z') return false;
  // Words are counted by blanks: "Assign to: red" has its colon at 9 and one blank before it, so
  // two words, and passes. "Please look at this: x" has four and does not.
  int words = 1;
  for (char c : line.substr(0, colon)) {
    if (c == ' ') ++words;
    else if (!core::is_ascii_alnum(c) && c != '-') return false;
  }
  return words <= 3;
}

// The Request line and those after it up to the first blank one or the next
// brief field, trailing blanks cut, so a request written in a brief is its
// own words and not the brief's instructions under it.
std::string request_paragraph(const std::vector<std::string_view>& lines, std::size_t first) {
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (core::trim_text(lines[i]).empty()) break;
    // The first line is exempt because "Request:" itself has the shape of a brief field and would
    // end the paragraph at once.
    if (i > first && is_brief_field(lines[i])) break;
    if (i > first) out += '\n';
    out += rtrim(lines[i]);
  }
  return std::string(core::trim_text(out));
}

// What a report was about: its Request line, else its brief, else its title.
std::string report_text(std::string_view text) {
  // Only the first Request line is looked at, and its label stays in the returned text. A text
  // with no request, brief or title gives an empty string.
  const auto lines = core::split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (ltrim(lines[i]).starts_with("Request:")) {
      std::string para = request_paragraph(lines, i);
      if (!para.empty()) return para;
      break;
    }
  }
  bool in_brief = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (ltrim(line).starts_with("## ")) {
      // Each "## " heading decides anew, so a section counts as the brief only until the next such
      // heading. The word may stand anywhere in the heading, in any case.
      in_brief = core::ascii_lower(line).find("brief") != std::string::npos;
      continue;
    }
    if (!in_brief) continue;
    std::string_view t = core::trim_text(line);
    // A line holding just "BRIEF" is a label, so the search goes on to the first line with real
    // words.
    if (t.empty() || t == "BRIEF") continue;
    return core::paragraph_from_line(text, i);
  }
  for (std::string_view line : lines)
    if (line.starts_with("# ")) return std::string(core::trim_text(line.substr(2)));
  return {};
}

void board_events(const fs::path& hq, std::int64_t since, FeedEvents& out) {
  auto board = read_status_file(hq / "STATUS.json");
  if (!board) return;
  std::size_t taken = 0;
  for (const core::StatusEvent& e : board->events) {
    // Only events that pass the time test count towards the cap, and they are taken in the board's
    // own order.
    if (taken == FEED_STATUS_MAX) break;
    auto time = core::parse_utc_stamp(e.ts);
    if (!time || *time < since) continue;
    FeedEvent ev;
    ev.time = *time;
    ev.ts = core::utc_stamp(*time);
    ev.kind = e.event;
    ev.text = e.text.value_or("");
    ev.sources = {"status"};
    ev.team = dash_is_none(e.team);
    ev.agent = dash_is_none(e.agent);
    if (e.report) ev.report = dash_is_none(*e.report);
    ev.origin = FeedOrigin::status;
    out.events.push_back(std::move(ev));
    ++taken;
  }
  // Also true when exactly FEED_STATUS_MAX events fit and none were left over, so it means there
  // may be more.
  out.status_capped = taken == FEED_STATUS_MAX;
}

void delegation_events(const fs::path& hq, std::int64_t since, std::optional<std::int64_t> offset, FeedEvents& out) {
  auto text = core::read_text_or_error(core::below(hq) / "Log" / "DELEGATIONS.md");
  if (!text) {
    // Bytes that are not UTF-8 still leave the log readable.
    auto head = core::read_file_head(core::below(hq) / "Log" / "DELEGATIONS.md", SIZE_MAX);
    if (!head) return;
    text = std::move(*head);
  }
  std::vector<FeedEvent> made;
  // The entry being read. Its header opens it and the lines below fill it in, so it can be stored
  // only when the next header or the end of the log is reached; finish() does that and clears all
  // three variables for the next entry.
  std::optional<FeedEvent> pending;
  std::string title, brief;
  auto finish = [&] {
    if (pending) {
      // The longer of the two in bytes is shown, and the title wins a tie: a title of 20 bytes
      // beats a brief of 12, and an absent brief always loses.
      pending->text = brief.size() > title.size() ? brief : title;
      made.push_back(std::move(*pending));
    }
    pending.reset();
    title.clear();
    brief.clear();
  };
  for (std::string_view line : core::split_lines(*text)) {
    if (line.starts_with("## ")) {
      finish();
      // Counted over entries in file order, before the `since` test at the end, so this bounds how
      // much of the log is parsed.
      if (made.size() >= FEED_DELEGATIONS_MAX) break;
      auto header = parse_delegation_header(line, offset);
      // finish() has already closed the entry before, so lines under a header that does not read
      // are dropped instead of being added to that entry.
      if (!header) continue;
      FeedEvent ev;
      ev.time = header->time;
      ev.ts = core::utc_stamp(header->time);
      ev.kind = ascii_iequals(header->status, "DONE") ? "report" : "dispatch";
      ev.team = dash_is_none(header->team);
      ev.sources = {"delegations"};
      ev.origin = FeedOrigin::delegations;
      title = std::move(header->title);
      pending = std::move(ev);
      continue;
    }
    if (!pending) continue;
    if (line.size() >= 8 && line.starts_with("Session:")) {
      pending->session = dash_is_none(line.substr(8));
    } else if (line.size() >= 6 && line.starts_with("Brief:")) {
      brief = std::string(core::trim_text(line.substr(6)));
    } else if (line.size() > 6 && line.starts_with("Result:")) {
      // A later Result line replaces an earlier one, even when it names no report. The first word
      // that looks like a report path is taken.
      pending->report.reset();
      for (std::string_view word : core::ascii_words(line.substr(7))) {
        if (word.find("Log/Reports/") != std::string_view::npos || word.ends_with(".md")) {
          pending->report = dash_is_none(word);
          break;
        }
      }
    }
  }
  // The last entry has no header after it to close it. After the break above nothing is pending,
  // and this does nothing.
  finish();
  for (FeedEvent& ev : made)
    if (ev.time >= since) out.events.push_back(std::move(ev));
}

void report_events(const fs::path& hq, std::int64_t since, std::optional<std::int64_t> offset, FeedEvents& out) {
  struct Found {
    fs::path path;
    std::string name;
    std::string team;
    std::int64_t time;
  };
  std::vector<Found> found;
  std::error_code ec;
  // A folder that is missing or fails midway sets ec and ends the loop; what was found so far is
  // still used.
  for (fs::directory_iterator it(hq / "Log" / "Reports", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = core::lossy_utf8(it->path().filename().native());
    auto parts = report_name_parts(name);
    if (!parts) continue;
    // The time comes from the file name, not from the file's change time, so copying or touching a
    // report does not move it in the feed.
    auto time = offset ? parse_name_stamp(parts->stamp, *offset) : name_stamp_time(parts->stamp);
    if (!time || *time < since) continue;
    found.push_back({it->path(), std::move(name), std::move(parts->team), *time});
  }
  // Names first, so reports of one minute come in the same order every time.
  std::ranges::sort(found, {}, &Found::name);
  std::ranges::stable_sort(found, std::greater<>{}, &Found::time);
  // Cut before any report is opened, so at most FEED_REPORTS_MAX files are read, the newest ones.
  if (found.size() > FEED_REPORTS_MAX) found.resize(FEED_REPORTS_MAX);
  for (Found& f : found) {
    FeedEvent ev;
    ev.time = f.time;
    ev.ts = core::utc_stamp(f.time);
    ev.kind = "report";
    // Only the first FEED_REPORT_BYTES are searched for the text. A report that cannot be read
    // still gives an event.
    ev.text = report_text(core::read_file_head(f.path, FEED_REPORT_BYTES).value_or(""));
    ev.sources = {"report"};
    ev.team = dash_is_none(f.team);
    ev.report = core::lossy_utf8(f.path.native());
    ev.origin = FeedOrigin::report;
    out.events.push_back(std::move(ev));
  }
}

}  // namespace

std::optional<std::string> dash_is_none(std::string_view text) {
  text = core::trim_text(text);
  if (text.empty() || text == "-") return std::nullopt;
  return std::string(text);
}

std::optional<DelegationHeader> parse_delegation_header(std::string_view line, std::optional<std::int64_t> utc_offset) {
  if (!line.starts_with("## ")) return std::nullopt;
  std::string_view rest = line.substr(3);
  std::vector<std::string_view> pieces;
  // At most three cuts are made, so `## 2024-05-01 09:30 | red | DONE | "Fix a | b"` keeps "Fix a
  // | b" whole as its title. Two separators give an empty title; fewer make it no header.
  while (pieces.size() < 3) {
    auto at = rest.find(" | ");
    if (at == std::string_view::npos) break;
    pieces.push_back(rest.substr(0, at));
    rest.remove_prefix(at + 3);
  }
  // The fourth piece is all the rest; with fewer separators the last piece
  // still counts as one of the first three.
  std::string_view fourth;
  if (pieces.size() == 3) fourth = rest;
  else pieces.push_back(rest);
  if (pieces.size() < 3) return std::nullopt;
  auto time = parse_local_minute(core::trim_text(pieces[0]), utc_offset);
  if (!time) return std::nullopt;
  DelegationHeader header;
  header.time = *time;
  header.team = std::string(core::trim_text(pieces[1]));
  header.status = std::string(core::trim_text(pieces[2]));
  header.title = std::string(core::drop_trailing(core::drop_leading(core::trim_text(fourth), "\""), "\""));
  return header;
}

Result<FeedEvents> collect_feed_events(const fs::path& hq, std::int64_t since, std::optional<std::int64_t> utc_offset) {
  std::error_code ec;
  if (!fs::is_directory(hq, ec))
    return fail(fmt::format("HQ root is not a readable directory: {}", core::lossy_utf8(hq.native())));
  FeedEvents out;
  // Each collector only appends, so this order is the order of the sources in the answer.
  board_events(hq, since, out);
  delegation_events(hq, since, utc_offset, out);
  report_events(hq, since, utc_offset, out);
  return out;
}

std::optional<FileStamp> file_stamp(const fs::path& file) {
  auto looked = core::sys::stat(file, true);
  if (!looked) return std::nullopt;
  const struct stat& st = *looked;
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds times a thousand million can pass 64 bits, so the sum is made in 128; a time before
  // 1970 becomes 0 because the type has no sign.
  const auto ns = [](const struct timespec& t) -> unsigned __int128 {
    if (t.tv_sec < 0) return 0;
    return static_cast<unsigned __int128>(t.tv_sec) * 1000000000u + static_cast<unsigned __int128>(t.tv_nsec);
  };
  stamp.modified_ns = ns(st.st_mtim);
  stamp.changed_ns = ns(st.st_ctim);
  return stamp;
}

bool stamp_settled(const FileStamp& stamp) {
  const auto now_ns = static_cast<unsigned __int128>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  // The later of the two times decides: a file last touched at second 10 settles once the clock is
  // past 12. Adding on the left avoids an unsigned wrap, and a stamp ahead of the clock counts as
  // not settled.
  return std::max(stamp.modified_ns, stamp.changed_ns) + 2'000'000'000u < now_ns;
}

}  // namespace tamlix::reports

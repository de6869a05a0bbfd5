/*
 * Reads the queue files into items and works out what a row's own text does not say: whether a
 * later event made it pointless, why it is stopped, and whether a done row reached the QA list. A
 * full read goes in two stages: row_heads takes a few keys of every row, mark_superseded_rows
 * compares the rows with each other and with ASKS.md, and newest_items then reads in full just the
 * rows that are kept. Holds come last, because they skip superseded rows. The counts use the first
 * stage alone. Nothing here writes a file, and no state outlives a call.
 */
#include "lists/queue.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "lists/ask_brief.hpp"
#include "lists/asks.hpp"
#include "lists/hq_root.hpp"
#include "lists/qa.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;

// Drops the punctuation so that two stamps can be compared as plain text: "12:30" and "1230"
// become equal. The order is right only when both stamps write their parts in the same order and
// width.
std::string stamp_alnum(std::string_view stamp) {
  std::string out;
  for (char c : stamp)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += c;
  return out;
}

// A queue row's keys, read from its trailer in one pass.
enum class QueueKey : std::size_t { Status, Added, Team, Session, Report, Kind, To, Re, Answers, Project, Dismissed, Routine, Reason, Todo };
// The order must match QueueKey, whose values index the array that item_of fills from this list; a
// key put in one and not the other shifts the values after it.
constexpr std::array<std::string_view, 14> QUEUE_KEYS = {"status", "added", "team",    "session",   "report",  "kind",   "to",
                                                         "re",     "answers", "project", "dismissed", "routine", "reason", "todo"};

// A status in the trailer wins; the tick box decides only when there is none.
std::string status_or_box(std::optional<std::string> status, bool ticked) {
  return status ? std::move(*status) : std::string(ticked ? "ticked" : "queued");
}

// Builds an item from its own row alone, so `superseded`, `hold` and `done_check` are left for the
// callers that can see the other rows and files.
core::QueueItem item_of(const ListRowView& row) {
  std::array<std::optional<std::string_view>, QUEUE_KEYS.size()> raw;
  find_trailer_keys(row.trailer, QUEUE_KEYS, raw);
  // A key that is absent and a value that cannot be decoded both come out as none.
  auto key = [&](QueueKey k) {
    const auto& value = raw[std::to_underlying(k)];
    return value ? decode_trailer_value(*value) : std::nullopt;
  };
  core::QueueItem item;
  item.text = row.words;
  item.status = status_or_box(key(QueueKey::Status), row.ticked);
  item.added = key(QueueKey::Added);
  item.team = key(QueueKey::Team);
  item.session = key(QueueKey::Session);
  item.report = key(QueueKey::Report);
  item.kind = key(QueueKey::Kind);
  item.to = key(QueueKey::To);
  item.re = key(QueueKey::Re);
  item.answers = key(QueueKey::Answers);
  item.project = key(QueueKey::Project);
  item.dismissed = key(QueueKey::Dismissed);
  item.routine = key(QueueKey::Routine);
  if (auto reason = key(QueueKey::Reason)) {
    // Reasons may be written with underscores, and queue_hold looks for phrases with blanks:
    // "her_turn" must become "her turn" to be found.
    std::replace(reason->begin(), reason->end(), '_', ' ');
    item.reason = std::move(reason);
  }
  item.todo = key(QueueKey::Todo);
  // True also for a ticked row with no status key, whose status has just become "ticked".
  item.hand_ticked = row.ticked && item.status != "done";
  return item;
}

// What reading the whole file needs of every row: the superseded marks, the
// counts and the dismissed filter look at these keys alone, so a row's other
// keys are read only when it is kept.
struct RowHead {
  ListRowView row;
  std::string status;
  std::optional<std::string> added;
  std::optional<std::string> answers;
  std::optional<std::string> dismissed;
  // Empty until mark_superseded_rows fills it; newest_items then moves it into the item.
  std::optional<core::Superseded> superseded;
};

std::vector<RowHead> row_heads(std::string_view text) {
  static constexpr std::array<std::string_view, 4> keys = {"status", "added", "answers", "dismissed"};
  std::vector<ListRowView> rows = list_row_views(text);
  std::vector<RowHead> heads;
  heads.reserve(rows.size());
  for (const ListRowView& row : rows) {
    std::array<std::optional<std::string_view>, keys.size()> raw;
    find_trailer_keys(row.trailer, keys, raw);
    auto key = [&](std::size_t k) { return raw[k] ? decode_trailer_value(*raw[k]) : std::nullopt; };
    // The numbers are places in `keys` above, so both must change together.
    heads.push_back(RowHead{row, status_or_box(key(0), row.ticked), key(1), key(2), key(3), std::nullopt});
  }
  return heads;
}

bool starts_with_prefix(std::string_view text, std::string_view prefix) { return text.size() >= prefix.size() && text.starts_with(prefix); }

// The rows to answer, newest first: dismissed ones dropped unless asked for,
// cut to `limit` (1 to 499) or MAX_QUEUE_ITEMS. Only these are read in full.
std::vector<core::QueueItem> newest_items(std::vector<RowHead>& heads, std::int64_t limit, bool include_dismissed) {
  // A limit of 0, a negative one or one at or above the maximum falls back to the maximum. The
  // lower bound is tested before the cast, so a negative number never turns into a huge size.
  std::size_t keep = (limit >= 1 && limit < static_cast<std::int64_t>(MAX_QUEUE_ITEMS)) ? static_cast<std::size_t>(limit)
                                                                                        : MAX_QUEUE_ITEMS;
  std::vector<core::QueueItem> items;
  items.reserve(std::min(keep, heads.size()));
  // New rows stand at the end of the file, so walking backwards gives the newest first. A
  // dismissed row that is skipped does not use up a place in the limit.
  for (auto head = heads.rbegin(); head != heads.rend() && items.size() < keep; ++head) {
    if (head->dismissed && !include_dismissed) continue;
    core::QueueItem& item = items.emplace_back(item_of(head->row));
    // item_of cannot know this mark, so it is carried over. It is moved out, which leaves the
    // heads spent after this call.
    item.superseded = std::move(head->superseded);
  }
  return items;
}

// Marks replies made pointless by a later answer to the same Decision, or by
// the Decision's settling in ASKS.md after the row was added. `Row` is a
// QueueItem or a RowHead: both carry status, answers, added and superseded.
template <class Row>
void mark_superseded_rows(std::vector<Row>& rows, std::string_view asks_text) {
  struct Settled {
    std::string state;
    std::optional<std::string> answered;
  };
  // ASKS.md is read only when a row answers a Decision: most queues have none.
  std::optional<std::map<std::string, Settled>> settled_asks;
  const auto settled = [&]() -> const std::map<std::string, Settled>& {
    if (settled_asks) return *settled_asks;
    // Filled in before the parsing, so an ASKS.md with nothing settled is also parsed just once.
    settled_asks.emplace();
    // Only the ids matter here, and a derived id needs the report's file name alone.
    for (const AskRow& ask : parse_ask_rows(asks_text, {})) {
      const std::string& state = ask.ask.state;
      if (state != "answered" && state != "held" && state != "handled") continue;
      // When an id occurs twice among the settled rows, the first one in the file is kept.
      settled_asks->try_emplace(ask.ask.id, Settled{state, ask.answered});
    }
    return *settled_asks;
  };

  // The rows answering each Decision, in file order.
  std::map<std::string, std::vector<std::size_t>> answering;
  // The places are added in rising order, which the binary search below depends on.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].answers) answering[*rows[i].answers].push_back(i);

  for (std::size_t i = 0; i < rows.size(); ++i) {
    Row& row = rows[i];
    // Rows with another status, such as "done" or "dispatched", are not marked, though they can
    // still supersede an earlier row.
    if (row.status != "needs-owner" && row.status != "failed" && row.status != "queued") continue;
    if (!row.answers) continue;
    const auto& same = answering[*row.answers];
    // Looks for the first later answer that did not fail. If rows 2, 5 and 9 answer one Decision
    // and row 5 failed, row 2 is marked by row 9; row 9 has none after it and can be marked only
    // by the Decision itself.
    for (auto at = std::upper_bound(same.begin(), same.end(), i); at != same.end(); ++at) {
      const Row& later = rows[*at];
      if (later.status == "failed") continue;
      row.superseded = core::Superseded{*row.answers, "later-answer", later.added, later.status, std::nullopt};
      break;
    }
    // A later answer takes precedence over the Decision's settling, and ASKS.md need not be looked
    // at for this row.
    if (row.superseded) continue;
    const auto decision = settled().find(*row.answers);
    // Both stamps are needed, and the Decision's must be strictly later; with equal stamps the row
    // stays unmarked.
    if (decision != settled().end() && decision->second.answered && row.added &&
        stamp_alnum(*decision->second.answered) > stamp_alnum(*row.added))
      row.superseded = core::Superseded{*row.answers, "ask-settled", decision->second.answered, std::nullopt, decision->second.state};
  }
}

// The QA list's words when QA.md can be read; none when it cannot.
std::optional<std::unordered_set<std::string>> qa_words(const fs::path& hq) {
  std::error_code ec;
  // None differs from an empty set: without the list read_queue leaves done_check unset, while a
  // readable list with no rows marks every done row it returns "unchecked".
  if (!fs::is_regular_file(hq / "QA.md", ec)) return std::nullopt;
  auto text = read_hq_list(hq, "QA.md");
  if (!text) return std::nullopt;
  std::unordered_set<std::string> words;
  for (const QaRow& row : read_qa_md(*text)) words.insert(normalized_words(row.words));
  return words;
}

// The report of an open Decision, noted once per read.
struct NotedReport {
  // The report's file name without its folders, as report_key gives it.
  std::string key;
  std::int64_t modified = 0;
  std::set<std::string> words;
};

// Cuts at either kind of slash, so one report written with different folders gives the same key:
// "reports/a.md" and "a.md" both give "a.md". Two reports with the same name in different folders
// also count as one.
std::string report_key(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Whole seconds, to be compared with the row's parsed `added` stamp. A file whose time cannot be
// read gives none, and its report is then left out of the matching.
std::optional<std::int64_t> modified_secs(const fs::path& file) {
  std::error_code ec;
  auto when = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  auto secs = core::secs_since_epoch(std::optional<fs::file_time_type>(when));
  if (!secs) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(*secs).count();
}

// Ties stopped rows to the open Decisions whose reports they belong to; the
// rest are judged by their reasons.
void fill_holds(const fs::path& hq, std::vector<core::QueueItem>& rows, std::string_view asks_text) {
  // A superseded row needs no hold, so the marks must be set before fill_holds runs.
  auto stopped = [](const core::QueueItem& r) { return r.status == "needs-owner" && !r.superseded; };
  // Spares the parsing of ASKS.md and the reading of reports when no row is stopped.
  if (std::none_of(rows.begin(), rows.end(), stopped)) return;
  std::vector<Ask> open;
  for (AskRow& row : parse_ask_rows(asks_text, hq)) {
    const std::string& state = row.ask.state;
    if (state != "answered" && state != "held" && state != "handled") open.push_back(std::move(row.ask));
  }
  std::vector<NotedReport> reports;
  std::set<std::string> seen;
  for (const Ask& ask : open) {
    if (!ask.report) continue;
    std::string key = report_key(*ask.report);
    // Several Decisions may share a report; its file is read for the first of them, and the others
    // are found again by key below.
    if (!seen.insert(key).second) continue;
    auto modified = modified_secs(*ask.report);
    // Room for 6000 characters at UTF-8's longest, four bytes each. The loop below then finds
    // where the 6000th character ends, so the cut never splits one; in plain ASCII text that is
    // byte 6000.
    auto head = core::read_file_head(*ask.report, 6000 * 4);
    if (!modified || !head) continue;
    std::size_t i = 0;
    for (std::size_t n = 0; i < head->size() && n < 6000; ++n) core::next_utf8_char(*head, i);
    reports.push_back({key, *modified, distinctive_words(head->substr(0, i))});
  }
  for (core::QueueItem& row : rows) {
    if (!stopped(row)) continue;
    const NotedReport* tied = nullptr;
    // A report named by the row decides first. The word comparison below is used when the row
    // names none or its name matches no noted report.
    if (row.report) {
      std::string key = report_key(*row.report);
      for (const auto& r : reports)
        if (r.key == key) tied = &r;
    }
    std::set<std::string> words = distinctive_words(row.text);
    // With fewer than four distinctive words the four shared ones asked for below could never be
    // reached.
    if (!tied && words.size() >= 4) {
      auto since = row.added ? core::parse_utc_stamp(*row.added) : std::nullopt;
      std::vector<const NotedReport*> matches;
      for (const auto& r : reports) {
        // A report last changed before the row was added is passed over. A row without a readable
        // stamp skips this test and is judged by words alone.
        if (since && r.modified < *since) continue;
        std::size_t shared = std::count_if(words.begin(), words.end(), [&](const std::string& w) { return r.words.contains(w); });
        // At least four shared words, and at least six tenths of the row's own, in whole numbers:
        // 4 of 6 passes (40 against 36), 4 of 7 does not (40 against 42).
        if (shared >= 4 && shared * 10 >= words.size() * 6) matches.push_back(&r);
      }
      // Two or more matching reports tie the row to none, rather than to a guess.
      if (matches.size() == 1) tied = matches.front();
    }
    std::vector<const Ask*> asks;
    if (tied)
      for (const Ask& ask : open)
        if (ask.report && report_key(*ask.report) == tied->key) asks.push_back(&ask);
    // Noted reports come from open Decisions, so this list is empty exactly when no report was
    // tied; the reason text then decides.
    if (asks.empty()) {
      row.hold = queue_hold(row);
      continue;
    }
    std::string question(core::trim_text(split_why_recommend(asks.front()->text).question));
    // The hold shows the first Decision in file order and counts the rest: three from one report
    // give its question and "(and 2 more Decisions from the same report)".
    std::size_t more = asks.size() - 1;
    std::string tail = more == 0   ? std::string()
                       : more == 1 ? std::string(" (and 1 more Decision from the same report)")
                                   : fmt::format(" (and {} more Decisions from the same report)", more);
    row.hold = core::QueueHold{"decision", "waiting on your decision", fmt::format("Waiting on your decision in Decisions: {}{}", question, tail),
                         asks.front()->id, question, asks.front()->report, more};
  }
}

}  // namespace

// Collects lower-cased runs of ASCII letters and digits, five or more long. Apostrophes are
// skipped without ending a word, so "owner's" is kept as "owners" and "don't" becomes "dont",
// which is too short. Other characters outside ASCII end the word.
std::set<std::string> distinctive_words(std::string_view text) {
  std::set<std::string> words;
  std::string current;
  auto flush = [&] {
    if (current.size() >= 5) words.insert(current);
    current.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = core::next_utf8_char(text, i);
    if (c == U'\'' || c == U'\u2019' || c == U'\u2018') continue;  // "don't" is one word
    // The range test comes first because std::isalnum is defined only for values that fit an
    // unsigned char, and `c` may be far larger.
    if (c < 128 && std::isalnum(static_cast<int>(c))) current += static_cast<char>(std::tolower(static_cast<int>(c)));
    else flush();
  }
  // The last word has no separator after it, so it is stored here.
  flush();
  return words;
}

// Gives none when the line holds no list row. Just the one row is seen, so nothing can be marked
// as superseded.
std::optional<core::QueueItem> parse_queue_row(std::string_view line) {
  auto rows = list_row_views(line_text(line));
  if (rows.empty()) return std::nullopt;
  return item_of(rows.front());
}

// Keeps file order and leaves dismissed rows in. A caller that needs the marks calls
// mark_superseded on the result.
std::vector<core::QueueItem> parse_queue_text(std::string_view text) {
  std::vector<ListRowView> rows = list_row_views(text);
  std::vector<core::QueueItem> items;
  items.reserve(rows.size());
  for (const ListRowView& row : rows) items.push_back(item_of(row));
  return items;
}

namespace {

// The rows of the text that say this status and were not dismissed, in file
// order. `keys` begins with "status" and "dismissed"; the values of the rest,
// read in the same pass, go to `take` with the row.
template <std::size_t N, class Take>
void for_rows_with_status(std::string_view text, std::string_view status, const std::array<std::string_view, N>& keys,
                          Take take) {
  std::array<std::optional<std::string_view>, N> raw;
  for (const ListRowView& row : list_row_views(text)) {
    find_trailer_keys(row.trailer, keys, raw);
    // A "dismissed" key counts only if its value can be decoded, as in newest_items.
    if (raw[1] && decode_trailer_value(*raw[1])) continue;
    const std::optional<std::string> said = raw[0] ? decode_trailer_value(*raw[0]) : std::nullopt;
    // The same fallback to the tick box as status_or_box, made without building a string for each
    // row.
    if (said ? *said == status : status == (row.ticked ? "ticked" : "queued")) take(row, raw);
  }
}

std::optional<std::string> decoded(const std::optional<std::string_view>& raw) {
  return raw ? decode_trailer_value(*raw) : std::nullopt;
}

}  // namespace

std::vector<reports::DispatchedRow> dispatched_queue_rows(std::string_view text) {
  static constexpr std::array<std::string_view, 5> keys = {"status", "dismissed", "team", "project", "added"};
  std::vector<reports::DispatchedRow> rows;
  for_rows_with_status(text, "dispatched", keys, [&](const ListRowView& row, const auto& raw) {
    // The numbers follow `keys`: 0 and 1 were used by the filter, and 2, 3 and 4 are team, project
    // and added.
    rows.push_back({std::string(row.words), decoded(raw[2]), decoded(raw[3]), decoded(raw[4])});
  });
  return rows;
}

void mark_superseded(std::vector<core::QueueItem>& rows, std::string_view asks_text) { mark_superseded_rows(rows, asks_text); }

// Picks the hold's wording from the reason, compared in lower case. The tests run from top to
// bottom and the first match wins, so their order is part of the result. No Decision is named in
// these holds; fill_holds builds the ones that have one.
core::QueueHold queue_hold(const core::QueueItem& row) {
  std::string reason = core::lower_text(core::trim_text(row.reason.value_or("")));
  auto has = [&](std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return reason.find(p) != std::string::npos; });
  };
  auto begins = [&](std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return starts_with_prefix(reason, p); });
  };
  auto hold = [](std::string kind, std::string label, std::string why) { return core::QueueHold{std::move(kind), std::move(label), std::move(why), {}, {}, {}, 0}; };

  // With no reason, a report on the row is taken as the sign that its run finished.
  if (reason.empty()) {
    if (row.report)
      return hold("unchecked", "finished · not checked",
                  "Its run finished; nothing says it was checked. Read the report and try it, then Dismiss (or Retry).");
    return hold("held", "held · no reason given",
                "HQ stopped this row without saying why, and no Decision is tied to it. Retry sends it again; Dismiss drops it.");
  }
  if (has({"her turn"}))
    return hold("unchecked", "done in chat · not checked",
                "Dovrin did this in her chat turn; no run checked it. Try it, then Dismiss (or Retry to have a team do it).");
  // Stands before the "never started" test, so a reason such as "never started, not tested" ends
  // up here as unchecked.
  if (has({"not checked", "not tried", "not tested", "not been tried", "already reported", "worked by a run"}) ||
      begins({"shipped", "built", "installed", "run finished", "run ended"}))
    return hold("unchecked", "finished · not checked",
                "Its run finished, but the report does not say it was checked in your scenario. Read the report and try it, then "
                "Dismiss (or Retry).");
  if (has({"never started", "kept failing", "not lost"}))
    return hold("held", "stopped · never ran",
                "Its run never started (or kept failing to start). Retry sends it again; Dismiss drops it.");
  if (begins({"stale"}) || has({"no live run"}))
    return hold("held", "stopped · nothing ran it", "Nothing was running it for over a day. Retry sends it again; Dismiss drops it.");
  if (has({"question"}))
    return hold("held", "held · read as a question",
                "It was not run: it reads as a question to you, not a request. Retry runs it as a request; Dismiss if it was only "
                "a question.");
  if (has({"monthly cap"}))
    return hold("held", "held · routine at its cap",
                "This routine has spent its monthly cap, so the run waits. Raise the cap in ROUTINES.md or let it wait for next "
                "month.");
  if (has({"live tamlix turn"}))
    return hold("held", "held · needs her live turn",
                "It was not run here: its check needs Dovrin's live turn in Tamlix. Ask her about it in chat.");
  // "needs you" as words of their own: "needs your choice" is not the owner's key.
  bool needs_you = begins({"needs you", "needs_you"}) &&
                   (reason.size() == 9 || !std::isalpha(static_cast<unsigned char>(reason[9])));
  // The key is nine characters long, so the tenth decides: "needs you: pick one" has ":" there and
  // matches, "needs your choice" has "r" and does not. The size test keeps index 9 from being read
  // when the reason ends at the key.
  if (needs_you) {
    // The reason as written, after its first nine characters and any ":", spaces or "_" that follow.
    std::string original(core::trim_text(row.reason.value_or("")));
    // Taken from the reason as written, to keep its capitals: "needs you: Pick one" leaves "Pick
    // one".
    std::string_view rest = std::string_view(original).substr(std::min<std::size_t>(9, original.size()));
    while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ' || rest.front() == '_')) rest.remove_prefix(1);
    std::string said(core::trim_text(rest));
    // A bare "needs you" leaves nothing to quote, so the whole reason is shown instead.
    if (said.empty()) said = original;
    std::string tail = row.todo && row.todo->starts_with("a-") ? " It is on your Action Items." : "";
    return hold("held", "held · no Decision filed",
                fmt::format("Its run stopped saying it needs you: {}. No Decision was filed for it.{}", said, tail));
  }
  // A reason that fits no case is quoted as it was written.
  return hold("held", "held",
              fmt::format("HQ stopped it: {}. No Decision is tied to it.", core::trim_text(row.reason.value_or(""))));
}

QueueCounts queue_counts(std::string_view queue_text, std::string_view asks_text) {
  std::vector<RowHead> rows = row_heads(queue_text);
  // Must come before the counting, because a superseded queued row is not open.
  mark_superseded_rows(rows, asks_text);
  QueueCounts counts;
  for (const RowHead& row : rows) {
    // A row with a "dismissed" key is in no count at all, while one whose status is "dismissed" is
    // in that count but not in the total.
    if (row.dismissed) continue;
    if (row.status == "dismissed") {
      ++counts.dismissed;
      continue;
    }
    // The figures below need not add up to the total: a "needs-owner" row or a superseded queued
    // one is in the total alone. One dispatched, one superseded queued, one done and one failed
    // row give total 4, open 1, done 1 and failed 1.
    ++counts.total;
    if (row.status == "dispatched" || (row.status == "queued" && !row.superseded)) ++counts.open;
    if (row.status == "done") ++counts.done;
    if (row.status == "failed") ++counts.failed;
  }
  return counts;
}

Result<std::vector<core::QueueItem>> read_queue(const fs::path& hq, std::int64_t limit, bool include_dismissed) {
  TAMLIX_TRY(require_hq_dir(hq));
  // No lock: a reader never waits on a writer, and every writer renames a whole file into place.
  std::string text = TAMLIX_TRY(read_hq_list(hq, "QUEUE.md"));
  std::vector<RowHead> heads = row_heads(text);
  std::string asks = read_hq_list_or_empty(hq, "ASKS.md");
  // A row's mark hangs on the rows after it, so every row is marked before the
  // cut; what follows looks at each kept row alone.
  mark_superseded_rows(heads, asks);
  std::vector<core::QueueItem> rows = newest_items(heads, limit, include_dismissed);
  if (auto qa = qa_words(hq)) {
    for (core::QueueItem& row : rows) {
      if (row.status != "done") continue;
      // The QA list is compared by its words, not by an id, so a row whose text was edited after
      // it was added there reads as unchecked.
      std::string key = normalized_words(row.text);
      row.done_check = qa->contains(key) ? "qa" : "unchecked";
    }
  }
  // Runs on the kept rows after their marks were carried over, since it leaves superseded rows
  // without a hold.
  fill_holds(hq, rows, asks);
  return rows;
}

// Counts the whole file, without the cut read_queue makes, so the total can be larger than the
// number of rows that call returns.
Result<QueueCounts> read_queue_counts(const fs::path& hq) {
  TAMLIX_TRY(require_hq_dir(hq));
  auto queue = TAMLIX_TRY(read_hq_list(hq, "QUEUE.md"));
  return queue_counts(queue, read_hq_list_or_empty(hq, "ASKS.md"));
}

Result<std::vector<core::QueueItem>> read_queue_done(const fs::path& hq, std::int64_t limit) {
  TAMLIX_TRY(require_hq_dir(hq));
  std::string text = TAMLIX_TRY(read_hq_list(hq, "QUEUE-DONE.md"));
  std::vector<RowHead> heads = row_heads(text);
  // Dismissed rows are included. ASKS.md and QA.md are not read here, so these items carry no
  // superseded mark, hold or done_check.
  return newest_items(heads, limit, true);
}

}  // namespace tamlix::lists

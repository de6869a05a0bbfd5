/*
 * Stores the conversation as one JSON record per line and reads it back in several ways. An append
 * checks and encodes the turn first, then under the file's lock reads the stored lines, looks for
 * one of the same origin, and rewrites the file with the new line at the end. Stored lines are
 * carried over as text and not encoded again, so even one that no longer decodes survives a
 * rewrite. Readers take no lock; they decode line by line and pass over what fails. Quiet lines
 * are stored and matched like others but left out of the views meant for display.
 */
#include "lists/transcript.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/hq_text.hpp"
#include "core/text.hpp"
#include "lists/asks.hpp"
#include "lists/rows.hpp"

namespace tamlix::lists {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_line_counter{0};

// The counter keeps two ids apart when the clock gives both the same nanosecond, as in
// "t1700000000000000000-4" and "t1700000000000000000-5". A clock set before 1970 counts as 0.
std::string new_line_id() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return fmt::format("t{}-{}", ns < 0 ? 0 : ns, g_line_counter.fetch_add(1));
}

}  // namespace

std::string quoted_role(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

// The stored lines: "\r" before "\n" removed, blank lines dropped, the rest byte for byte.
std::vector<std::string> kept_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (const std::string& raw : raw_lines(text)) {
    std::string_view line = line_text(raw);
    if (core::trim_text(line).empty()) continue;
    lines.emplace_back(line);
  }
  return lines;
}

// A loud and a quiet notice of the same report count as one line, because only the path is
// compared. The role matters for turns alone, so one turn id can have a line from each role. A
// line without an origin matches nothing and is appended each time.
bool same_origin(const core::Turn& t, const LineOrigin& origin, std::string_view role) {
  switch (origin.kind) {
    case LineOrigin::Kind::none: return false;
    case LineOrigin::Kind::report:
    case LineOrigin::Kind::quiet_report: return t.report_path && *t.report_path == origin.report_path;
    case LineOrigin::Kind::turn: return t.turn_id && *t.turn_id == origin.turn_id && t.role == role;
  }
  return false;
}

// The most of the file's end an append or a read takes in: far more than the
// newest 2000 lines of any transcript this store wrote.
constexpr std::size_t kTranscriptWindow = std::size_t{256} << 20;

// The file's lines as bytes, whatever their encoding: each line is decoded on
// its own, so a damaged one costs itself only. A missing file is "".
Result<std::string> transcript_bytes(const fs::path& path) {
  auto tail = core::read_regular_tail(path, kTranscriptWindow);
  if (!tail) return fail(fmt::format("could not read {}: {}", core::path_text(path), tail.error()));
  if (!*tail) return std::string();
  return std::string(core::whole_lines(**tail));
}

std::vector<core::Turn> decoded_lines(std::string_view text, bool log_undecodable) {
  std::vector<core::Turn> turns;
  for (const std::string& line : kept_lines(text)) {
    auto turn = core::json::read_text<core::Turn>(line);
    if (!turn) {
      if (log_undecodable) core::debug_linef("skipping undecodable transcript line: {}", turn.error());
      continue;
    }
    turns.push_back(std::move(*turn));
  }
  return turns;
}

}  // namespace

std::vector<std::string> clean_ref_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  std::size_t pos = 0;
  // The limit counts ids that were kept, not entries looked at, so unusable entries at the front
  // do not use up the twenty places.
  while (kept.size() < 20)
    if (auto id = core::next_ref_id(ids, pos)) kept.push_back(std::move(*id));
    else break;
  return kept;
}

std::optional<core::Turn> find_stored_line(std::string_view file_text, const LineOrigin& origin,
                                           std::string_view role) {
  if (origin.kind == LineOrigin::Kind::none) return std::nullopt;
  // Only a line that holds the id's digits (or the report's path as written)
  // can match, so the rest are not decoded; a path that JSON may escape is
  // not used to skip lines.
  std::string needle;
  if (origin.kind == LineOrigin::Kind::turn) {
    // The digits are only a first sieve: for turn 12 a line holding 3120 passes too, and
    // same_origin turns it down after decoding.
    needle = fmt::to_string(origin.turn_id);
  } else if (std::all_of(origin.report_path.begin(), origin.report_path.end(),
                         [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; })) {
    needle = origin.report_path;
  }
  // The newest match wins, so the file is read from its end.
  std::string_view rest = file_text;
  // Each pass cuts the text after its last line feed and drops that feed. "a\nb\n" gives an empty
  // line first, which is skipped, then "b", then "a". An empty needle is found in every line, so
  // for such a path each line that is not blank is decoded until one matches.
  while (!rest.empty()) {
    const std::size_t feed = rest.rfind('\n');
    const std::string_view line = line_text(feed == std::string_view::npos ? rest : rest.substr(feed + 1));
    rest = feed == std::string_view::npos ? std::string_view() : rest.substr(0, feed);
    if (core::trim_text(line).empty() || line.find(needle) == std::string_view::npos) continue;
    auto turn = core::json::read_text<core::Turn>(line);
    if (turn && same_origin(*turn, origin, role)) return std::move(*turn);
  }
  return std::nullopt;
}

// The checks and the encoding come before the lock, so a refused turn never touches the
// transcript, though the folder may have been created by then. When the origin is already stored,
// the result holds the stored line, not the one passed in, and the file is not rewritten.
Result<AppendOutcome> append_transcript_turn(const fs::path& path, TurnLineInput in) {
  if (in.role != "owner" && in.role != "dovrin" && in.role != "system")
    return fail(fmt::format("role must be one of [\"owner\", \"dovrin\", \"system\"] (got {})", quoted_role(in.role)));
  if (core::trim_text(in.text).empty()) return fail("a turn with no text is not a turn");
  // The limit is in bytes, so text outside ASCII reaches it with fewer characters. Over the limit
  // the turn is refused whole, never cut.
  if (in.text.size() > kMaxTextBytes)
    return fail(fmt::format("that turn is {} bytes; the transcript accepts at most {} per turn, so nothing was written "
                            "and the text is still yours to shorten",
                            in.text.size(), kMaxTextBytes));
  const fs::path folder = path.parent_path();
  if (folder.empty()) return fail(fmt::format("{} has no parent directory", path.string()));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", folder.string(), ec.message()));

  core::Turn line;
  line.id = new_line_id();
  line.role = in.role;
  line.text = std::move(in.text);
  line.ts = std::max<std::int64_t>(in.ts, 0);
  switch (in.origin.kind) {
    case LineOrigin::Kind::none: break;
    case LineOrigin::Kind::quiet_report: line.quiet = true; [[fallthrough]];
    // Copied, not moved: the origin is needed again below to look for a stored line.
    case LineOrigin::Kind::report: line.report_path = in.origin.report_path; break;
    case LineOrigin::Kind::turn: line.turn_id = in.origin.turn_id; break;
  }
  if (in.ask) {
    // An ask whose id is not usable is left off, and the turn is stored without it.
    if (auto id = clean_id(in.ask->id)) {
      line.ask_id = *id;
      line.ask_answered = in.ask->answered;
    }
  }
  line.action_items = std::move(in.action_items);
  line.action_items_done = std::move(in.action_items_done);
  line.ledger = std::move(in.ledger);
  auto encoded = core::json::write_compact(line);
  if (!encoded) return fail(fmt::format("could not encode the turn: {}", encoded.error()));

  // Held from the read to the write. Without it two writers could both miss the other's line, and
  // the later rewrite would drop the earlier one or store the same origin twice.
  auto lock = TAMLIX_TRY(core::with_file_lock(path));
  std::string text = TAMLIX_TRY(transcript_bytes(path));
  if (auto stored = find_stored_line(text, in.origin, line.role)) return AppendOutcome{false, std::move(*stored)};
  std::vector<std::string> lines = kept_lines(text);
  lines.push_back(std::move(*encoded));
  // The oldest lines go first: 2000 stored and one new make 2001, so one is erased. Quiet and
  // undecodable lines count towards the cap too. An origin whose line has been dropped is no
  // longer recognised and can be appended again.
  if (lines.size() > kTranscriptCap) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kTranscriptCap));
  std::string joined;
  for (const std::string& l : lines) {
    joined += l;
    joined += '\n';
  }
  TAMLIX_TRY(core::write_file_atomic(path, joined));
  return AppendOutcome{true, std::move(line)};
}

// With no origin set nothing is de-duplicated, so the same words sent twice make two lines.
Result<AppendOutcome> append_turn_now(const fs::path& data_folder, std::string_view role, std::string_view text) {
  TurnLineInput in;
  in.role = std::string(role);
  in.text = std::string(text);
  in.ts = core::unix_now_secs();
  return append_transcript_turn(data_folder / "transcript.jsonl", std::move(in));
}

Result<std::vector<core::Turn>> read_every_transcript_line(const fs::path& path) {
  std::string text = TAMLIX_TRY(transcript_bytes(path));
  return decoded_lines(text, true);
}

std::optional<core::Turn> find_stored_line_in(const fs::path& path, const LineOrigin& origin, std::string_view role) {
  auto text = transcript_bytes(path);
  if (!text) return std::nullopt;
  return find_stored_line(*text, origin, role);
}

namespace {

// The shown lines of `text`, newest first, until `keep` are found.
std::vector<core::Turn> newest_lines(std::string_view text, std::size_t keep) {
  std::vector<core::Turn> turns;
  std::string_view rest = text;
  while (!rest.empty() && turns.size() < keep) {
    const std::size_t feed = rest.rfind('\n');
    const std::string_view line = line_text(feed == std::string_view::npos ? rest : rest.substr(feed + 1));
    rest = feed == std::string_view::npos ? std::string_view() : rest.substr(0, feed);
    if (core::trim_text(line).empty()) continue;
    // A damaged line (bad JSON or bad UTF-8) costs that line, not the view.
    auto turn = core::json::read_text<core::Turn>(line);
    if (!turn) {
      core::debug_linef("skipping undecodable transcript line: {}", turn.error());
      continue;
    }
    // Quiet lines do not count towards the number wanted, so a caller may need more of the file
    // than that many lines.
    if (!turn->quiet) turns.push_back(std::move(*turn));
  }
  return turns;
}

}  // namespace

Result<std::vector<core::Turn>> read_transcript_lines(const fs::path& path, std::uint64_t limit) {
  const std::size_t keep = (limit == 0 || limit >= kTranscriptCap) ? kTranscriptCap : static_cast<std::size_t>(limit);
  // Only the file's end is read: a window that grows until it holds the
  // lines wanted, so a long transcript costs the lines shown.
  std::vector<core::Turn> turns;
  // The window grows from 256 KiB through 1, 4, 16 and 64 to 256 MiB, which is exactly the largest
  // window, so the loop ends there at the latest. It stops earlier once enough lines were found or
  // the whole file was read. Every round decodes its window afresh and replaces the result of the
  // one before.
  for (std::size_t window = 256 * 1024;; window *= 4) {
    window = std::min(window, kTranscriptWindow);
    auto tail = core::read_regular_tail(path, window);
    if (!tail) return fail(fmt::format("could not read {}: {}", core::path_text(path), tail.error()));
    if (!*tail) return std::vector<core::Turn>{};
    turns = newest_lines(core::whole_lines(**tail), keep);
    if (turns.size() >= keep || (*tail)->whole || window == kTranscriptWindow) break;
  }
  std::reverse(turns.begin(), turns.end());
  return turns;
}

// The search runs over the JSON as stored, so a word found in a key or an id brings its line in as
// well. Quiet lines are included; shown_lines can take them out.
std::vector<core::Turn> transcript_lines_holding(std::string_view text, const std::vector<std::string_view>& lowered_words) {
  // The words are looked for in the whole text, and only the lines they
  // fall in are cut out and decoded: a long transcript costs one pass over
  // its bytes, not a copy of every line.
  std::vector<std::size_t> starts;
  for (const std::string_view word : lowered_words) {
    if (word.empty()) continue;
    const char first = word[0];
    // Holds both cases of the first letter, "pP" for "plan". For a digit or another sign the two
    // are equal, and a plain search for one character is enough.
    const std::string firsts{first, first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first};
    const auto next = [&](std::size_t from) { return firsts[0] == firsts[1] ? text.find(first, from) : text.find_first_of(firsts, from); };
    for (std::size_t at = next(0); at != std::string_view::npos && at + word.size() <= text.size(); at = next(at + 1)) {
      if (core::ascii_lower(text.substr(at, word.size())) != word) continue;
      // A match at position 0 has no feed before it, and at - 1 would wrap round and search the
      // whole text. Otherwise the line starts after the nearest earlier feed: in "ab\ncd" a match
      // at 4 finds the feed at 2, so the start is 3.
      const std::size_t feed = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
      starts.push_back(feed == std::string_view::npos ? 0 : feed + 1);
    }
  }
  std::sort(starts.begin(), starts.end());
  // Several hits in one line give the same start; sorting and removing repeats decodes that line
  // once and returns the lines in file order, whatever the order of the words.
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  std::vector<core::Turn> turns;
  for (const std::size_t start : starts) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = line_text(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (auto turn = core::json::read_text<core::Turn>(line)) turns.push_back(std::move(*turn));
  }
  return turns;
}

std::vector<core::Turn> shown_lines(const std::vector<core::Turn>& every) {
  std::vector<core::Turn> shown;
  for (const core::Turn& t : every)
    if (!t.quiet) shown.push_back(t);
  return shown;
}

Result<std::vector<core::LedgerRef>> find_transcript_turn(const fs::path& path, std::string_view id) {
  // Only lines meant for display are searched, so the id of a quiet line gives an empty ledger,
  // just like an unknown id.
  auto turns = TAMLIX_TRY(read_transcript_lines(path, 0));
  for (auto it = turns.rbegin(); it != turns.rend(); ++it)
    if (it->id == id) return std::move(it->ledger);
  return std::vector<core::LedgerRef>{};
}

bool report_notice_quiet(const fs::path& data_folder, std::string_view report_path) {
  // A report origin finds quiet and loud notices alike, and the role is not compared for it, so an
  // empty one will do. The newest notice decides; with none stored the answer is false.
  auto line = find_stored_line_in(data_folder / "transcript.jsonl", LineOrigin::report(std::string(report_path)), "");
  return line && line->quiet;
}

std::uint64_t largest_transcript_turn_id(const fs::path& path) {
  auto text = transcript_bytes(path);
  // A file that cannot be read gives 0, the same as one without turn ids, so a caller cannot tell
  // the two apart. Lines that do not decode are passed over without a log line.
  if (!text) return 0;
  std::uint64_t most = 0;
  for (const core::Turn& t : decoded_lines(*text, false))
    if (t.turn_id) most = std::max(most, *t.turn_id);
  return most;
}

}  // namespace tamlix::lists

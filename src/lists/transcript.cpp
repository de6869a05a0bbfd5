#include "lists/transcript.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "cards/file_links.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "lists/asks.hpp"
#include "lists/rows.hpp"

namespace tamlix::lists {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_line_counter{0};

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

bool same_origin(const core::Turn& t, const LineOrigin& origin, std::string_view role) {
  switch (origin.kind) {
    case LineOrigin::Kind::none: return false;
    case LineOrigin::Kind::report:
    case LineOrigin::Kind::quiet_report: return t.report_path && *t.report_path == origin.report_path;
    case LineOrigin::Kind::turn: return t.turn_id && *t.turn_id == origin.turn_id && t.role == role;
  }
  return false;
}

std::vector<core::Turn> decoded_lines(std::string_view text, bool log_undecodable,
                                      const std::function<bool(std::string_view)>& wanted = {}) {
  std::vector<core::Turn> turns;
  for (const std::string& line : kept_lines(text)) {
    if (wanted && !wanted(line)) continue;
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
  for (const std::string& id : ids) {
    if (kept.size() == 20) break;
    std::string_view t = core::trim_text(id);
    if (t.empty() || t.size() > 64) continue;
    bool space = false;
    for (std::size_t i = 0; i < t.size() && !space;) space = core::is_unicode_space(core::next_utf8_char(t, i));
    if (!space) kept.emplace_back(t);
  }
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
    needle = fmt::to_string(origin.turn_id);
  } else if (std::all_of(origin.report_path.begin(), origin.report_path.end(),
                         [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; })) {
    needle = origin.report_path;
  }
  // The newest match wins, so the file is read from its end.
  std::string_view rest = file_text;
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

Result<AppendOutcome> append_transcript_turn(const fs::path& path, TurnLineInput in) {
  if (in.role != "owner" && in.role != "dovrin" && in.role != "system")
    return fail(fmt::format("role must be one of [\"owner\", \"dovrin\", \"system\"] (got {})", quoted_role(in.role)));
  if (core::trim_text(in.text).empty()) return fail("a turn with no text is not a turn");
  if (in.text.size() > kMaxTextBytes)
    return fail(fmt::format("that turn is {} bytes; the transcript accepts at most {} per turn, so nothing was written "
                            "and the text is still yours to shorten",
                            in.text.size(), kMaxTextBytes));
  const fs::path folder = path.parent_path();
  if (folder.empty()) return fail(fmt::format("{} has no parent directory", path.string()));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", folder.string(), ec.message()));

  if (in.role == "dovrin") {
    // Her file links become code spans the windows can open; a rewrite that
    // no longer fits keeps the text as she wrote it.
    std::string routed = cards::route_links(in.text);
    if (routed.size() <= kMaxTextBytes) in.text = std::move(routed);
  }

  core::Turn line;
  line.id = new_line_id();
  line.role = in.role;
  line.text = std::move(in.text);
  line.ts = std::max<std::int64_t>(in.ts, 0);
  switch (in.origin.kind) {
    case LineOrigin::Kind::none: break;
    case LineOrigin::Kind::quiet_report: line.quiet = true; [[fallthrough]];
    case LineOrigin::Kind::report: line.report_path = in.origin.report_path; break;
    case LineOrigin::Kind::turn: line.turn_id = in.origin.turn_id; break;
  }
  if (in.ask) {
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

  auto lock = TAMLIX_TRY(core::with_file_lock(path));
  std::string text = TAMLIX_TRY(core::read_text_or_error(path));
  if (auto stored = find_stored_line(text, in.origin, line.role)) return AppendOutcome{false, std::move(*stored)};
  std::vector<std::string> lines = kept_lines(text);
  lines.push_back(std::move(*encoded));
  if (lines.size() > kTranscriptCap) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kTranscriptCap));
  std::string joined;
  for (const std::string& l : lines) {
    joined += l;
    joined += '\n';
  }
  TAMLIX_TRY(core::write_file_atomic(path, joined));
  return AppendOutcome{true, std::move(line)};
}

Result<AppendOutcome> append_turn_now(const fs::path& data_folder, std::string_view role, std::string_view text) {
  TurnLineInput in;
  in.role = std::string(role);
  in.text = std::string(text);
  in.ts = core::unix_now_secs();
  return append_transcript_turn(data_folder / "transcript.jsonl", std::move(in));
}

Result<std::vector<core::Turn>> read_every_transcript_line(const fs::path& path) {
  std::string text = TAMLIX_TRY(core::read_text_or_error(path));
  return decoded_lines(text, true);
}

namespace {

// The last `length` bytes of the open file, or the system's reason.
Result<std::string> read_last_bytes(int fd, std::size_t size, std::size_t length, const fs::path& path) {
  std::string bytes(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(size - length + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("could not read {}: {}", path.string(), core::os_error_text(errno)));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

// The shown lines of `text`, newest first, until `keep` are found; `whole`
// says whether its first line is whole (else it is the cut end of one).
std::vector<core::Turn> newest_lines(std::string_view text, bool whole, std::size_t keep) {
  std::vector<core::Turn> turns;
  if (!whole) {
    const std::size_t feed = text.find('\n');
    text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
  }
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
    if (!turn->quiet) turns.push_back(std::move(*turn));
  }
  return turns;
}

}  // namespace

Result<std::vector<core::Turn>> read_transcript_lines(const fs::path& path, std::uint64_t limit) {
  const std::size_t keep = (limit == 0 || limit >= kTranscriptCap) ? kTranscriptCap : static_cast<std::size_t>(limit);
  const core::sys::Fd fd = TAMLIX_TRY(core::sys::open(path, {.flags = O_RDONLY, .missing_ok = true, .what = "read"}));
  if (!fd) return std::vector<core::Turn>{};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0)
    return fail(fmt::format("could not read {}: {}", path.string(), core::os_error_text(errno)));
  const auto size = static_cast<std::size_t>(st.st_size);
  // Only the file's end is read: a window that grows until it holds the
  // lines wanted, so a long transcript costs the lines shown.
  std::vector<core::Turn> turns;
  for (std::size_t window = 256 * 1024;; window *= 4) {
    const std::size_t length = std::min(window, size);
    const std::string tail = TAMLIX_TRY(read_last_bytes(fd.get(), size, length, path));
    turns = newest_lines(tail, length == size, keep);
    if (turns.size() >= keep || length == size) break;
  }
  std::reverse(turns.begin(), turns.end());
  route_her_links(turns);
  return turns;
}

void route_her_links(std::vector<core::Turn>& turns) {
  // Older lines of hers were stored before their file links were rewritten.
  for (core::Turn& t : turns)
    if (t.role == "dovrin") t.text = cards::route_links(t.text);
}

Result<std::vector<core::Turn>> read_transcript_lines_holding(const fs::path& path,
                                                             const std::vector<std::string_view>& lowered_words) {
  std::string text = TAMLIX_TRY(core::read_text_or_error(path));
  return decoded_lines(text, false, [&](std::string_view line) {
    const std::string lowered = core::ascii_lower(line);
    return std::any_of(lowered_words.begin(), lowered_words.end(),
                       [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
  });
}

std::vector<core::Turn> shown_lines(const std::vector<core::Turn>& every) {
  std::vector<core::Turn> shown;
  for (const core::Turn& t : every)
    if (!t.quiet) shown.push_back(t);
  route_her_links(shown);
  return shown;
}

Result<std::vector<core::LedgerRef>> find_transcript_turn(const fs::path& path, std::string_view id) {
  auto turns = TAMLIX_TRY(read_transcript_lines(path, 0));
  for (auto it = turns.rbegin(); it != turns.rend(); ++it)
    if (it->id == id) return std::move(it->ledger);
  return std::vector<core::LedgerRef>{};
}

bool report_notice_quiet(const fs::path& data_folder, std::string_view report_path) {
  auto text = core::read_text_or_error(data_folder / "transcript.jsonl");
  if (!text) return false;
  auto line = find_stored_line(*text, LineOrigin::report(std::string(report_path)), "");
  return line && line->quiet;
}

std::uint64_t largest_transcript_turn_id(const fs::path& path) {
  auto text = core::read_text_or_error(path);
  if (!text) return 0;
  std::uint64_t most = 0;
  for (const core::Turn& t : decoded_lines(*text, false))
    if (t.turn_id) most = std::max(most, *t.turn_id);
  return most;
}

}  // namespace tamlix::lists

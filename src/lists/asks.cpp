/*
 * Turns the checkbox rows of ASKS.md into Decisions and repairs open rows that lack an id or a
 * known state. read_asks_rows leads the way: it looks at the text, lets adopt_stuck_decisions
 * rewrite it in an HQ the application set up, then reads the file again and turns to the reports
 * when it is not curated. Parsing works on text alone; only the adoption writes, under the file's
 * lock. The harvest of report Decisions sits behind a mutex and is looked up again at each call.
 */
#include "lists/asks.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "hq/kit.hpp"
#include "lists/hq_root.hpp"
#include "lists/rows.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view ASKS_FILE = "ASKS.md";
constexpr std::string_view ASKS_DONE_FILE = "ASKS-DONE.md";

bool known_state(std::string_view state) { return std::ranges::find(ASK_STATES, state) != std::end(ASK_STATES); }

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

std::string_view trim_leading(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return s;
}

// A count line such as "Handled: 3 of 3", plain, bold, as a heading, a list
// item or inside a comment, with something after the colon.
bool is_filled_handled_line(std::string_view raw) {
  std::string_view t = core::trim_text(raw);
  if (t.starts_with("<!--")) {
    t.remove_prefix(4);
    if (t.ends_with("-->")) t.remove_suffix(3);
  }
  t = core::trim_text(t);
  // Two rounds, because a list mark and bold may be parted by a space: "- **Handled: 3 of 3**"
  // loses "-" here and "**" in the next step, which leaves "Handled: 3 of 3**".
  t = core::trim_text(trim_leading(t, "#>*-"));
  t = core::trim_text(trim_leading(t, "*"));
  std::string lower(t);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!lower.starts_with("handled:")) return false;
  // 8 is the length of "handled:". Bold that closes after the colon is no content: "**Handled:**"
  // leaves "**" here, which trims to nothing, so an unfilled line does not count.
  std::string_view rest = core::trim_text(std::string_view(lower).substr(8));
  return !core::trim_text(trim_leading(rest, "*")).empty();
}

bool has_filled_handled_line(std::string_view text) {
  bool found = false;
  for_each_unfenced_line(raw_lines(text), [&](std::size_t, std::string_view line) { found = found || is_filled_handled_line(line); });
  return found;
}

std::string report_full_path(const fs::path& hq, const std::string& value) {
  if (value.starts_with('/')) return value;
  return (hq / value).string();
}

// A report path as the row writes it: relative when it lies inside HQ.
std::string report_as_written(const fs::path& hq, const std::string& full) {
  // Compares the paths as text, so the report need not exist. With hq "/hq", "/hq/reports/web.md"
  // becomes "reports/web.md", while "/tmp/web.md" gives "../tmp/web.md" and is kept whole.
  fs::path rel = fs::path(full).lexically_relative(hq);
  if (!rel.empty() && !rel.string().starts_with("..") && fs::path(full).is_absolute()) return rel.string();
  return full;
}

// Words flattened to one line with comment markers defused.
std::string flatten_words(std::string_view words) {
  std::string out(words);
  std::ranges::replace(out, '\r', ' ');
  std::ranges::replace(out, '\n', ' ');
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"<!--", "<!-"}, {"-->", "->"}}) {
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  }
  return out;
}

// The line rewritten with its id first and "state:open" last.
std::string repaired_row(std::string_view line, std::string_view id) {
  auto box = split_checkbox_prefix(line);
  TrailerSplit split = split_trailer_comment(box->rest);
  std::string out = fmt::format("{}{}  <!-- id:{}", line.substr(0, 6), split.words, id);
  for (std::string_view token : trailer_tokens(split.body)) {
    auto key = token_key(token);
    if (key && (same_key(*key, "id") || same_key(*key, "state"))) continue;
    out += ' ';
    out += token;
  }
  out += " state:open -->";
  return out;
}

// A missing team or report is written as "-", while a missing project leaves its key out.
std::string filed_row(const fs::path& hq, const Ask& ask) {
  return fmt::format("- [ ] {}  <!-- id:{} team:{} report:{} state:open{} -->\n", flatten_words(ask.text), ask.id,
                     ask.team ? trailer_safe(*ask.team) : "-", ask.report ? trailer_safe(report_as_written(hq, *ask.report)) : "-",
                     ask.project ? " project:" + trailer_safe(*ask.project) : "");
}

bool needs_adoption(std::string_view text, const fs::path& hq) {
  for (const ListRow& row : list_rows(text))
    if (!row.ticked && ask_row_incomplete(row.trailer)) return true;
  return !parse_asks_file(text, hq, 0);
}

}  // namespace

std::optional<std::string> clean_id(std::string_view text) {
  std::string_view t = core::trim_text(text);
  if (t.empty() || t.size() > 160 || !std::ranges::all_of(t, is_id_char)) return std::nullopt;
  return std::string(t);
}

// "/hq/reports/web.md" with n 2 gives "d-web-2". The folder is dropped, so reports of the same
// name in two folders can lead to the same id.
std::string derived_ask_id(std::string_view report_path, std::size_t n) {
  std::string_view name = report_path;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.ends_with(".md")) name.remove_suffix(3);
  return fmt::format("d-{}-{}", name, n);
}

std::optional<std::string> cleared_heading_stamp(std::string_view line) {
  std::string_view t = core::trim_text(line);
  if (!t.starts_with("## ")) return std::nullopt;
  t = core::trim_text(t.substr(3));
  if (!t.starts_with("Cleared")) return std::nullopt;
  t = core::trim_text(t.substr(7));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string trailer_safe(std::string_view text) {
  // A ">" after "--" would end the row's comment early: it is dropped, also
  // when dropping one leaves another "--" before the next ">".
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The test looks at what was kept, not at the input: in "a-->>b" both ">" meet the same "--"
    // and go, which leaves "a--b".
    if (c == '>' && out.ends_with("--")) continue;
    out += c;
  }
  return encode_trailer_value(out);
}

std::set<std::string> ask_ids_in(std::string_view text) {
  std::set<std::string> ids;
  for (const ListRow& row : list_rows(text))
    if (auto id = trailer_value(row.trailer, "id")) ids.insert(*id);
  return ids;
}

std::string mint_ask_id(const std::set<std::string>& taken, std::int64_t now) {
  // If the id for `now` is taken the next second is tried, so several ids minted at once carry
  // stamps slightly ahead of the clock. The loop ends because `taken` is finite.
  for (std::int64_t s = now;; ++s) {
    std::string id = "q-" + compact_stamp(s);
    if (!taken.contains(id)) return id;
  }
}

bool ask_row_incomplete(std::string_view trailer_body) {
  if (!trailer_value(trailer_body, "id")) return true;
  auto state = trailer_value(trailer_body, "state");
  return !state || !known_state(*state);
}

// Carries the last "## Cleared" stamp and two row counts down the file. The counts number the ids
// of rows that have none, so such an id can change when a row above is added or removed.
std::vector<AskRow> parse_ask_rows(std::string_view text, const fs::path& hq) {
  std::vector<AskRow> rows;
  std::map<std::string, std::size_t> per_report;
  std::optional<std::string> cleared;
  for_each_unfenced_line(raw_lines(text), [&](std::size_t n, std::string_view line) {
    auto box = split_checkbox_prefix(line);
    if (!box) {
      if (auto stamp = cleared_heading_stamp(line)) cleared = std::move(stamp);
      return;
    }
    TrailerSplit split = split_trailer_comment(box->rest);
    std::string words(core::trim_text(split.words));
    if (words.empty()) return;
    AskRow row;
    row.line = n;
    row.ticked = box->ticked;
    std::size_t k = rows.size() + 1;
    std::size_t m = 0;
    // The row's keys in one pass over its trailer.
    static constexpr std::array<std::string_view, 7> keys = {"report", "id", "state", "team", "project", "priority", "answered"};
    std::array<std::optional<std::string_view>, keys.size()> raw;
    find_trailer_keys(split.body, keys, raw);
    const auto key = [&](std::size_t at) { return raw[at] ? decode_trailer_value(*raw[at]) : std::nullopt; };
    if (auto report = key(0)) {
      row.ask.report = report_full_path(hq, *report);
      // Rows with their own id are counted too, per full path: if the second of three rows for
      // web.md has an id, the third still becomes "d-web-3".
      m = ++per_report[*row.ask.report];
    }
    if (auto id = key(1))
      row.ask.id = *id;
    else
      row.ask.id = row.ask.report ? derived_ask_id(*row.ask.report, m) : fmt::format("a-asks-{}", k);
    // Without a state the tick decides; a state that is there wins over the tick, also when it is
    // an unknown word.
    row.ask.state = key(2).value_or(box->ticked ? "answered" : "open");
    row.ask.text = std::move(words);
    row.ask.team = key(3);
    row.ask.project = key(4);
    row.ask.priority = key(5);
    row.answered = key(6);
    row.cleared = cleared;
    rows.push_back(std::move(row));
  });
  return rows;
}

std::optional<std::vector<Ask>> parse_asks_file(std::string_view text, const fs::path& hq, std::size_t limit) {
  std::vector<AskRow> rows = parse_ask_rows(text, hq);
  // Nothing returned means not curated; an empty list means curated with no open Decision. A
  // filled "Handled:" line keeps a file without rows curated, so the reports are not consulted for
  // it.
  if (rows.empty() && !has_filled_handled_line(text)) return std::nullopt;
  std::size_t cap = (limit == 0 || limit >= MAX_ASKS) ? MAX_ASKS : limit;
  std::vector<Ask> open;
  for (AskRow& row : rows) {
    if (open.size() >= cap) break;
    // Lists what is settled rather than what is open, so a row with a mistyped state stays
    // visible.
    if (row.ask.state == "answered" || row.ask.state == "held" || row.ask.state == "handled") continue;
    open.push_back(std::move(row.ask));
  }
  return open;
}

namespace {

struct InstalledHarvest {
  std::mutex mutex;
  ReportHarvest harvest;
};

InstalledHarvest& installed_harvest() {
  static InstalledHarvest installed;
  return installed;
}

}  // namespace

void set_report_harvest(ReportHarvest harvest) {
  auto& installed = installed_harvest();
  std::lock_guard lock(installed.mutex);
  installed.harvest = std::move(harvest);
}

AsksSources default_asks_sources() {
  return AsksSources{
      .app_made_hq = [](const fs::path& hq) { return hq::is_app_made_hq(hq); },
      .harvest = [](const fs::path& hq, std::size_t limit) -> Result<std::vector<Ask>> {
        ReportHarvest harvest;
        {
          auto& installed = installed_harvest();
          std::lock_guard lock(installed.mutex);
          // Copied under the lock and called after it is released, so a slow harvest does not hold
          // up set_report_harvest and may even call it without deadlock.
          harvest = installed.harvest;
        }
        if (!harvest) return std::vector<Ask>{};
        return harvest(hq, limit);
      },
      .now = [] { return core::unix_now_secs(); },
  };
}

// Repairs rows, then files the reports' Decisions, but one call does at most one of the two: a
// repaired row makes the file curated, which rules out the filing.
Result<AdoptedAsks> adopt_stuck_decisions(const fs::path& hq, const AsksSources& sources) {
  AdoptedAsks adopted;
  std::error_code ec;
  if (!fs::is_directory(hq, ec) || !sources.app_made_hq(hq)) return adopted;
  // The same lock the kit's note.sh and asks.sh take, so a row they append or
  // settle meanwhile is never lost by this rewrite.
  auto lock = TAMLIX_TRY(core::with_file_lock(core::below(hq) / ASKS_FILE));
  // A failed read stops here, because going on with empty text could overwrite the file. The ids
  // of ASKS-DONE.md are gathered as well, so that no settled id is given out again.
  std::string text = TAMLIX_TRY(read_hq_list_bytes(hq, ASKS_FILE));
  std::set<std::string> taken = ask_ids_in(text);
  taken.merge(ask_ids_in(read_hq_list_or_empty(hq, ASKS_DONE_FILE)));
  std::map<std::size_t, std::string> parsed_ids;
  for (const AskRow& row : parse_ask_rows(text, hq)) parsed_ids[row.line] = row.ask.id;

  // Fenced rows have no parsed id, so they are copied as they are.
  std::vector<std::string> lines = raw_lines(text);
  for (auto& [n, parsed_id] : parsed_ids) {
    std::string_view line = line_text(lines[n]);
    auto box = split_checkbox_prefix(line);
    TrailerSplit split = split_trailer_comment(box->rest);
    if (box->ticked || !ask_row_incomplete(split.body)) continue;
    std::string id;
    // A row that only lacks a good state keeps its own id. A derived "d-" id is kept when free, so
    // the row goes on under the id the parser already gave it. An "a-asks-" id only tells the
    // position and is replaced by a minted one.
    if (auto own = trailer_value(split.body, "id"))
      id = *own;
    else if (parsed_id.starts_with("d-") && !taken.contains(parsed_id))
      id = parsed_id;
    else
      id = mint_ask_id(taken, sources.now());
    taken.insert(id);
    adopted.given.push_back(id);
    // `line` is a view into lines[n], so the new row is built in full before the old one is
    // replaced. The "\r" is put back to keep the line ending.
    std::string repaired = repaired_row(line, id) + (lines[n].ends_with('\r') ? "\r" : "");
    lines[n] = std::move(repaired);
  }
  std::string new_text = join_raw_lines(lines);

  if (!parse_asks_file(new_text, hq, 0)) {
    std::vector<Ask> harvested = TAMLIX_TRY(sources.harvest(hq, MAX_ASKS));
    // `taken` holds the ids of ASKS-DONE.md too, so a Decision already settled there is not filed
    // again.
    std::erase_if(harvested, [&](const Ask& a) { return taken.contains(a.id); });
    std::ranges::reverse(harvested);
    if (!harvested.empty()) {
      if (new_text.empty()) new_text = "# Asks\n\n";
      if (!new_text.ends_with('\n')) new_text += '\n';
      for (const Ask& ask : harvested) {
        // The filter above knew only ids from the two files; this catches an id that the harvest
        // itself holds twice.
        if (taken.contains(ask.id)) continue;
        new_text += filed_row(hq, ask);
        taken.insert(ask.id);
        adopted.filed.push_back(ask.id);
      }
    }
  }
  if (!adopted.given.empty() || !adopted.filed.empty())
    TAMLIX_TRY(core::write_file_atomic(core::FileBelow{hq, ASKS_FILE}, new_text));
  return adopted;
}

Result<AsksPayload> read_asks_rows(const fs::path& hq, std::size_t limit, const AsksSources& sources) {
  TAMLIX_TRY(require_hq_dir(hq));
  std::string text = read_hq_list_or_empty(hq, ASKS_FILE);
  // This look is made without the lock and only decides whether to try; adoption reads the file
  // again under the lock.
  if (needs_adoption(text, hq) && sources.app_made_hq(hq)) {
    auto adopted = adopt_stuck_decisions(hq, sources);
    if (!adopted)
      core::debug_linef("asks: could not adopt leftover Decisions: {}", adopted.error());
    else if (!adopted->filed.empty() || !adopted->given.empty())
      core::debug_linef("asks: filed {} stuck Decision(s) into {} and gave {} row(s) an id", adopted->filed.size(),
                        (hq / ASKS_FILE).string(), adopted->given.size());
  }
  // A file that is there but cannot be read is said, never shown as a list
  // the reports made up.
  const std::string again = TAMLIX_TRY(read_hq_list(hq, ASKS_FILE));
  if (auto items = parse_asks_file(again, hq, limit)) return AsksPayload{true, std::move(*items)};
  return AsksPayload{false, TAMLIX_TRY(sources.harvest(hq, limit))};
}

std::optional<std::string> find_chain_decision(const fs::path& hq, std::string_view report_rel) {
  // The spaces belong to the marker: "web.md" must not match inside " at web.md.bak " or " at
  // old/web.md ".
  std::string marker = fmt::format(" at {} ", report_rel);
  for (std::string_view name : {ASKS_FILE, ASKS_DONE_FILE}) {
    auto text = read_hq_list(hq, name);
    if (!text) continue;
    for (const std::string& raw : raw_lines(*text)) {
      auto box = split_checkbox_prefix(line_text(raw));
      if (!box) continue;
      TrailerSplit split = split_trailer_comment(box->rest);
      if (split.words.find("follow-up chain") == std::string_view::npos || split.words.find(marker) == std::string_view::npos)
        continue;
      // The first match wins, ASKS.md before ASKS-DONE.md. An empty string still says that a row
      // exists; only nullopt means none was found.
      return trailer_value(split.body, "id").value_or("");
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_open_ask_by_text(std::string_view text, std::string_view question) {
  std::optional<std::string> last;
  for (const std::string& raw : raw_lines(text)) {
    auto box = split_checkbox_prefix(line_text(raw));
    if (!box || box->ticked) continue;
    TrailerSplit split = split_trailer_comment(box->rest);
    // `question` must come trimmed, since only the row's words are trimmed here. A row without a
    // state does not match, although parse_ask_rows reads an unticked one as open.
    if (core::trim_text(split.words) != question || trailer_value(split.body, "state") != std::optional<std::string>("open")) continue;
    if (auto id = trailer_value(split.body, "id")) last = std::move(id);
  }
  return last;
}

}  // namespace tamlix::lists

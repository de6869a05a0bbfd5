/*
 * Parses HQ's checkbox rows out of list text and derives statuses and counts from them. list_rows
 * drives the parsing: it cuts the text into lines and takes each apart into box, words and
 * trailer, and trailer_value later reads single keys out of the stored trailer. queue_counts
 * builds on that, using superseded_rows to keep overtaken replies out of the open count. Nothing
 * here touches files or keeps state between calls.
 */
#include "dispatch/queue_rows.hpp"

#include <map>

#include "core/text.hpp"

namespace tamlix::dispatch {
namespace {

// Only A to Z are folded; other bytes, such as those of accented letters, must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Steps back over UTF-8 continuation bytes to the start of the last character and decodes it from
// there, so a multi-byte space such as E3 80 80 is removed whole and never cut in the middle.
std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    if (!core::is_unicode_space(core::next_utf8_char(text, i))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// Drops punctuation so that stamps can be compared as plain text: "09:30" becomes "0930". The
// order is right only for stamps with the same fields in the same widths.
std::string stamp_alnum(std::string_view stamp) {
  std::string out;
  for (char c : stamp)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += c;
  return out;
}

}  // namespace

std::optional<CheckboxLine> split_checkbox_prefix(std::string_view line) {
  // The length test comes first because the box character and the two after it are read by
  // position.
  if (line.size() < 6 || !line.starts_with("- [") || line.substr(4, 2) != "] ") return std::nullopt;
  char box = line[3];
  if (box == ' ') return CheckboxLine{false, line.substr(6)};
  if (box == 'x' || box == 'X') return CheckboxLine{true, line.substr(6)};
  return std::nullopt;
}

TrailerSplit split_trailer_comment(std::string_view text) {
  text = trim_end(text);
  auto open = text.rfind("<!--");
  // Seven is the length of the opening and closing marks together. Without this test the two could
  // share dashes, and the body length below would wrap round.
  if (open == std::string_view::npos || !text.ends_with("-->") || text.size() - open < 7) return TrailerSplit{text, {}, false};
  std::string_view body = text.substr(open + 4, text.size() - open - 4 - 3);
  return TrailerSplit{trim_end(text.substr(0, open)), core::trim_text(body), true};
}

// A token splits at its first colon, so added:09:30 gives "09:30". The first token with the key
// decides: if its value is empty or "-", the answer is none, even when a later token repeats the
// key.
std::optional<std::string> trailer_value(std::string_view body, std::string_view key) {
  std::size_t i = 0;
  while (i < body.size()) {
    // One token: up to the next white space.
    std::size_t start = i;
    std::size_t end = i;
    while (end < body.size()) {
      std::size_t next = end;
      if (core::is_unicode_space(core::next_utf8_char(body, next))) break;
      end = next;
    }
    std::string_view token = body.substr(start, end - start);
    i = end;
    while (i < body.size()) {
      std::size_t next = i;
      if (!core::is_unicode_space(core::next_utf8_char(body, next))) break;
      i = next;
    }
    if (token.empty()) continue;
    auto colon = token.find(':');
    if (colon == std::string_view::npos || !ascii_iequal(token.substr(0, colon), key)) continue;
    std::string value;
    std::string_view raw = token.substr(colon + 1);
    // Decodes in one pass, so decoded text is not decoded again: "%2520" gives "%20", not a space.
    // Adding 2 plus the loop's own step passes the three characters.
    for (std::size_t k = 0; k < raw.size(); ++k) {
      if (raw.substr(k).starts_with("%20")) {
        value += ' ';
        k += 2;
      } else if (raw.substr(k).starts_with("%25")) {
        value += '%';
        k += 2;
      } else {
        value += raw[k];
      }
    }
    std::string trimmed(core::trim_text(value));
    if (trimmed.empty() || trimmed == "-") return std::nullopt;
    return trimmed;
  }
  return std::nullopt;
}

bool is_code_fence(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t next = i;
    if (!core::is_unicode_space(core::next_utf8_char(line, next))) break;
    i = next;
  }
  std::string_view rest = line.substr(i);
  return rest.starts_with("```") || rest.starts_with("~~~");
}

std::optional<std::string> normalise_added(const std::optional<std::string>& added) {
  if (!added) return std::nullopt;
  std::string trimmed(core::trim_text(*added));
  if (trimmed.empty() || trimmed == "-") return std::nullopt;
  return trimmed;
}

std::string split_words(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  bool gap = false;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = core::next_utf8_char(text, i);
    if (core::is_unicode_space(c)) {
      // A gap counts only once something is written, and its space waits for the next word, so
      // neither end gets one: " a  b " gives "a b".
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

// Empty text gives one empty line, and a final newline gives an empty last entry; joining relies
// on both.
std::vector<std::string> raw_lines(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    auto end = text.find('\n');
    out.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string_view line_text(std::string_view raw) {
  if (raw.ends_with('\r')) raw.remove_suffix(1);
  return raw;
}

// The line index counts skipped lines too, so it stays valid for raw_lines of the same text.
// Either fence marker flips the state, and an unclosed fence hides the rows after it. Words and
// trailer are copied because `lines` ends with the call.
std::vector<ListRow> list_rows(std::string_view text) {
  std::vector<ListRow> rows;
  std::vector<std::string> lines = raw_lines(text);
  bool fenced = false;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = line_text(lines[n]);
    if (is_code_fence(line)) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    auto box = split_checkbox_prefix(line);
    if (!box) continue;
    TrailerSplit split = split_trailer_comment(box->rest);
    std::string words(core::trim_text(split.words));
    if (words.empty()) continue;
    rows.push_back(ListRow{n, box->ticked, std::move(words), std::string(split.body)});
  }
  return rows;
}

// The token wins over the box and is returned as written, so callers' comparisons are
// case-sensitive.
std::string queue_status(const ListRow& row) {
  if (auto status = trailer_value(row.trailer, "status")) return *status;
  return row.ticked ? "ticked" : "queued";
}

// Only needs-owner, failed and queued rows with an answers key can be superseded. One way is a
// later row with the same key that has not failed; the other is an ask settled after the row was
// added.
std::vector<bool> superseded_rows(const std::vector<ListRow>& rows, std::string_view asks_text) {
  struct Settled {
    std::string state;
    std::optional<std::string> answered;
  };
  std::map<std::string, Settled> settled;
  for (const ListRow& ask : list_rows(asks_text)) {
    auto id = trailer_value(ask.trailer, "id");
    if (!id) continue;
    std::string state = trailer_value(ask.trailer, "state").value_or(ask.ticked ? "answered" : "open");
    if (state != "answered" && state != "held" && state != "handled") continue;
    // The first settled ask of an id is kept. Open ones were skipped above, so they do not block a
    // later settled one.
    settled.try_emplace(*id, Settled{state, trailer_value(ask.trailer, "answered")});
  }

  std::vector<bool> out(rows.size(), false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string status = queue_status(rows[i]);
    if (status != "needs-owner" && status != "failed" && status != "queued") continue;
    auto answers = trailer_value(rows[i].trailer, "answers");
    if (!answers) continue;
    for (std::size_t j = i + 1; j < rows.size() && !out[i]; ++j)
      if (trailer_value(rows[j].trailer, "answers") == answers && queue_status(rows[j]) != "failed") out[i] = true;
    if (out[i]) continue;
    auto decision = settled.find(*answers);
    auto added = trailer_value(rows[i].trailer, "added");
    // Strictly later: added 09:00 and answered 09:30 supersedes, equal stamps do not, and a
    // missing stamp on either side leaves the row alone.
    if (decision != settled.end() && decision->second.answered && added &&
        stamp_alnum(*decision->second.answered) > stamp_alnum(*added))
      out[i] = true;
  }
  return out;
}

// Rows with a dismissed stamp are counted nowhere, and those with the status dismissed only under
// that name. A done row, a queued row and a stamped done row give total 2, open 1, done 1. A
// superseded queued row still counts in the total.
QueueCounts queue_counts(std::string_view queue_text, std::string_view asks_text) {
  std::vector<ListRow> rows = list_rows(queue_text);
  std::vector<bool> superseded = superseded_rows(rows, asks_text);
  QueueCounts counts;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (trailer_value(rows[i].trailer, "dismissed")) continue;
    std::string status = queue_status(rows[i]);
    if (status == "dismissed") {
      ++counts.dismissed;
      continue;
    }
    ++counts.total;
    if (status == "dispatched" || (status == "queued" && !superseded[i])) ++counts.open;
    if (status == "done") ++counts.done;
    if (status == "failed") ++counts.failed;
  }
  return counts;
}

}  // namespace tamlix::dispatch

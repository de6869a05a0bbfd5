/*
 * Reads and writes list rows purely as text. A row is peeled from the outside in:
 * for_each_unfenced_line passes on the lines outside fenced blocks, split_checkbox_prefix takes
 * off the box, split_trailer_comment parts the words from the trailer, and the token functions
 * walk the trailer's keys. Many results are views into the caller's text, so that text must
 * outlive them. Going the other way, sanitise_text and encode_trailer_value turn free text into
 * something that these same parsers read back as one row or one token.
 */
#include "lists/rows.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace tamlix::lists {
namespace {

// Steps back over UTF-8 continuation bytes to the start of the last character and decodes it
// whole, so a multi-byte space is dropped as a unit and never cut in half.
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

// Where the run of white space (or, with `spaces` false, of other characters)
// starting at `i` ends. Rows are nearly all ASCII, so that case skips the decoder.
std::size_t run_end(std::string_view text, std::size_t i, bool spaces) {
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t next = i + 1;
    bool space = c == ' ' || (c >= 0x09 && c <= 0x0D);
    // The decoder moves the index it is given, so `next` goes back to `i` first and comes out just
    // past the whole character.
    if (c >= 0x80) {
      next = i;
      space = core::is_unicode_space(core::next_utf8_char(text, next));
    }
    if (space != spaces) break;
    i = next;
  }
  return i;
}

// The token at or after `at` (empty at the end of the body); `at` moves past it.
std::string_view next_token(std::string_view body, std::size_t& at) {
  // With " a:1  b:2" and `at` 0, the token starts at 1 and `at` becomes 4; the next call gives
  // "b:2" and leaves `at` at 9, the end. From there the token is empty, which is how the callers'
  // loops stop.
  std::size_t start = run_end(body, at, true);
  at = run_end(body, start, false);
  return body.substr(start, at - start);
}

// Whether a line falls inside a fenced block, fence lines counting as inside.
class FenceTracker {
 public:
  // Each fence line flips the state, whichever marker it uses, so a tracker must be given every
  // line of one text once and in order. A fence left open hides the rest of the text.
  bool inside(std::string_view line) {
    if (is_code_fence(line)) {
      fenced_ = !fenced_;
      return true;
    }
    return fenced_;
  }

 private:
  bool fenced_ = false;
};

}  // namespace

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<CheckboxLine> split_checkbox_prefix(std::string_view line) {
  // The length test comes first and keeps the fixed positions below in range. "- [ ]" without the
  // final space is five characters and is no row.
  if (line.size() < 6 || !line.starts_with("- [") || line.substr(4, 2) != "] ") return std::nullopt;
  char box = line[3];
  if (box == ' ') return CheckboxLine{false, line.substr(6)};
  if (box == 'x' || box == 'X') return CheckboxLine{true, line.substr(6)};
  return std::nullopt;
}

TrailerSplit split_trailer_comment(std::string_view text) {
  text = trim_end(text);
  auto open = text.rfind("<!--");
  // Seven is the length of both markers together. In "<!-->" they overlap: it begins and ends
  // correctly but is five long, and the body length below would wrap below zero.
  if (open == std::string_view::npos || !text.ends_with("-->") || text.size() - open < 7) return TrailerSplit{text, {}, false};
  std::string_view body = text.substr(open + 4, text.size() - open - 4 - 3);
  return TrailerSplit{trim_end(text.substr(0, open)), core::trim_text(body), true};
}

bool has_trailer_comment(std::string_view line) {
  // Unlike split_trailer_comment, this does not trim first: white space after the closing marker
  // makes the answer false.
  auto open = line.rfind("<!--");
  return open != std::string_view::npos && line.size() - open > 6 && line.ends_with("-->");
}

std::vector<std::string_view> trailer_tokens(std::string_view body) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  for (std::string_view token = next_token(body, i); !token.empty(); token = next_token(body, i)) tokens.push_back(token);
  return tokens;
}

std::optional<std::string_view> token_key(std::string_view token) {
  // Only the first colon divides, so "a:b:c" has the key "a" and the value "b:c".
  auto colon = token.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return token.substr(0, colon);
}

std::optional<std::string> decode_trailer_value(std::string_view raw) {
  std::string value;
  value.reserve(raw.size());
  // A single pass from left to right, whose output is not read again: "%2520" becomes "%20" and
  // not a space. This is what makes it undo encode_trailer_value.
  for (;;) {
    auto percent = raw.find('%');
    value.append(raw.substr(0, percent));
    if (percent == std::string_view::npos) break;
    raw.remove_prefix(percent);
    if (raw.starts_with("%20")) {
      value += ' ';
      raw.remove_prefix(3);
    } else if (raw.starts_with("%25")) {
      value += '%';
      raw.remove_prefix(3);
    } else {
      // Any other "%" stands for itself, so a value written by hand such as "50%" survives.
      value += '%';
      raw.remove_prefix(1);
    }
  }
  // Trimming follows decoding, so a value of only "%20" also counts as empty.
  std::string_view trimmed = core::trim_text(value);
  if (trimmed.empty() || trimmed == "-") return std::nullopt;
  if (trimmed.size() == value.size()) return value;
  return std::string(trimmed);
}

void find_trailer_keys(std::string_view body, std::span<const std::string_view> keys,
                       std::span<std::optional<std::string_view>> raw) {
  // `raw` needs at least as many places as `keys`. Clearing it matters because a filled place is
  // taken below as a key already found.
  std::fill(raw.begin(), raw.end(), std::nullopt);
  std::size_t missing = keys.size();
  std::size_t i = 0;
  // Stops reading as soon as every key has its token, so later tokens with the same keys cannot
  // replace the first.
  for (std::string_view token = next_token(body, i); !token.empty() && missing > 0; token = next_token(body, i)) {
    auto own = token_key(token);
    if (!own) continue;
    // No break on a match: a key asked for twice gets the same token twice.
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (raw[k] || !same_key(*own, keys[k])) continue;
      raw[k] = token.substr(own->size() + 1);
      --missing;
    }
  }
}

std::optional<std::string> trailer_value(std::string_view body, std::string_view key) {
  // Walked token by token, not split first: list files read many keys of many rows.
  std::size_t i = 0;
  for (std::string_view token = next_token(body, i); !token.empty(); token = next_token(body, i)) {
    auto own = token_key(token);
    // The first token with the key decides even when it decodes to none: "a:- a:1" answers none,
    // not "1".
    if (own && same_key(*own, key)) return decode_trailer_value(token.substr(own->size() + 1));
  }
  return std::nullopt;
}

std::string encode_trailer_value(std::string_view value) {
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t start = i;
    char32_t c = core::next_utf8_char(value, i);
    // Every kind of white space is written as "%20", so a tab comes back as a plain space. "5%
    // off" becomes "5%25%20off", which stays one token.
    if (core::is_unicode_space(c)) out += "%20";
    else if (c == U'%') out += "%25";
    else out.append(value.substr(start, i - start));
  }
  return out;
}

std::string reason_value(std::string_view reason) {
  // sanitise_text leaves plain single spaces as the only white space, so swapping that one
  // character is enough and no double "_" comes from a run of blanks.
  std::string out = sanitise_text(reason);
  for (char& c : out)
    if (c == ' ') c = '_';
  return out;
}

std::string sanitise_text(std::string_view text) {
  std::string spaced;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = core::next_utf8_char(text, i);
    // White space is tested before control characters because tabs and line feeds are both: "a\nb"
    // must become "a b", not "ab".
    if (core::is_unicode_space(c)) spaced += ' ';
    else if (c < 32 || (c >= 127 && c <= 159)) continue;
    else spaced.append(text.substr(start, i - start));
  }
  std::string out;
  for (std::size_t k = 0; k < spaced.size();) {
    while (k < spaced.size() && spaced[k] == ' ') ++k;
    std::size_t end = spaced.find(' ', k);
    if (end == std::string::npos) end = spaced.size();
    if (end > k) {
      if (!out.empty()) out += ' ';
      out.append(spaced, k, end - k);
    }
    k = end;
  }
  // This runs last, since dropping a control character above can bring the parts of a marker
  // together. "<!-->" becomes "< !-->" and then "< !-- >". The search resumes after each
  // replacement.
  auto replace_all = [&](std::string_view from, std::string_view to) {
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  };
  replace_all("<!--", "< !--");
  replace_all("-->", "-- >");
  return out;
}

bool is_code_fence(std::string_view line) {
  std::string_view rest = line.substr(run_end(line, 0, true));
  return rest.starts_with("```") || rest.starts_with("~~~");
}

std::optional<std::string> normalise_added(const std::optional<std::string>& added) {
  if (!added) return std::nullopt;
  std::string trimmed(core::trim_text(*added));
  if (trimmed.empty() || trimmed == "-") return std::nullopt;
  return trimmed;
}

std::vector<std::string> lower_word_runs(std::string_view text) {
  std::vector<std::string> words;
  std::string lower = core::lower_text(text);
  std::string current;
  std::size_t i = 0;
  while (i < lower.size()) {
    std::size_t start = i;
    char32_t c = core::next_utf8_char(lower, i);
    // Skipped without ending the word, which keeps "don't" in one piece; other punctuation splits,
    // so "3.5" gives "3" and "5".
    if (c == U'\'' || c == U'\u2019') continue;
    if (core::is_unicode_alnum(c)) {
      current.append(lower, start, i - start);
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A moved-from string has no promised content, so it is cleared before the next word.
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  auto close = [&] {
    std::string_view kept = core::trim_text(current);
    if (!kept.empty()) out.emplace_back(kept);
    current.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = core::next_utf8_char(text, i);
    current.append(text.substr(start, i - start));
    if (c == U'\n') {
      close();
    } else if (c == U'.' || c == U'!' || c == U'?') {
      // Looks ahead with a copy, so the next character is still read by the loop. In "Really?!"
      // the "?" is followed by "!", so only the "!" closes and one sentence results.
      std::size_t j = i;
      if (i >= text.size() || core::is_unicode_space(core::next_utf8_char(text, j))) close();
    }
  }
  close();
  return out;
}


// Gives at least one line, even for empty text. "a\n" gives "a" and an empty line, and that last
// empty line is what lets join_raw_lines restore the final line feed.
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

std::string join_raw_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::vector<ListRowView> list_row_views(std::string_view text) {
  std::vector<ListRowView> rows;
  for_each_unfenced_line(text, [&](std::size_t n, std::string_view line) {
    auto box = split_checkbox_prefix(line);
    if (!box) return;
    TrailerSplit split = split_trailer_comment(box->rest);
    std::string_view words = core::trim_text(split.words);
    // A checkbox holding nothing but a trailer is not a row.
    if (words.empty()) return;
    rows.push_back(ListRowView{n, box->ticked, words, split.body});
  });
  return rows;
}

std::vector<ListRow> list_rows(std::string_view text) {
  std::vector<ListRow> rows;
  for (const ListRowView& row : list_row_views(text))
    rows.push_back(ListRow{row.line, row.ticked, std::string(row.words), std::string(row.trailer)});
  return rows;
}

void for_each_unfenced_line(const std::vector<std::string>& lines, const std::function<void(std::size_t, std::string_view)>& visit) {
  FenceTracker fences;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = line_text(lines[n]);
    if (!fences.inside(line)) visit(n, line);
  }
}

// Walks the text in place instead of building raw_lines first. Fenced lines still advance `n`, so
// an index found here can be used on the vector that raw_lines makes of the same text.
void for_each_unfenced_line(std::string_view text, const std::function<void(std::size_t, std::string_view)>& visit) {
  FenceTracker fences;
  for (std::size_t n = 0;; ++n) {
    auto end = text.find('\n');
    std::string_view line = line_text(text.substr(0, end));
    if (!fences.inside(line)) visit(n, line);
    // Tested after the visit, so a last line without a line feed is still seen.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

std::string compact_stamp(std::int64_t unix_secs) {
  std::string stamp = core::utc_stamp(unix_secs);
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  return stamp;
}

}  // namespace tamlix::lists

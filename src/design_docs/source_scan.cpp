/*
 * Finds comments, strings, brackets, words and imports in source text by walking over its
 * characters. strip_comments is meant to run first, so that the searches do not hit commented-out
 * code; it keeps positions unchanged, which lets line_of turn a later match into a line of the
 * file. quoted_at and matching_bracket are the building blocks, and report a missing end as
 * nullopt.
 */
#include "design_docs/source_scan.hpp"

#include <algorithm>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::design_docs {

namespace {

bool ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool quote(char c) { return c == '"' || c == '\'' || c == '`'; }

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && space(t[i])) ++i;
  return i;
}

}  // namespace

// A position past the end is treated as the end.
std::size_t line_of(std::string_view text, std::size_t at) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + std::min(at, text.size()), '\n'));
}

std::string strip_comments(std::string_view t, SourceMode mode) {
  std::string out(t);
  const bool js = mode == SourceMode::JavaScript;
  const bool rust = mode == SourceMode::Rust;
  std::size_t i = 0;
  // Line feeds inside comments are kept, as line numbers depend on them.
  const auto blank = [&](std::size_t at) {
    if (out[at] != '\n') out[at] = ' ';
  };
  while (i < t.size()) {
    const char c = t[i];
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      std::size_t depth = 1;
      blank(i);
      blank(i + 1);
      i += 2;
      while (i < t.size() && depth > 0) {
        if (!js && t[i] == '/' && i + 1 < t.size() && t[i + 1] == '*') {
          ++depth;
          blank(i);
          blank(i + 1);
          i += 2;
        } else if (t[i] == '*' && i + 1 < t.size() && t[i + 1] == '/') {
          --depth;
          blank(i);
          blank(i + 1);
          i += 2;
        } else {
          blank(i++);
        }
      }
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      while (i < t.size() && t[i] != '\n') blank(i++);
      continue;
    }
    // A raw string ends at a quote followed by as many hashes as it began with, and backslashes
    // mean nothing in it. The look at the previous character keeps a name ending in r from being
    // taken for its start.
    if (rust && c == 'r' && (i == 0 || !ident(t[i - 1]))) {
      std::size_t j = i + 1, hashes = 0;
      while (j < t.size() && t[j] == '#') ++j, ++hashes;
      if (j < t.size() && t[j] == '"') {
        const std::string close = "\"" + std::string(hashes, '#');
        const auto end = t.find(close, j + 1);
        i = end == std::string_view::npos ? t.size() : end + close.size();
        continue;
      }
    }
    if (rust && c == '\'') {
      // A char literal is skipped whole, so that '"' does not open a string.
      if (i + 2 < t.size() && t[i + 1] != '\\' && t[i + 2] == '\'') {
        i += 3;
      } else if (i + 1 < t.size() && t[i + 1] == '\\') {
        const auto end = t.find('\'', i + 2);
        i = end != std::string_view::npos && end < i + 14 ? end + 1 : i + 1;
      } else {
        // Taken as a lifetime such as 'a, which has no closing mark, so just the quote is passed.
        ++i;
      }
      continue;
    }
    if (c == '"' || (js && (c == '\'' || c == '`'))) {
      ++i;
      while (i < t.size()) {
        if (t[i] == '\\') {
          i += 2;
          continue;
        }
        if (t[i] == c) {
          ++i;
          break;
        }
        // An unclosed JavaScript string ends with its line, which keeps it from hiding the rest of
        // the file. Template literals may span lines.
        if (js && c != '`' && t[i] == '\n') {
          ++i;
          break;
        }
        ++i;
      }
      continue;
    }
    ++i;
  }
  if (!core::is_valid_utf8(out)) return {};
  return out;
}

// Pairs an offset with its line, without the line feed: "a\n\nb" gives 0, 2 and 3. A final line
// feed adds no empty line. The views point into t.
std::vector<std::pair<std::size_t, std::string_view>> line_starts(std::string_view t) {
  std::vector<std::pair<std::size_t, std::string_view>> lines;
  std::size_t start = 0;
  while (start < t.size()) {
    auto end = t.find('\n', start);
    if (end == std::string_view::npos) end = t.size();
    lines.emplace_back(start, t.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Matches whole words: "invoke" is not found in "reinvoke" or "invoke_all".
std::vector<std::size_t> word_positions(std::string_view t, std::string_view word) {
  std::vector<std::size_t> found;
  if (word.empty()) return found;
  for (auto at = t.find(word); at != std::string_view::npos; at = t.find(word, at + 1)) {
    const bool before = at > 0 && ident(t[at - 1]);
    const bool after = at + word.size() < t.size() && ident(t[at + word.size()]);
    if (!before && !after) found.push_back(at);
  }
  return found;
}

// Returns the text between the quotes, escapes left as written, and the position just after the
// closing quote. An unescaped line feed before that gives nullopt.
std::optional<std::pair<std::string, std::size_t>> quoted_at(std::string_view t, std::size_t at) {
  if (at >= t.size() || !quote(t[at])) return std::nullopt;
  const char q = t[at];
  for (std::size_t i = at + 1; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
      continue;
    }
    if (t[i] == '\n') return std::nullopt;
    if (t[i] == q) return std::pair{std::string(t.substr(at + 1, i - at - 1)), i + 1};
  }
  return std::nullopt;
}

// Needs at to be on an opening bracket and counts that kind alone. Brackets in double-quoted
// strings are ignored.
std::optional<std::size_t> matching_bracket(std::string_view t, std::size_t at) {
  if (at >= t.size()) return std::nullopt;
  const char open = t[at];
  const char close = open == '(' ? ')' : open == '{' ? '}' : open == '[' ? ']' : 0;
  if (!close) return std::nullopt;
  std::size_t depth = 0;
  for (std::size_t i = at; i < t.size(); ++i) {
    if (t[i] == '"') {
      for (++i; i < t.size() && t[i] != '"'; ++i)
        if (t[i] == '\\') ++i;
      continue;
    }
    if (t[i] == open) ++depth;
    else if (t[i] == close && --depth == 0) return i;
  }
  return std::nullopt;
}

// Joins the first comment block of a file. Blank lines and bare comment marks before it are
// skipped, and after its first words either one ends it; code ends the search at once.
std::optional<std::string> leading_comment(std::string_view text, const std::vector<std::string_view>& prefixes) {
  std::vector<std::string_view> parts;
  for (std::string_view raw : core::split_lines(text)) {
    const std::string_view line = core::trim_text(raw);
    if (line.empty()) {
      if (parts.empty()) continue;
      break;
    }
    // The first prefix that fits wins, so callers put "///" before "//".
    const auto prefix = std::find_if(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return line.starts_with(p); });
    if (prefix == prefixes.end()) break;
    const std::string_view rest = core::trim_text(line.substr(prefix->size()));
    if (rest.empty()) {
      if (!parts.empty()) break;
      continue;
    }
    parts.push_back(rest);
  }
  if (parts.empty()) return std::nullopt;
  std::string joined;
  for (auto p : parts) joined += (joined.empty() ? "" : " ") + std::string(p);
  return cut_chars(joined, 240);
}

// Counts characters, not bytes, and the ellipsis is one of the n: a limit of 240 keeps 239. n must
// be at least 1, as n - 1 would wrap at 0.
std::string cut_chars(std::string_view text, std::size_t n) {
  if (core::char_count(text) <= n) return std::string(text);
  return core::first_chars(text, n - 1) + "\u2026";
}

// Collects `from "x"`, `import "x"` and `import("x")`. The from matches come first, so the result
// is not in source order.
std::vector<FoundString> import_specifiers(std::string_view t) {
  std::vector<FoundString> found;
  for (auto at : word_positions(t, "from")) {
    if (auto q = quoted_at(t, skip_space(t, at + 4))) found.push_back({std::move(q->first), line_of(t, at)});
  }
  for (auto at : word_positions(t, "import")) {
    // Skips a method or property called import.
    if (at > 0 && t[at - 1] == '.') continue;
    std::size_t i = skip_space(t, at + 6);
    if (i < t.size() && t[i] == '(') i = skip_space(t, i + 1);
    if (auto q = quoted_at(t, i)) found.push_back({std::move(q->first), line_of(t, at)});
  }
  return found;
}

std::vector<FoundString> script_sources(std::string_view html) {
  std::vector<FoundString> found;
  // Tags are searched in the lower-cased copy, while the path is cut from html at the same offsets
  // and so keeps its case.
  const std::string lower = core::ascii_lower(html);
  std::size_t from = 0;
  while (true) {
    const auto open = lower.find("<script", from);
    if (open == std::string::npos) break;
    auto close = lower.find('>', open);
    if (close == std::string::npos) close = lower.size();
    const std::string_view tag = std::string_view(html).substr(open, close - open);
    const auto src = std::string_view(lower).substr(open, close - open).find("src=");
    if (src != std::string_view::npos)
      if (auto q = quoted_at(tag, src + 4)) found.push_back({std::move(q->first), line_of(html, open)});
    // For an unclosed tag this lies past the end, where find returns npos and the loop stops.
    from = std::max(close + 1, open + 7);
  }
  return found;
}

}  // namespace tamlix::design_docs

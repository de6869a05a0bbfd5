/*
 * Rewrites Markdown links to local files as code spans, one line at a time. file_links_as_code
 * splits the text, tracks fences and hands each remaining line that holds "](" to rewrite_line.
 * That finds the brackets, asks local_target whether the target is a local path, and lets
 * link_as_code write the result. Whatever fails a check on the way is copied unchanged, so the
 * text around the links keeps its bytes and line endings.
 */
#include "cards/file_links.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/fetch.hpp"
#include "core/text.hpp"

namespace tamlix::cards {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Accepts "/a", "~/a", "C:/a" and "C:\a". A backquote is refused because the path ends up between
// backquotes, and "//host" because it names a host rather than a folder.
bool is_local_path(std::string_view t) {
  if (t.find('`') != std::string_view::npos) return false;
  if (t.starts_with("/")) return !t.starts_with("//");
  if (t.starts_with("~/")) return true;
  return t.size() >= 3 && is_ascii_letter(t[0]) && t[1] == ':' && (t[2] == '/' || t[2] == '\\');
}

// The clean path a link's target names, or nothing when it is no local file.
std::optional<std::string> local_target(std::string_view raw) {
  std::string_view t = core::trim_text(raw);
  if (t.starts_with("<")) {
    t.remove_prefix(1);
    // Without a closing ">" find gives npos, and substr then keeps the whole rest.
    t = t.substr(0, t.find('>'));
  } else if (std::size_t title = t.find(" \""); title != std::string_view::npos) {
    t = core::trim_text(t.substr(0, title));
  }
  std::string target(t);
  if (target.size() >= 7 && target.starts_with("file://")) target = core::decode_percent_text(target.substr(7));
  if (!is_local_path(target)) return std::nullopt;
  std::string path = strip_line_anchor(target);
  while (!path.empty() && (path.back() == '.' || path.back() == ',')) path.pop_back();
  if (path.size() < 2) return std::nullopt;
  // Checked after decoding, so a line break written as "%0A" is refused too.
  for (std::size_t i = 0; i < path.size();)
    if (is_control(core::next_utf8_char(path, i))) return std::nullopt;
  return path;
}

std::string link_as_code(std::string_view words, const std::string& path) {
  std::string_view label = core::trim_text(words);
  while (label.starts_with('`')) label.remove_prefix(1);
  while (label.ends_with('`')) label.remove_suffix(1);
  label = core::trim_text(label);
  const std::string base = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
  const std::string bare = strip_line_anchor(label);
  std::string_view relative = bare;
  while (relative.starts_with("./")) relative.remove_prefix(2);
  // The label is dropped when it merely repeats the path. For "/p/src/a.cpp" the labels
  // "a.cpp:12", "./src/a.cpp" and an empty one give just the path; "the parser" stays in front of
  // it.
  const bool same = label.empty() || label == path || bare == path || bare == base ||
                    (!relative.empty() && path.ends_with(fmt::format("/{}", relative)));
  if (same) return fmt::format("`{}`", path);
  return fmt::format("{} (`{}`)", label, path);
}

// One line outside fences: its file links rewritten.
std::string rewrite_line(std::string_view line) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    // Each round starts outside code, since `pos` follows either a bracket found outside code or a
    // finished link. An unpaired backquote makes the rest of the line count as code.
    bool in_code = false;
    std::size_t open = std::string_view::npos;
    for (std::size_t i = pos; i < line.size(); ++i) {
      if (line[i] == '`') in_code = !in_code;
      else if (line[i] == '[' && !in_code) {
        open = i;
        break;
      }
    }
    if (open == std::string_view::npos) {
      out.append(line.substr(pos));
      return out;
    }
    // Copies just through the "[", so the search goes on inside the rejected label: in "[a
    // [b](/x/y)" the second bracket still becomes a link.
    auto not_a_link = [&] {
      out.append(line.substr(pos, open + 1 - pos));
      pos = open + 1;
    };
    const std::size_t close = line.find(']', open + 1);
    if (close == std::string_view::npos || line.substr(open + 1, close - open - 1).find('[') != std::string_view::npos ||
        close + 1 >= line.size() || line[close + 1] != '(') {
      not_a_link();
      continue;
    }
    std::size_t end = close + 2;
    // Counts nested parentheses, so the target in "[x](/a/b(1).md)" is "/a/b(1).md" and does not
    // stop at the first ")".
    int depth = 1;
    for (; end < line.size(); ++end) {
      if (line[end] == '\n') break;
      if (line[end] == '(') ++depth;
      if (line[end] == ')' && --depth == 0) break;
    }
    if (end >= line.size() || line[end] != ')') {
      not_a_link();
      continue;
    }
    auto path = local_target(line.substr(close + 2, end - close - 2));
    if (!path || (open > 0 && line[open - 1] == '!')) {
      not_a_link();
      continue;
    }
    out.append(line.substr(pos, open - pos));
    out += link_as_code(line.substr(open + 1, close - open - 1), *path);
    pos = end + 1;
  }
}

}  // namespace

std::string strip_line_anchor(std::string_view path) {
  std::string_view t = path;
  if (std::size_t anchor = t.find("#L"); anchor != std::string_view::npos) {
    std::string_view rest = t.substr(anchor + 2);
    // "#L" is cut just when digits, "-", "C" and "L" follow it, so "/a/b#List.md" stays whole.
    if (std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == 'C' || c == 'L'; }))
      t = t.substr(0, anchor);
  }
  // Two rounds take off a line and a column: "/a/b.cpp:12:5" becomes "/a/b.cpp:12", then
  // "/a/b.cpp". A colon at index 2 or lower is kept, which protects the one after a drive letter.
  for (int round = 0; round < 2; ++round) {
    std::size_t colon = t.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == t.size() || colon <= 2) break;
    std::string_view after = t.substr(colon + 1);
    if (!std::all_of(after.begin(), after.end(), [](char c) { return c >= '0' && c <= '9'; })) break;
    t = t.substr(0, colon);
  }
  return std::string(t);
}

std::string file_links_as_code(std::string_view text) {
  if (text.find("](") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool fenced = false;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view whole = text.substr(start, end - start);
    std::string_view body = whole;
    if (body.ends_with('\n')) body.remove_suffix(1);
    if (body.ends_with('\r')) body.remove_suffix(1);
    const std::string_view ending = whole.substr(body.size());
    start = end;
    // Each line that begins with three backquotes flips the state, so a fence left open keeps the
    // rest of the text as written.
    if (core::trim_text(body).starts_with("```")) {
      fenced = !fenced;
      out.append(whole);
      continue;
    }
    if (fenced || body.find("](") == std::string_view::npos) {
      out.append(whole);
      continue;
    }
    out += rewrite_line(body);
    out.append(ending);
  }
  return out;
}

}  // namespace tamlix::cards

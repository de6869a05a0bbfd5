/*
 * Turns the text of a report into the values its readers need: the parts of its name, fields of
 * the brief, the reply, a summary and the asks to the owner. The head readers walk report_lines
 * over the text above the reply, while summary_paragraph, report_done_line and tidy_ask take a
 * reply such as reply_section cuts out. No state is kept between calls. Results that are string
 * views point into the caller's text, which must outlive them.
 */
#include "reports/report_file.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/text.hpp"

namespace tamlix::reports {

namespace {

// Counted in UTF-8 characters by cut_chars, not in bytes, and the closing ellipsis is included in
// the count.
constexpr std::size_t kSummaryChars = 600;

std::string_view drop_both(std::string_view s, std::string_view chars) {
  return core::drop_trailing(core::drop_leading(s, chars), chars);
}

// The words of a text (split at Unicode white space) joined by single spaces.
// A line that names NEEDS OWNER or NEEDS HQ, once "#", "*", "-", "+" and
// spaces are dropped from its start.
bool is_needs_line(std::string_view trimmed) {
  const std::string_view bare = core::drop_leading(trimmed, "#*-+ ");
  return bare.starts_with("NEEDS OWNER") || bare.starts_with("NEEDS HQ");
}

// One list mark ("- ", "* " or "+ ") at the start, or none.
std::optional<std::string_view> after_list_mark(std::string_view s) {
  // The space after the mark is required, so "**bold" and "---" are not list lines; in tidy_ask
  // such a line ends the list.
  if (s.size() >= 2 && (s[0] == '-' || s[0] == '*' || s[0] == '+') && s[1] == ' ') return s.substr(2);
  return std::nullopt;
}

}  // namespace

// The marks a NEEDS OWNER line may wear (headings, list marks, bold), taken
// off its start until nothing changes.
std::string_view strip_marks(std::string_view line) {
  // One pass may uncover a mark that an earlier step looks for, hence the loop. "## - **NEEDS
  // OWNER: x" loses "## ", then "- ", then "**"; the second pass changes nothing and ends it. Each
  // pass can only shorten the view, so the loop always finishes.
  std::string_view s = core::trim_text(line);
  for (;;) {
    const std::string_view before = s;
    s = core::trim_text(core::drop_leading(s, "#"));
    for (std::string_view mark : {"- ", "* ", "+ "})
      if (s.starts_with(mark)) s = core::trim_text(s.substr(2));
    s = core::trim_text(core::drop_leading(s, "*"));
    if (s == before) return s;
  }
}

// The words in kNothing are matched as prefixes after lowering, so "None at this time" counts as
// empty too. A bare "no" needs its own test because the trimmed text cannot end in the space that
// "no " asks for; that space keeps "notify the bank" a real ask.
bool is_empty_ask(std::string_view item) {
  std::string lowered = core::ascii_lower(core::trim_text(core::drop_leading(core::trim_text(item), "*")));
  const std::string_view rest = core::trim_text(core::drop_leading(lowered, "*"));
  if (rest.empty() || rest == "no") return true;
  static constexpr std::array<std::string_view, 7> kNothing{"none", "nothing", "n/a", "no ", "nil", "-", "\u2014"};
  return std::any_of(kNothing.begin(), kNothing.end(), [&](std::string_view w) { return rest.starts_with(w); });
}

namespace {

// Tidied before the test, so the stars around "**none**" are gone when is_empty_ask looks at it.
void take_item(std::vector<std::string>& out, std::string_view raw) {
  std::string item = tidy_bold(raw);
  if (!is_empty_ask(item)) out.push_back(std::move(item));
}

}  // namespace

// ---- Small helpers ----

std::string cut_chars(std::string_view text, std::size_t n) {
  // The first pass only finds out whether the text has more than n characters; a text of exactly n
  // comes back whole, without an ellipsis.
  std::size_t at = 0, count = 0;
  while (at < text.size() && count < n) {
    (void)core::next_utf8_char(text, at);
    ++count;
  }
  if (at >= text.size()) return std::string(text);
  // n - 1 characters, without the white space they end in, then the ellipsis.
  std::size_t keep = 0, end = 0;
  // `keep` moves past every character while `end` stays behind the last one that is not white
  // space. With n = 5, "abc def" keeps the four characters "abc ", `end` stops at 3 and the result
  // is "abc…". Writing k + 1 < n instead of k < n - 1 avoids wrapping round when n is 0.
  for (std::size_t k = 0; k + 1 < n && keep < text.size(); ++k)
    if (!core::is_unicode_space(core::next_utf8_char(text, keep))) end = keep;
  return std::string(text.substr(0, end)) + "…";
}

// An empty text has no lines, but a text that ends in a line feed has an empty last one:
// "a\r\nb\n" gives "a", "b" and "". The views point into `text`, so it must stay alive while they
// are used.
std::vector<std::string_view> report_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// ---- Names ----

std::optional<ReportNameParts> report_name_parts(std::string_view name) {
  // 18 bytes are the shortest possible name: 13 of stamp, the dash, one byte of team and ".md".
  // The size test must come before name[13] is read.
  if (!name.ends_with(".md") || name.size() < 18 || name[13] != '-') return std::nullopt;
  // For "20250102-0304-web-fix.md" the rest is "web-fix" and the team "web". Without a further
  // dash the whole rest is the team, because substr accepts npos as its length.
  const std::string_view rest = name.substr(14, name.size() - 14 - 3);
  const std::string_view team = rest.substr(0, rest.find('-'));
  if (team.empty()) return std::nullopt;
  return ReportNameParts{std::string(name.substr(0, 13)), std::string(team)};
}

// ---- Head and brief ----

std::string_view report_head_text(std::string_view text) {
  // The line feed is part of the search, so "## Reply" quoted in the middle of a line does not end
  // the head.
  const std::size_t at = text.find("\n## Reply");
  return at == std::string_view::npos ? text : text.substr(0, at);
}

std::uint32_t chain_depth(std::string_view text) {
  for (std::string_view line : report_lines(text)) {
    if (line.starts_with("## ")) break;
    const std::string_view t = core::trim_text(line);
    // The first line with this label decides: when its value is malformed the answer is 0 and no
    // later line is tried.
    if (!t.starts_with("Chain-Depth:")) continue;
    std::string_view value = core::trim_text(t.substr(12));
    // std::from_chars does not accept a leading plus, so it is taken off by hand.
    if (value.starts_with('+')) value.remove_prefix(1);
    std::uint32_t depth = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), depth);
    // The whole value must be used up, so "3x" gives 0, and so does 4294967296, which overflows 32
    // bits.
    if (value.empty() || value[0] == '-' || ec != std::errc() || end != value.data() + value.size()) return 0;
    return depth;
  }
  return 0;
}

std::optional<std::string> brief_field(std::string_view text, std::string_view key) {
  for (std::string_view line : report_lines(report_head_text(text))) {
    const std::string_view t = core::trim_text(line);
    // The size test comes first because t[key.size()] is read after it. Asking for the colon right
    // there keeps "Team" from matching "Teams: x".
    if (t.size() <= key.size() || !t.starts_with(key) || t[key.size()] != ':') continue;
    const std::string_view value = core::trim_text(t.substr(key.size() + 1));
    // A label with nothing after it does not end the search; a later line with the same key may
    // still give the value.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

bool is_project_run(std::string_view text) {
  const auto mode = brief_field(text, "Mode");
  return mode && core::ascii_lower(*mode) == "project";
}

// Unlike brief_field, the first matching line settles the result, even when its value turns out
// empty.
std::optional<std::string> brief_request(std::string_view text) {
  for (std::string_view line : report_lines(report_head_text(text))) {
    const std::string_view t = core::trim_text(line);
    if (!t.starts_with("Request:")) continue;
    std::string_view value = core::trim_text(t.substr(8));
    // Straight and single quotes, and the curly pair U+201C and U+201D.
    for (bool changed = true; changed && !value.empty();) {
      changed = false;
      for (std::string_view q : {"\"", "'", "\u201C", "\u201D"}) {
        if (value.starts_with(q)) value.remove_prefix(q.size()), changed = true;
        if (value.ends_with(q)) value.remove_suffix(q.size()), changed = true;
      }
    }
    std::string words = core::split_words(value);
    if (words.empty()) return std::nullopt;
    return words;
  }
  return std::nullopt;
}

ReportHead report_head(std::string_view text) {
  ReportHead head;
  // Fills a slot once. An empty value leaves it open, so a later line with the same label can
  // still fill it.
  auto take = [](std::optional<std::string>& slot, std::string_view line, std::string_view key) {
    if (slot || !line.starts_with(key)) return;
    const std::string_view rest = core::trim_text(line.substr(key.size()));
    if (!rest.empty()) slot = std::string(rest);
  };
  for (std::string_view line : report_lines(report_head_text(text))) {
    if (line.starts_with("## ") && !line.starts_with("## Brief")) break;
    take(head.queue, line, "Queue:");
    take(head.request, line, "Request:");
    if (!head.project && line.starts_with("Knowledge:")) {
      const std::string_view path = core::trim_text(line.substr(10));
      const std::size_t slash = path.rfind('/');
      const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
      // "Knowledge: /hq/Projects/site.md" gives the project "site". The size test refuses a file
      // called just ".md", which would leave an empty project name.
      if (path.find("/Projects/") != std::string_view::npos && last.size() > 3 && last.ends_with(".md"))
        head.project = std::string(last.substr(0, last.size() - 3));
    }
  }
  return head;
}

// ---- Reply ----

std::string_view reply_section(std::string_view text) {
  static constexpr std::string_view kHeading = "## Reply";
  for (std::size_t at = text.find(kHeading); at != std::string_view::npos; at = text.find(kHeading, at + 1)) {
    // The heading must start a line and, by the tests below, fill it: "## Reply notes" is passed
    // over and the search goes on behind it.
    if (at != 0 && text[at - 1] != '\n') continue;
    const std::size_t after = at + kHeading.size();
    const std::string_view tail = text.substr(after);
    std::size_t start;
    if (tail.empty())
      start = after;
    else if (tail.starts_with('\n'))
      start = after + 1;
    else if (tail.starts_with("\r\n"))
      start = after + 2;
    else
      continue;
    // Only the first rule after the heading can end the reply, and only when
    // the trailer follows it: a rule inside the reply is the agent's own.
    const std::size_t rule = text.find("\n---\n", after);
    if (rule != std::string_view::npos) {
      const std::string_view behind = core::drop_leading(text.substr(rule + 5), " \t\r\n\f\v");
      if (behind.starts_with("Session:")) return text.substr(start, rule > start ? rule - start : 0);
    }
    return text.substr(start);
  }
  return text;
}

// The colon may stand inside or outside the bold marks: "- **Done:** shipped" and "**Done**:
// shipped" both give "shipped". "Done soon" has no colon and gives none, while a bare "Done:"
// gives an empty string, so callers that need a value test for that.
std::optional<std::string> labelled_value(std::string_view line, std::string_view label) {
  std::string_view s = core::drop_leading(line, "-*+> ");
  if (s.starts_with("**")) s.remove_prefix(2);
  if (!s.starts_with(label)) return std::nullopt;
  s.remove_prefix(label.size());
  if (s.starts_with(":**") || s.starts_with("**:"))
    s.remove_prefix(3);
  else if (s.starts_with(':'))
    s.remove_prefix(1);
  else
    return std::nullopt;
  return std::string(core::trim_text(core::drop_leading(core::trim_text(s), "*")));
}

std::string summary_paragraph(std::string_view reply) {
  std::string joined;
  bool started = false;
  for (std::string_view line : report_lines(reply)) {
    const std::string_view t = core::trim_text(line);
    // Headings, rules and NEEDS lines are skipped only until the paragraph has begun. From then on
    // just an empty line or a NEEDS line ends it, and other lines are joined as they stand.
    if (!started) {
      if (t.empty() || t.starts_with('#') || t == "BRIEF" || t == "---" || is_needs_line(t)) continue;
      started = true;
    } else if (t.empty() || is_needs_line(t)) {
      break;
    }
    if (!joined.empty()) joined += ' ';
    joined += t;
  }
  return cut_chars(joined, kSummaryChars);
}

DoneLine report_done_line(std::string_view reply) {
  DoneLine done;
  bool have_done = false;
  std::string body;
  bool first = true;
  for (std::string_view line : report_lines(reply)) {
    if (!have_done) {
      // Only the first Done line is taken out of the body; later ones stay in it. An empty value
      // also counts as found, and the headline then comes from summary_paragraph over the whole
      // reply.
      if (auto value = labelled_value(line, "Done")) {
        have_done = true;
        done.headline = std::move(*value);
        continue;
      }
    }
    const std::string_view t = core::trim_text(line);
    if (t.starts_with("Landed: ") || t.starts_with("NOT LANDED (")) continue;
    // Lines with a test or an owner ask are copied out, not moved: they go on into the body below.
    if (!done.test)
      if (auto test = labelled_value(line, "Test it yourself"); test && !test->empty()) done.test = std::move(*test);
    if (auto owner = labelled_value(line, "NEEDS OWNER"); owner && !owner->empty())
      done.owner.push_back(std::move(*owner));
    if (!first) body += '\n';
    first = false;
    body += line;
  }
  done.body = std::string(core::trim_text(body));
  if (done.headline.empty()) done.headline = summary_paragraph(reply);
  return done;
}

// ---- NEEDS OWNER items ----

std::string tidy_bold(std::string_view item) {
  std::string out(core::trim_text(drop_both(core::trim_text(item), "*")));
  std::size_t pairs = 0;
  for (std::size_t at = out.find("**"); at != std::string::npos; at = out.find("**", at + 2)) ++pairs;
  // An odd count means one mark has lost its partner, usually because the trim above took it.
  // "**Note:** pick one" becomes "Note:** pick one" and then "Note: pick one"; whole pairs inside
  // the text are kept.
  if (pairs % 2 == 1) out = core::replace_all(std::move(out), "**", "");
  return out;
}

std::vector<std::string> tidy_ask(std::string_view reply) {
  std::vector<std::string> items;
  const std::vector<std::string_view> lines = report_lines(reply);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view bare = strip_marks(lines[i]);
    if (!bare.starts_with("NEEDS OWNER")) continue;
    if (const std::size_t colon = bare.find(':'); colon != std::string_view::npos) {
      // For a line "**NEEDS OWNER:**" only the closing stars follow the colon. Dropping them
      // leaves nothing, which sends the line on to the list form.
      const std::string_view inline_text = core::trim_text(core::drop_leading(core::trim_text(bare.substr(colon + 1)), "*"));
      if (!inline_text.empty()) {
        for (std::size_t start = 0;;) {
          // The spaces belong to the separator, so "a·b" stays one item. "pick a name · none · pay
          // the bill" gives two items, as take_item drops the middle one.
          const std::size_t sep = inline_text.find(" \u00B7 ", start);
          take_item(items,
                    inline_text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
          if (sep == std::string_view::npos) break;
          start = sep + std::string_view(" \u00B7 ").size();
        }
        continue;
      }
    } else {
      // "NEEDS OWNER" with words after it and no colon is prose, not a heading for a list.
      const std::string_view rest = drop_both(core::trim_text(bare.substr(11)), "*");
      const std::string_view remark = core::trim_text(rest);
      if (!remark.empty() && !(remark.starts_with('(') && remark.ends_with(')'))) continue;
    }
    // The list form: the list lines under the heading line.
    std::size_t j = i + 1;
    bool any = false;
    for (; j < lines.size(); ++j) {
      const std::string_view t = core::trim_text(lines[j]);
      if (t.empty()) {
        // Empty lines between the heading and its list are skipped, but once an item has been read
        // an empty line ends the list.
        if (any) break;
        continue;
      }
      if (!after_list_mark(t)) break;
      take_item(items, strip_marks(t));
      any = true;
    }
    // The outer loop adds one, so reading resumes at the line that ended the list, which may
    // itself be the next NEEDS OWNER line.
    i = j - 1;
  }
  return items;
}

}  // namespace tamlix::reports

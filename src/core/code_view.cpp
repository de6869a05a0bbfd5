#include "core/code_view.hpp"

#include <cstddef>
#include <optional>
#include <vector>

#include "core/text.hpp"

namespace tamlix::core {

namespace {

using Lines = std::vector<std::string_view>;

std::string escaped(std::string_view text) { return escape_html_text(text); }

std::size_t indent_of(std::string_view line) {
  std::size_t n = 0;
  for (char c : line) {
    if (c == ' ') ++n;
    else if (c == '\t') n += 4;
    else break;
  }
  return n;
}

bool blank(std::string_view line) { return trim_text(line).empty(); }

// Only addresses that cannot run anything in the page: web, mail and relative ones.
bool safe_href(std::string_view url) {
  const std::string lower = ascii_lower(url);
  const std::size_t colon = lower.find(':');
  if (colon == std::string::npos) return true;
  const std::size_t slash = lower.find_first_of("/?#");
  if (slash != std::string::npos && slash < colon) return true;
  return lower.starts_with("http:") || lower.starts_with("https:") || lower.starts_with("mailto:");
}

std::string inline_html(std::string_view text);

// The closing run of `marker` after `from`, not right after a space.
std::optional<std::size_t> closing(std::string_view text, std::size_t from, std::string_view marker) {
  for (std::size_t at = text.find(marker, from); at != std::string_view::npos; at = text.find(marker, at + 1))
    if (at > from && text[at - 1] != ' ') return at;
  return std::nullopt;
}

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string inline_html(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && std::string_view("\\`*_{}[]()#+-.!<>|~").find(text[i + 1]) != std::string_view::npos) {
      out += escaped(text.substr(i + 1, 1));
      i += 2;
      continue;
    }
    if (c == '`') {
      std::size_t run = 0;
      while (i + run < text.size() && text[i + run] == '`') ++run;
      const std::string ticks(run, '`');
      const std::size_t end = text.find(ticks, i + run);
      if (end != std::string_view::npos) {
        out += "<code>" + escaped(trim_text(text.substr(i + run, end - i - run))) + "</code>";
        i = end + run;
        continue;
      }
      out += ticks;
      i += run;
      continue;
    }
    if ((c == '*' || c == '_') && i + 1 < text.size() && text[i + 1] == c) {
      const std::string marker(2, c);
      if (i + 2 < text.size() && text[i + 2] != ' ') {
        if (auto end = closing(text, i + 2, marker)) {
          out += "<strong>" + inline_html(text.substr(i + 2, *end - i - 2)) + "</strong>";
          i = *end + 2;
          continue;
        }
      }
    }
    if ((c == '*' || c == '_') && i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != c &&
        (c == '*' || i == 0 || !word_char(text[i - 1]))) {
      if (auto end = closing(text, i + 1, std::string_view(&c, 1));
          end && (c == '*' || *end + 1 >= text.size() || !word_char(text[*end + 1]))) {
        out += "<em>" + inline_html(text.substr(i + 1, *end - i - 1)) + "</em>";
        i = *end + 1;
        continue;
      }
    }
    const bool image = c == '!' && i + 1 < text.size() && text[i + 1] == '[';
    if (c == '[' || image) {
      const std::size_t open = image ? i + 1 : i;
      const std::size_t close = text.find("](", open);
      // The address ends at the parenthesis that closes it: one may hold a pair of its own.
      std::size_t end = std::string_view::npos;
      if (close != std::string_view::npos) {
        int depth = 0;
        for (std::size_t k = close + 2; k < text.size() && end == std::string_view::npos; ++k) {
          if (text[k] == '(') ++depth;
          else if (text[k] == ')' && depth-- == 0) end = k;
        }
      }
      if (end != std::string_view::npos && text.substr(open + 1, close - open - 1).find('\n') == std::string_view::npos) {
        const std::string_view label = text.substr(open + 1, close - open - 1);
        std::string_view url = trim_text(text.substr(close + 2, end - close - 2));
        if (std::size_t space = url.find(' '); space != std::string_view::npos) url = url.substr(0, space);
        if (url.starts_with('<') && url.ends_with('>')) url = url.substr(1, url.size() - 2);
        // Pictures are named, not loaded: the page must not fetch what a document points at.
        if (image) out += escaped(label);
        else if (safe_href(url)) out += "<a href=\"" + escaped(url) + "\">" + inline_html(label) + "</a>";
        else out += inline_html(label);
        i = end + 1;
        continue;
      }
    }
    if (c == '<') {
      const std::size_t end = text.find('>', i);
      if (end != std::string_view::npos) {
        const std::string_view url = text.substr(i + 1, end - i - 1);
        const std::string lower = ascii_lower(url);
        if ((lower.starts_with("http://") || lower.starts_with("https://")) &&
            url.find_first_of(" \t\n\"'<") == std::string_view::npos) {
          out += "<a href=\"" + escaped(url) + "\">" + escaped(url) + "</a>";
          i = end + 1;
          continue;
        }
      }
    }
    if (c == '\n') {
      // Two trailing spaces make a hard break.
      if (out.ends_with("  ")) {
        while (out.ends_with(' ')) out.pop_back();
        out += "<br>";
      }
      out += '\n';
      ++i;
      continue;
    }
    out += escaped(text.substr(i, 1));
    ++i;
  }
  return out;
}

std::string joined(const Lines& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::optional<std::string_view> fence_of(std::string_view line) {
  const std::string_view t = trim_text(line);
  if (indent_of(line) > 3) return std::nullopt;
  if (t.starts_with("```") || t.starts_with("~~~")) return t.substr(0, 3);
  return std::nullopt;
}

int heading_level(std::string_view line) {
  if (indent_of(line) > 3) return 0;
  const std::string_view t = trim_text(line);
  int n = 0;
  while (n < static_cast<int>(t.size()) && t[n] == '#') ++n;
  if (n == 0 || n > 6) return 0;
  if (static_cast<std::size_t>(n) < t.size() && t[n] != ' ' && t[n] != '\t') return 0;
  return n;
}

bool rule_line(std::string_view line) {
  if (indent_of(line) > 3) return false;
  const std::string_view t = trim_text(line);
  if (t.empty()) return false;
  const char c = t.front();
  if (c != '-' && c != '*' && c != '_') return false;
  std::size_t marks = 0;
  for (char x : t) {
    if (x == c) ++marks;
    else if (x != ' ' && x != '\t') return false;
  }
  return marks >= 3;
}

struct Item {
  bool ordered = false;
  std::size_t indent = 0;
  std::size_t content = 0;  // where the item's text begins
  std::string start;        // the number of an ordered item
};

std::optional<Item> list_item(std::string_view line) {
  const std::size_t indent = indent_of(line);
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos) return std::nullopt;
  if (line[i] == '-' || line[i] == '*' || line[i] == '+') {
    if (i + 1 < line.size() && line[i + 1] != ' ' && line[i + 1] != '\t') return std::nullopt;
    if (i + 1 == line.size()) return Item{false, indent, line.size(), {}};
    return Item{false, indent, i + 2, {}};
  }
  std::size_t d = i;
  while (d < line.size() && d - i < 9 && line[d] >= '0' && line[d] <= '9') ++d;
  if (d == i || d >= line.size() || (line[d] != '.' && line[d] != ')')) return std::nullopt;
  if (d + 1 < line.size() && line[d + 1] != ' ' && line[d + 1] != '\t') return std::nullopt;
  return Item{true, indent, std::min(d + 2, line.size()), std::string(line.substr(i, d - i))};
}

bool table_row(std::string_view line) { return trim_text(line).starts_with('|'); }

bool table_separator(std::string_view line) {
  const std::string_view t = trim_text(line);
  if (!t.starts_with('|') || t.find('-') == std::string_view::npos) return false;
  return t.find_first_not_of("|-: \t") == std::string_view::npos;
}

std::vector<std::string> row_cells(std::string_view line) {
  std::string_view t = trim_text(line);
  if (t.starts_with('|')) t.remove_prefix(1);
  if (t.ends_with('|') && !t.ends_with("\\|")) t.remove_suffix(1);
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (t[i] == '|') {
      cells.emplace_back(trim_text(cell));
      cell.clear();
    } else {
      cell += t[i];
    }
  }
  cells.emplace_back(trim_text(cell));
  return cells;
}

// A line that ends a paragraph by starting a block of its own.
bool starts_block(std::string_view line) {
  return blank(line) || fence_of(line) || heading_level(line) || rule_line(line) ||
         trim_text(line).starts_with('>') || list_item(line);
}

std::string render_blocks(const Lines& lines);

// The body of a list item, the marker's column removed from its lines.
std::string item_html(const Lines& body) {
  bool loose = false;
  for (std::size_t i = 0; i + 1 < body.size(); ++i)
    if (blank(body[i]) && !blank(body[i + 1])) loose = true;
  std::string html = render_blocks(body);
  // A tight item of one paragraph shows its text without the paragraph.
  if (!loose && html.starts_with("<p>")) {
    const std::size_t end = html.find("</p>\n");
    if (end != std::string::npos) {
      const std::string rest = html.substr(end + 5);
      html = html.substr(3, end - 3) + (rest.empty() ? "" : "\n" + rest);
    }
  }
  while (html.ends_with('\n')) html.pop_back();
  return html;
}

std::string dedent(std::string_view line, std::size_t columns) {
  std::size_t taken = 0, i = 0;
  while (i < line.size() && taken < columns && (line[i] == ' ' || line[i] == '\t')) {
    taken += line[i] == '\t' ? 4 : 1;
    ++i;
  }
  return std::string(line.substr(i));
}

std::string render_blocks(const Lines& lines) {
  std::string out;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    if (blank(line)) {
      ++i;
      continue;
    }
    if (auto fence = fence_of(line)) {
      const std::string_view info = trim_text(trim_text(line).substr(3));
      std::string lang(info.substr(0, info.find_first_of(" \t")));
      Lines code;
      ++i;
      while (i < lines.size() && !(fence_of(lines[i]) && trim_text(lines[i]) .starts_with(*fence) &&
                                   trim_text(trim_text(lines[i]).substr(3)).empty()))
        code.push_back(lines[i++]);
      if (i < lines.size()) ++i;
      out += lang.empty() ? "<pre><code>" : "<pre><code class=\"language-" + escaped(lang) + "\">";
      for (auto l : code) out += escaped(l) + "\n";
      out += "</code></pre>\n";
      continue;
    }
    if (int level = heading_level(line)) {
      std::string_view t = trim_text(trim_text(line).substr(static_cast<std::size_t>(level)));
      while (t.ends_with('#')) t.remove_suffix(1);
      t = trim_text(t);
      out += "<h" + std::to_string(level) + ">" + inline_html(t) + "</h" + std::to_string(level) + ">\n";
      ++i;
      continue;
    }
    if (rule_line(line)) {
      out += "<hr>\n";
      ++i;
      continue;
    }
    if (trim_text(line).starts_with('>')) {
      Lines inner;
      std::vector<std::string> own;
      while (i < lines.size() && trim_text(lines[i]).starts_with('>')) {
        std::string_view t = trim_text(lines[i]).substr(1);
        if (t.starts_with(' ')) t.remove_prefix(1);
        own.emplace_back(t);
        ++i;
      }
      for (const auto& s : own) inner.push_back(s);
      out += "<blockquote>\n" + render_blocks(inner) + "</blockquote>\n";
      continue;
    }
    if (auto first = list_item(line)) {
      out += first->ordered ? (first->start == "1" || first->start.empty()
                                   ? std::string("<ol>\n")
                                   : "<ol start=\"" + std::to_string(std::stoul(first->start)) + "\">\n")
                            : std::string("<ul>\n");
      while (i < lines.size()) {
        auto item = list_item(lines[i]);
        if (!item || item->ordered != first->ordered || item->indent > first->indent + 1) break;
        std::vector<std::string> own{std::string(lines[i].substr(std::min(item->content, lines[i].size())))};
        const std::size_t columns = item->content;
        ++i;
        while (i < lines.size()) {
          const std::string_view l = lines[i];
          if (blank(l)) {
            // A blank line continues the item only when indented text follows.
            if (i + 1 < lines.size() && !blank(lines[i + 1]) && indent_of(lines[i + 1]) >= columns) {
              own.emplace_back();
              ++i;
              continue;
            }
            break;
          }
          if (indent_of(l) >= columns) {
            own.push_back(dedent(l, columns));
          } else if (auto next = list_item(l); next && next->indent <= first->indent + 1) {
            break;
          } else if (!starts_block(l) && !own.back().empty()) {
            own.emplace_back(trim_text(l));  // a lazy continuation of the item's text
          } else {
            break;
          }
          ++i;
        }
        Lines body(own.begin(), own.end());
        out += "<li>" + item_html(body) + "</li>\n";
        if (i < lines.size() && blank(lines[i])) {
          std::size_t j = i;
          while (j < lines.size() && blank(lines[j])) ++j;
          auto next = j < lines.size() ? list_item(lines[j]) : std::nullopt;
          if (next && next->ordered == first->ordered && next->indent <= first->indent + 1) i = j;
        }
      }
      out += first->ordered ? "</ol>\n" : "</ul>\n";
      continue;
    }
    if (table_row(line) && i + 1 < lines.size() && table_separator(lines[i + 1])) {
      const auto head = row_cells(line);
      out += "<table>\n<thead>\n<tr>";
      for (const auto& h : head) out += "<th>" + inline_html(h) + "</th>";
      out += "</tr>\n</thead>\n<tbody>\n";
      i += 2;
      while (i < lines.size() && table_row(lines[i])) {
        auto cells = row_cells(lines[i++]);
        cells.resize(head.size());
        out += "<tr>";
        for (const auto& c : cells) out += "<td>" + inline_html(c) + "</td>";
        out += "</tr>\n";
      }
      out += "</tbody>\n</table>\n";
      continue;
    }
    Lines para{trim_text(line)};
    ++i;
    while (i < lines.size() && !starts_block(lines[i]) &&
           !(table_row(lines[i]) && i + 1 < lines.size() && table_separator(lines[i + 1])))
      para.push_back(trim_text(lines[i++]));
    out += "<p>" + inline_html(joined(para)) + "</p>\n";
  }
  return out;
}

Lines code_lines(std::string_view text) {
  Lines lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string markdown_html(std::string_view text) {
  Lines lines = code_lines(text);
  std::string out;
  // A metadata block at the very top is shown as it is written.
  if (!lines.empty() && trim_text(lines[0]) == "---") {
    for (std::size_t end = 1; end < lines.size(); ++end) {
      if (trim_text(lines[end]) != "---") continue;
      out += "<pre class=\"front-matter\">";
      for (std::size_t k = 1; k < end; ++k) out += escaped(lines[k]) + "\n";
      out += "</pre>\n";
      lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(end + 1));
      break;
    }
  }
  return out + render_blocks(lines);
}

}  // namespace tamlix::core

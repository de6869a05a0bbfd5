#include "guards/guard_split.hpp"

#include <array>

namespace tamlix::guards {
namespace {

constexpr int max_depth = 8;

// The length of the UTF-8 character at `i`, or 0 when the bytes there are not
// one; `cp` gets its code point.
std::size_t utf8_char(std::string_view t, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(t[i]);
  std::size_t len = 0;
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + len > t.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(t[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Over-long forms and surrogates are no characters.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}

bool white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D && cp != 0x0A) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// What ends a word for the shell itself. Other white space splits the
// outward check's words too (so more is seen), but a comment or a
// here-document delimiter ends only where the shell ends it: otherwise text
// the shell runs could be hidden from the check.
constexpr auto char_table(std::string_view chars) {
  std::array<bool, 256> table{};
  for (char c : chars) table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr auto shell_breaks = char_table(" \t\n&();<>|");

bool shell_break(char c) { return shell_breaks[static_cast<unsigned char>(c)]; }

// Plain ASCII that ends no word and means nothing to the shell outside quotes.
constexpr auto ordinary_chars = [] {
  std::array<bool, 256> table{};
  for (int c = 0x21; c < 0x7F; ++c) table[c] = true;
  for (char c : std::string_view("\"'#;()|&$<>\\`")) table[static_cast<unsigned char>(c)] = false;
  return table;
}();

bool ordinary(char c) { return ordinary_chars[static_cast<unsigned char>(c)]; }

// From `i` (after "<<", its "-" and blanks): the delimiter as the shell reads
// it, up to an unquoted blank or operator, quotes and backslashes removed.
std::string read_delimiter(std::string_view t, std::size_t& i) {
  std::string delimiter;
  char quote = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (quote) {
      if (c == '\n') break;
      if (c == quote) quote = 0;
      else delimiter += c;
      ++i;
    } else if (shell_break(c)) {
      break;
    } else if (c == '\'' || c == '"') {
      quote = c;
      ++i;
    } else if (c == '\\') {
      if (i + 1 < t.size() && t[i + 1] != '\n') delimiter += t[i + 1];
      i += 2;
    } else {
      delimiter += c;
      ++i;
    }
  }
  return delimiter;
}

// At `i` (the start of a line): skips the here-document body that ends at
// the delimiter line; answers the body, its lines joined with line feeds.
std::string read_heredoc_body(std::string_view t, std::size_t& i, std::string_view delimiter, bool strip_tabs) {
  std::string body;
  bool first = true;
  while (i < t.size()) {
    const std::size_t end = t.find('\n', i);
    const std::string_view line = t.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    i = end == std::string_view::npos ? t.size() : end + 1;
    std::string_view bare = line;
    if (strip_tabs)
      while (!bare.empty() && bare.front() == '\t') bare.remove_prefix(1);
    // Only the delimiter itself ends the body, as in the shell: a line with
    // a trailing blank is still body.
    if (bare == delimiter) break;
    if (!first) body += '\n';
    body += line;
    first = false;
  }
  return body;
}

// The character an ANSI-C escape ("\n", "\x41", "\101" ...) at `i` (just
// after the backslash) stands for; `i` moves past it.
std::string ansi_c_escape(std::string_view t, std::size_t& i) {
  if (i >= t.size()) return "\\";
  const char e = t[i++];
  auto digits = [&](int base, int most) {
    int value = 0, n = 0;
    while (n < most && i < t.size()) {
      const char d = t[i];
      int v = -1;
      if (d >= '0' && d <= '9') v = d - '0';
      else if (base == 16 && d >= 'a' && d <= 'f') v = d - 'a' + 10;
      else if (base == 16 && d >= 'A' && d <= 'F') v = d - 'A' + 10;
      if (v < 0 || v >= base) break;
      value = value * base + v;
      ++i;
      ++n;
    }
    return n == 0 ? -1 : value;
  };
  switch (e) {
    case 'n': return "\n";
    case 't': return "\t";
    case 'r': return "\r";
    case 'a': return "\a";
    case 'b': return "\b";
    case 'f': return "\f";
    case 'v': return "\v";
    case 'e':
    case 'E': return "\x1b";
    case '\\':
    case '\'':
    case '"':
    case '?': return std::string(1, e);
    case 'x': {
      const int v = digits(16, 2);
      return v < 0 ? std::string("\\x") : std::string(1, static_cast<char>(v));
    }
    default:
      if (e >= '0' && e <= '7') {
        --i;
        return std::string(1, static_cast<char>(digits(8, 3) & 0xFF));
      }
      return std::string("\\") + e;
  }
}

struct WaitingHeredoc {
  std::string delimiter;
  std::size_t index;  // the command it feeds, among the level's commands
  bool strip_tabs;
};

// One level of a command line. Substitutions are handed to the next level as
// they are met; their commands are gathered in `subs_`.
class LevelReader {
 public:
  // The level's commands are appended to `out` as they end; those of its
  // substitutions gather in `subs`.
  LevelReader(std::string_view text, int depth, std::vector<GuardCommand>& out, std::vector<GuardCommand>& subs)
      : t_(text), depth_(depth), subs_(subs), level_(out), first_(out.size()) {}

  void run() {
    while (i_ < t_.size()) {
      switch (quote_) {
        case Quote::single: in_single(); break;
        case Quote::dbl: in_double(); break;
        case Quote::none: outside(); break;
      }
    }
    finish_command();
  }

 private:
  enum class Quote { none, single, dbl };

  std::string_view t_;
  std::size_t i_ = 0;
  int depth_;
  std::vector<GuardCommand>& subs_;
  Quote quote_ = Quote::none;
  std::string word_;
  bool started_ = false;
  GuardCommand cmd_;
  bool cmd_heredoc_ = false;
  bool here_string_next_ = false;
  std::vector<GuardCommand>& level_;
  std::size_t first_;  // where this level's commands begin in `level_`
  std::vector<WaitingHeredoc> waiting_;

  char next() const { return i_ + 1 < t_.size() ? t_[i_ + 1] : '\0'; }
  bool has_next() const { return i_ + 1 < t_.size(); }

  void add(std::string_view s) {
    word_ += s;
    started_ = true;
  }

  void finish_word() {
    if (!started_) return;
    if (here_string_next_) {
      cmd_.input = std::move(word_);
      here_string_next_ = false;
    } else {
      if (cmd_.words.empty()) cmd_.words.reserve(4);
      cmd_.words.push_back(std::move(word_));
    }
    word_.clear();
    started_ = false;
  }

  void finish_command() {
    finish_word();
    if (!cmd_.words.empty() || cmd_.input || cmd_heredoc_) level_.push_back(std::move(cmd_));
    cmd_ = GuardCommand{};
    cmd_heredoc_ = false;
    // A here-string mark never reaches into the next command.
    here_string_next_ = false;
  }

  void in_single() {
    const std::size_t close = t_.find('\'', i_);
    const std::size_t end = close == std::string_view::npos ? t_.size() : close;
    word_ += t_.substr(i_, end - i_);
    i_ = end;
    if (close != std::string_view::npos) {
      quote_ = Quote::none;
      ++i_;
    }
  }

  void in_double() {
    const char c = t_[i_];
    if (c == '"') {
      quote_ = Quote::none;
      ++i_;
    } else if (c == '$' && next() == '(') {
      substitution();
    } else if (c == '\\') {
      if (!has_next()) {
        word_ += '\\';
        ++i_;
        return;
      }
      const char d = t_[i_ + 1];
      if (d == '"' || d == '$' || d == '\\' || d == '`') word_ += d;
      else if (d != '\n') word_ += t_.substr(i_, 2);
      i_ += 2;
    } else if (c == '`') {
      backtick();
    } else {
      // A run of characters with no meaning inside double quotes.
      std::size_t j = i_ + 1;
      while (j < t_.size() && t_[j] != '"' && t_[j] != '$' && t_[j] != '\\' && t_[j] != '`') ++j;
      word_ += t_.substr(i_, j - i_);
      i_ = j;
    }
  }

  void outside() {
    const char c = t_[i_];
    std::size_t len = 1;
    if (c == '\n') {
      ++i_;
      finish_command();
      read_heredocs();
      return;
    }
    if (blank_at(t_, i_, len)) {
      finish_word();
      i_ += len;
      return;
    }
    switch (c) {
      case '"':
      case '\'':
        started_ = true;
        quote_ = c == '"' ? Quote::dbl : Quote::single;
        ++i_;
        return;
      case '#':
        if (started_ || (i_ > 0 && !shell_break(t_[i_ - 1]))) break;
        while (i_ < t_.size() && t_[i_] != '\n') ++i_;
        return;
      case ';':
      case '(':
      case ')':
        finish_command();
        ++i_;
        return;
      case '|':
        finish_command();
        i_ += next() == '|' || next() == '&' ? 2 : 1;
        return;
      case '&':
        if ((started_ && !word_.empty() && (word_.back() == '>' || word_.back() == '<')) || next() == '>') break;
        finish_command();
        i_ += next() == '&' ? 2 : 1;
        return;
      case '$':
        if (next() == '\'') return ansi_c_quote();
        // $"..." is a plain double-quoted string to everyone but translators.
        if (next() == '"') {
          ++i_;
          return;
        }
        [[fallthrough]];
      case '>':
        if (next() == '(') return substitution();
        break;
      case '<':
        if (next() == '(') return substitution();
        if (next() == '<' && i_ + 2 < t_.size() && t_[i_ + 2] == '<') {
          finish_word();
          here_string_next_ = true;
          i_ += 3;
          return;
        }
        if (next() == '<') return heredoc();
        break;
      case '\\':
        if (!has_next() || next() == '\n') {
          i_ += 2;
          return;
        }
        blank_at(t_, i_ + 1, len);
        add(t_.substr(i_ + 1, len));
        i_ += 1 + len;
        return;
      case '`':
        return backtick();
      default:
        if (ordinary(c)) {
          std::size_t j = i_ + 1;
          while (j < t_.size() && ordinary(t_[j])) ++j;
          len = j - i_;
        }
        break;
    }
    add(t_.substr(i_, len));
    i_ += len;
  }

  // At "$(", "<(" or ">(".
  void substitution() {
    const ParenSpan span = find_closing_paren(t_, i_ + 2);
    parse_shell_commands(span.inner, subs_, depth_ + 1);
    add(t_.substr(i_, 2));
    add(span.inner);
    add(")");
    i_ = span.next;
  }

  // At "$'": a string whose backslash escapes the shell decodes, so a quote
  // after a backslash does not end it.
  void ansi_c_quote() {
    i_ += 2;
    started_ = true;
    while (i_ < t_.size()) {
      const char c = t_[i_++];
      if (c == '\'') return;
      if (c == '\\') word_ += ansi_c_escape(t_, i_);
      else word_ += c;
    }
  }

  // At a back-quote; the inner text runs to the next one, escapes or not.
  void backtick() {
    const std::size_t close = t_.find('`', i_ + 1);
    const std::string_view inner =
        t_.substr(i_ + 1, close == std::string_view::npos ? std::string_view::npos : close - i_ - 1);
    parse_shell_commands(inner, subs_, depth_ + 1);
    add("`");
    add(inner);
    add("`");
    i_ = close == std::string_view::npos ? t_.size() : close + 1;
  }

  // At "<<": the delimiter, bare of quotes and backslashes; the body is read
  // at the next line feed.
  void heredoc() {
    finish_word();
    i_ += 2;
    bool strip_tabs = false;
    if (i_ < t_.size() && t_[i_] == '-') {
      strip_tabs = true;
      ++i_;
    }
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
    std::string delimiter = read_delimiter(t_, i_);
    waiting_.push_back({std::move(delimiter), level_.size() - first_, strip_tabs});
    cmd_heredoc_ = true;
  }

  void read_heredocs() {
    for (const WaitingHeredoc& h : waiting_) {
      std::string body = read_heredoc_body(t_, i_, h.delimiter, h.strip_tabs);
      if (first_ + h.index >= level_.size()) continue;
      std::optional<std::string>& input = level_[first_ + h.index].input;
      if (input) {
        *input += '\n';
        *input += body;
      } else {
        input = std::move(body);
      }
    }
    waiting_.clear();
  }
};

}  // namespace

bool blank_at(std::string_view text, std::size_t i, std::size_t& len) {
  char32_t cp = 0;
  const std::size_t n = utf8_char(text, i, cp);
  len = n == 0 ? 1 : n;
  return n != 0 && white_space(cp);
}

ParenSpan find_closing_paren(std::string_view text, std::size_t start) {
  enum class Quote { none, single, dbl } quote = Quote::none;
  struct Pending {
    std::string delimiter;
    bool strip_tabs;
  };
  // Here-document bodies and comments inside the substitution hide their
  // parentheses, as they do from the shell.
  std::vector<Pending> heredocs;
  int level = 1;
  std::size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (quote == Quote::single) {
      if (c == '\'') quote = Quote::none;
    } else if (c == '\\') {
      i += 2;
      continue;
    } else if (quote == Quote::dbl) {
      if (c == '"') quote = Quote::none;
    } else if (c == '\'') {
      quote = Quote::single;
    } else if (c == '"') {
      quote = Quote::dbl;
    } else if (c == '(') {
      ++level;
    } else if (c == ')' && --level == 0) {
      return {text.substr(start, i - start), i + 1};
    } else if (c == '#' && (i == start || shell_break(text[i - 1]))) {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '<' && (i + 2 >= text.size() || text[i + 2] != '<')) {
      i += 2;
      const bool strip_tabs = i < text.size() && text[i] == '-';
      if (strip_tabs) ++i;
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      heredocs.push_back({read_delimiter(text, i), strip_tabs});
      continue;
    } else if (c == '\n' && !heredocs.empty()) {
      ++i;
      for (const Pending& h : heredocs) read_heredoc_body(text, i, h.delimiter, h.strip_tabs);
      heredocs.clear();
      continue;
    }
    ++i;
  }
  return {start < text.size() ? text.substr(start) : std::string_view{}, text.size()};
}

void parse_shell_commands(std::string_view text, std::vector<GuardCommand>& out, int depth) {
  if (depth > max_depth) return;
  std::vector<GuardCommand> subs;
  LevelReader(text, depth, out, subs).run();
  for (GuardCommand& c : subs) out.push_back(std::move(c));
}

std::vector<GuardCommand> split_shell_commands(std::string_view text) {
  std::vector<GuardCommand> out;
  // A rough count of the commands, so a long script is not moved as it grows.
  out.reserve(text.size() / 32 + 1);
  parse_shell_commands(text, out, 0);
  return out;
}

}  // namespace tamlix::guards

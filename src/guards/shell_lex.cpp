#include "guards/shell_lex.hpp"

#include <algorithm>

namespace tamlix::guards {
namespace {

// Substitutions nested deeper than this are still delimited, but not read
// again: no guard looks that deep, and a hostile text must not run the stack out.
constexpr std::size_t max_nesting = 16;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool ends_word(char c) {
  return is_blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' ||
         c == '>';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The end of a substitution too deep to read: parentheses counted, quotes and
// escapes hiding them.
SubstitutionSpan counted_span(std::string_view text, std::size_t start) {
  int level = 1;
  std::size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'') {
      const auto end = text.find('\'', i + 1);
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    if (c == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '(') ++level;
    if (c == ')' && --level == 0) return {std::string(text.substr(start, i - start)), i + 1};
    ++i;
  }
  return {std::string(text.substr(std::min(start, text.size()))), text.size()};
}

struct Word {
  std::string text;
  bool quoted = false;
  std::vector<ShellSubstitution> substitutions;
};

class Lexer {
 public:
  // `nested`: reading the inside of a substitution that begins at `start`,
  // which ends at the ")" that closes it.
  Lexer(std::string_view text, std::size_t start, bool nested, std::size_t level)
      : text_(text), i_(start), nested_(nested), level_(level) {}

  std::vector<ShellToken> run() {
    bool joined = false;
    int depth = 0;
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (is_blank(c)) {
        ++i_;
        joined = false;
        continue;
      }
      if (c == '\\' && at(i_ + 1) == '\n') {
        i_ += 2;
        continue;
      }
      if (c == '#') {
        while (i_ < text_.size() && text_[i_] != '\n') ++i_;
        continue;
      }
      if (c == '\n') {
        ++i_;
        push_control("\n", joined);
        read_bodies();
      } else if (c == ')' && nested_ && depth == 0) {
        closed_ = true;
        ++i_;
        return std::move(tokens_);
      } else if (c == '(' || c == ')') {
        depth += c == '(' ? 1 : (depth > 0 ? -1 : 0);
        ++i_;
        push_control(std::string(1, c), joined);
      } else if (c == ';') {
        const bool twice = at(i_ + 1) == ';';
        i_ += twice ? 2 : 1;
        push_control(twice ? ";;" : ";", joined);
      } else if (c == '|') {
        const char n = at(i_ + 1);
        const bool two = n == '|' || n == '&';
        push_control(two ? std::string{'|', n} : "|", joined);
        i_ += two ? 2 : 1;
      } else if (c == '&' && at(i_ + 1) == '>') {
        redirect("", joined);
      } else if (c == '&') {
        const bool twice = at(i_ + 1) == '&';
        i_ += twice ? 2 : 1;
        push_control(twice ? "&&" : "&", joined);
      } else if ((c == '<' || c == '>') && at(i_ + 1) == '(') {
        process_substitution(joined);
      } else if (c == '<' || c == '>') {
        redirect("", joined);
      } else {
        Word w = read_word();
        const char n = at(i_);
        if ((n == '<' || n == '>') && at(i_ + 1) != '(' && !w.quoted && w.substitutions.empty() &&
            all_digits(w.text)) {
          redirect(std::move(w.text), joined);
        } else {
          ShellToken t;
          t.kind = ShellToken::Kind::word;
          t.text = std::move(w.text);
          t.joined = joined;
          t.quoted = w.quoted;
          t.substitutions = std::move(w.substitutions);
          tokens_.push_back(std::move(t));
        }
      }
      joined = true;
    }
    return std::move(tokens_);
  }

  bool closed() const { return closed_; }
  std::size_t position() const { return i_; }

 private:
  struct PendingDoc {
    std::size_t token;
    bool strip_tabs;
  };

  std::string_view text_;
  std::size_t i_;
  bool nested_;
  std::size_t level_;
  bool closed_ = false;
  std::vector<ShellToken> tokens_;
  std::vector<PendingDoc> pending_;

  char at(std::size_t k) const { return k < text_.size() ? text_[k] : '\0'; }

  void push_control(std::string op, bool joined) {
    ShellToken t;
    t.kind = ShellToken::Kind::control;
    t.text = std::move(op);
    t.joined = joined;
    tokens_.push_back(std::move(t));
  }

  // The inside of "$(", "<(" or ">(" whose "(" is just before i_; i_ moves past the ")".
  ShellSubstitution parenthesised() {
    const std::size_t start = i_;
    if (level_ + 1 > max_nesting) {
      SubstitutionSpan span = counted_span(text_, start);
      i_ = span.next;
      return {std::move(span.inner), {}};
    }
    Lexer inner(text_, start, true, level_ + 1);
    std::vector<ShellToken> tokens = inner.run();
    i_ = inner.position();
    const std::size_t stop = inner.closed() ? i_ - 1 : i_;
    return {std::string(text_.substr(start, stop - start)), std::move(tokens)};
  }

  // A back-quoted substitution from the opening back-quote at i_ to the next one.
  ShellSubstitution back_quoted() {
    const std::size_t start = i_ + 1;
    std::size_t end = text_.find('`', start);
    const bool closed = end != std::string_view::npos;
    if (!closed) end = text_.size();
    i_ = closed ? end + 1 : end;
    const std::string_view inner = text_.substr(start, end - start);
    std::vector<ShellToken> tokens;
    if (level_ + 1 <= max_nesting) tokens = Lexer(inner, 0, false, level_ + 1).run();
    return {std::string(inner), std::move(tokens)};
  }

  void add_substitution(Word& w, std::string_view open, ShellSubstitution sub, std::string_view close) {
    w.text.append(open).append(sub.text).append(close);
    w.substitutions.push_back(std::move(sub));
  }

  void double_quoted(Word& w) {
    w.quoted = true;
    ++i_;
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '"') {
        ++i_;
        return;
      }
      if (c == '\\') {
        if (i_ + 1 >= text_.size()) {
          w.text += '\\';
          ++i_;
          continue;
        }
        const char n = text_[i_ + 1];
        i_ += 2;
        if (n == '\n') continue;
        if (n != '"' && n != '$' && n != '\\' && n != '`') w.text += '\\';
        w.text += n;
        continue;
      }
      if (c == '$' && at(i_ + 1) == '(') {
        i_ += 2;
        add_substitution(w, "$(", parenthesised(), ")");
        continue;
      }
      if (c == '`') {
        add_substitution(w, "`", back_quoted(), "`");
        continue;
      }
      w.text += c;
      ++i_;
    }
  }

  Word read_word() {
    Word w;
    while (i_ < text_.size() && !ends_word(text_[i_])) {
      const char c = text_[i_];
      if (c == '\\') {
        if (i_ + 1 >= text_.size()) {
          // A lone backslash at the very end stays as written.
          w.text += '\\';
          ++i_;
        } else if (text_[i_ + 1] == '\n') {
          i_ += 2;
        } else {
          w.quoted = true;
          w.text += text_[i_ + 1];
          i_ += 2;
        }
      } else if (c == '\'') {
        w.quoted = true;
        const std::size_t end = text_.find('\'', i_ + 1);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        w.text.append(text_.substr(i_ + 1, stop - i_ - 1));
        i_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (c == '"') {
        double_quoted(w);
      } else if (c == '$' && at(i_ + 1) == '(') {
        i_ += 2;
        add_substitution(w, "$(", parenthesised(), ")");
      } else if (c == '`') {
        add_substitution(w, "`", back_quoted(), "`");
      } else {
        w.text += c;
        ++i_;
      }
    }
    return w;
  }

  void process_substitution(bool joined) {
    const std::string open{text_[i_], '('};
    i_ += 2;
    ShellToken t;
    t.kind = ShellToken::Kind::process_substitution;
    t.joined = joined;
    t.substitutions.push_back(parenthesised());
    t.text = open + t.substitutions.front().text + ")";
    tokens_.push_back(std::move(t));
  }

  void redirect(std::string io_number, bool joined) {
    static constexpr std::string_view operators[] = {"&>>", "&>", "<<<", "<<-", "<<", "<>", "<&",
                                                     "<",   ">>", ">|",  ">&",  ">"};
    std::string_view op = ">";
    for (std::string_view o : operators)
      if (text_.substr(i_, o.size()) == o) {
        op = o;
        break;
      }
    i_ += op.size();
    ShellToken t;
    t.kind = ShellToken::Kind::redirect;
    t.text = std::string(op);
    t.io_number = std::move(io_number);
    t.joined = joined;
    const std::size_t before = i_;
    while (is_blank(at(i_))) ++i_;
    t.target_joined = i_ == before;
    const char c = at(i_);
    // After a blank, "#" opens a comment; right after the operator it begins the target.
    if (i_ < text_.size() && !ends_word(c) && (t.target_joined || c != '#')) {
      Word w = read_word();
      t.target = std::move(w.text);
      if (op == "<<" || op == "<<-") pending_.push_back({tokens_.size(), op == "<<-"});
      else t.substitutions = std::move(w.substitutions);
    }
    tokens_.push_back(std::move(t));
  }

  // The bodies of the here-documents opened on the line just ended, in order.
  void read_bodies() {
    for (const PendingDoc& doc : pending_) {
      ShellToken& t = tokens_[doc.token];
      std::string body;
      while (i_ < text_.size()) {
        const std::size_t eol = text_.find('\n', i_);
        const bool last = eol == std::string_view::npos;
        const std::string_view line = text_.substr(i_, (last ? text_.size() : eol) - i_);
        i_ = last ? text_.size() : eol + 1;
        std::string_view compared = line;
        if (doc.strip_tabs)
          while (!compared.empty() && compared.front() == '\t') compared.remove_prefix(1);
        if (compared == *t.target) break;
        body.append(line);
        body.push_back('\n');
      }
      t.body = std::move(body);
    }
    pending_.clear();
  }
};

}  // namespace

std::vector<ShellToken> lex_shell(std::string_view text) { return Lexer(text, 0, false, 0).run(); }

SubstitutionSpan matching_paren_text(std::string_view text, std::size_t start) {
  Lexer lexer(text, start, true, 1);
  (void)lexer.run();
  const std::size_t next = lexer.position();
  const std::size_t stop = lexer.closed() ? next - 1 : next;
  return {std::string(text.substr(std::min(start, text.size()), stop - std::min(start, stop))), next};
}

std::vector<std::string> word_substitutions(std::string_view word) {
  std::vector<std::string> subs;
  std::size_t i = 0;
  while (i < word.size()) {
    if (word[i] == '`') {
      std::size_t end = word.find('`', i + 1);
      if (end == std::string_view::npos) end = word.size();
      subs.emplace_back(word.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (word[i] == '$' && i + 1 < word.size() && word[i + 1] == '(') {
      SubstitutionSpan span = matching_paren_text(word, i + 2);
      subs.push_back(std::move(span.inner));
      i = span.next;
    } else {
      ++i;
    }
  }
  return subs;
}

}  // namespace tamlix::guards

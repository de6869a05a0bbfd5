/*
 * Splits shell text into tokens (words, control operators, redirections, process substitutions)
 * without expanding or running anything. A Lexer makes one pass over the text with a single
 * position, i_, which the readers move forward; run() picks the reader from the next character or
 * two. Words are gathered as plain text plus typed parts, so a later stage can tell quoted text
 * from unquoted and see where parameters and commands stand. The inside of a substitution is read
 * by a further Lexer, which also finds the parenthesis that ends it. Here-document bodies wait
 * until the line that opened them has ended. A quote or substitution left open runs to the end of
 * the text instead of failing.
 */
#include "guards/shell_lex.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace tamlix::guards {
namespace {

// Substitutions nested deeper than this are still delimited, but not read
// again: no guard looks that deep, and a hostile text must not run the stack out.
constexpr std::size_t max_nesting = 16;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// "#", "=" and braces do not end a word, so `a#b` is one word and "#" opens a comment only where a
// new token would start. ")" does end one, which lets a nested Lexer see the parenthesis that
// closes it.
bool ends_word(char c) {
  return is_blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' ||
         c == '>';
}

// An empty text is no number, so it cannot pass for a descriptor before a redirection.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Names are ASCII only and independent of the locale; a digit may follow but not lead.
bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// NAME= or NAME+= : the start of an assignment, before an array's "(".
bool assignment_head(std::string_view s) {
  // `a=` and `a+=` both come down to the name `a`; a lone `=` leaves an empty name and `1a=` one
  // that starts with a digit, and both are refused.
  if (!s.ends_with('=')) return false;
  s.remove_suffix(1);
  if (s.ends_with('+')) s.remove_suffix(1);
  return !s.empty() && name_start(s.front()) && std::all_of(s.begin(), s.end(), name_char);
}

// From `i` just inside an opening: the position of the `close` that ends
// it (nested `open`s, quotes and escapes counted), or the end of the text.
std::size_t closing_at(std::string_view t, std::size_t i, std::string_view open, char close) {
  // The opening before `i` is already counted. With "${" and "}", the text `a${b}c}` goes to level
  // 2 at index 1, back to 1 at index 4, and reaches 0 at index 6, which is the answer.
  int level = 1;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '\\') {
      // This can step past the end when the backslash is the last character; the loop then stops
      // and the answer is the size of the text.
      i += 2;
      continue;
    }
    if (c == '\'') {
      // Nothing is an escape inside single quotes, so the next one ends the string whatever stands
      // before it.
      const auto end = t.find('\'', i + 1);
      if (end == std::string_view::npos) return t.size();
      i = end + 1;
      continue;
    }
    if (c == '"') {
      ++i;
      while (i < t.size() && t[i] != '"') i += t[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    // With "${" as the opening, a bare "{" does not raise the level; only another "${" claims a
    // "}" of its own.
    if (t.substr(i).starts_with(open)) {
      ++level;
      i += open.size();
      continue;
    }
    // The level drops only when the character is the closing one, as the right side of && is not
    // evaluated otherwise.
    if (c == close && --level == 0) return i;
    ++i;
  }
  return t.size();
}

// The end of a substitution too deep to read: parentheses counted, quotes and
// escapes hiding them.
SubstitutionSpan counted_span(std::string_view text, std::size_t start) {
  // An answer equal to the size means no closing parenthesis was found; the span is then the rest
  // of the text and next is its end.
  const std::size_t end = closing_at(text, start, "(", ')');
  if (end < text.size()) return {std::string(text.substr(start, end - start)), end + 1};
  return {std::string(text.substr(std::min(start, text.size()))), text.size()};
}

// From `i` just after "${": the position of the "}" that closes it.
std::size_t braced_end(std::string_view t, std::size_t i) { return closing_at(t, i, "${", '}'); }

// A word as it is being read. The readers append to all four fields together, so text and parts
// describe the same characters in the same order.
struct Word {
  // The word with its quotes removed but its expansions still written out: `"a"$X` gives `a$X`.
  std::string text;
  // True as soon as any piece was quoted or escaped, even if the rest was not. It decides whether
  // digits count as a descriptor, whether an array may follow and whether a here-document's body
  // is expanded.
  bool quoted = false;
  std::vector<WordPart> parts;
  // Also holds commands found inside ${...} and $((...)), which have no command part of their own,
  // so this list and the command parts need not match one to one.
  std::vector<ShellSubstitution> substitutions;

  void add(std::string_view s, bool in_quotes) {
    if (s.empty()) return;
    text.append(s);
    // Neighbouring text with the same quoting grows one part, while a change of quoting starts
    // another: `a'b'c` has the text `abc` but three parts, the middle one quoted.
    if (!parts.empty() && parts.back().kind == WordPart::Kind::text && parts.back().quoted == in_quotes)
      parts.back().text.append(s);
    else
      parts.push_back({WordPart::Kind::text, std::string(s), in_quotes, false});
  }
  void add(char c, bool in_quotes) { add(std::string_view(&c, 1), in_quotes); }
  // Quotes that hold nothing still make the word exist ("" is a word).
  void mark_quoted() {
    quoted = true;
    // For `"ab"` the empty part made here is the one that add() then fills, so no stray empty part
    // is left over.
    if (parts.empty()) parts.push_back({WordPart::Kind::text, "", true, false});
  }
};

// Good for one run(): it moves the tokens out, and closed() and position() have their meaning only
// after it. Nested lexers carry a level one higher, which is what max_nesting is compared with.
class Lexer {
 public:
  // `nested`: reading the inside of a substitution that begins at `start`,
  // which ends at the ")" that closes it.
  Lexer(std::string_view text, std::size_t start, bool nested, std::size_t level)
      : text_(text), i_(start), nested_(nested), level_(level) {}

  // `joined` tells whether a token touches the one before it. A blank clears it, and each token
  // sets it again once it has been stored.
  std::vector<ShellToken> run() {
    bool joined = false;
    int depth = 0;
    while (i_ < text_.size()) {
      const char c = text_[i_];
      const std::size_t begin = i_;
      if (is_blank(c)) {
        ++i_;
        joined = false;
        continue;
      }
      // A line continuation between tokens leaves `joined` as it was, since the shell removes both
      // characters.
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
        // The bodies start right after this line feed, so they must be taken before the loop goes
        // on; otherwise their lines would be read as commands.
        push_control("\n", joined, begin);
        read_bodies();
      } else if (c == ')' && nested_ && depth == 0) {
        // Tested before the general parenthesis case: at depth 0 this one belongs to the opening
        // outside. In `$( (a) )` the first ")" only brings depth from 1 to 0, and the second ends
        // the run.
        closed_ = true;
        ++i_;
        return std::move(tokens_);
      } else if (c == '(' || c == ')') {
        // A ")" with nothing open keeps the depth at 0 and is still stored as a control token.
        depth += c == '(' ? 1 : (depth > 0 ? -1 : 0);
        ++i_;
        push_control(std::string(1, c), joined, begin);
      } else if (c == ';') {
        const bool twice = at(i_ + 1) == ';';
        i_ += twice ? 2 : 1;
        push_control(twice ? ";;" : ";", joined, begin);
      } else if (c == '|') {
        const char n = at(i_ + 1);
        const bool two = n == '|' || n == '&';
        push_control(two ? std::string{'|', n} : "|", joined, begin);
        i_ += two ? 2 : 1;
      } else if (c == '&' && at(i_ + 1) == '>') {
        // `&>` has to be tried before the plain "&" case, which would take it for a background
        // operator followed by a redirection.
        redirect("", joined, begin);
      } else if (c == '&') {
        const bool twice = at(i_ + 1) == '&';
        i_ += twice ? 2 : 1;
        push_control(twice ? "&&" : "&", joined, begin);
      } else if ((c == '<' || c == '>') && at(i_ + 1) == '(') {
        // Likewise `<(` and `>(` come before the redirections, since they begin with the same
        // characters.
        process_substitution(joined, begin);
      } else if (c == '<' || c == '>') {
        redirect("", joined, begin);
      } else {
        Word w = read_word();
        const char n = at(i_);
        if ((n == '<' || n == '>') && at(i_ + 1) != '(' && !w.quoted && w.substitutions.empty() &&
            all_digits(w.text)) {
          // In `2>log` the word `2` becomes the io_number, and `begin` still points at the digit.
          // `\2>log` keeps an ordinary word because it is quoted, and so does `2 >log`, where a
          // blank stands between.
          redirect(std::move(w.text), joined, begin);
        } else {
          ShellToken t;
          t.kind = ShellToken::Kind::word;
          t.text = std::move(w.text);
          t.parts = std::move(w.parts);
          t.joined = joined;
          t.quoted = w.quoted;
          t.begin = begin;
          t.end = i_;
          t.substitutions = std::move(w.substitutions);
          tokens_.push_back(std::move(t));
        }
      }
      joined = true;
    }
    return std::move(tokens_);
  }

  // False after run() when the text ended before the closing parenthesis; position() is then the
  // end of the text rather than the place after a ")".
  bool closed() const { return closed_; }
  std::size_t position() const { return i_; }

 private:
  struct PendingDoc {
    // An index into tokens_, not a pointer, because the vector may move its tokens as more are
    // added before the body is read.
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

  // Past the end this gives a NUL, so looking ahead needs no bounds check. A NUL in the text looks
  // the same, which is why loops test i_ against the size.
  char at(std::size_t k) const { return k < text_.size() ? text_[k] : '\0'; }

  void push_control(std::string op, bool joined, std::size_t begin) {
    ShellToken t;
    t.kind = ShellToken::Kind::control;
    t.text = std::move(op);
    t.joined = joined;
    t.begin = begin;
    t.end = i_;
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
    // The inner Lexer reads the same text from the same offset, so its position can be taken over
    // directly and its tokens' begin and end count in the outer text.
    Lexer inner(text_, start, true, level_ + 1);
    std::vector<ShellToken> tokens = inner.run();
    i_ = inner.position();
    // Leaves out the closing parenthesis if there was one. For `$(ls) x` start is 2, the position
    // after the run is 5 and stop is 4, giving `ls`.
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
    // The inside is lexed as a text of its own, so these tokens' offsets count from its start,
    // unlike those from parenthesised().
    if (level_ + 1 <= max_nesting) tokens = Lexer(inner, 0, false, level_ + 1).run();
    return {std::string(inner), std::move(tokens)};
  }

  void add_substitution(Word& w, std::string_view open, ShellSubstitution sub, std::string_view close,
                        bool in_quotes) {
    // The word's text gets the substitution back with its delimiters, while the part and the
    // ShellSubstitution hold only what is between them.
    w.text.append(open).append(sub.text).append(close);
    w.parts.push_back({WordPart::Kind::command, sub.text, in_quotes, false});
    w.substitutions.push_back(std::move(sub));
  }

  void add_inner_substitutions(Word& w, std::string_view text) {
    for (std::string& sub : word_substitutions(text)) {
      std::vector<ShellToken> tokens;
      // Beyond max_nesting the command's text is still recorded, with an empty token list.
      if (level_ + 1 <= max_nesting) tokens = Lexer(sub, 0, false, level_ + 1).run();
      w.substitutions.push_back({std::move(sub), std::move(tokens)});
    }
  }

  // At a "$" that is not a plain character: a parameter, a substitution, an
  // arithmetic expansion, or (outside double quotes) $'...' and $"...".
  // Answers false when the "$" stands for itself.
  bool dollar(Word& w, bool in_quotes) {
    const char n = at(i_ + 1);
    if (n == '(' && at(i_ + 2) == '(') {
      // Starting at the second "(" makes the span include the inner pair: `$((1+2))` gives
      // `(1+2)`, which is stripped to `1+2`. `$((a) | b)` gives `(a) | b`, which does not end in
      // ")", so it falls through and is read as a command substitution.
      const SubstitutionSpan span = matching_paren_text(text_, i_ + 2);
      const std::string& inner = span.inner;
      if (inner.size() >= 2 && inner.front() == '(' && inner.back() == ')') {
        const std::string expr = inner.substr(1, inner.size() - 2);
        w.text.append("$((").append(expr).append("))");
        w.parts.push_back({WordPart::Kind::arithmetic, expr, in_quotes, false});
        // $(( $(cmd) + 1 )) still runs cmd.
        add_inner_substitutions(w, expr);
        i_ = span.next;
        return true;
      }
    }
    if (n == '(') {
      i_ += 2;
      add_substitution(w, "$(", parenthesised(), ")", in_quotes);
      return true;
    }
    if (n == '{') {
      const std::size_t end = braced_end(text_, i_ + 2);
      const std::string inner(text_.substr(i_ + 2, end - (i_ + 2)));
      w.text.append("${").append(inner);
      if (end < text_.size()) w.text += '}';
      w.parts.push_back({WordPart::Kind::parameter, inner, in_quotes, true});
      // A substitution inside the braces runs too: ${X:-$(cmd)}.
      add_inner_substitutions(w, inner);
      // Without a closing brace `end` is already the size of the text, and one more would go past
      // it.
      i_ = std::min(end + 1, text_.size());
      return true;
    }
    // Inside double quotes `$'` is not special, and a "$" before a double quote must leave that
    // quote to end the string; hence both cases ask for !in_quotes.
    if (!in_quotes && n == '\'') {
      ansi_c_quote(w);
      return true;
    }
    if (!in_quotes && n == '"') {
      // $"..." is a plain double-quoted string to everyone but translators.
      ++i_;
      double_quoted(w);
      return true;
    }
    if (name_start(n)) {
      // Takes the longest name: `$HOME/x` yields the parameter HOME and leaves `/x` to the caller.
      std::size_t end = i_ + 1;
      while (end < text_.size() && name_char(text_[end])) ++end;
      const std::string name(text_.substr(i_ + 1, end - i_ - 1));
      w.text.append("$").append(name);
      w.parts.push_back({WordPart::Kind::parameter, name, in_quotes, false});
      i_ = end;
      return true;
    }
    // These parameters are one character long, so `$10` is `$1` followed by the text `0`.
    if ((n >= '0' && n <= '9') || n == '@' || n == '*' || n == '#' || n == '?' || n == '-' || n == '$' ||
        n == '!') {
      w.text += '$';
      w.text += n;
      w.parts.push_back({WordPart::Kind::parameter, std::string(1, n), in_quotes, false});
      i_ += 2;
      return true;
    }
    // i_ has not moved, so the caller goes on to its later branches and adds the "$" as ordinary
    // text.
    return false;
  }

  // At "$'": a string whose backslash escapes the shell decodes, so a quote
  // after a backslash does not end it.
  void ansi_c_quote(Word& w) {
    i_ += 2;
    w.mark_quoted();
    std::string decoded;
    while (i_ < text_.size()) {
      const char c = text_[i_++];
      if (c == '\'') break;
      // ansi_c_escape moves i_ past what it used, so in `$'it\'s'` the escaped quote is consumed
      // there and the loop stops only at the last one.
      if (c == '\\') decoded += ansi_c_escape(text_, i_);
      else decoded += c;
    }
    w.add(decoded, true);
  }

  void double_quoted(Word& w) {
    w.mark_quoted();
    // Expects i_ on the opening quote; on return it is past the closing one, or at the end of the
    // text if there is none.
    ++i_;
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '"') {
        ++i_;
        return;
      }
      if (c == '\\') {
        if (i_ + 1 >= text_.size()) {
          w.add('\\', true);
          ++i_;
          continue;
        }
        const char n = text_[i_ + 1];
        i_ += 2;
        // An escaped line feed vanishes together with its backslash.
        if (n == '\n') continue;
        // Within double quotes a backslash escapes only these characters and is otherwise kept:
        // `"\n"` is a backslash and an n, while `"\$x"` is the text `$x` and no parameter.
        if (n != '"' && n != '$' && n != '\\' && n != '`') w.add('\\', true);
        w.add(n, true);
        continue;
      }
      if (c == '$' && dollar(w, true)) continue;
      if (c == '`') {
        add_substitution(w, "`", back_quoted(), "`", true);
        continue;
      }
      w.add(c, true);
      ++i_;
    }
  }

  // The characters of a word up to where it ends.
  void word_chars(Word& w) {
    while (i_ < text_.size() && !ends_word(text_[i_])) {
      const char c = text_[i_];
      if (c == '\\') {
        if (i_ + 1 >= text_.size()) {
          // A lone backslash at the very end stays as written.
          w.add('\\', false);
          ++i_;
        } else if (text_[i_ + 1] == '\n') {
          i_ += 2;
        } else {
          w.quoted = true;
          // The escaped character is stored as quoted, so that `\*` can be told from a live glob
          // later on.
          w.add(text_[i_ + 1], true);
          i_ += 2;
        }
      } else if (c == '\'') {
        w.mark_quoted();
        const std::size_t end = text_.find('\'', i_ + 1);
        // An unclosed single quote takes the rest of the text into the word.
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        w.add(text_.substr(i_ + 1, stop - i_ - 1), true);
        i_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (c == '"') {
        double_quoted(w);
      } else if (c == '$' && dollar(w, false)) {
        continue;
      } else if (c == '`') {
        add_substitution(w, "`", back_quoted(), "`", false);
      } else {
        w.add(c, false);
        ++i_;
      }
    }
  }

  Word read_word() {
    Word w;
    word_chars(w);
    // @(a|b) and its kin: an extended glob, one word with what follows.
    while (at(i_) == '(' && !w.text.empty() && w.text != "!" &&
           std::string_view("@!+*?").find(w.text.back()) != std::string_view::npos && !w.parts.empty() &&
           w.parts.back().kind == WordPart::Kind::text && !w.parts.back().quoted) {
      // word_chars stopped at the "(", so the group is taken here and word_chars runs again for
      // the tail: `*.@(c|h)pp` becomes the text `*.@`, the pattern `c|h` and the text `pp`. A lone
      // `!` is excluded, so `!(ls)` stays a word followed by a "(" control.
      const SubstitutionSpan span = matching_paren_text(text_, i_ + 1);
      w.text.append("(").append(span.inner).append(")");
      w.parts.push_back({WordPart::Kind::pattern, span.inner, false, false});
      i_ = span.next;
      word_chars(w);
    }
    // NAME=( ... ): an array, one word to the assignment.
    if (at(i_) == '(' && !w.quoted && w.substitutions.empty() && assignment_head(w.text)) {
      // Without this the "(" of `a=(1 2)` would come out as a control token, as if a subshell
      // began. The array part holds `1 2`.
      const SubstitutionSpan span = matching_paren_text(text_, i_ + 1);
      w.text.append("(").append(span.inner).append(")");
      w.parts.push_back({WordPart::Kind::array, span.inner, false, false});
      i_ = span.next;
    }
    return w;
  }

  void process_substitution(bool joined, std::size_t begin) {
    const std::string open{text_[i_], '('};
    // parenthesised() expects i_ just after the opening parenthesis.
    i_ += 2;
    ShellToken t;
    t.kind = ShellToken::Kind::process_substitution;
    t.joined = joined;
    t.begin = begin;
    t.substitutions.push_back(parenthesised());
    t.text = open + t.substitutions.front().text + ")";
    t.end = i_;
    tokens_.push_back(std::move(t));
  }

  void redirect(std::string io_number, bool joined, std::size_t begin) {
    // The first match wins, so an operator must come before any shorter one that it begins with:
    // `<<-` before `<<`, and `<<` before `<`.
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
    t.begin = begin;
    const std::size_t before = i_;
    while (is_blank(at(i_))) ++i_;
    // Records whether the target touches the operator, as in `>out` but not `> out`; the test for
    // "#" below relies on it.
    t.target_joined = i_ == before;
    const char c = at(i_);
    // After a blank, "#" opens a comment; right after the operator it begins the target.
    if (i_ < text_.size() && !ends_word(c) && (t.target_joined || c != '#')) {
      Word w = read_word();
      t.target = std::move(w.text);
      t.target_parts = std::move(w.parts);
      if (op == "<<" || op == "<<-") {
        // The word after `<<` is a delimiter and is not expanded, so its substitutions are not
        // kept; its quoting decides whether the body's are.
        t.body_quoted = w.quoted;
        // tokens_.size() is the index this token will have, as it is stored at the end of this
        // method with nothing added in between.
        pending_.push_back({tokens_.size(), op == "<<-"});
      } else {
        t.substitutions = std::move(w.substitutions);
      }
    }
    t.end = i_;
    tokens_.push_back(std::move(t));
  }

  // The bodies of the here-documents opened on the line just ended, in order.
  void read_bodies() {
    for (const PendingDoc& doc : pending_) {
      // This reference stays valid through the loop: nested lexers fill token lists of their own,
      // and tokens_ does not grow here.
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
        // The target is set for each pending entry, since redirect() queues one only after reading
        // a delimiter. If no line matches, the body runs to the end of the text.
        if (compared == *t.target) break;
        body.append(line);
        body.push_back('\n');
      }
      // An unquoted delimiter leaves the body's substitutions to run.
      if (!t.body_quoted)
        for (std::string& sub : word_substitutions(body)) {
          std::vector<ShellToken> tokens;
          if (level_ + 1 <= max_nesting) tokens = Lexer(sub, 0, false, level_ + 1).run();
          t.substitutions.push_back({std::move(sub), std::move(tokens)});
        }
      t.body = std::move(body);
    }
    // Otherwise the next line feed would read bodies for the same documents again.
    pending_.clear();
  }
};

}  // namespace

// Expects `i` just after the backslash and moves it past the characters the escape used.
std::string ansi_c_escape(std::string_view t, std::size_t& i) {
  if (i >= t.size()) return "\\";
  const char e = t[i++];
  auto digits = [&](int base, int most) -> long {
    long value = 0;
    int n = 0;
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
    // -1 sets "no digits at all" apart from a real value of 0.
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
      const long v = digits(16, 2);
      // `\x41` gives "A"; `\x` without a hex digit stays as written.
      return v < 0 ? std::string("\\x") : std::string(1, static_cast<char>(v));
    }
    case 'u':
    case 'U': {
      const long v = digits(16, e == 'u' ? 4 : 8);
      if (v < 0) return std::string("\\") + e;
      std::string out;
      // Larger values are cut down to 0x10FFFF, the last Unicode code point, before being encoded.
      core::append_utf8(out, static_cast<char32_t>(std::min<long>(v, 0x10FFFF)));
      return out;
    }
    case 'c':
      // A control character: \cA is 0x01.
      if (i < t.size()) return std::string(1, static_cast<char>(t[i++] & 0x1F));
      return "\\c";
    default:
      if (e >= '0' && e <= '7') {
        // Steps back so that the digit already read counts among the three: `\101` is 65, "A".
        // Three octal digits can exceed a byte, so only the low eight bits are kept: `\777` is 511
        // and becomes 0xFF.
        --i;
        return std::string(1, static_cast<char>(digits(8, 3) & 0xFF));
      }
      // An unknown escape keeps its backslash: `\q` stays two characters.
      return std::string("\\") + e;
  }
}

std::vector<ShellToken> lex_shell(std::string_view text) { return Lexer(text, 0, false, 0).run(); }

SubstitutionSpan matching_paren_text(std::string_view text, std::size_t start) {
  // `start` must be just after the opening parenthesis. The inside is lexed in full and the tokens
  // dropped, so a ")" within quotes, a comment or a nested substitution does not end the span.
  Lexer lexer(text, start, true, 1);
  (void)lexer.run();
  const std::size_t next = lexer.position();
  const std::size_t stop = lexer.closed() ? next - 1 : next;
  // The two min calls keep a `start` beyond the text from making substr throw; the inner text is
  // then empty and next equals `start`.
  return {std::string(text.substr(std::min(start, text.size()), stop - std::min(start, stop))), next};
}

namespace {

// Quotes count as ordinary characters here, as they do in a here-document's body; only a backslash
// hides a substitution.
void substitutions_in(std::string_view word, std::vector<std::string>& subs, std::size_t level) {
  std::size_t i = 0;
  while (i < word.size()) {
    if (word[i] == '\\') {
      i += 2;
    } else if (word[i] == '`') {
      std::size_t end = word.find('`', i + 1);
      if (end == std::string_view::npos) end = word.size();
      subs.emplace_back(word.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (word[i] == '$' && i + 1 < word.size() && word[i + 1] == '(') {
      // Only the outermost command is collected: `$(a $(b))` adds `a $(b)`, and the inner one is
      // found when that text is lexed in turn.
      SubstitutionSpan span = matching_paren_text(word, i + 2);
      // $((...)) is arithmetic, no command, but $(( $(cmd) + 1 )) still runs cmd.
      const bool arithmetic = span.inner.size() >= 2 && span.inner.front() == '(' && span.inner.back() == ')';
      if (!arithmetic) subs.push_back(std::move(span.inner));
      else if (level < max_nesting)
        substitutions_in(std::string_view(span.inner).substr(1, span.inner.size() - 2), subs, level + 1);
      i = span.next;
    } else {
      ++i;
    }
  }
}

}  // namespace

// Gives the commands' texts without their delimiters, in the order they appear.
std::vector<std::string> word_substitutions(std::string_view word) {
  std::vector<std::string> subs;
  substitutions_in(word, subs, 0);
  return subs;
}

}  // namespace tamlix::guards

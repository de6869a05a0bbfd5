#include "guards/shell_split.hpp"

#include <glib.h>

#include "core/text.hpp"

namespace tamlix::guards {
namespace {

bool is_unicode_space_at(std::string_view text, std::size_t i) {
  if (i >= text.size()) return false;
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return g_ascii_isspace(static_cast<char>(c));
  const gunichar u = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
  return u != static_cast<gunichar>(-1) && u != static_cast<gunichar>(-2) && core::is_unicode_space(u);
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

struct Delimiter {
  std::string word;
  bool strip_tabs = false;
};

class Splitter {
 public:
  explicit Splitter(std::string_view text) : text_(text) {}

  SplitCommand run() {
    while (i_ < text_.size()) step();
    finish_command();
    return std::move(out_);
  }

 private:
  enum class Redirect { none, out, in };

  std::string_view text_;
  std::size_t i_ = 0;
  std::string buffer_;
  bool in_word_ = false;
  Redirect redirect_ = Redirect::none;
  bool here_string_ = false;
  bool here_doc_ = false;
  std::vector<Delimiter> delimiters_;
  ShellCommand cur_;
  bool piped_ = false;
  bool last_kept_ = false;
  SplitCommand out_;

  char at(std::size_t k) const { return k < text_.size() ? text_[k] : '\0'; }
  bool has(std::size_t k) const { return k < text_.size(); }

  void add(char c) {
    buffer_.push_back(c);
    in_word_ = true;
  }

  void end_word() {
    if (!in_word_) return;
    std::string word = std::move(buffer_);
    buffer_.clear();
    in_word_ = false;
    if (here_doc_) {
      here_doc_ = false;
      std::size_t dashes = 0;
      while (dashes < word.size() && word[dashes] == '-') ++dashes;
      delimiters_.push_back({word.substr(dashes), dashes > 0});
    } else if (here_string_) {
      here_string_ = false;
      if (!cur_.stdin_text) cur_.stdin_text.emplace();
      *cur_.stdin_text += word;
    } else if (redirect_ == Redirect::out) {
      redirect_ = Redirect::none;
      cur_.out_targets.push_back(std::move(word));
    } else if (redirect_ == Redirect::in) {
      redirect_ = Redirect::none;
      cur_.in_file = std::move(word);
    } else {
      cur_.words.push_back(std::move(word));
    }
  }

  void finish_command() {
    end_word();
    cur_.piped = piped_;
    const bool keep = !cur_.words.empty() || !cur_.out_targets.empty() || cur_.in_file || cur_.stdin_text;
    if (keep) out_.commands.push_back(std::move(cur_));
    last_kept_ = keep;
    cur_ = ShellCommand{};
  }

  void substitution_at(std::size_t open_paren, const char* written_open) {
    ParenText p = matching_paren_text(text_, open_paren + 1);
    out_.substitutions.push_back(p.inner);
    if (written_open) {
      buffer_ += written_open;
      buffer_ += p.inner;
      buffer_ += ')';
      in_word_ = true;
    }
    i_ = p.next;
  }

  void backquote() {
    const std::size_t start = i_ + 1;
    std::size_t end = text_.find('`', start);
    const bool closed = end != std::string_view::npos;
    if (!closed) end = text_.size();
    std::string inner(text_.substr(start, end - start));
    out_.substitutions.push_back(inner);
    buffer_ += '`';
    buffer_ += inner;
    buffer_ += '`';
    in_word_ = true;
    i_ = closed ? end + 1 : end;
  }

  void read_here_bodies() {
    for (const Delimiter& d : delimiters_) {
      std::string body;
      while (i_ < text_.size()) {
        std::size_t eol = text_.find('\n', i_);
        const bool last = eol == std::string_view::npos;
        std::string_view line = text_.substr(i_, (last ? text_.size() : eol) - i_);
        i_ = last ? text_.size() : eol + 1;
        std::string_view compared = line;
        if (d.strip_tabs)
          while (!compared.empty() && compared.front() == '\t') compared.remove_prefix(1);
        if (compared == d.word) break;
        body.append(line);
        body.push_back('\n');
      }
      // The command just finished, or the one before it when that was empty.
      if (!out_.commands.empty()) {
        ShellCommand& target = out_.commands.back();
        if (!target.stdin_text) target.stdin_text.emplace();
        *target.stdin_text += body;
      }
    }
    delimiters_.clear();
  }

  void double_quoted() {
    in_word_ = true;
    ++i_;
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '"') {
        ++i_;
        return;
      }
      if (c == '$' && at(i_ + 1) == '(') {
        substitution_at(i_ + 1, "$(");
        continue;
      }
      if (c == '\\' && has(i_ + 1)) {
        const char n = text_[i_ + 1];
        if (n == '"' || n == '$' || n == '\\' || n == '`') {
          buffer_.push_back(n);
          i_ += 2;
          continue;
        }
      }
      buffer_.push_back(c);
      ++i_;
    }
  }

  void step() {
    const char c = text_[i_];
    switch (c) {
      case ' ':
      case '\t':
        end_word();
        ++i_;
        return;
      case '\n': {
        finish_command();
        if (last_kept_) piped_ = false;
        ++i_;
        if (!delimiters_.empty()) read_here_bodies();
        return;
      }
      case ';':
      case '(':
      case ')':
        finish_command();
        piped_ = false;
        ++i_;
        return;
      case '|':
        finish_command();
        if (at(i_ + 1) == '|') {
          piped_ = false;
          i_ += 2;
        } else {
          piped_ = true;
          ++i_;
        }
        return;
      case '&':
        if (at(i_ + 1) == '>') {
          end_word();
          redirect_ = Redirect::out;
          i_ += 2;
          if (at(i_) == '>') ++i_;
          return;
        }
        finish_command();
        piped_ = false;
        i_ += at(i_ + 1) == '&' ? 2 : 1;
        return;
      case '>': {
        if (in_word_ && all_digits(buffer_)) {
          buffer_.clear();
          in_word_ = false;
        } else {
          end_word();
        }
        ++i_;
        if (at(i_) == '|' || at(i_) == '>') ++i_;
        if (at(i_) == '&') {
          ++i_;
          while (has(i_) && ((text_[i_] >= '0' && text_[i_] <= '9') || text_[i_] == '-')) ++i_;
          return;
        }
        redirect_ = Redirect::out;
        return;
      }
      case '<':
        end_word();
        if (at(i_ + 1) == '(') {
          substitution_at(i_ + 1, nullptr);
          return;
        }
        if (at(i_ + 1) == '<' && at(i_ + 2) == '<') {
          here_string_ = true;
          i_ += 3;
          return;
        }
        if (at(i_ + 1) == '<') {
          here_doc_ = true;
          i_ += 2;
          if (at(i_) == '-') {
            add('-');
            ++i_;
          }
          while (at(i_) == ' ' || at(i_) == '\t') ++i_;
          return;
        }
        redirect_ = Redirect::in;
        ++i_;
        return;
      case '{':
        if (!in_word_ && (!has(i_ + 1) || is_unicode_space_at(text_, i_ + 1) || at(i_ + 1) == ';')) {
          finish_command();
          piped_ = false;
          ++i_;
          return;
        }
        add(c);
        ++i_;
        return;
      case '}':
        if (in_word_) {
          add(c);
        } else {
          finish_command();
          piped_ = false;
        }
        ++i_;
        return;
      case '#':
        if (in_word_) {
          add(c);
          ++i_;
          return;
        }
        while (has(i_) && text_[i_] != '\n') ++i_;
        return;
      case '\\':
        if (!has(i_ + 1)) {
          add(c);
          ++i_;
          return;
        }
        if (text_[i_ + 1] == '\n') {
          i_ += 2;
          return;
        }
        add(text_[i_ + 1]);
        i_ += 2;
        return;
      case '\'': {
        in_word_ = true;
        std::size_t end = text_.find('\'', i_ + 1);
        if (end == std::string_view::npos) {
          buffer_.append(text_.substr(i_ + 1));
          i_ = text_.size();
        } else {
          buffer_.append(text_.substr(i_ + 1, end - i_ - 1));
          i_ = end + 1;
        }
        return;
      }
      case '"':
        double_quoted();
        return;
      case '$':
        if (at(i_ + 1) == '(') {
          substitution_at(i_ + 1, "$(");
          return;
        }
        add(c);
        ++i_;
        return;
      case '`':
        backquote();
        return;
      default:
        add(c);
        ++i_;
        return;
    }
  }
};

}  // namespace

ParenText matching_paren_text(std::string_view text, std::size_t start) {
  int depth = 1;
  std::size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      const std::size_t end = text.find(c, i + 1);
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return {std::string(text.substr(start, i - start)), i + 1};
    ++i;
  }
  return {std::string(text.substr(std::min(start, text.size()))), text.size()};
}

SplitCommand split_shell_command(std::string_view text) { return Splitter(text).run(); }

}  // namespace tamlix::guards

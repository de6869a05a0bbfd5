/*
 * Groups lexer tokens into simple commands in one pass. Words and redirections collect in cur_,
 * and a control operator or a group brace closes it through finish_command, which moves it to out_
 * if it holds anything. Function definitions are taken out whole before take sees their tokens, so
 * a body's commands never mix with those around it. The piped state outlives the single command
 * and has to be copied in when that command closes. run moves the result out, so a Builder serves
 * one text.
 */
#include "guards/shell_split.hpp"

#include <algorithm>

namespace tamlix::guards {
namespace {

using Kind = ShellToken::Kind;

// Separates ">&2" and ">&-", which write to no file, from ">&log", which does. "2-" fails on its
// dash and counts as a file name.
bool is_descriptor(const std::string& s) {
  if (s == "-") return true;
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Wider than a variable name: "my-fn" and "ns:fn" pass, "2x" and "a/b" do not. On a refusal the
// tokens are read as an ordinary command.
bool is_name(std::string_view s) {
  if (s.empty() || (s.front() >= '0' && s.front() <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
  });
}

// A quoted "{" or "function" is an ordinary word to the shell, so it must not match here.
bool plain_word(const ShellToken& t, std::string_view text) {
  return t.kind == Kind::word && !t.quoted && t.text == text;
}

bool control(const ShellToken& t, std::string_view text) { return t.kind == Kind::control && t.text == text; }

class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

  SplitCommand run(const std::vector<ShellToken>& tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (std::size_t after = function_definition(tokens, i); after != i) {
        // The loop's own increment then lands on the first token after the definition.
        i = after - 1;
        continue;
      }
      take(tokens[i]);
    }
    // The text need not end in an operator, so the last command is still waiting in cur_.
    finish_command();
    return std::move(out_);
  }

 private:
  std::string_view text_;
  ShellCommand cur_;
  bool piped_ = false;
  // Whether the latest finish_command stored a command; take needs it to judge a newline after a
  // pipe.
  bool last_kept_ = false;
  SplitCommand out_;

  // At a command's first word: `name ( ) body` or `function name [( )] body`
  // (the body a { } group or a ( ) subshell). The function is kept with its
  // body's text and the index after its end is answered; else `i`.
  std::size_t function_definition(const std::vector<ShellToken>& tokens, std::size_t i) {
    // A definition can stand only where a command begins; later in a command the same words are
    // arguments.
    if (!cur_.words.empty() || !cur_.out_targets.empty() || tokens[i].kind != Kind::word || tokens[i].quoted)
      return i;
    std::size_t k = i;
    std::string name;
    if (plain_word(tokens[k], "function") && k + 1 < tokens.size() && tokens[k + 1].kind == Kind::word) {
      name = tokens[k + 1].text;
      k += 2;
      if (k + 1 < tokens.size() && control(tokens[k], "(") && control(tokens[k + 1], ")")) k += 2;
    } else if (k + 2 < tokens.size() && control(tokens[k + 1], "(") && control(tokens[k + 2], ")")) {
      name = tokens[k].text;
      k += 3;
    } else {
      return i;
    }
    if (!is_name(name)) return i;
    while (k < tokens.size() && control(tokens[k], "\n")) ++k;
    if (k >= tokens.size()) return i;
    // The body: from its opening to the matching close.
    const bool group = plain_word(tokens[k], "{");
    if (!group && !control(tokens[k], "(")) return i;
    const std::size_t open = k;
    // Braces count only in command position, parentheses anywhere. In `f() { echo }; }` the first
    // "}" follows echo and is skipped, and the one after ";" brings the level back to 0.
    int level = 0;
    bool at_start = true;
    for (; k < tokens.size(); ++k) {
      const ShellToken& t = tokens[k];
      if (group) {
        if (at_start && plain_word(t, "{")) ++level;
        else if (at_start && plain_word(t, "}")) --level;
      } else {
        if (control(t, "(")) ++level;
        else if (control(t, ")")) --level;
      }
      if (level == 0) break;
      at_start = t.kind == Kind::control || plain_word(t, "{") || plain_word(t, "}");
    }
    // The body is cut from the source text, not rebuilt from tokens: `f() { ls; }` gives " ls; ".
    // Without a closing token it runs to the end of the text.
    const std::size_t body_begin = tokens[open].end;
    const std::size_t body_end = k < tokens.size() ? tokens[k].begin : text_.size();
    std::string body;
    if (body_begin <= body_end && body_end <= text_.size())
      body = std::string(text_.substr(body_begin, body_end - body_begin));
    out_.functions.push_back({std::move(name), std::move(body)});
    // An unclosed body leaves k at tokens.size(), and the bound keeps the answer from passing the
    // end.
    return std::min(k + 1, tokens.size());
  }

  void note_substitutions(const ShellToken& t) {
    for (const ShellSubstitution& s : t.substitutions) {
      out_.substitutions.push_back(s.text);
      // A process substitution runs with its command, a word of it.
      if (t.kind != Kind::process_substitution) cur_.substitutions.push_back(s.text);
    }
  }

  void finish_command() {
    cur_.piped = piped_;
    const bool keep = !cur_.words.empty() || !cur_.out_targets.empty() || cur_.in_file || cur_.stdin_text ||
                      !cur_.argv.empty() || !cur_.substitutions.empty();
    // Nothing is stored for the gap between two operators, but a lone redirection or substitution
    // is enough to keep a command.
    if (keep) out_.commands.push_back(std::move(cur_));
    last_kept_ = keep;
    cur_ = ShellCommand{};
  }

  // Creates the string even for empty text, so an empty here-document still differs from no fed
  // input at all.
  void feed(const std::string& text) {
    if (!cur_.stdin_text) cur_.stdin_text.emplace();
    *cur_.stdin_text += text;
  }

  void take(const ShellToken& t) {
    note_substitutions(t);
    switch (t.kind) {
      case Kind::word:
        // "{" and "}" open and close a group only where a command begins.
        if (!t.quoted && (t.text == "{" || t.text == "}") && cur_.words.empty() && cur_.argv.empty()) {
          finish_command();
          piped_ = false;
        } else {
          cur_.words.push_back(t.text);
          cur_.argv.push_back({t.text, t.parts, std::nullopt});
        }
        return;
      case Kind::process_substitution:
        // Goes into argv alone, so from here on an index into argv may no longer match one into
        // words.
        cur_.argv.push_back({t.text, {}, t.substitutions.empty() ? std::string() : t.substitutions.front().text});
        return;
      case Kind::control:
        finish_command();
        // A newline right after a pipe continues the pipeline. In "a |\n b" the newline closes
        // nothing, last_kept_ is false and b stays piped; in "a | b\n c" it closes b, so c is not.
        if (t.text == "|" || t.text == "|&") piped_ = true;
        else if (t.text != "\n" || last_kept_) piped_ = false;
        return;
      case Kind::redirect:
        redirect(t);
        return;
    }
  }

  void redirect(const ShellToken& t) {
    const std::string& op = t.text;
    if (op == "<<" || op == "<<-") {
      if (t.body) {
        feed(*t.body);
        // Without "$", a back-quote or a backslash, expansion leaves the body unchanged, so it
        // need not be flagged.
        if (!t.body_quoted && t.body->find_first_of("$`\\") != std::string::npos) cur_.stdin_expanded = true;
      }
      return;
    }
    if (!t.target) return;
    const ShellWord word{*t.target, t.target_parts, std::nullopt};
    if (op == "<<<") {
      feed(*t.target);
      cur_.here_string = word;
      // A here-string is expanded like a word.
      if (std::any_of(t.target_parts.begin(), t.target_parts.end(),
                      [](const WordPart& p) { return p.kind != WordPart::Kind::text; }))
        cur_.stdin_expanded = true;
    } else if (op == "<") {
      cur_.in_file = *t.target;
      cur_.input = word;
    } else if (op == "<&") {
      return;
    } else if (op == ">&" && is_descriptor(*t.target)) {
      // ">&" names a descriptor, or, given a file, writes to it like "&>".
      return;
    } else {
      // The three lists grow together and share an index. "<>" lands here too, because it opens
      // its file for writing as well as reading.
      cur_.out_targets.push_back(*t.target);
      cur_.outputs.push_back(word);
      cur_.appends.push_back(op == ">>" || op == "&>>");
    }
  }
};

}  // namespace

// Token offsets are used to slice the text, so the lexer and the Builder must be given the same
// one.
SplitCommand split_shell_command(std::string_view text) { return Builder(text).run(lex_shell(text)); }

}  // namespace tamlix::guards

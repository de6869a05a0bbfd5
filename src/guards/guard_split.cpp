/*
 * Turns a shell text into a flat list of simple commands. The lexer's tokens are walked once per
 * level, gathering words and fed input into one command until a control token or the end closes
 * it. Substitutions met on the way are set aside and read by the same function after the level's
 * own commands. Nothing is kept between calls.
 */
#include "guards/guard_split.hpp"

#include "core/text.hpp"
#include "guards/shell_lex.hpp"

namespace tamlix::guards {
namespace {

constexpr int max_depth = 8;

using Kind = ShellToken::Kind;

// A word parted again at every Unicode blank that stands outside quotes
// (the lexer parts only at spaces and tabs, as bash does).
void add_word(const ShellToken& t, std::vector<std::string>& words) {
  bool odd_blank = false;
  for (const WordPart& p : t.parts) {
    if (p.kind != WordPart::Kind::text || p.quoted) continue;
    for (std::size_t i = 0; i < p.text.size() && !odd_blank;)
      odd_blank = core::is_unicode_space(core::next_utf8_char(p.text, i));
  }
  if (!odd_blank) {
    words.push_back(t.text);
    return;
  }
  std::string word;
  for (std::size_t i = 0; i < t.text.size();) {
    const std::size_t start = i;
    if (core::is_unicode_space(core::next_utf8_char(t.text, i))) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(t.text, start, i - start);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
}

void read_level(const std::vector<ShellToken>& tokens, std::vector<GuardCommand>& out, int depth) {
  if (depth > max_depth) return;
  // These point into the caller's tokens, which stay alive and unchanged until the recursion at
  // the end is done.
  std::vector<const ShellSubstitution*> subs;
  GuardCommand cmd;
  bool heredoc = false;
  auto finish = [&] {
    // A here-document with no command word still counts as a command, even when its body is
    // absent; an entirely empty one, as between two separators, is dropped.
    if (!cmd.words.empty() || cmd.input || heredoc) out.push_back(std::move(cmd));
    cmd = GuardCommand{};
    heredoc = false;
  };
  for (const ShellToken& t : tokens) {
    for (const ShellSubstitution& s : t.substitutions) subs.push_back(&s);
    switch (t.kind) {
      case Kind::word:
        // An unquoted brace groups commands only where a command would begin; later, as in "echo
        // }", it is an ordinary word.
        if (!t.quoted && (t.text == "{" || t.text == "}") && cmd.words.empty() && !heredoc) {
          finish();
          break;
        }
        add_word(t, cmd.words);
        break;
      case Kind::process_substitution:
        cmd.words.push_back(t.text);
        break;
      case Kind::control:
        finish();
        break;
      case Kind::redirect: {
        const std::string op = t.io_number + t.text;
        if (t.text == "<<" || t.text == "<<-") {
          heredoc = true;
          if (t.body) {
            std::string body = *t.body;
            if (body.ends_with('\n')) body.pop_back();
            // Several here-documents on one command are joined by a line feed: bodies "a" and "b"
            // become "a\nb".
            cmd.input = cmd.input ? *cmd.input + "\n" + body : body;
          }
          break;
        }
        if (t.text == "<<<") {
          cmd.input = t.target.value_or("");
          break;
        }
        // "x>y": a redirection written against a word stays in it.
        std::string word = t.target && t.target_joined ? op + *t.target : op;
        // By spacing: "x>y" stays the one word "x>y", "x >y" gives "x" and ">y", and "x > y" gives
        // "x", ">" and "y".
        if (t.joined && !cmd.words.empty()) cmd.words.back() += word;
        else cmd.words.push_back(std::move(word));
        if (t.target && !t.target_joined) cmd.words.push_back(*t.target);
        break;
      }
    }
  }
  finish();
  // The text itself is depth 0, so substitutions are read down to depth 8 and a ninth level is
  // left out.
  for (const ShellSubstitution* s : subs) read_level(s->tokens, out, depth + 1);
}

}  // namespace

std::vector<GuardCommand> split_shell_commands(std::string_view text) {
  std::vector<GuardCommand> out;
  read_level(lex_shell(text), out, 0);
  return out;
}

}  // namespace tamlix::guards

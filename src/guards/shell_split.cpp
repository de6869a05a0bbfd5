#include "guards/shell_split.hpp"

#include "guards/shell_lex.hpp"

namespace tamlix::guards {
namespace {

using Kind = ShellToken::Kind;

bool is_descriptor(const std::string& s) {
  if (s == "-") return true;
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

class Builder {
 public:
  SplitCommand run(const std::vector<ShellToken>& tokens) {
    for (const ShellToken& t : tokens) take(t);
    finish_command();
    return std::move(out_);
  }

 private:
  ShellCommand cur_;
  bool piped_ = false;
  bool last_kept_ = false;
  SplitCommand out_;

  void note_substitutions(const ShellToken& t) {
    for (const ShellSubstitution& s : t.substitutions) out_.substitutions.push_back(s.text);
  }

  void finish_command() {
    cur_.piped = piped_;
    const bool keep = !cur_.words.empty() || !cur_.out_targets.empty() || cur_.in_file || cur_.stdin_text;
    if (keep) out_.commands.push_back(std::move(cur_));
    last_kept_ = keep;
    cur_ = ShellCommand{};
  }

  void feed(const std::string& text) {
    if (!cur_.stdin_text) cur_.stdin_text.emplace();
    *cur_.stdin_text += text;
  }

  void take(const ShellToken& t) {
    note_substitutions(t);
    switch (t.kind) {
      case Kind::word:
        // "{" and "}" open and close a group only where a command begins.
        if (!t.quoted && (t.text == "{" || t.text == "}") && cur_.words.empty()) {
          finish_command();
          piped_ = false;
        } else {
          cur_.words.push_back(t.text);
        }
        return;
      case Kind::process_substitution:
        return;
      case Kind::control:
        finish_command();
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
      if (t.body) feed(*t.body);
      return;
    }
    if (!t.target) return;
    if (op == "<<<") feed(*t.target);
    else if (op == "<") cur_.in_file = *t.target;
    else if (op == "<&") return;
    // ">&" names a descriptor, or, given a file, writes to it like "&>".
    else if (op == ">&" && is_descriptor(*t.target)) return;
    else cur_.out_targets.push_back(*t.target);
  }
};

}  // namespace

SplitCommand split_shell_command(std::string_view text) { return Builder().run(lex_shell(text)); }

}  // namespace tamlix::guards

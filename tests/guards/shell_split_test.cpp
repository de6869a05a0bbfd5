#include "guards/shell_split.hpp"

#include <gtest/gtest.h>

#include "guards/apply_patch.hpp"
#include "guards/shell_lex.hpp"

using namespace tamlix::guards;
using Words = std::vector<std::string>;

namespace {

// One expected simple command.
struct Want {
  Words words;
  Words out = {};
  std::optional<std::string> in = std::nullopt;
  std::optional<std::string> stdin_text = std::nullopt;
  bool piped = false;
};

struct Case {
  std::string text;
  std::vector<Want> commands;
  Words substitutions = {};
};

}  // namespace

TEST(ShellSplit, EveryRuleOfTheReader) {
  const Case cases[] = {
      // Separators: only a single "|" pipes.
      {"a | b || c && d; e & f", {{{"a"}}, {{"b"}, {}, {}, {}, true}, {{"c"}}, {{"d"}}, {{"e"}}, {{"f"}}}},
      {"a |& b", {{{"a"}}, {{"b"}, {}, {}, {}, true}}},
      {"(a) ; (b)", {{{"a"}}, {{"b"}}}},
      // A line feed after a pipe continues it; a line feed after a command ends the pipe.
      {"a |\nb\nc", {{{"a"}}, {{"b"}, {}, {}, {}, true}, {{"c"}}}},
      {"a;;b", {{{"a"}}, {{"b"}}}},
      // Blanks part words; two separators in a row give no empty command.
      {"  echo\thi  ;; ;", {{{"echo", "hi"}}}},
      // Output redirections; the descriptor number in front is dropped.
      {"echo hi > out.txt 2>&1", {{{"echo", "hi"}, {"out.txt"}}}},
      {"cmd 2> err.log", {{{"cmd"}, {"err.log"}}}},
      {"cmd >>a >|b &>c &>>d >&-", {{{"cmd"}, {"a", "b", "c", "d"}}}},
      {"cmd>x", {{{"cmd"}, {"x"}}}},
      // A number that is a word of its own stays a word.
      {"echo 2 > f", {{{"echo", "2"}, {"f"}}}},
      // Input: the last "<" target wins.
      {"sort < a < b", {{{"sort"}, {}, "b"}}},
      // A command of redirections alone is kept.
      {"> only", {{{}, {"only"}}}},
      // Here-strings and here-documents feed standard input, in order.
      {"grep x <<< \"$HOME\"", {{{"grep", "x"}, {}, {}, "$HOME"}}},
      {"cat <<< a <<< b", {{{"cat"}, {}, {}, "ab"}}},
      {"cat <<-EOF\n\tx\n\tEOF\necho after", {{{"cat"}, {}, {}, "\tx\n"}, {{"echo", "after"}}}},
      {"cat <<EOF\n\tx\nEOF", {{{"cat"}, {}, {}, "\tx\n"}}},
      {"cat <<'Q'\n$(kill 1)\nQ\n", {{{"cat"}, {}, {}, "$(kill 1)\n"}}},
      {"cat << EOF > s.sh\n#!/bin/sh\nEOF\nbash s.sh",
       {{{"cat"}, {"s.sh"}, {}, "#!/bin/sh\n"}, {{"bash", "s.sh"}}}},
      // Two documents on one line are read in order; the end of the text ends a body.
      {"cat <<A <<B\n1\nA\n2\nB\n", {{{"cat"}, {}, {}, "1\n2\n"}}},
      {"cat <<EOF\nno end", {{{"cat"}, {}, {}, "no end\n"}}},
      // A document whose line is never ended gets no body.
      {"cat <<EOF", {{{"cat"}}}},
      // Substitutions stay in their words and are listed apart.
      {"echo \"$(kill 1)\"", {{{"echo", "$(kill 1)"}}}, {"kill 1"}},
      {"diff <(ls a) b", {{{"diff", "b"}}}, {"ls a"}},
      {"echo `date` x$(id)y", {{{"echo", "`date`", "x$(id)y"}}}, {"date", "id"}},
      {"echo $(a $(b))", {{{"echo", "$(a $(b))"}}}, {"a $(b)"}},
      {"echo > $(f)", {{{"echo"}, {"$(f)"}}}, {"f"}},
      // Quotes and escapes.
      {"echo 'a b' \"c\"d '' \"\"", {{{"echo", "a b", "cd", "", ""}}}},
      {"echo \"a\\\"b\\$c\\\\d\\e\"", {{{"echo", "a\"b$c\\d\\e"}}}},
      {"echo a\\ b \\$x", {{{"echo", "a b", "$x"}}}},
      {"echo a\\\nb", {{{"echo", "ab"}}}},
      {"echo 'x;y' \"p|q\"", {{{"echo", "x;y", "p|q"}}}},
      // Unbalanced quotes and parentheses run to the end.
      {"echo 'open", {{{"echo", "open"}}}},
      {"echo \"open", {{{"echo", "open"}}}},
      {"echo $(ls", {{{"echo", "$(ls)"}}}, {"ls"}},
      {"echo `ls", {{{"echo", "`ls`"}}}, {"ls"}},
      // Groups.
      {"{ a; }", {{{"a"}}}},
      {"echo {a,b}", {{{"echo", "{a,b}"}}}},
      {"{a,b}", {{{"{a,b}"}}}},
      // Comments.
      {"# only a comment", {}},
      {"a#b", {{{"a#b"}}}},
      {"echo hi # kill 1\nnext", {{{"echo", "hi"}}, {{"next"}}}},
      {"a;#x\nb", {{{"a"}}, {{"b"}}}},
  };
  for (const Case& c : cases) {
    const SplitCommand s = split_shell_command(c.text);
    ASSERT_EQ(s.commands.size(), c.commands.size()) << c.text;
    for (std::size_t i = 0; i < c.commands.size(); ++i) {
      const ShellCommand& got = s.commands[i];
      const Want& want = c.commands[i];
      EXPECT_EQ(got.words, want.words) << c.text << " #" << i;
      EXPECT_EQ(got.out_targets, want.out) << c.text << " #" << i;
      EXPECT_EQ(got.in_file, want.in) << c.text << " #" << i;
      EXPECT_EQ(got.stdin_text, want.stdin_text) << c.text << " #" << i;
      EXPECT_EQ(got.piped, want.piped) << c.text << " #" << i;
    }
    EXPECT_EQ(s.substitutions, c.substitutions) << c.text;
  }
}

TEST(ShellSplit, MatchingParenthesis) {
  struct Case {
    std::string text;
    std::size_t start;
    std::string inner;
    std::size_t next;
  };
  const Case cases[] = {
      {"$(a) b", 2, "a", 4},
      {"$(a (b) c) d", 2, "a (b) c", 10},
      {"$(echo ')' \")\") x", 2, "echo ')' \")\"", 15},
      // Without a match the inner text runs to the end.
      {"$(a (b", 2, "a (b", 6},
      {"$(", 2, "", 2},
  };
  for (const Case& c : cases) {
    const SubstitutionSpan span = matching_paren_text(c.text, c.start);
    EXPECT_EQ(span.inner, c.inner) << c.text;
    EXPECT_EQ(span.next, c.next) << c.text;
  }
}

TEST(ApplyPatch, PathsInLineOrder) {
  const std::string patch =
      "*** Begin Patch\n*** Update File: a.txt\n*** Move to: /abs/b.txt\n  *** Add File: c.txt\n*** Delete File:\n"
      "*** Delete File: d.txt\r\n*** End Patch\n";
  EXPECT_EQ(apply_patch_paths(patch, std::nullopt), (Words{"a.txt", "/abs/b.txt", "c.txt", "d.txt"}));
  EXPECT_EQ(apply_patch_paths(patch, std::string("/w")), (Words{"/w/a.txt", "/abs/b.txt", "/w/c.txt", "/w/d.txt"}));
}

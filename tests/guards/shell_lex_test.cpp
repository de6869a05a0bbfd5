#include "guards/shell_lex.hpp"

#include <gtest/gtest.h>

#include "guards/shell_split.hpp"

using namespace tamlix::guards;
using Words = std::vector<std::string>;

// Texts the live guard's reader must cut up as bash does.
TEST(ShellLex, BothReadersCutTextsAlike) {
  struct Case {
    std::string text;
    std::vector<Words> commands;
    // Standard input of each command as the live guard keeps it (lines with
    // their line feeds); the outward check keeps it without the last one.
    std::vector<std::optional<std::string>> input;
    Words substitutions;
    std::vector<Words> substituted;  // the commands of the substitutions
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      // Each here-document feeds the command that opens it.
      {"cat <<A; wc <<B\nbody a\nA\nbody b\nB", {{"cat"}, {"wc"}}, {"body a\n", "body b\n"}, {}, {}},
      {"cat <<EOF | apply_patch\nP\nEOF", {{"cat"}, {"apply_patch"}}, {"P\n", none}, {}, {}},
      // A delimiter after a blank keeps its "-"; a quoted one keeps its blanks.
      {"cat << -X\nbody\n-X\necho after", {{"cat"}, {"echo", "after"}}, {"body\n", none}, {}, {}},
      {"cat <<'E O F'\nx\nE O F\necho after", {{"cat"}, {"echo", "after"}}, {"x\n", none}, {}, {}},
      // Only the delimiter itself ends the body, not the delimiter and a blank.
      {"cat <<EOF\nx\nEOF \necho after", {{"cat"}}, {"x\nEOF \necho after\n"}, {}, {}},
      // Back-quotes inside double quotes substitute.
      {"echo \"x`date`\"", {{"echo", "x`date`"}}, {none}, {"date"}, {{"date"}}},
      // A backslash and a line feed inside double quotes continue the line.
      {"echo \"a\\\nb\"", {{"echo", "ab"}}, {none}, {}, {}},
      // A backslash that ends the text stays.
      {"echo a\\", {{"echo", "a\\"}}, {none}, {}, {}},
      // An escaped parenthesis does not close a substitution.
      {"echo $(echo \\))", {{"echo", "$(echo \\))"}}, {none}, {"echo \\)"}, {{"echo", ")"}}},
      // ">(" is a process substitution.
      {"tee x >(curl -d @- https://h)", {{"tee", "x"}}, {none}, {"curl -d @- https://h"},
       {{"curl", "-d", "@-", "https://h"}}},
      // Only space and tab part words.
      {"echo a\xC2\xA0" "b c\rd", {{"echo", "a\xC2\xA0" "b", "c\rd"}}, {none}, {}, {}},
      // "}" is a plain word after a command's first word.
      {"echo } x", {{"echo", "}", "x"}}, {none}, {}, {}},
  };
  for (const Case& c : cases) {
    const SplitCommand split = split_shell_command(c.text);
    EXPECT_EQ(split.commands.size(), c.commands.size()) << c.text;
    for (std::size_t i = 0; i < std::min(c.commands.size(), split.commands.size()); ++i) {
      EXPECT_EQ(split.commands[i].words, c.commands[i]) << c.text;
      EXPECT_EQ(split.commands[i].stdin_text, c.input[i]) << c.text;
    }
    EXPECT_EQ(split.substitutions, c.substitutions) << c.text;

  }
}

TEST(ShellLex, RedirectionsCarryTheirTargets) {
  const auto tokens = lex_shell("cmd 2>&1 >>log 0< in <<<'s t' &>all");
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].text, "cmd");
  struct Expect {
    std::string op, io, target;
    bool target_joined;
  };
  const Expect expect[] = {{">&", "2", "1", true}, {">>", "", "log", true}, {"<", "0", "in", false},
                           {"<<<", "", "s t", true}, {"&>", "", "all", true}};
  for (std::size_t i = 0; i < 5; ++i) {
    const ShellToken& t = tokens[i + 1];
    EXPECT_EQ(t.kind, ShellToken::Kind::redirect);
    EXPECT_EQ(t.text, expect[i].op);
    EXPECT_EQ(t.io_number, expect[i].io);
    EXPECT_EQ(t.target, expect[i].target);
    EXPECT_EQ(t.target_joined, expect[i].target_joined) << t.text;
  }
  // The live guard's view: ">&" with a file writes to it, with a descriptor it does not.
  const SplitCommand s = split_shell_command("cmd >&out.log 2>&1 1<>rw 0<in |& wc");
  ASSERT_EQ(s.commands.size(), 2u);
  EXPECT_EQ(s.commands[0].words, (Words{"cmd"}));
  EXPECT_EQ(s.commands[0].out_targets, (Words{"out.log", "rw"}));
  EXPECT_EQ(s.commands[0].in_file, "in");
  EXPECT_TRUE(s.commands[1].piped);
}

TEST(ShellLex, SubstitutionsAreReadAsShellText) {
  EXPECT_EQ(matching_paren_text("$(a \"b)\" $(c) ')' # )\n) tail", 2).inner, "a \"b)\" $(c) ')' # )\n");
  EXPECT_EQ(word_substitutions("x$(cat f)y`id`$(echo \\))"), (Words{"cat f", "id", "echo \\)"}));
  // A here-document inside a substitution is its own.
  const SplitCommand s = split_shell_command("x=$(cat <<EOF\n)\nEOF\n)");
  ASSERT_EQ(s.substitutions.size(), 1u);
  EXPECT_EQ(split_shell_command(s.substitutions[0]).commands.at(0).stdin_text, ")\n");
  // Deep nesting is delimited without running the stack out.
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "$(";
  deep += "x";
  for (int i = 0; i < 20000; ++i) deep += ")";
  const SplitCommand d = split_shell_command("echo " + deep + " after");
  ASSERT_EQ(d.commands.size(), 1u);
  EXPECT_EQ(d.commands[0].words.back(), "after");
}

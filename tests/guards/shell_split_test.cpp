#include "guards/shell_split.hpp"

#include <gtest/gtest.h>

#include "guards/apply_patch.hpp"
#include "guards/command_words.hpp"

using namespace tamlix::guards;
using Words = std::vector<std::string>;

namespace {

Words words_of(const SplitCommand& s, std::size_t i) { return s.commands.at(i).words; }

}  // namespace

TEST(ShellSplit, ListsAndPipes) {
  auto s = split_shell_command("a | b || c && d; e & f");
  ASSERT_EQ(s.commands.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(s.commands[i].piped, i == 1) << i;
}

TEST(ShellSplit, Redirections) {
  auto s = split_shell_command("echo hi > out.txt 2>&1");
  ASSERT_EQ(s.commands.size(), 1u);
  EXPECT_EQ(words_of(s, 0), (Words{"echo", "hi"}));
  EXPECT_EQ(s.commands[0].out_targets, (Words{"out.txt"}));
  s = split_shell_command("cmd 2> err.log < in.txt");
  EXPECT_EQ(words_of(s, 0), (Words{"cmd"}));
  EXPECT_EQ(s.commands[0].out_targets, (Words{"err.log"}));
  EXPECT_EQ(s.commands[0].in_file, "in.txt");
}

TEST(ShellSplit, HereDocumentsAndStrings) {
  auto s = split_shell_command("cat <<-EOF\n\tx\n\tEOF\necho after");
  ASSERT_EQ(s.commands.size(), 2u);
  EXPECT_EQ(s.commands[0].stdin_text, "\tx\n");
  EXPECT_EQ(words_of(s, 1), (Words{"echo", "after"}));
  s = split_shell_command("grep x <<< \"$HOME\"");
  EXPECT_EQ(words_of(s, 0), (Words{"grep", "x"}));
  EXPECT_EQ(s.commands[0].stdin_text, "$HOME");
}

TEST(ShellSplit, Substitutions) {
  auto s = split_shell_command("echo \"$(kill 1)\"");
  EXPECT_EQ(words_of(s, 0), (Words{"echo", "$(kill 1)"}));
  EXPECT_EQ(s.substitutions, (Words{"kill 1"}));
  s = split_shell_command("diff <(ls a) b");
  EXPECT_EQ(words_of(s, 0), (Words{"diff", "b"}));
  EXPECT_EQ(s.substitutions, (Words{"ls a"}));
  s = split_shell_command("echo `date`");
  EXPECT_EQ(s.substitutions, (Words{"date"}));
}

TEST(ShellSplit, QuotesBracesCommentsAndContinuations) {
  EXPECT_EQ(words_of(split_shell_command("echo 'a b' \"c\"d"), 0), (Words{"echo", "a b", "cd"}));
  EXPECT_EQ(words_of(split_shell_command("{ a; }"), 0), (Words{"a"}));
  EXPECT_EQ(words_of(split_shell_command("echo {a,b}"), 0), (Words{"echo", "{a,b}"}));
  EXPECT_EQ(words_of(split_shell_command("echo a\\\nb"), 0), (Words{"echo", "ab"}));
  EXPECT_TRUE(split_shell_command("# only a comment").commands.empty());
  EXPECT_EQ(words_of(split_shell_command("a#b"), 0), (Words{"a#b"}));
  // Unterminated quotes and parentheses run to the end.
  EXPECT_EQ(words_of(split_shell_command("echo 'open"), 0), (Words{"echo", "open"}));
  EXPECT_EQ(split_shell_command("echo $(ls").substitutions, (Words{"ls"}));
}

TEST(CommandWords, Assignments) {
  EXPECT_FALSE(env_assignment("=x"));
  EXPECT_FALSE(env_assignment("1A=x"));
  EXPECT_FALSE(env_assignment("A-B=x"));
  auto a = env_assignment("A_1=");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first, "A_1");
  EXPECT_EQ(a->second, "");
}

TEST(CommandWords, Wrappers) {
  struct Case {
    Words in;
    Words out;
  };
  const Case cases[] = {
      {{"/usr/bin/env", "-i", "FOO=1", "BAR=2", "nohup", "tamlix"}, {"tamlix"}},
      {{"timeout", "10", "sudo", "-E", "x"}, {"x"}},
      {{"nice", "-n", "5", "x", "-y"}, {"x", "-y"}},
      {{"env", "-S", "whole command"}, {}},
      {{"caffeinate", "-i", "make"}, {"make"}},
  };
  for (const Case& c : cases) {
    Words w = c.in;
    std::map<std::string, std::string> env;
    strip_wrappers(w, env);
    EXPECT_EQ(w, c.out) << c.in.front();
  }
  Words w{"env", "FOO=1", "BAR=2", "x"};
  std::map<std::string, std::string> env;
  strip_wrappers(w, env);
  EXPECT_EQ(env.size(), 2u);
  EXPECT_TRUE(contains_whole_word("please quit now", {"quit"}));
  EXPECT_FALSE(contains_whole_word("quitter my_quit", {"quit"}));
}

TEST(ApplyPatch, PathsInLineOrder) {
  const std::string patch =
      "*** Begin Patch\n*** Update File: a.txt\n*** Move to: /abs/b.txt\n  *** Add File: c.txt\n*** Delete File:\n"
      "*** Delete File: d.txt\r\n*** End Patch\n";
  EXPECT_EQ(apply_patch_paths(patch, std::nullopt), (Words{"a.txt", "/abs/b.txt", "c.txt", "d.txt"}));
  EXPECT_EQ(apply_patch_paths(patch, std::string("/w")), (Words{"/w/a.txt", "/abs/b.txt", "/w/c.txt", "/w/d.txt"}));
}

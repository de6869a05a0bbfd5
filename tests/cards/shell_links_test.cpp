/*
 * Checks how links are drawn from a shell command by reading its text, without running it. The
 * command is split into simple commands and words, variables and loops are expanded, and calls to
 * known scripts become links. A command string handed to another shell is read the same way, one
 * level deeper. When a value cannot be known from the text, as with $(date), the call gives no
 * link.
 */
#include "cards/shell_links.hpp"

#include <gtest/gtest.h>

using namespace tamlix::cards;

namespace {

// Writes each link as kind|label|target on its own line, so one string compares number, order and
// content. The depth is the nesting level at which reading starts.
std::string shown(const std::string& command, int depth = 0) {
  std::string out;
  for (const auto& l : shell_command_links(command, depth)) out += l.kind + "|" + l.label + "|" + l.target + "\n";
  return out;
}

}  // namespace

// The script must be the command itself: env, command and assignments in front are looked through,
// but after echo, sudo or source it gives nothing. Just one argument after add becomes the label,
// so "add one two" gives one. Both branches of an if are read, since the condition is not
// evaluated.
TEST(ShellLinks, ScriptCalls) {
  const struct {
    std::string command;
    std::string want;
  } cases[] = {
      {"queue.sh add 'Fix the login page'", "queue|Fix the login page|\n"},
      {"queue.sh add", ""},
      {"bash ~/HQ/.viviro/scripts/note.sh todo \"Call the bank\"", "action-item|Call the bank|\n"},
      {"note.sh ask 'Which colour?'; note.sh queue 'Paint it'", "decision|Which colour?|\nqueue|Paint it|\n"},
      {"queue.sh set done 'Login works' && queue.sh set-if q-1 done 'Map works'", "qa|Login works|\nqa|Map works|\n"},
      {"qa.sh add '- [ ]- [ ] Try the map <!-- id:4 -->'", "qa|Try the map|\n"},
      {"qa.sh add '- [x] - [ ] Done twice'", "qa|- [ ] Done twice|\n"},
      {"qa.sh add '<!-- only -->'", "qa||\n"},
      {"project.sh ~/code/atlas/ 'Add a legend'", "project|Add a legend|atlas\n"},
      {"project.sh atlas ''", ""},
      {"dispatch.sh --fast ~/HQ/Log/Briefs/20260101-web-tour.md.md", "dispatch|20260101-web-tour|~/HQ/Log/Briefs/20260101-web-tour.md.md\n"},
      {"$HQ/.viviro/scripts/queue.sh add x", "queue|x|\n"},
      {"source queue.sh add x; . queue.sh add y; sudo queue.sh add z", ""},
      {"env A=1 command queue.sh add 'with env'", "queue|with env|\n"},
      {"if true; then queue.sh add yes; else queue.sh add no; fi", "queue|yes|\nqueue|no|\n"},
      {"queue.sh ADD x", ""},
      {"queue.sh add one \\\n  two", "queue|one|\n"},
      {"echo project.sh atlas go", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.command), c.want) << c.command;
}

// A variable's value is expanded when it is used, not when it is set, so in A=$B; B=deep the later
// B is seen and $A gives deep. One unknown part, such as $?, drops the whole link, while a lone $
// is plain text.
TEST(ShellLinks, VariablesAndQuotes) {
  const struct {
    std::string command;
    std::string want;
  } cases[] = {
      {"T='the map'; queue.sh add \"fix $T\" && queue.sh add ${T}", "queue|fix the map|\nqueue|the map|\n"},
      {"T=x queue.sh add \"$T\"", ""},  // a prefix sets nothing for later expansion, and the argument stays empty
      {"export T=tour; queue.sh add $T", "queue|tour|\n"},
      {"queue.sh add 'keep $T literally'", "queue|keep $T literally|\n"},
      {"T=a; queue.sh add \"$T and $?\"", ""},
      {"queue.sh add \"costs $ 5\"", "queue|costs $ 5|\n"},
      {"queue.sh add \"run $(date)\"", ""},
      {"queue.sh add \"${T:-x}\"", ""},
      {"queue.sh add \"$1\"", ""},
      {"A=$B; B=deep; queue.sh add \"$A\"", "queue|deep|\n"},
      {"A=$A; queue.sh add \"x$A\"", ""},  // a value that names itself goes no deeper than 4 levels
      {"queue.sh add \"a \\\"b\\\" \\$c\"", "queue|a \"b\" $c|\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.command), c.want) << c.command;
}

TEST(ShellLinks, Loops) {
  EXPECT_EQ(shown("for p in atlas pong tour; do project.sh $p 'ship it'; done"),
            "project|ship it|atlas\nproject|ship it|pong\nproject|ship it|tour\n");
  EXPECT_EQ(shown("for p in `ls`; do project.sh $p 'ship it'; done"), "");
  std::string nested = "for a in 1 2 3 4 5\ndo\n  for b in 1 2 3 4 5\n  do\n    queue.sh add \"$a-$b\"\n  done\ndone";
  auto links = shell_command_links(nested, 0);
  // The two loops would make 25 links, but the list stops at 12. That is five for a=1, five for
  // a=2 and two for a=3, which is why the last label is 3-2.
  ASSERT_EQ(links.size(), 12u);
  EXPECT_EQ(links.front().label, "1-1");
  EXPECT_EQ(links.back().label, "3-2");
  // After its loop the variable keeps its one value for later commands.
  EXPECT_EQ(shown("for p in a; do true; done; queue.sh add $p"), "queue|a|\n");
}

// The string is taken from the argument after -c, also when it is joined as -lc or follows -x, but
// not after --, which ends the options. For cmd, the words after /C form the command.
TEST(ShellLinks, NestedCommandStrings) {
  const struct {
    std::string command;
    std::string want;
  } cases[] = {
      {"bash -lc 'queue.sh add one && note.sh todo two'", "queue|one|\naction-item|two|\n"},
      {"sh -- -c 'queue.sh add one'", ""},
      {"sh -x -c \"queue.sh add one\"", "queue|one|\n"},
      {"CMD.EXE /C queue.sh add one", "queue|one|\n"},
      {"powershell.exe -Command \"queue.sh add one\"", "queue|one|\n"},
      {"bash -c", ""},
      {"X='queue.sh add v'; bash -c \"$X\"", "queue|v|\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.command), c.want) << c.command;
  auto wrap = [](const std::string& inner) { return "bash -c \"" + inner + "\""; };
  std::string three = "bash -c 'queue.sh add deep'";
  // This holds two nested strings, the sh one and the bash one inside it. Starting at depth 1 the
  // inner one is level 3 and is read; starting at depth 2 it would be level 4.
  std::string level3 = "sh -c \"" + three + "\"";
  // Three nested strings are read, a fourth is not.
  EXPECT_EQ(shown(level3, 1), "queue|deep|\n");
  EXPECT_EQ(shown(level3, 2), "");
  EXPECT_EQ(shown(wrap("queue.sh add x"), 3), "");
}

TEST(ShellLinks, Helpers) {
  EXPECT_TRUE(is_assignment("A_1=x"));
  // A leading digit and an empty value are both accepted; at least one name character before the
  // equals sign is required.
  EXPECT_TRUE(is_assignment("1A="));
  EXPECT_FALSE(is_assignment("=x"));
  EXPECT_FALSE(is_assignment("a-b=x"));
  EXPECT_EQ(hq_script_name("./scripts/project.sh"), "project.sh");
  EXPECT_EQ(hq_script_name("Project.sh"), std::nullopt);
  // Touching quoted parts join into one word, so 'b c'"" is just b c. The double semicolon adds no
  // empty command, and the escaped space keeps e f together.
  auto commands = split_shell_commands("a 'b c'\"\"  d;; e\\ f | g");
  ASSERT_EQ(commands.size(), 3u);
  ASSERT_EQ(commands[0].size(), 3u);
  EXPECT_EQ(commands[0][1].text, "b c");
  EXPECT_EQ(commands[0][2].text, "d");
  EXPECT_EQ(commands[1][0].text, "e f");
  // An empty pair of quotes still counts as a word, so the arguments after it keep their
  // positions.
  auto empty_word = split_shell_commands("x ''");
  ASSERT_EQ(empty_word[0].size(), 2u);
  EXPECT_EQ(empty_word[0][1].text, "");
}

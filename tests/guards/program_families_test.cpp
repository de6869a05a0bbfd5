// The program table: each name in one row, rows whose columns fit together,
// and, for every row, its options that take a value read so that the value
// is never taken for the target and the target is still found (a writer's
// file, a wrapper's program).
#include "guards/program_families.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>

#include "guards/judge_wrappers.hpp"
#include "guards/live_judge.hpp"
#include "guards/probe_table.hpp"
#include "support/test_support.hpp"

using namespace tamlix::guards;
using tamlix::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The data folder as a command names it.
const std::string kept = "~/.local/share/com.tamlix.app";

class Families : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp.path();
  fs::path data = home / ".local/share/com.tamlix.app";

  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(home / "work");
  }

  // The verdict in short: "folder", "ask", "" (guards/probe_table.hpp).
  std::string outcome(const std::string& text) {
    JudgeContext c;
    c.home = home.string();
    c.data_folder = data;
    c.cwd = home / "work";
    c.probe = file_reading_probe();
    start_limits(c);
    ShellState shell = shell_at_start(c);
    const Refusal v = judge_command_line(c, text, shell, 0);
    return tamlix::test::verdict_kind(v, &c);
  }
};

// The words that make a row's `when` hold: an option of it that takes no
// value, or its first letter.
std::string condition_of(const ProgramFamily& f) {
  if (f.when.empty() || f.when.always) return "";
  for (std::string_view o : f.when.options)
    if (!tamlix::core::one_of(o, f.valued)) return std::string(o) + " ";
  return std::string("-") + f.when.letters.front() + " ";
}

// Whether an option's value is itself written (an output, a folder it fills).
bool written_value(const ProgramFamily& f, std::string_view option) {
  using tamlix::core::one_of;
  return one_of(option, f.outputs.shorts) || one_of(option, f.outputs.longs) || one_of(option, f.into.shorts) ||
         one_of(option, f.into.longs);
}

}  // namespace

TEST(FamilyTable, EveryNameIsInOneRowAndFound) {
  std::map<std::string_view, int> rows_of;
  for (const ProgramFamily& f : program_families()) {
    EXPECT_GT(f.names.size(), 0u);
    for (std::string_view n : f.names) {
      ++rows_of[n];
      EXPECT_FALSE(n.empty());
      // The judgement looks programs up by their lower-case name.
      for (char ch : n) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(ch))) << n;
      EXPECT_EQ(family_of(n), &f) << n;
    }
  }
  for (const auto& [name, rows] : rows_of) EXPECT_EQ(rows, 1) << "`" << name << "` is in " << rows << " rows";

  // A name its row covers by its start, and names of no row.
  ASSERT_NE(family_of("python3.12"), nullptr);
  EXPECT_EQ(family_of("python3.12"), family_of("python"));
  EXPECT_EQ(family_of("python3.12")->language, Language::code);
  EXPECT_EQ(family_of("SUDO"), nullptr);
  EXPECT_EQ(family_of("frobnicate"), nullptr);
  EXPECT_EQ(family_of(""), nullptr);
}

TEST(FamilyTable, RowsWhoseColumnsFitTogether) {
  for (const ProgramFamily& f : program_families()) {
    const std::string row(*f.names.begin());
    SCOPED_TRACE(row);
    // What a row writes, it says how to word.
    if (f.target != Target::none || f.write_rule) {
      EXPECT_FALSE(f.verb.empty());
    }
    if (!f.into.empty() && !f.write_rule) {
      EXPECT_FALSE(f.into_verb.empty());
    }
    // The holder check and the writes' conditions belong to a writer.
    if (f.holders || !f.when.empty() || !f.unless.empty() || f.outputs_last || f.keeps_content || f.judged_on) {
      EXPECT_TRUE(f.writes());
    }
    // An interpreter's columns belong to an interpreter.
    if (!f.code_letters.empty() || f.code_valued.size() > 0 || f.dialect != Dialect::plain) {
      EXPECT_EQ(f.language, Language::code);
    }
    // A wrapper is taken off by its rule exactly when its row says so.
    EXPECT_EQ(f.wrapper.kind == Wraps::rule, f.wrapper.rule != nullptr);
    if (f.wrapper.kind == Wraps::no || f.wrapper.kind == Wraps::word) {
      EXPECT_EQ(f.wrapper.writes.size() + f.wrapper.chdir.size() + f.wrapper.roots.size() + f.wrapper.attach.size() +
                    f.wrapper.lists.size() + f.wrapper.edits.size(),
                0u);
    }
    // Every option is spelled as one.
    for (WordList list : {f.valued, f.when.options, f.unless.options, f.outputs.shorts, f.outputs.longs, f.into.shorts,
                       f.into.longs, f.code_valued, f.wrapper.writes, f.wrapper.chdir, f.wrapper.roots,
                       f.wrapper.attach, f.wrapper.lists, f.wrapper.edits})
      for (std::string_view o : list) EXPECT_TRUE(o.size() >= 2 && o.front() == '-') << o;
  }
}

// For each writer whose row says its writes: the target after every option
// that takes a value is found, and the value itself is not written.
TEST_F(Families, ValuedOptionsLeaveTheTargetToBeFound) {
  for (const ProgramFamily& f : program_families()) {
    if (f.write_rule || f.target == Target::none) continue;
    for (std::string_view name : f.names) {
      const std::string program = std::string(name) + " " + condition_of(f);
      // Operands before the target, where the target is the second.
      const std::string before = f.target == Target::second ? "/tmp/in " : "";
      for (std::string_view option : f.valued) {
        const std::string o(option);
        SCOPED_TRACE(program + o);
        EXPECT_EQ(outcome(program + o + " 1 " + before + kept + "/t"), "folder");
        if (!written_value(f, o)) {
          EXPECT_NE(outcome(program + o + " " + kept + "/v " + before + "/tmp/t"), "folder");
        }
        if (o.starts_with("--")) {
          EXPECT_EQ(outcome(program + o + "=1 " + before + kept + "/t"), "folder");
        }
      }
      SCOPED_TRACE(program);
      EXPECT_EQ(outcome(program + before + kept + "/t"), "folder");
      EXPECT_EQ(outcome(program + "-- " + before + kept + "/t"), "folder");
    }
  }
}

// A writer's outputs, and the folder it fills when no target is named.
TEST_F(Families, OutputsAndFoldersFilledAreWritten) {
  for (const ProgramFamily& f : program_families()) {
    if (f.write_rule) continue;
    for (std::string_view name : f.names) {
      const std::string program = std::string(name) + " " + condition_of(f);
      for (WordList list : {f.outputs.shorts, f.outputs.longs}) {
        for (std::string_view option : list) {
          SCOPED_TRACE(program + std::string(option));
          EXPECT_EQ(outcome(program + std::string(option) + " " + kept + "/o /tmp/in"), "folder");
          EXPECT_EQ(outcome(program + std::string(option) + " /tmp/o /tmp/in"), "");
        }
      }
      if (f.target == Target::operands) continue;
      for (WordList list : {f.into.shorts, f.into.longs}) {
        for (std::string_view option : list) {
          SCOPED_TRACE(program + std::string(option));
          EXPECT_EQ(outcome(program + std::string(option) + " " + kept + "/sub"), "folder");
        }
      }
    }
  }
}

// The families with rules of their own, by the options their rows give.
TEST_F(Families, RulesFindTheirTargetPastTheirOptions) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"chmod --reference /tmp/r " + kept + "/x", "folder"},
      {"chmod -R -v 000 ~/.local/share", "folder"},
      {"chown -v me " + kept + "/x", "folder"},
      {"mv -t " + kept + " /tmp/a", "folder"},
      {"mv -S " + kept + "/s /tmp/a /tmp/b", ""},
      {"mv --suffix=.old /tmp/a " + kept + "/b", "folder"},
      {"cp -t " + kept + " /tmp/a", "folder"},
      {"cp --target-directory=" + kept + " /tmp/a", "folder"},
      {"rsync -a /tmp/a host:" + kept, ""},
      {"ln -s /tmp/a " + kept + "/l", "folder"},
      {"ln -t " + kept + " /tmp/a", "folder"},
      {"ln -S .bak /tmp/a /tmp/l", ""},
      {"dd if=/tmp/a of=" + kept + "/x", "folder"},
      {"sed -i -e s/a/b/ " + kept + "/x", "folder"},
      {"sed -i --expression=s/a/b/ " + kept + "/x", "folder"},
      {"sed -i -l 5 s/a/b/ " + kept + "/x", "folder"},
      {"perl -pi -e 1 " + kept + "/x", "folder"},
      {"gawk -i inplace -v x=1 1 " + kept + "/x", "folder"},
      {"defaults write " + kept + "/p k v", "folder"},
      {"7z x -o" + kept + " /tmp/a.7z", "folder"},
      {"7z a -t7z " + kept + "/a.7z /tmp/x", "folder"},
      {"cpio -i -kept " + kept + " < /tmp/a.cpio", "folder"},
      {"vim -c ':w " + kept + "/x' /tmp/a", "folder"},
      {"ed -p '*' " + kept + "/x", "folder"},
      {"exiftool -overwrite_original -d %Y " + kept + "/x.jpg", "folder"},
      {"exiftool -o " + kept + "/x.jpg /tmp/a.jpg", "folder"},
      {"wget -P " + kept + " http://example.com/", "folder"},
      {"wget -O /tmp/x -P " + kept + " http://example.com/", ""},
      {"mktemp -p " + kept, "folder"},
      {"mktemp --suffix .x " + kept + "/tXXXX", "folder"},
      {"make -C " + kept, "folder"},
      {"cmake -S " + kept + " -B /tmp/b", "folder"},
      {"tar -xf /tmp/a.tar -C " + kept, "folder"},
      {"tar --exclude-from /tmp/e -cf " + kept + "/a.tar /tmp/x", "folder"},
      {"tar cf " + kept + "/a.tar /tmp/x", "folder"},
      {"git -C " + kept + " status", "folder"},
      {"git clone -b main /tmp/r " + kept + "/r", "folder"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.want) << c.text;
}

// Every wrapper comes off with its options, those that take a value too, and
// the program behind it is judged.
TEST_F(Families, WrappersComeOffPastEveryValuedOption) {
  for (const ProgramFamily& f : program_families()) {
    if (f.wrapper.kind != Wraps::options) continue;
    for (std::string_view name : f.names) {
      std::string program(name);
      if (f.wrapper.subcommand) program += " record";
      const std::string after = std::string(f.wrapper.one_word ? " 5" : "") + (f.wrapper.root ? " /srv" : "");
      SCOPED_TRACE(program);
      EXPECT_EQ(outcome(program + after + " rm -rf " + kept), "folder");
      for (std::string_view option : f.valued) {
        const std::string o(option);
        SCOPED_TRACE(o);
        EXPECT_EQ(outcome(program + " " + o + " 1" + after + " rm -rf " + kept), "folder");
        if (o.starts_with("--")) {
          EXPECT_EQ(outcome(program + " " + o + "=1" + after + " rm -rf " + kept), "folder");
        } else {
          EXPECT_EQ(outcome(program + " " + o + "1" + after + " rm -rf " + kept), "folder");
        }
      }
      // What the wrapper itself writes is a write.
      for (std::string_view option : f.wrapper.writes)
        EXPECT_EQ(outcome(program + " " + std::string(option) + " " + kept + "/log" + after + " true"), "folder")
            << option;
    }
  }
}

// The wrapper words as the unwrapping sees them: where the program starts.
TEST_F(Families, WrapperWordsAreTakenOffToTheProgram) {
  JudgeContext c;
  c.home = home.string();
  c.cwd = home / "work";
  const ShellState shell = shell_at_start(c);
  auto start = [&](std::vector<std::string> words) {
    Args args;
    for (std::string& w : words) args.push_back(plain_arg(std::move(w)));
    OwnAssignments own;
    const Unwrapped u = unwrap(c, args, own, shell);
    return u.stop || u.command_text ? std::string("(runs nothing of its own)")
                                    : u.start < args.size() ? args[u.start].text : std::string("(none)");
  };
  for (std::string_view word : family_of("if")->names) EXPECT_EQ(start({std::string(word), "rm", "x"}), "rm") << word;
  for (const ProgramFamily& f : program_families()) {
    if (f.wrapper.kind != Wraps::options) continue;
    for (std::string_view name : f.names)
      for (std::string_view option : f.valued) {
        std::vector<std::string> words{std::string(name)};
        if (f.wrapper.subcommand) words.push_back("record");
        words.insert(words.end(), {std::string(option), "1"});
        if (f.wrapper.one_word) words.push_back("5");
        if (f.wrapper.root) words.push_back("/srv");
        words.insert(words.end(), {"rm", "x"});
        EXPECT_EQ(start(words), "rm") << name << " " << option;
      }
  }
  // The programs behind no wrapper, and wrappers that run nothing.
  EXPECT_EQ(start({"rm", "x"}), "rm");
  EXPECT_EQ(start({"Sudo", "rm", "x"}), "Sudo");
  EXPECT_EQ(start({"command", "-v", "rm"}), "(runs nothing of its own)");
  EXPECT_EQ(start({"sudo", "-l"}), "(runs nothing of its own)");
}

TEST_F(Families, WrappersWithRulesComeOff) {
  const std::string cases[] = {
      "env -u X A=1 rm -rf " + kept,
      "env -C /tmp rm -rf " + kept,
      "env -S 'rm -rf " + kept + "'",
      "ionice -c 2 -n 7 rm -rf " + kept,
      "chrt -T 1 5 rm -rf " + kept,
      "taskset 3 rm -rf " + kept,
      "cpulimit -l 50 rm -rf " + kept,
      "prlimit --nofile=64 rm -rf " + kept,
      "flock -w 5 /tmp/lock rm -rf " + kept,
      "flock /tmp/lock -c 'rm -rf " + kept + "'",
      "script -q -c 'rm -rf " + kept + "' /tmp/ts",
      "busybox rm -rf " + kept,
      "su -s /bin/sh me -c 'rm -rf " + kept + "'",
      "runuser -u me -- rm -rf " + kept,
      "sg staff -c 'rm -rf " + kept + "'",
      "watch -n 1 rm -rf " + kept,
      "bwrap --bind / / --tmpfs /tmp rm -rf " + kept,
      "unshare -r rm -rf " + kept,
  };
  for (const std::string& text : cases) EXPECT_EQ(outcome(text), "folder") << text;
}

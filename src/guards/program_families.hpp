#pragma once
// What the judgement knows of programs, as one table: a row for each family
// of programs judged alike, with their names, the options that take a value,
// what they read, which of their words they write and how the owner is told,
// the holder check, what they run, and the wrapper words they are. A program
// the judgement has no row for may write anything it is given.
//
// A new program, option or wrapper is a row (or a word in one); a family's
// own rule is a function its row names, for what the columns cannot say.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "guards/judge_context.hpp"
#include "guards/judge_words.hpp"
#include "guards/shell_split.hpp"

namespace tamlix::guards {

// Options by their spelling: a short one ("-o") is also read attached
// ("-ofile") and closing a cluster ("-qo file"); a long one also as
// "--output=file".
struct OptionNames {
  WordList shorts = {};
  WordList longs = {};
  bool empty() const { return shorts.size() == 0 && longs.size() == 0; }
};

// The values of the options in `args`, in order.
std::vector<Arg> values_of(const Args& args, const OptionNames& options);

// Whether a command gives one of some options: one of `options` as written,
// or a cluster of single-letter options holding one of `letters`; with
// `always`, every command does.
struct Given {
  bool always = false;
  WordList options = {};
  std::string_view letters = {};
  bool empty() const { return !always && options.size() == 0 && letters.empty(); }
  bool in(const Args& args) const;
};

// What a program does with what its operands name.
enum class Reads : std::uint8_t {
  some,      // it may read them: one the guard can name is checked
  contents,  // it reads them: one the guard can't name is asked about too
  names,     // it only names them (ls, rm, cd) or runs them (a shell): nothing is read
};

// Which of its operands a writer writes.
enum class Target : std::uint8_t { none, operands, first, second };

// The language a program runs.
enum class Language : std::uint8_t {
  none,
  shell,       // a shell: sh -c TEXT, a script, its standard input
  shell_text,  // `.`, `source`, `eval`: shell text in this shell
  code,        // an interpreter of another language
};

// How an interpreter's words are read besides its code options.
enum class Dialect : std::uint8_t {
  plain,
  awk,     // the program text is the first operand; NAME=VALUE operands and -v set variables
  python,  // -m MODULE runs a module with the words after it
};

// How a wrapper word is taken off the front of a command.
enum class Wraps : std::uint8_t {
  no,
  word,     // the word alone (!, if, do, coproc)
  options,  // the word and its options, as its row says
  rule,     // by its row's own rule
};

struct ProgramFamily;
struct Unwrapping;  // guards/judge_wrappers.hpp

// One program about to run, as a family's rules see it.
struct ProgramCall {
  JudgeContext& context;
  const ProgramFamily& family;
  std::string_view name;         // lower case, without its folder
  const Args& args;              // the words after the program
  const ShellCommand& command;
  const ShellCommand* previous;  // the command piped into it
  ShellState& line;              // the line's shell, which builtins change
  ShellState& here;              // the shell it runs in (a wrapper may have moved it)
  const OwnAssignments& own;
  int depth;
};

// What a program's own rule makes of it: the answer (`settled`), or nothing
// yet, and the judgement goes on.
struct Ruling {
  bool settled = false;
  Refusal refusal;
};
Ruling answer(Refusal refusal);
Ruling goes_on();

// The wrapper words of a family.
struct WrapperShape {
  Wraps kind = Wraps::no;
  WordList writes = {};      // options whose value is a file it writes (a log, a lock)
  WordList chdir = {};       // options whose value is the folder the program runs in
  WordList roots = {};       // options whose value it binds or roots the program at
  WordList attach = {};      // options whose value is a process it attaches to
  WordList lists = {};       // options under which it runs nothing (sudo -l)
  WordList edits = {};       // options under which its operands are files it writes (sudo -e)
  bool subcommand = false;   // a subcommand comes before its options (perf record)
  bool one_word = false;     // one word follows its options before the program (a duration)
  bool root = false;         // the folder it roots the program at follows its options (chroot)
  bool stops_alone = false;  // with nothing after its options, it runs nothing
  void (*rule)(Unwrapping&) = nullptr;
};

struct ProgramFamily {
  WordList names = {};
  bool name_prefix = false;  // also every name that starts with one of the names (python3.12)
  bool keyword = false;      // a shell word that opens or closes a compound command and runs nothing

  // What it reads.
  Reads reads = Reads::some;
  bool prints = false;       // it only prints: it writes nothing its operands name and runs nothing
  bool destination = false;  // its destination (-t DIR, the last operand) is written, not read
  Given searches = {};       // given no operand, it searches the folder it works in

  // What it writes.
  WordList valued = {};              // the options that take a value: the value is no operand
  Target target = Target::none;
  std::string_view verb = "writes";  // how the owner is told what it does to a target
  bool holders = false;              // a target that holds a kept folder is refused (rm -r ~/.local)
  bool keeps_content = false;        // it changes its targets' modes or attributes only
  Given when = {};                   // without one of these it writes nothing (none: always)
  Given unless = {};                 // with one of these it writes nothing
  OptionNames outputs = {};          // options whose value is a file it writes
  bool outputs_last = false;         // its outputs are looked at after its targets
  OptionNames into = {};             // options whose value is a folder it fills, where no target is named
  std::string_view into_verb = {};
  std::string_view cwd_verb = {};    // where neither is named, it writes into the folder it works in
  Refusal (*write_rule)(ProgramCall&) = nullptr;
  bool judged_on = false;            // what it runs (its code, its program) is judged after its writes

  // What it runs.
  Language language = Language::none;
  Dialect dialect = Dialect::plain;
  std::string_view code_letters = {};  // an interpreter's letters for inline code (python -c, perl -e)
  WordList code_valued = {};           // an interpreter's options with a value of their own
  // Options whose value is a command it runs, judged a group at a time.
  std::initializer_list<OptionNames> runs_options = {};
  Ruling (*runs)(ProgramCall&) = nullptr;

  // As a wrapper word in front of the real program.
  WrapperShape wrapper = {};

  // Whether its row says what it writes.
  bool writes() const;
};

// The table.
std::span<const ProgramFamily> program_families();

// The family of a program by its name (the judgement looks up the lower-case
// name, the wrappers the word as written), or none.
const ProgramFamily* family_of(std::string_view name);

}  // namespace tamlix::guards

#pragma once
// The words of one command once expanded, and the small readers the judgement
// takes them apart with: options and their values, operands, the destination
// of a copy.
#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "guards/shell_expand.hpp"

namespace tamlix::guards {

// No refusal, or one refusal sentence for the agent.
using Refusal = std::optional<std::string>;

// The assignments written in front of one command (and those an `env`
// wrapper carries).
using OwnAssignments = std::map<std::string, std::string>;

// One argument once expanded: its text, what is left unresolved in it, and
// the word as it was written.
struct Arg {
  std::string text;
  Expanded::Unknown unknown = Expanded::Unknown::none;
  std::string why;
  std::string written;
};
using Args = std::vector<Arg>;

// A list of words: program names, options.
using WordList = std::initializer_list<std::string_view>;

// Whether a word starts with "-".
bool dashed(std::string_view w);

bool contains(std::string_view text, std::string_view part);

// The file name after the last "/", lower-cased (".exe" kept, unlike the outward checks).
std::string judged_program_name(std::string_view word);

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> ends);

// The text's first line, without a trailing "\r".
std::string_view first_line(std::string_view text);

// A word with nothing unresolved in it.
Arg plain_arg(std::string text);

// The text as one word of shell, in single quotes.
std::string shell_quoted(std::string_view text);

// The texts of the arguments from `from` on.
std::vector<std::string> arg_texts(const Args& args, std::size_t from = 0);

// The arguments from `from` on, joined by spaces (an unresolved one as written).
std::string joined_args(const Args& args, std::size_t from = 0);

// The destination of cp and its kin: -t DIR, --target-directory=DIR, or the last operand.
std::optional<std::size_t> destination_index(const Args& args, bool* is_folder_option);

// Whether a word names the long option as GNU getopt reads it: whole, or
// cut short ("--outp" for "--output"), with or without "=value". A cut that
// could name other options too is taken for this one: the program would
// refuse it, or mean this.
bool long_option_is(std::string_view word, std::string_view option);

// Whether a word names one of the options: a short one spelled exactly, a
// long one as long_option_is reads it.
bool names_option(std::string_view word, WordList options);

// An option's value: "-o F", "-oF", "--output F" or "--output=F" (a long one
// cut short as getopt allows).
std::vector<Arg> option_values(const Args& args, std::initializer_list<std::string_view> shorts,
                               std::initializer_list<std::string_view> longs);

// Whether one of the options is given, spelled exactly.
bool has_option(const Args& args, std::initializer_list<std::string_view> options);

// A cluster of single-letter options holding a letter: -rf holds r.
bool has_short_flag(const Args& args, char letter);

// Operands: the arguments that are not options (everything after "--"); an
// option among `valued` takes the word after it.
std::vector<const Arg*> operands_of(const Args& args, std::initializer_list<std::string_view> valued = {});

// Walks the options from `i`: valued ones take the next word (or "=value" /
// an attached "-uroot"); "--" ends them. Answers the index of the first operand.
template <class Seen>
std::size_t walk_options(const Args& args, std::size_t i, WordList valued, Seen seen) {
  while (i < args.size()) {
    const Arg& a = args[i];
    if (a.unknown == Expanded::Unknown::any || !dashed(a.text) || a.text == "-") return i;
    if (a.text == "--") return i + 1;
    if (a.text.starts_with("--")) {
      const auto eq = a.text.find('=');
      std::string name = a.text.substr(0, eq);
      // A long option cut short is the valued one it starts, as getopt reads it.
      if (!core::one_of(name, valued))
        for (std::string_view v : valued)
          if (v.starts_with("--") && long_option_is(name, v)) {
            name = std::string(v);
            break;
          }
      if (eq != std::string::npos) {
        Arg value{a.text.substr(eq + 1), a.unknown, a.why, a.written};
        seen(name, &value);
      } else if (core::one_of(name, valued) && i + 1 < args.size()) {
        seen(name, &args[i + 1]);
        ++i;
      } else {
        seen(name, nullptr);
      }
      ++i;
      continue;
    }
    const std::string name = a.text.substr(0, 2);
    if (core::one_of(name, valued)) {
      if (a.text.size() > 2) {
        Arg value{a.text.substr(2), a.unknown, a.why, a.written};
        seen(name, &value);
      } else if (i + 1 < args.size()) {
        seen(name, &args[i + 1]);
        ++i;
      } else {
        seen(name, nullptr);
      }
    } else {
      // A cluster of flags: each letter on its own.
      for (std::size_t k = 1; k < a.text.size(); ++k) seen(std::string{'-', a.text[k]}, nullptr);
    }
    ++i;
  }
  return i;
}

}  // namespace tamlix::guards

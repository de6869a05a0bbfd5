/*
 * Takes the expanded words of one command apart, without touching files or running anything. The
 * small text tests at the top feed the readers below them, which pick out option values, flags,
 * operands and a copy's destination. Long options may be cut short, and long_option_is decides
 * that for the others. A value cut out of a longer word keeps that word's unresolved state and
 * written form, so later judgement still knows how far to believe it.
 */
#include "guards/judge_words.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "guards/command_words.hpp"

namespace tamlix::guards {

using Unknown = Expanded::Unknown;

bool dashed(std::string_view w) { return !w.empty() && w.front() == '-'; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string judged_program_name(std::string_view word) { return core::ascii_lower(last_component(word)); }

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> ends) {
  return std::any_of(ends.begin(), ends.end(), [&](std::string_view e) { return text.ends_with(e); });
}

std::string_view first_line(std::string_view text) {
  // With no newline, find gives npos and the minimum falls back to the whole text. "a\r\nb" gives
  // "a".
  std::string_view line = text.substr(0, std::min(text.find('\n'), text.size()));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

Arg plain_arg(std::string text) { return Arg{text, Unknown::none, "", text}; }

std::vector<std::string> arg_texts(const Args& args, std::size_t from) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < args.size(); ++i) out.push_back(args[i].text);
  return out;
}

std::string joined_args(const Args& args, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < args.size(); ++i) {
    if (i > from) out += ' ';
    // A wholly unresolved word has no dependable text, so its written form is used.
    out += args[i].unknown == Unknown::any ? args[i].written : args[i].text;
  }
  return out;
}

// The flag is set to true but not cleared, so it must start out false. For --target-directory=DIR
// the index is that of the whole option word, and the folder still has to be cut from it.
std::optional<std::size_t> destination_index(const Args& args, bool* is_folder_option) {
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i].text;
    if ((a == "-t" || a == "--target-directory") && i + 1 < args.size()) {
      if (is_folder_option) *is_folder_option = true;
      return i + 1;
    }
    if (a.starts_with("--target-directory=")) {
      if (is_folder_option) *is_folder_option = true;
      return i;
    }
    // An unresolved word counts as an operand even when its text starts with a dash.
    if (!dashed(a) || args[i].unknown == Unknown::any) last = i;
  }
  return last;
}

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one is
    // written, and a new one opened: it's becomes 'it'\''s'.
    if (ch == '\'') out += "'\\''";
    else out += ch;
  }
  return out + "'";
}

bool long_option_is(std::string_view word, std::string_view option) {
  const std::string_view name = word.substr(0, word.find('='));
  // The length test keeps a bare "--" out, since it is a prefix of every long option.
  return name.size() > 2 && name.starts_with("--") && option.starts_with("--") && option.starts_with(name);
}

bool names_option(std::string_view word, WordList options) {
  return std::any_of(options.begin(), options.end(),
                     [&](std::string_view o) { return word == o || long_option_is(word, o); });
}

std::vector<Arg> option_values(const Args& args, std::initializer_list<std::string_view> shorts,
                               std::initializer_list<std::string_view> longs) {
  std::vector<Arg> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Arg& a = args[i];
    if (a.text == "--") break;
    for (std::string_view s : shorts) {
      if (a.text == s && i + 1 < args.size()) {
        out.push_back(args[i + 1]);
      } else if (s.size() == 2 && a.text.size() > 2 && a.text[0] == '-' && a.text[1] != '-') {
        // In a cluster (-qO file, -qOfile) the letter's value is the rest or the next word.
        const std::size_t at = a.text.find(s[1], 1);
        // The letter counts as an option only if what stands before it could be flags. For "-O",
        // the word "-qOfile" finds the letter at 2 and yields "file", while "-q=O" is passed over.
        if (at == std::string::npos ||
            !std::all_of(a.text.begin() + 1, a.text.begin() + static_cast<std::ptrdiff_t>(at),
                         [](char ch) { return core::is_ascii_alnum(ch); }))
          continue;
        if (at + 1 < a.text.size()) out.push_back({a.text.substr(at + 1), a.unknown, a.why, a.written});
        else if (i + 1 < args.size()) out.push_back(args[i + 1]);
      } else if (a.text.size() > s.size() && a.text.starts_with(s) && !a.text.starts_with("--")) {
        // For spellings that are not a dash and one letter: given "of=", the word "of=disk" yields
        // "disk".
        out.push_back({a.text.substr(s.size()), a.unknown, a.why, a.written});
      }
    }
    for (std::string_view l : longs) {
      const auto eq = a.text.find('=');
      // The plain comparison also admits names that don't start with "--", which long_option_is
      // refuses.
      const bool named = a.text.substr(0, eq) == l || long_option_is(a.text, l);
      if (!named) continue;
      if (eq != std::string::npos) out.push_back({a.text.substr(eq + 1), a.unknown, a.why, a.written});
      else if (i + 1 < args.size()) out.push_back(args[i + 1]);
    }
  }
  return out;
}

bool has_option(const Args& args, std::initializer_list<std::string_view> options) {
  return std::any_of(args.begin(), args.end(), [&](const Arg& a) {
    // For "--output" a cut "--outp" counts, but a word holding "=" has to equal the listed option
    // in full.
    return std::any_of(options.begin(), options.end(),
                       [&](std::string_view o) { return a.text == o || (o.starts_with("--") && a.text.find('=') ==
                                                                         std::string::npos && long_option_is(a.text, o)); });
  });
}

bool has_short_flag(const Args& args, char letter) {
  return std::any_of(args.begin(), args.end(), [&](const Arg& a) {
    return dashed(a.text) && !a.text.starts_with("--") && a.text.find(letter, 1) != std::string::npos;
  });
}

std::vector<const Arg*> operands_of(const Args& args, std::initializer_list<std::string_view> valued) {
  // The pointers lead into args, so they hold only while args lives and is not changed.
  std::vector<const Arg*> out;
  bool ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Arg& a = args[i];
    if (!ended && a.text == "--") {
      ended = true;
      continue;
    }
    if (!ended && dashed(a.text) && a.text != "-" && a.unknown != Unknown::any) {
      // The match is exact, so "--output=f" takes no further word while a listed "--output" skips
      // the one after it.
      if (std::find(valued.begin(), valued.end(), a.text) != valued.end()) ++i;
      continue;
    }
    out.push_back(&a);
  }
  return out;
}

}  // namespace tamlix::guards

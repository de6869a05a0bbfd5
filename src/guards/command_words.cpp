/*
 * Works on commands already split into words: it peels off what stands before the real program,
 * and sorts a kill's arguments into targets. strip_wrappers edits its caller's word list in place
 * with the help of last_component and env_assignment. contains_whole_word searches raw text
 * instead. Nothing is kept between calls.
 */
#include "guards/command_words.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace tamlix::guards {
namespace {

bool starts_with_dash(const std::string& w) { return !w.empty() && w.front() == '-'; }

bool starts_with_digit(const std::string& w) { return !w.empty() && w.front() >= '0' && w.front() <= '9'; }

}  // namespace

// Splits at the first '=', so A=b=c gives A and b=c. The value may be empty; the name may not, nor
// may it start with a digit.
std::optional<std::pair<std::string, std::string>> env_assignment(std::string_view word) {
  const std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  const std::string_view name = word.substr(0, eq);
  if (name.front() >= '0' && name.front() <= '9') return std::nullopt;
  for (char c : name)
    if (!core::is_ascii_alnum(c) && c != '_') return std::nullopt;
  return std::pair{std::string(name), std::string(word.substr(eq + 1))};
}

std::string last_component(std::string_view word) {
  const std::size_t cut = word.rfind('/');
  return std::string(cut == std::string_view::npos ? word : word.substr(cut + 1));
}

// Loops because wrappers nest: "sudo nice -n 5 env A=1 rm x" leaves "rm x" and puts A=1 into env.
// Assignments are taken only after env, and words ends up empty when nothing but wrappers stood
// there.
void strip_wrappers(std::vector<std::string>& words, std::map<std::string, std::string>& env) {
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string base = last_component(words[i]);
    if (core::one_of(base, {"!", "do", "if", "then", "else", "elif", "while", "until"})) {
      ++i;
    } else if (core::one_of(base, {"sudo", "exec", "time", "doas", "nohup", "noglob", "setsid", "stdbuf", "command",
                             "builtin", "caffeinate"})) {
      ++i;
      while (i < words.size() && starts_with_dash(words[i])) ++i;
    } else if (core::one_of(base, {"nice", "ionice", "timeout", "gtimeout"})) {
      ++i;
      while (i < words.size()) {
        if (starts_with_dash(words[i])) {
          const bool takes_value = core::one_of(words[i], {"-n", "-s", "-k"});
          ++i;
          if (takes_value && i < words.size()) ++i;
        } else if (starts_with_digit(words[i])) {
          ++i;
          // The number ends the wrapper's own words: in "timeout -k 5 10 rm", 5 goes with -k, 10
          // is the duration and rm is the command.
          break;
        } else {
          break;
        }
      }
    } else if (base == "env") {
      ++i;
      while (i < words.size()) {
        const std::string& w = words[i];
        if (w == "-u" || w == "-C" || w == "-S") {
          // The min keeps i within words when the option comes last; the erase below relies on
          // that.
          i += std::min<std::size_t>(2, words.size() - i);
        } else if (starts_with_dash(w)) {
          ++i;
        } else if (auto a = env_assignment(w)) {
          env[a->first] = a->second;
          ++i;
        } else {
          break;
        }
      }
    } else {
      break;
    }
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i));
}

// No value means the call only lists signals or sends signal 0, which delivers nothing; an empty
// list means no target was left to judge.
std::optional<std::vector<KillTarget>> kill_targets(const std::vector<std::string>& args) {
  std::size_t i = 0;
  // Only the first word may be an option.
  if (!args.empty()) {
    const std::string& first = args.front();
    if (core::one_of(first, {"-l", "-L", "-0"})) return std::nullopt;
    if (first == "-s" || first == "-n") {
      if (args.size() > 1 && args[1] == "0") return std::nullopt;
      // May pass the end for a lone "-s", so later uses of i check the size first.
      i = 2;
    } else if (first == "--") {
      i = 1;
    } else if (first.size() > 1 && first.front() == '-' &&
               std::all_of(first.begin() + 1, first.end(), [](char c) { return core::is_ascii_alnum(c); })) {
      i = 1;  // a signal: -9, -TERM
    }
    // "kill -TERM -- $P": the end of the options may follow the signal.
    if (i > 0 && i < args.size() && args[i] == "--" && args[i - 1] != "--") ++i;
  }
  std::vector<KillTarget> targets;
  for (; i < args.size(); ++i) {
    const std::string& w = args[i];
    // Jobs and the agent's own last background job are its own processes.
    if (w.starts_with('%') || w == "$!" || w == "${!}") continue;
    // Here -1 is a target, since a leading -1 was already taken as a signal: "-9 -1" reaches every
    // process.
    if (w == "-1" || w == "0") targets.push_back({KillTarget::Kind::every, w, {}});
    else targets.push_back({KillTarget::Kind::named, w, {}});
  }
  return targets;
}

bool contains_whole_word(std::string_view text, const std::vector<std::string_view>& words) {
  auto boundary = [](char c) { return !core::is_ascii_alnum(c) && c != '_'; };
  for (std::string_view w : words) {
    if (w.empty()) continue;
    // Moves on by one character after a failed match, so "pid" is still found in "pids pid".
    for (std::size_t at = text.find(w); at != std::string_view::npos; at = text.find(w, at + 1)) {
      const bool before = at == 0 || boundary(text[at - 1]);
      const bool after = at + w.size() >= text.size() || boundary(text[at + w.size()]);
      if (before && after) return true;
    }
  }
  return false;
}

}  // namespace tamlix::guards

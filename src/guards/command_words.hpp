#pragma once
// Small readers of the words of one simple command: assignments, the wrapper
// words in front of the real program, the targets of kill, and whole-word search.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamlix::guards {

// NAME=value with NAME made of ASCII letters, digits and "_", not starting
// with a digit; the value may be empty.
std::optional<std::pair<std::string, std::string>> env_assignment(std::string_view word);

// Removes leading wrapper words (sudo, env, nohup, timeout ...) with their own
// options; assignments given through `env` go into `env`. Afterwards the first
// word is the real program, or the list is empty.
void strip_wrappers(std::vector<std::string>& words, std::map<std::string, std::string>& env);

// One target of a signal. `kill` names `every` process or a `named` word as
// written (a pid, a variable, a substitution); resolving a named word gives
// the `pids` it stands for, or `unnamed` when the guard cannot tell.
struct KillTarget {
  enum class Kind { every, named, pids, unnamed };
  Kind kind = Kind::named;
  std::string word;
  std::vector<std::uint32_t> pids;
};

// The targets of the words after `kill`, or none when the command only lists
// signal names or probes with signal 0.
std::optional<std::vector<KillTarget>> kill_targets(const std::vector<std::string>& args);

// The last path component (after the last "/").
std::string last_component(std::string_view word);

// Whether some word occurs in the text with no ASCII letter, digit or "_"
// right before or after it.
bool contains_whole_word(std::string_view text, const std::vector<std::string_view>& words);

}  // namespace tamlix::guards

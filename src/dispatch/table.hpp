#pragma once
// The command table: every name a page can call, its kind, and the wrapper
// that reads its camelCase arguments and calls the plain function behind it.
// Each area fills it with its own register_<area>_commands; the program
// collects them all and installs the table once.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "dispatch/call.hpp"

namespace tamlix::dispatch {

enum class CommandKind {
  sync,   // runs on the main thread inside the command handler
  async,  // runs as a task of the shared task runtime
};

// Reads the call's arguments, runs the command and gives its answer as
// compact JSON text, or its error sentence.
using CommandBody = std::function<Result<std::string>(const Call&)>;

struct Command {
  std::string name;
  CommandKind kind = CommandKind::sync;
  CommandBody body;
  // For async commands: the body does file, process or network work and runs
  // on the blocking pool; otherwise on the worker that took the task.
  bool blocking = true;
};

struct CommandTable {
  std::unordered_map<std::string, Command> by_name;
  // Names registered more than once (the first registration stays).
  std::vector<std::string> duplicates;

  void add(Command command);
  void add_sync(std::string name, CommandBody body);
  void add_async(std::string name, CommandBody body, bool blocking = true);
  // The command of exactly that name (no case folding, no prefixes), or null.
  const Command* find(std::string_view name) const;
  std::size_t size() const { return by_name.size(); }
};

// Answers as compact JSON text.
template <class T>
Result<std::string> answer_of(const T& value) {
  return core::json::write_compact(value);
}
inline std::string null_answer() { return "null"; }
std::string json_answer(const Json& value);

// Turns a command's Result into its answer: the value written as JSON, or
// the error sentence unchanged.
template <class T>
Result<std::string> answer_result(const Result<T>& result) {
  if (!result) return fail(result.error());
  return answer_of(*result);
}
Result<std::string> answer_result(const Result<void>& result);

}  // namespace tamlix::dispatch

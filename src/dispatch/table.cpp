/*
 * Registers commands by name, looks them up and turns plain results into answer text; a repeated
 * name is recorded and logged, not treated as an error.
 */
#include "dispatch/table.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"

namespace tamlix::dispatch {

void CommandTable::add(Command command) {
  // Copied first, because the command is moved into the map and the name is still needed for the
  // duplicate report.
  std::string name = command.name;
  if (!by_name.emplace(name, std::move(command)).second) {
    duplicates.push_back(name);
    core::debug_line(fmt::format("command {} is registered twice; the first one stays", name));
  }
}

void CommandTable::add_sync(std::string name, CommandBody body) {
  add(Command{std::move(name), CommandKind::sync, std::move(body), false});
}

void CommandTable::add_async(std::string name, CommandBody body, bool blocking) {
  add(Command{std::move(name), CommandKind::async, std::move(body), blocking});
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = by_name.find(std::string(name));
  return it == by_name.end() ? nullptr : &it->second;
}

std::string json_answer(const Json& value) { return core::json::dump_compact(value); }

// Success carries no value, so it is answered as JSON null.
Result<std::string> answer_result(const Result<void>& result) {
  if (!result) return fail(result.error());
  return null_answer();
}

}  // namespace tamlix::dispatch

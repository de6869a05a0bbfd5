#include "dispatch/dispatcher.hpp"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "core/text.hpp"
#include "dispatch/tasks.hpp"

namespace tamlix::dispatch {
namespace {

// A command that throws answers with a sentence instead of taking the main
// thread or a pool thread down with it.
Result<std::string> run_body(const core::CommandBody& body, const core::Call& call) {
  try {
    return body(call);
  } catch (const std::exception& e) {
    return fail(fmt::format("{} failed: {}", call.name, e.what()));
  } catch (...) {
    return fail(fmt::format("{} failed", call.name));
  }
}

}  // namespace

bool run_command_dispatch(core::Call& call, const core::CommandTable& table) {
  const core::RegisteredCommand* command = table.find(call.name);
  if (command == nullptr) return false;

  if (command->runs == core::Runs::main) {
    call.responder.answer(run_body(command->body, call));
    return true;
  }

  // The task owns the call from here; the page's call stays open until it answers.
  auto owned = std::make_shared<core::Call>(std::move(call));
  core::Responder responder = owned->responder;
  auto started = spawn_task([body = command->body, owned] { owned->responder.answer(run_body(body, *owned)); });
  if (!started) responder.reject(started.error());
  return true;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

std::int64_t now_unix() { return core::unix_now_secs(); }

std::int64_t stale_after_secs() { return STALE_AFTER_SECS; }

}  // namespace tamlix::dispatch

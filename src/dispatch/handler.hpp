#pragma once
// The command handler: every page call enters here on the main thread. It
// refuses calls the origin gate refuses, records the command in flight for
// the watchdog, dispatches, and logs a dispatch that held the main thread
// for 300 ms or more.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/command_table.hpp"
#include "core/command_table.hpp"

namespace tamlix::dispatch {


// A process-wide optional text behind its own lock; the lock is held for the
// swap or the copy and nothing else.
struct CommandNote {
  std::mutex lock;
  std::optional<std::string> text;
};

// The command being dispatched on the main thread right now.
extern CommandNote CURRENT_COMMAND;
// The last command whose dispatch took 300 ms or more; never cleared.
extern CommandNote LAST_SLOW_COMMAND;

void note_command(CommandNote& note, std::optional<std::string> text);
std::optional<std::string> read_command_note(CommandNote& note);

inline constexpr std::int64_t SLOW_DISPATCH_MS = 300;

// Whole milliseconds of a duration, rounded down.
std::int64_t whole_millis(std::chrono::nanoseconds elapsed);

// The table and our own page origins the handler works with. Installing
// replaces what was there; calls already running keep the table they began with.
void install_command_table(core::CommandTable table);
std::shared_ptr<const core::CommandTable> installed_command_table();
void set_own_origins(std::vector<std::string> origins);
std::vector<std::string> own_origins();

// One call: true when it was answered or taken over (refused here, or known
// to the table), false when the table does not know the name; the call is
// then untouched for the caller to reject.
bool check_invoke_origin(core::Call& call, const core::CommandTable& table, std::span<const std::string> own);
// The same with the installed table and origins.
bool check_invoke_origin(core::Call& call);

// The transport's entry: check_invoke_origin, and "Command {} not found" for
// an unknown name.
void handle_call(core::Call call);

}  // namespace tamlix::dispatch

#pragma once
// The todo watcher: tells every window when TODO.md changed by any hand (an
// agent, a kit script, an editor), by looking at the file's size and
// modification time every two seconds. It never opens the file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tamlix::lists {

// One look at TODO.md.
struct TodoLook {
  std::filesystem::path path;
  bool exists = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};
TodoLook look_at_todo(const std::filesystem::path& file);
// Whether a look differs from the one before in a way worth an event: same
// file, changed facts. A new path records without an event.
bool todo_look_changed(const std::optional<TodoLook>& before, const TodoLook& now);

struct TodoWatch {
  // The HQ folder, read again on every look so the watcher follows a move;
  // by default the saved settings' hq_root.
  std::function<Result<std::filesystem::path>()> hq_root;
  // Sent when the file changed; by default dovrin://todo-changed ("file", no ids).
  std::function<void()> changed;
  // Puts the assistant's line about the watcher's death into the
  // conversation; without it only the debug line is written.
  std::function<Result<void>(const std::string& line)> say;
  std::chrono::milliseconds pause{2000};
};

// Runs until the run ends, or until the loop's fourth crash.
void todo_watch_loop(const TodoWatch& watch);

}  // namespace tamlix::lists

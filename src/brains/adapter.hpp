#pragma once
// The program's `--brain-adapter` mode: one brain turn run inside the
// program's own executable, writing stream-json lines to standard output,
// which the turn engine has connected to the run's stream.jsonl.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace tamlix::brains {

// The adapter's arguments, as the turn engine passes them.
struct AdapterArgs {
  std::string brain;  // "codex", "gemini", "openai" or "demo"
  std::string cwd;
  std::vector<std::string> add_dirs;
  std::optional<std::string> bin;
  std::optional<std::string> system;
  std::optional<std::string> model;
  std::optional<std::string> base;
  std::optional<std::string> config;
  std::optional<std::string> run;
  std::optional<std::string> grants;
  std::optional<std::string> gate;
  bool tools = false;
  bool sandbox = false;
  bool mcp = false;
  bool operator==(const AdapterArgs&) const = default;
};

// The brain's kind and its flag and value pairs; none for a missing flag
// value or a flag the adapter does not know. A switch is on only for "1".
std::optional<AdapterArgs> parse_adapter_args(const std::vector<std::string>& after_mode);

// The program's arguments that start the mode with these: the mode, the
// kind and the folder, then one flag for each value given and switch on.
std::vector<std::string> adapter_arguments(const AdapterArgs& args);

// The mode's entry: none unless the first argument is `--brain-adapter`,
// else the exit status: 0 after a success result line, 1 after an error
// result line, 2 for bad arguments or a kind without an adapter.
std::optional<int> adapter_main(const std::vector<std::string>& args);

// Everything until the end of the input; a read error keeps what came before it.
std::string read_fd_to_end(int fd);

// The text of the --system file; empty when there is none or it can't be read.
std::string read_system_prompt(const std::optional<std::string>& file);

inline constexpr std::chrono::milliseconds STATUS_HEARTBEAT_EVERY{30'000};

// Writes a "working" status line to `fd` after every `every` until stopped,
// so a quiet brain's stream still moves.
struct StatusHeartbeat {
  std::mutex lock;
  std::condition_variable wake;
  bool stopped = false;
  std::thread thread;
};
Result<std::unique_ptr<StatusHeartbeat>> start_status_heartbeat(std::chrono::milliseconds every = STATUS_HEARTBEAT_EVERY,
                                                                int fd = 1);
// Stops the heartbeat at once and waits for its thread.
void stop_status_heartbeat(StatusHeartbeat& heartbeat);

}  // namespace tamlix::brains

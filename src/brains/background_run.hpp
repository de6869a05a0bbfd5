#pragma once
// The assistant's own background runs of the Viviro agent (her thinking
// between conversations, the day story): the agent found the one way, its
// environment cleaned, started inside the sandbox with only its own working
// folder writable, its whole output collected, killed at the deadline.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/settings.hpp"

namespace tamlix::brains {

struct BackgroundRun {
  std::filesystem::path home;
  std::filesystem::path data;
  std::filesystem::path folder;  // its working folder, the only place it may write
  std::vector<std::string> args;  // after the program
  std::string input;              // its standard input, closed after
  std::uint64_t limit_secs = 0;
};

struct BackgroundOutcome {
  std::optional<std::string> output;       // the whole standard output, when it ended by itself
  std::optional<std::string> start_error;  // the system's reason it could not start
  bool timed_out = false;                  // killed at the deadline
};

// The Viviro agent of these settings, or none ("viviro is not installed").
std::optional<std::filesystem::path> background_viviro(const core::Settings& settings,
                                                       const std::filesystem::path& home);

// PATH for the agent: its own folder first, then this program's PATH.
std::string path_with_agent_folder(const std::filesystem::path& program);

BackgroundOutcome run_background_viviro(const std::filesystem::path& program, const BackgroundRun& run);

}  // namespace tamlix::brains

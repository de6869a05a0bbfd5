#pragma once
// Which brain answers a turn, or why none can: decided before every turn
// from the settings, the brains' programs on disk and the stored sign-in
// verdicts. No child process runs here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "brain_setup/auth_state.hpp"

namespace tamlix::brain_setup {

enum class Trouble { none, not_installed, too_old, signed_out, out_of_usage };

struct BrainStatus {
  bool blocked = false;
  core::Brain runs = core::Brain::viviro;  // when blocked, the owner's first brain
  Trouble trouble = Trouble::none;
  bool crossed = false;
  std::optional<core::Brain> could;  // blocked in ask mode: the brain that could answer
  bool ask = false;            // the caller notes the first brain with note_brain_ask
  std::optional<std::filesystem::path> binary;
  std::optional<std::string> older;  // too old: the owner's sentence
};

// `first` stands in for the owner's first brain (the quick lane runs Viviro
// Code only); none takes the first of his order.
BrainStatus brain_status(const std::filesystem::path& data, const std::filesystem::path& home, bool may_cross,
                         std::optional<core::Brain> first = std::nullopt);

struct ReadyBrain {
  core::Brain brain = core::Brain::viviro;
  std::filesystem::path program;
};
// The next brain that can answer now, leaving one out: his order first,
// then a command-line brain known to be signed in; none when crossing is off.
std::optional<ReadyBrain> next_ready_brain(const std::filesystem::path& data, const std::filesystem::path& home,
                                           core::Brain leave_out, std::int64_t now);
// Remembers the brain as out of usage and names the brain that can take over now.
std::optional<ReadyBrain> remember_out_of_usage(const std::filesystem::path& data, const std::filesystem::path& home,
                                                core::Brain brain, std::optional<std::int64_t> reset);

// The endpoint brains run as this program's own adapter mode.
std::filesystem::path own_program();

}  // namespace tamlix::brain_setup

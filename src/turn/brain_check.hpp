#pragma once
// Whether the owner's brain can take a turn: which brain answers, its
// program, and why a brain was passed over.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "turn/turn_types.hpp"

namespace tamlix::turn {

struct BrainCheck {
  enum class Why { none, not_installed, too_old, signed_out, not_wired, other };
  bool usable = false;
  core::Brain brain = core::Brain::viviro;         // the brain that answers
  std::optional<std::filesystem::path> program;  // its program, when found
  Why why = Why::none;                           // why it cannot, when not usable
  std::optional<core::Brain> ready_instead;       // a brain that is ready instead
  std::vector<std::filesystem::path> searched;   // the folders looked in
  std::optional<core::Brain> passed_over;         // the owner's first brain, when another answers
  std::string passed_reason;                     // "isn't installed", "is signed out", ...
  std::optional<std::string> older;              // its program is too old: the owner's sentence
};

// `chosen` is the owner's first brain. A turn that may not cross (the
// quick lane) never runs on another brain.
BrainCheck brain_status(const std::filesystem::path& data_folder, const std::filesystem::path& home,
                        core::Brain chosen, bool report_turn, bool may_cross = true);

struct ReadyBrain {
  core::Brain brain = core::Brain::viviro;
  std::filesystem::path program;
};
// The next brain that can answer now, leaving one out: his order first,
// then a command-line brain known to be signed in; none when crossing is off.
std::optional<ReadyBrain> next_ready_brain(const std::filesystem::path& data_folder, const std::filesystem::path& home,
                                           core::Brain leave_out, std::int64_t now);
// Remembers the brain as out of usage until its announced reset and names
// the brain that can take over now.
std::optional<ReadyBrain> remember_signed_out(const std::filesystem::path& data_folder,
                                              const std::filesystem::path& home, core::Brain brain,
                                              std::optional<std::int64_t> reset);

}  // namespace tamlix::turn

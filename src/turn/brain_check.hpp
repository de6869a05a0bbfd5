#pragma once
// Whether the owner's brain can take a turn: which brain answers, its
// program, and why a brain was passed over.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "turn/turn_types.hpp"

namespace tamlix::turn {

struct BrainCheck {
  enum class Why { none, not_installed, signed_out, not_wired, other };
  bool usable = false;
  BrainIndex brain = BrainIndex::viviro;         // the brain that answers
  std::optional<std::filesystem::path> program;  // its program, when found
  Why why = Why::none;                           // why it cannot, when not usable
  std::optional<BrainIndex> ready_instead;       // a brain that is ready instead
  std::vector<std::filesystem::path> searched;   // the folders looked in
  std::optional<BrainIndex> passed_over;         // the owner's first brain, when another answers
  std::string passed_reason;                     // "isn't installed", "is signed out", ...
};

// `chosen` is the owner's first brain.
BrainCheck brain_status(const std::filesystem::path& data_folder, const std::filesystem::path& home,
                        BrainIndex chosen, bool report_turn);

// The program name of a command-line brain ("viviro", "codex", "agy").
std::string brain_program_name(BrainIndex brain);

}  // namespace tamlix::turn

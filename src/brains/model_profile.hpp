#pragma once
// The model profile completed for the master brain chosen in the settings:
// the brain note and the Viviro and Codex halves with the owner's picks.
#include <filesystem>

#include "brains/throttle.hpp"

namespace tamlix::brains {

// Replaces the profile's brain note and halves with ones read afresh from the
// settings, the picks files and the two agents' model lists. Never fails.
ModelProfile model_profile_view(ModelProfile profile, const std::filesystem::path& data_dir,
                                const std::filesystem::path& home);

}  // namespace tamlix::brains

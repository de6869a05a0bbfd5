#pragma once
// What the design tools take from the areas above theirs: the project
// catalog, the agents' past sessions and Dovrin's voice in the conversation.
#include <filesystem>

#include "design_docs/art_bible.hpp"
#include "design_docs/commands.hpp"

namespace tamlix::shell {

design_docs::ArtPassSteps art_pass_steps();

// The (slug, path) rows of REGISTRY.md's text.
design_docs::RegistryPaths registry_paths_step();

// Her line styled, appended to the transcript and announced to the windows.
design_docs::SayLine dovrin_voice(const std::filesystem::path& data_dir);

}  // namespace tamlix::shell

#pragma once
// Which folders may be worked on together: a project's own folder under the
// home folder or in HQ, never the home folder or HQ as a whole, a folder
// elsewhere, or the program's own code. Every collaboration command asks
// first and works only on the resolved folder the answer holds.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/settings.hpp"

namespace tamlix::collab {

struct CollabCtx {
  std::filesystem::path dir;  // canonical; empty when the command names no folder
  std::filesystem::path data;
  std::filesystem::path home;
  std::string hq;  // the settings' hq_root as stored
};

// The context for the folder the page named (none for the commands without
// one), or the sentence that refuses it.
Result<CollabCtx> collab_ctx(const std::optional<std::string>& folder);

// The same with the home folder, data folder and settings given.
Result<CollabCtx> collab_ctx_with(const std::filesystem::path& home, const std::filesystem::path& data,
                                  const core::Settings& settings, const std::optional<std::string>& folder);

}  // namespace tamlix::collab

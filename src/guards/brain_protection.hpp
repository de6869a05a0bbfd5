#pragma once
// How well each brain is kept away from the program's secrets, as the
// permissions view shows it: Viviro, Codex, Antigravity, endpoint models.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tamlix::guards {

struct BrainProtection {
  std::string brain;  // "viviro", "codex", "gemini", "openai"
  std::string name;
  bool installed = false;
  std::string level;  // "protected", "partial", "unprotected", "not_installed"
  std::string how;
};
TAMLIX_RECORD(BrainProtection, (brain), (name), (installed), (level), (how));

// The four records, always in the order Viviro, Codex, Antigravity, endpoint models.
std::vector<BrainProtection> brain_protection(const std::filesystem::path& data_folder,
                                              const std::filesystem::path& home);

}  // namespace tamlix::guards

#include "guards/brain_protection.hpp"

#include <cstdlib>
#include <string>

#include "guards/brain_deny.hpp"

namespace tamlix::guards {

namespace {

// The brains' search path: the current PATH, then the program's own folder.
std::string brain_search_path(const std::optional<std::filesystem::path>& executable) {
  const char* path = std::getenv("PATH");
  std::string value = path ? path : "";
  if (executable) {
    if (!value.empty()) value += ':';
    value += executable->parent_path().string();
  }
  return value;
}

}  // namespace

std::vector<BrainProtection> brain_protection(const std::filesystem::path&, const std::filesystem::path& home) {
  const auto executable = own_executable();
  const std::string path = brain_search_path(executable);

  BrainProtection codex{"codex", "Codex", false, "not_installed", "Not on this computer."};
  if (auto program = find_program_in("codex", path)) {
    codex.installed = true;
    if (cli_takes_profiles(*program, path)) {
      codex.level = "protected";
      codex.how =
          "Codex's own sandbox can't read the app's keys or your signed-in sessions, in her turns and agent teams; "
          "the guard checks every send of hers.";
    } else {
      codex.level = "unprotected";
      codex.how =
          "This Codex is older than 0.154 and takes none of Tamlix's rules: update Codex (npm i -g @openai/codex, or "
          "the Codex app) and it is protected on the next turn.";
    }
  }

  BrainProtection agy{"gemini", "Google Antigravity (agy)", false, "not_installed", "Not on this computer."};
  if (find_program_in("agy", path)) {
    agy.installed = true;
    if (agy_guard_in_place(home, executable)) {
      agy.level = "partial";
      agy.how =
          "Tamlix's hook in Antigravity refuses any file read or command that names the app's keys or your "
          "signed-in sessions, in her turns and agent teams; the guard checks every send of hers. A command that "
          "builds a path as it runs is not seen.";
    } else {
      agy.level = "unprotected";
      agy.how =
          "Tamlix's hook isn't in Antigravity's ~/.gemini/config/hooks.json right now, so agy could read the app's "
          "keys. Tamlix puts it back when it opens and before each agy run; if this stays, that file is not plain "
          "JSON: fix or remove it and reopen Tamlix.";
    }
  }

  return {
      {"viviro", "Viviro Code", true, "protected",
       "Her turns and agent teams get the deny list (the app's keys, your signed-in sessions, store sessions); the "
       "guard checks every send of hers."},
      std::move(codex),
      std::move(agy),
      {"openai", "Local and online models", true, "protected",
       "Her file tools follow the same deny list; they have no shell."},
  };
}

}  // namespace tamlix::guards
